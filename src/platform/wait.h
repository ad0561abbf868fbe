#pragma once

namespace korvo {

// Waits ms milliseconds while the event loop keeps running: timers, sockets and other
// handlers run meanwhile (re-entrancy is intended).
void WaitMs(int ms);

}  // namespace korvo
