#pragma once

// A small HTTP peer for tests: listens on 127.0.0.1 (a port the system picks), records the raw
// bytes of every request and answers from a queue of scripted responses. It can also accept a
// connection and never answer (hang) or close the connection at once.
//
//   korvo::fakes::FakeHttpServer server;
//   server.enqueue({200, {{"Set-Cookie", "sid=42"}}, "1.2.3.4\n"});
//   http.setUrl(server.baseUrl() + "/ip");
//   ... QTRY_COMPARE(server.requestCount(), 1);
//   server.requests().first().raw   // the bytes on the wire

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace korvo::fakes {

struct FakeHttpResponse {
    enum class Action {
        Answer,  // send the status line, headers and body, then close
        Hang,    // read the request, never answer, keep the connection open
        Close,   // close the connection as soon as it is accepted, reading nothing
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;  // e.g. {"Set-Cookie", "sid=1; Path=/"}
    QByteArray body;
    Action action = Action::Answer;
    int delayMs = 0;  // wait this long after the request before answering
    QByteArray raw;   // when set, sent exactly as it is instead of status/headers/body

    static FakeHttpResponse hang() {
        FakeHttpResponse r;
        r.action = Action::Hang;
        return r;
    }
    static FakeHttpResponse closeAtOnce() {
        FakeHttpResponse r;
        r.action = Action::Close;
        return r;
    }
};

struct FakeHttpRequest {
    QByteArray raw;          // everything received: request line, headers, blank line, body
    QByteArray requestLine;  // "GET /ip HTTP/1.0"
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;  // in order, names as sent
    QByteArray body;

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return h.second;
            }
        }
        return {};
    }
    bool hasHeader(const QByteArray& name) const {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }
    QList<QByteArray> headerNames() const {
        QList<QByteArray> names;
        for (const auto& h : headers) {
            names.append(h.first);
        }
        return names;
    }
};

class FakeHttpServer {
public:
    FakeHttpServer() {
        m_server = std::make_unique<QTcpServer>();
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                         [this] { acceptAll(); });
        m_server->listen(QHostAddress::LocalHost, 0);
    }
    ~FakeHttpServer() {
        for (const auto& socket : m_open) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
        }
    }
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    // "http://127.0.0.1:PORT", no trailing slash.
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Responses are used one per connection, in order. With the queue empty the server answers
    // with the fallback (200 and an empty body unless changed).
    void enqueue(const FakeHttpResponse& response) { m_queue.append(response); }
    void enqueue(int status, const QByteArray& body,
                 const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        FakeHttpResponse r;
        r.status = status;
        r.body = body;
        r.headers = headers;
        m_queue.append(r);
    }
    void setFallback(const FakeHttpResponse& response) { m_fallback = response; }
    int pendingResponses() const { return static_cast<int>(m_queue.size()); }

    const QList<FakeHttpRequest>& requests() const { return m_requests; }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    int connectionCount() const { return m_connections; }
    void clearRequests() { m_requests.clear(); }

private:
    struct Connection {
        QByteArray buffer;
        FakeHttpResponse response;
        bool done = false;
    };

    static QByteArray reasonFor(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 301:
                return "Moved Permanently";
            case 302:
                return "Found";
            case 401:
                return "Unauthorized";
            case 403:
                return "Forbidden";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }

    void acceptAll() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++m_connections;
            auto conn = std::make_shared<Connection>();
            if (!m_queue.isEmpty()) {
                conn->response = m_queue.takeFirst();
            } else {
                conn->response = m_fallback;
            }
            if (conn->response.action == FakeHttpResponse::Action::Close) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_open.append(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, conn] { onData(socket, conn); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket,
                             [socket] { socket->deleteLater(); });
            if (socket->bytesAvailable() > 0) {
                onData(socket, conn);
            }
        }
    }

    void onData(QTcpSocket* socket, const std::shared_ptr<Connection>& conn) {
        conn->buffer.append(socket->readAll());
        if (conn->done) {
            return;
        }
        const qsizetype headerEnd = conn->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        FakeHttpRequest request;
        const QList<QByteArray> lines = conn->buffer.left(headerEnd).split('\n');
        request.requestLine = lines.value(0).trimmed();
        const QList<QByteArray> parts = request.requestLine.split(' ');
        request.method = parts.value(0);
        request.target = parts.value(1);
        request.version = parts.value(2);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                contentLength = value.toLongLong();
            }
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (conn->buffer.size() - bodyStart < contentLength) {
            return;
        }
        request.body = conn->buffer.mid(bodyStart, contentLength);
        request.raw = conn->buffer.left(bodyStart + contentLength);
        conn->done = true;
        m_requests.append(request);

        const FakeHttpResponse response = conn->response;
        if (response.action == FakeHttpResponse::Action::Hang) {
            return;
        }
        QPointer<QTcpSocket> guarded(socket);
        auto send = [guarded, response] {
            if (!guarded) {
                return;
            }
            QByteArray out = response.raw;
            if (out.isEmpty()) {
                out = "HTTP/1.0 " + QByteArray::number(response.status) + ' ' +
                      reasonFor(response.status) + "\r\n";
                bool hasLength = false;
                for (const auto& h : response.headers) {
                    out += h.first + ": " + h.second + "\r\n";
                    hasLength |= h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
                }
                if (!hasLength) {
                    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                }
                out += "Connection: close\r\n\r\n" + response.body;
            }
            guarded->write(out);
            guarded->disconnectFromHost();  // flushes what is written first
        };
        if (response.delayMs > 0) {
            QTimer::singleShot(response.delayMs, socket, send);
        } else {
            send();
        }
    }

    std::unique_ptr<QTcpServer> m_server;
    QList<FakeHttpResponse> m_queue;
    FakeHttpResponse m_fallback;
    QList<FakeHttpRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_open;
    int m_connections = 0;
};

}  // namespace korvo::fakes
