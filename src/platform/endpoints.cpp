#include "platform/endpoints.h"

#include "platform/config_store.h"

namespace korvo {

namespace {

struct EndpointInfo {
    Endpoint endpoint;
    const char* name;
    const char* builtIn;
};

// The built-in outside services. They live under the reserved domain korvo.example, so an
// installation reaches a real service only once an administrator points it at one.
constexpr EndpointInfo Endpoints[] = {
    {Endpoint::StandardEchoUrl, "StandardEchoUrl", "http://ip.korvo.example/ip.php"},
    {Endpoint::AlternativeEchoUrl, "AlternativeEchoUrl",
     "http://ip2.korvo.example/cgi-bin/ip.cgi?NURIP"},
    {Endpoint::DynDnsHost, "DynDnsHost", "dyndns.korvo.example"},
    {Endpoint::DynDnsZone, "DynDnsZone", ".dyn.korvo.example"},
    {Endpoint::DynDnsAdminReferer, "DynDnsAdminReferer",
     "http://admin.dyndns.korvo.example/ua/do.php"},
    {Endpoint::RedirectServiceDomain, "RedirectServiceDomain", "go.korvo.example"},
    {Endpoint::UpdateHost, "UpdateHost", "update.korvo.example"},
    {Endpoint::MakerSite, "MakerSite", "http://www.korvo.example/"},
    {Endpoint::ContactAddress, "ContactAddress", "info@korvo.example"},
    {Endpoint::ProductPage, "ProductPage", "http://www.korvo.example/korvo/"},
};

const EndpointInfo& info(Endpoint e) {
    for (const EndpointInfo& i : Endpoints) {
        if (i.endpoint == e) {
            return i;
        }
    }
    return Endpoints[0];
}

}  // namespace

QString endpointName(Endpoint e) {
    return QString::fromLatin1(info(e).name);
}

QString endpointDefault(Endpoint e) {
    return QString::fromLatin1(info(e).builtIn);
}

QString endpoint(const QString& storeFile, Endpoint e) {
    // Read-only, so overrides apply to every user and reading creates no key.
    ConfigStore store(storeFile);
    QString value;
    if (store.openKeyReadOnly(QString::fromLatin1(EndpointsKey))) {
        value = store.readString(endpointName(e));
    }
    return value.isEmpty() ? endpointDefault(e) : value;
}

QString baseUrl(const QString& hostSetting) {
    QString url = hostSetting.trimmed();
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    if (!url.contains(QLatin1String("://"))) {
        url.prepend(QLatin1String("http://"));
    }
    return url;
}

}  // namespace korvo
