#include "ftpd/ftp_server.h"

#include "ftpd/ftp_server_events.h"
#include "ftpd/ftp_session.h"
#include "platform/secrets.h"

#include <QRunnable>
#include <QThread>

#include <sys/socket.h>

#include <algorithm>

namespace korvo::ftpd {

// Hands new sockets straight to the server: QTcpServer's own queue of pending connections
// would stop accepting at its limit and leave a burst of clients to the kernel's backlog.
class FtpServer::Listener : public QTcpServer {
public:
    explicit Listener(FtpServer* server) : QTcpServer(server), m_server(server) {}

protected:
    void incomingConnection(qintptr socketDescriptor) override {
        m_server->acceptConnection(socketDescriptor);
    }

private:
    FtpServer* m_server;
};

namespace {

constexpr int MaxPooledTransferThreads = 32;

// Carries a digest check's answer from the pool thread back to the server's thread.
class DigestRelay : public QObject {
    Q_OBJECT
signals:
    void done(bool matches);
};

}  // namespace

FtpServer::FtpServer(FtpServerEvents* events, QObject* parent)
    : QObject(parent),
      m_events(events),
      m_listener(new Listener(this)),
      m_verifier([](const QString& digest, const QString& password) {
          return korvo::VerifyPassword(digest, password);
      }) {
    // Holds a burst of clients connecting at once; the kernel caps it at its own maximum.
    m_listener->setListenBacklogSize(SOMAXCONN);
    // argon2id needs tens of MiB per check: a bounded pool keeps a flood of log-ins from
    // taking all memory, while the event loop stays free.
    m_digestPool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    // Threads kept for reuse by transfers; more transfers at once get threads of their own.
    m_transferPool.setMaxThreadCount(MaxPooledTransferThreads);
}

FtpServer::~FtpServer() {
    m_listener->close();
    disconnectAll();
    for (const QPointer<QThread>& thread : std::as_const(m_threads)) {
        if (thread)
            thread->wait();
    }
    m_transferPool.waitForDone();
    m_digestPool.waitForDone();
}

bool FtpServer::listen(const QHostAddress& address, quint16 port) {
    if (m_listener->isListening())
        return true;
    return m_listener->listen(address, port);
}

void FtpServer::close() {
    m_listener->close();
}

bool FtpServer::isListening() const {
    return m_listener->isListening();
}

quint16 FtpServer::serverPort() const {
    return m_listener->serverPort();
}

QString FtpServer::errorString() const {
    return m_listener->errorString();
}

int FtpServer::connectionCount() const {
    return int(m_sessions.size());
}

void FtpServer::disconnectAll() {
    const QList<FtpSession*> sessions = m_sessions;
    for (FtpSession* session : sessions) session->terminate();
}

void FtpServer::setPasswordVerifier(PasswordVerifier verifier) {
    m_verifier = std::move(verifier);
}

void FtpServer::acceptConnection(qintptr socketDescriptor) {
    auto* session = new FtpSession(this, m_nextConnectionId++, this);
    connect(session, &FtpSession::ended, this, [this, session] { sessionEnded(session); });
    m_sessions.append(session);
    if (!session->start(socketDescriptor))
        return;
    emit connectionCountChanged(int(m_sessions.size()));
}

void FtpServer::sessionEnded(FtpSession* session) {
    if (m_sessions.removeOne(session))
        emit connectionCountChanged(int(m_sessions.size()));
    session->deleteLater();
}

void FtpServer::verifyPassword(QObject* context, const QString& digest, const QString& password,
                               std::function<void(bool)> done) {
    auto* relay = new DigestRelay;
    connect(relay, &DigestRelay::done, context, [done = std::move(done)](bool ok) { done(ok); });
    PasswordVerifier verifier = m_verifier;
    m_digestPool.start([relay, verifier, digest, password] {
        const bool ok = verifier && verifier(digest, password);
        emit relay->done(ok);
        relay->deleteLater();
    });
}

void FtpServer::trackThread(QThread* thread) {
    m_threads.removeIf([](const QPointer<QThread>& t) { return t.isNull(); });
    m_threads.append(thread);
}

}  // namespace korvo::ftpd

#include "ftp_server.moc"
