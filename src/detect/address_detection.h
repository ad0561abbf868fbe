#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace korvo {

class HttpGet;

// The first line of an IP echo answer: the text before the first CR LF pair, or the whole
// body when it has none (a lone CR or LF belongs to the line). With the alternative service
// its last character is dropped.
QString addressFromEchoAnswer(const QString& body, bool alternativeService);

// The entry of the local address list at a 1-based position given as text. Raises
// ConvertError for a text that is no whole number and KorvoError for a position that names
// no entry.
QString localAddressAt(const QStringList& addresses, const QString& position);

// The two lines of the address publishing page, the address HTML-escaped.
QStringList addressPublishingPageLines(const QString& address);

// Writes the address publishing page when publishing is on (taken at start-up), no
// publication run is in progress and the store's WebServer "IP_P" is "1". The file is
// "Verz" followed directly by "IP_Doc". A file that cannot be written raises FileError.
void IP_Pub(const QString& storeFile, bool ipPublishing, bool updateIdle,
            const QString& currentAddress);

// Asks the IP echo service chosen by the root value "DNS" for the public address: the two
// request objects, the echo URL last given to HTTPGet and the answer buffer.
class AddressDetection : public QObject {
    Q_OBJECT
public:
    explicit AddressDetection(QString storeFile, QObject* parent = nullptr);

    // Starts the request and returns at once; the answer arrives in HTTPGetDoneString.
    // A start while the same request object is busy does nothing.
    void IP_R();
    void HTTPGetDoneString(const QString& body);

    HttpGet* httpGet() const { return m_httpGet; }
    HttpGet* httpGet3() const { return m_httpGet3; }
    QString ipEchoUrl() const { return m_ipEchoUrl; }

    static constexpr const char* EchoAgent = "-";
    static constexpr const char* OwnScriptAgent = "UtilMind HTTPGet";

signals:
    // The answer buffer: emptied when a request starts, then the whole answer body.
    void answerBufferChanged(const QString& text);
    // The new current address.
    void addressFound(const QString& address);

private:
    QString m_storeFile;
    HttpGet* m_httpGet;
    HttpGet* m_httpGet3;
    QString m_ipEchoUrl;
};

}  // namespace korvo
