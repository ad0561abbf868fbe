#pragma once

#include <QLatin1String>

// Every key and value name of the configuration store that the application shell and the
// address detection use, named once.
namespace korvo::keys {

inline constexpr QLatin1String Root{"\\Software\\Korvo\\"};
inline constexpr QLatin1String WebServer{"\\Software\\Korvo\\WebServer"};
inline constexpr QLatin1String FtpServer{"\\Software\\Korvo\\FTPServer"};
inline constexpr QLatin1String DynDns{"\\Software\\Korvo\\DynDNS"};

// Values of the root key.
inline constexpr QLatin1String Router{"Router"};
inline constexpr QLatin1String Dns{"DNS"};
inline constexpr QLatin1String IpIndex{"IP-Index"};
inline constexpr QLatin1String Intervall{"Intervall"};
inline constexpr QLatin1String Offsite{"Offsite"};
inline constexpr QLatin1String Uses{"Uses"};
inline constexpr QLatin1String AutoUpdate{"AutoUpdate"};
inline constexpr QLatin1String Minimize{"Minimize"};

// Values of WebServer and FTPServer.
inline constexpr QLatin1String Active{"Active"};
inline constexpr QLatin1String AutoStart{"AutoStart"};
inline constexpr QLatin1String Verz{"Verz"};
inline constexpr QLatin1String IpPublish{"IP_P"};
inline constexpr QLatin1String IpDoc{"IP_Doc"};

// Values of DynDNS.
inline constexpr QLatin1String User{"User"};

// Stored texts.
inline constexpr QLatin1String Yes{"1"};
inline constexpr QLatin1String No{"0"};
inline constexpr QLatin1String DnsStandard{"ZOVO"};
inline constexpr QLatin1String DnsAlternative{"ALT"};
inline constexpr QLatin1String DefaultIntervall{"5"};
inline constexpr QLatin1String DefaultIpIndex{"1"};

}  // namespace korvo::keys
