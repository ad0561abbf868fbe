#pragma once

#include <QString>

namespace korvo {

// Outside services whose addresses are settings. Each has a built-in default; a string value
// of the same name under HKLM\Software\Korvo\Endpoints overrides it, read when used.
enum class Endpoint {
    StandardEchoUrl,
    AlternativeEchoUrl,
    DynDnsHost,
    DynDnsZone,
    DynDnsAdminReferer,
    RedirectServiceDomain,
    UpdateHost,
    MakerSite,
    ContactAddress,
    ProductPage,
};

QString endpointName(Endpoint e);          // "StandardEchoUrl", ...
QString endpointDefault(Endpoint e);       // the built-in value
QString endpoint(const QString& storeFile, Endpoint e);  // override, else default

// A host setting as a base URL without trailing slash: a bare "host" becomes
// "http://host", a full "http://127.0.0.1:18080" stays as it is.
QString baseUrl(const QString& hostSetting);

inline constexpr const char* EndpointsKey = "\\Software\\Korvo\\Endpoints";

}  // namespace korvo
