/*
 * Finds the current address in three ways: from an IP echo service over HTTP, from the local
 * address list, or from the publishing page settings in the store. IP_R picks the echo URL from
 * the root value "DNS" and starts an asynchronous request. When either request object finishes,
 * HTTPGetDoneString reports the whole body and then the address taken from its first line. IP_Pub
 * writes that address into a small HTML page when the store asks for it.
 */
#include "detect/address_detection.h"

#include "app/store_keys.h"
#include "platform/config_store.h"
#include "platform/endpoints.h"
#include "platform/errors.h"
#include "platform/http_get.h"
#include "platform/messages.h"
#include "platform/text_file.h"

namespace korvo {

namespace {

// Opens the root key anew on each call, so every read sees the store's current value.
QString readRootValue(const QString& storeFile, QLatin1String name) {
    ConfigStore reg(storeFile);
    reg.openKey(keys::Root, true);
    const QString value = reg.readString(name);
    reg.closeKey();
    return value;
}

}  // namespace

QString addressFromEchoAnswer(const QString& body, bool alternativeService) {
    const qsizetype end = body.indexOf(QLatin1String("\r\n"));
    QString line = end < 0 ? body : body.left(end);
    if (alternativeService) {
        // Example: with the alternative service, "abc" becomes "ab"; chop on an empty line leaves
        // it empty.
        line.chop(1);
    }
    return line;
}

QString localAddressAt(const QStringList& addresses, const QString& position) {
    // Example: position "2" gives index 1, the second entry; "0" gives -1 and is refused, as is
    // "4" in a list of three.
    const int index = toInt(position) - 1;
    if (index < 0 || index >= addresses.size()) {
        throw KorvoError(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
    }
    return addresses.at(index);
}

QStringList addressPublishingPageLines(const QString& address) {
    return {QStringLiteral("<HTML>"),
            QStringLiteral("Die aktuelle IP-Adresse ist: ") + address.toHtmlEscaped()};
}

void IP_Pub(const QString& storeFile, bool ipPublishing, bool updateIdle,
            const QString& currentAddress) {
    // Both conditions are checked before the store is opened, so nothing is read while publishing
    // is off or a run is in progress.
    if (!ipPublishing || !updateIdle) {
        return;
    }
    ConfigStore reg(storeFile);
    reg.openKey(keys::WebServer, true);
    if (reg.readString(keys::IpPublish) == keys::Yes) {
        // The two values are joined without a separator, so "Verz" must end in a path separator
        // for the file to land inside that folder.
        const QString file = reg.readString(keys::Verz) + reg.readString(keys::IpDoc);
        reg.closeKey();
        writeLines(file, addressPublishingPageLines(currentAddress));
        return;
    }
    reg.closeKey();
}

AddressDetection::AddressDetection(QString storeFile, QObject* parent)
    : QObject(parent),
      m_storeFile(std::move(storeFile)),
      m_httpGet(new HttpGet(this)),
      m_httpGet3(new HttpGet(this)) {
    m_httpGet->setObjectName(QStringLiteral("HTTPGet"));
    m_httpGet->setAgent(QLatin1String(EchoAgent));
    m_httpGet3->setObjectName(QStringLiteral("HTTPGet3"));
    m_httpGet3->setAgent(QLatin1String(OwnScriptAgent));
    // Both request objects feed the same handler, so the answer is read the same way whichever of
    // them sent it.
    for (HttpGet* client : {m_httpGet, m_httpGet3}) {
        connect(client, &HttpGet::doneString, this, [this](const QString& body) {
            // Capturing by reference is enough here, because runGuarded runs the lambda before the
            // slot returns.
            runGuarded([&] { HTTPGetDoneString(body); });
        });
    }
}

void AddressDetection::IP_R() {
    const QString dns = readRootValue(m_storeFile, keys::Dns);
    // Anything other than the two built-in names is taken as the URL of an own script.
    const bool builtIn = dns == keys::DnsStandard || dns == keys::DnsAlternative;
    if (dns == keys::DnsAlternative) {
        m_ipEchoUrl = endpoint(m_storeFile, Endpoint::AlternativeEchoUrl);
    } else if (dns == keys::DnsStandard) {
        m_ipEchoUrl = endpoint(m_storeFile, Endpoint::StandardEchoUrl);
    }
    // Clears the answer buffer before the request, so listeners never show an earlier answer as
    // the current one.
    emit answerBufferChanged(QString());
    m_httpGet->setUrl(m_ipEchoUrl);
    if (builtIn) {
        m_httpGet->getString();
    } else {
        m_httpGet3->setUrl(dns);
        m_httpGet3->getString();
    }
}

void AddressDetection::HTTPGetDoneString(const QString& body) {
    emit answerBufferChanged(body);
    // Reads "DNS" again when the answer arrives, so the last character is dropped only if the
    // alternative service is set at that moment.
    const bool alternative = readRootValue(m_storeFile, keys::Dns) == keys::DnsAlternative;
    emit addressFound(addressFromEchoAnswer(body, alternative));
}

}  // namespace korvo
