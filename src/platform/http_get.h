#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

namespace korvo {

// Form-encodes one value for a query string or form body: letters, digits, ".", "-" and "_"
// pass unchanged, a blank becomes "+", everything else (as UTF-8) "%XX".
QString formEncode(const QString& value);
// "a=1&b=x+y" from name/value pairs, each value form-encoded.
QString formQuery(const QList<QPair<QString, QString>>& fields);

// Korvo's HTTP request component: one request at a time per object, run by libcurl on a
// worker thread; the answer arrives on the owner's thread. HTTP/1.0, "Accept: */*",
// "Pragma: no-cache", the object's user agent and optional referer, cookies shared by the
// whole process. A failed request, a request that hangs past the timeout, and an empty
// body deliver nothing (doneString is not emitted); bodies are cut at 1 MiB.
class HttpGet : public QObject {
    Q_OBJECT
public:
    explicit HttpGet(QObject* parent = nullptr);
    ~HttpGet() override;

    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    void setAgent(const QString& agent) { m_agent = agent; }
    QString agent() const { return m_agent; }
    void setReferer(const QString& referer) { m_referer = referer; }
    // A non-empty form body makes the next request a POST with that body
    // (application/x-www-form-urlencoded); empty means GET.
    void setPostQuery(const QString& body) { m_postQuery = body; }

    // Starts the request; ignored while one is running.
    void getString();
    bool isBusy() const { return m_busy; }

    static constexpr qsizetype MaxBody = 1024 * 1024;

signals:
    void doneString(const QString& result);
    // Emitted after every request, delivered or not (tests and waits use it).
    void finished(bool delivered);

private:
    void deliver(const QByteArray& body, bool ok);

    QString m_url;
    QString m_agent;
    QString m_referer;
    QString m_postQuery;
    bool m_busy = false;
    struct Worker;
    std::shared_ptr<Worker> m_worker;
};

}  // namespace korvo
