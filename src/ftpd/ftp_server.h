#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QThreadPool>

#include <functional>

namespace korvo::ftpd {

class FtpServerEvents;
class FtpSession;

// An FTP server (RFC 959 with the usual extensions) that asks its owner, through
// FtpServerEvents, who may log in, where each connection's home is and whether each
// operation may happen. Control connections run on the thread that owns the server; file
// data and password digest checks run on worker threads.
//
// Fixed behaviour: greeting "220 Korvo FTP Server ready."; no client limit; passive ports
// chosen by the system; a path beginning with "/" is taken from the file system root and
// every path is confined to the connection's home by its real location; only MODE S;
// time-outs and the failed log-in schedule from korvo::timing.
class FtpServer : public QObject {
    Q_OBJECT
public:
    // Checks a password against a stored digest; called on a worker thread.
    using PasswordVerifier = std::function<bool(const QString& digest, const QString& password)>;

    explicit FtpServer(FtpServerEvents* events, QObject* parent = nullptr);
    ~FtpServer() override;

    // Starts listening; false with errorString() when the port cannot be had. A server that
    // already listens stays as it is and returns true.
    bool listen(const QHostAddress& address, quint16 port);
    // Stops listening; connections already open go on.
    void close();
    bool isListening() const;
    quint16 serverPort() const;
    QString errorString() const;

    // Ends every open connection at once (for shutting down).
    void disconnectAll();
    int connectionCount() const;

    // Defaults to the program's argon2id check.
    void setPasswordVerifier(PasswordVerifier verifier);

    // Internal to the sessions.
    FtpServerEvents* events() const { return m_events; }
    void verifyPassword(QObject* context, const QString& digest, const QString& password,
                        std::function<void(bool)> done);
    void trackThread(QThread* thread);
    QThreadPool* transferPool() { return &m_transferPool; }

signals:
    void connectionCountChanged(int count);

private:
    class Listener;
    void acceptConnection(qintptr socketDescriptor);
    void sessionEnded(FtpSession* session);

    FtpServerEvents* m_events;
    Listener* m_listener;
    QList<FtpSession*> m_sessions;
    QList<QPointer<QThread>> m_threads;
    quint64 m_nextConnectionId = 1;
    PasswordVerifier m_verifier;
    QThreadPool m_digestPool;
    QThreadPool m_transferPool;
};

}  // namespace korvo::ftpd
