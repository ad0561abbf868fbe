#pragma once

#include <chrono>

namespace korvo::timing {

// Every fixed interval and pause of the program, in milliseconds.
inline constexpr int Timer1Ms = 1000;            // DynDNS phase after akt
inline constexpr int Timer3Ms = 12000;           // address publishing page after the first show
inline constexpr int Timer4Ms = 5000;            // Webspace phase after the DynDNS phase
inline constexpr int Timer6Ms = 30000;           // the one automatic update check
inline constexpr int Timer7Ms = 1000;            // minimise into the tray after start
inline constexpr int ApacheRunMs = 2500;         // web server lamp
inline constexpr int MinuteMs = 60000;           // one "Intervall" minute
inline constexpr int HttpTimeoutMs = 60000;      // a hanging HTTP request ends
inline constexpr int FtpUploadStallMs = 15000;   // webspace upload without progress
inline constexpr int UserDataSaveWaitMs = 1000;  // after "OK" in Benutzerdaten, for the echo answer

inline constexpr int FtpLoginIdleMs = 60000;      // FTP server: idle before log-in
inline constexpr int FtpSessionIdleMs = 300000;   // FTP server: idle after log-in
inline constexpr int FtpTransferStallMs = 60000;  // FTP server: transfer without progress
inline constexpr int FtpLoginDelayMaxMs = 60000;  // FTP server: longest failed log-in delay

// Scales an interval for tests. The program never changes the scale (1.0); a test may set
// it once, before it creates anything that reads intervals. Never returns less than 1 ms
// for a positive input.
int scaled(int ms);
void setScaleForTests(double factor);
double scale();

}  // namespace korvo::timing
