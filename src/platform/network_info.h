#pragma once

#include <QStringList>

namespace korvo {

// The host's IPv4 interface addresses that are up and not loopback, in interface order.
QStringList LocalAddressList();

// True when the system has a default route through a non-loopback interface.
bool IsOnline();
// The test behind IsOnline, on the text of /proc/net/route.
bool hasDefaultRoute(const QString& procNetRoute);

}  // namespace korvo
