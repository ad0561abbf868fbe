#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

namespace korvo::ftpd {

// How a data connection comes about: the client connects to our passive listener, or we
// connect to the address PORT/EPRT named.
struct FtpDataEndpoint {
    int passiveListener = -1;  // owned; -1 for an active connection
    QHostAddress allowedPeer;  // passive: only connections from this address count
    QHostAddress activeAddress;
    quint16 activePort = 0;
    QHostAddress localAddress;  // active: the local address of the control connection
};

// One data transfer, run on a thread of its own so the event loop never waits for a disk or
// a slow client. Created on the server's thread; it reports finished() there and deletes
// itself once its thread has ended.
class FtpDataTransfer : public QObject {
    Q_OBJECT
public:
    enum class Direction { Send, Receive };

    struct Job {
        Direction direction = Direction::Send;
        int fileFd = -1;                      // owned: the file to send from or store into
        qint64 offset = 0;                    // where the send starts (REST)
        bool ascii = false;                   // TYPE A: line ends converted
        std::function<QByteArray()> produce;  // Send without a file: the bytes (a listing)
        FtpDataEndpoint endpoint;
        int connectedFd = -1;   // owned: a data connection already accepted (endpoint unused)
        int stallMs = 60000;    // no progress for this long ends the transfer
        int stallSeconds = 60;  // the same, as the reply names it
    };

    // A small binary download whose client has already connected to the passive port is sent
    // at once from the calling thread, with no thread hop: returns the reply when it is done.
    // Otherwise returns nothing and leaves in job what is left for a transfer to do (the
    // accepted connection and the new offset when part was sent).
    static std::optional<QByteArray> sendSmallFileNow(Job* job);
    // Created first so that finished() can be connected before anything runs.
    static FtpDataTransfer* create(Job job);
    // Runs on a thread of pool when one is free (no thread start per small file), otherwise
    // on a thread of its own, handed to threadStarted so the server can wait for it.
    void start(QThreadPool* pool, const std::function<void(QThread*)>& threadStarted);

    // From the server's thread: ends a running transfer as soon as possible; finished()
    // still follows.
    void abort();
    qint64 bytesTransferred() const { return m_bytes.load(); }

signals:
    // The reply for the client, already formatted ("226 Transfer complete.").
    void finished(const QByteArray& reply);

private:
    explicit FtpDataTransfer(Job job);
    ~FtpDataTransfer() override;
    QByteArray run();
    int openDataConnection(QByteArray* failure);
    QByteArray sendFile(int dataFd);
    QByteArray sendBytes(int dataFd, const QByteArray& bytes);
    // Sends all of data unless the transfer is aborted; 0, or the errno of the failed send.
    int sendAll(int dataFd, const char* data, size_t size);
    QByteArray receiveFile(int dataFd);
    std::optional<QByteArray> receiveBySplice(int dataFd);
    QByteArray storeFailure(int err) const;
    QByteArray failureReply(int err, bool sending) const;
    void setDataFd(int fd);

    Job m_job;
    std::atomic<bool> m_aborted{false};
    std::atomic<qint64> m_bytes{0};
    int m_wakeFd = -1;  // eventfd that interrupts waits for the data connection
    QMutex m_fdMutex;
    int m_dataFd = -1;  // guarded by m_fdMutex, so abort() never touches a reused descriptor
};

}  // namespace korvo::ftpd
