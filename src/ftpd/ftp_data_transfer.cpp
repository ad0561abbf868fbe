/*
 * Moves one FTP data connection's payload between a socket and a file or in-memory bytes, away
 * from the event loop. The server fills a Job and may first try sendSmallFileNow to finish a tiny
 * download in place. Otherwise it calls create(), connects finished() and calls start(), which
 * runs run() on a pool or dedicated thread and deletes the object afterwards. run() gets the data
 * socket (already accepted, accepted from the passive listener, or connected actively), then
 * receives, sends a file or sends bytes, and turns the outcome into one reply line. abort() sets
 * m_aborted, wakes poll through the eventfd and shuts down the registered socket under m_fdMutex,
 * so blocked calls return.
 */
#include "ftpd/ftp_data_transfer.h"

#include "ftpd/ftp_reply_codes.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvo::ftpd {

namespace {

// Large enough that a gigabyte moves in few system calls, small enough for many sessions.
constexpr size_t TransferBufferBytes = 1 << 20;
// TYPE A reads use this smaller chunk because each LF may grow into CR LF, which can double the
// output.
constexpr size_t AsciiChunkBytes = 1 << 18;
// Up to this size a download whose client is already connected goes out from the event loop:
// it fits a fresh socket's send buffer, and a thread hop costs more than the copy.
constexpr qint64 SmallFileBytes = 64 * 1024;

// Formats one reply line: 226 with "Transfer complete." gives "226 Transfer complete.\r\n".
QByteArray reply(int code, QLatin1StringView text) {
    return QByteArray::number(code) + ' ' + QByteArray(text.data(), text.size()) + "\r\n";
}

// Fills a sockaddr in network byte order for IPv4 or IPv6. It returns false for any other
// protocol, such as a null address, and then leaves *len unset.
bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out, socklen_t* len) {
    std::memset(out, 0, sizeof(*out));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *len = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR a = address.toIPv6Address();
        // The 16 address bytes are copied as they are. The scope id stays zero from the memset.
        std::memcpy(&in6->sin6_addr, a.c, 16);
        *len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// An IPv4-mapped IPv6 peer, as a dual-stack listener reports it, becomes a plain IPv4 address so
// it compares equal to an IPv4 allowedPeer.
QHostAddress fromSockaddr(const sockaddr_storage& address) {
    QHostAddress result(reinterpret_cast<const sockaddr*>(&address));
    bool mapped = false;
    const quint32 v4 = result.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4);
    return result;
}

// Sets both directions, so a blocking send, recv or splice fails with EAGAIN or EWOULDBLOCK after
// ms without progress, which failureReply reports as a stall. For example 1500 ms gives 1 s and
// 500000 µs.
void setTimeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Repeats short writes and retries EINTR. On false, errno still holds the failed write's error for
// storeFailure.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads size bytes at offset only when that cannot wait for a disk: from the page cache
// (RWF_NOWAIT), or from a filesystem that lives in memory.
bool readWithoutWaiting(int fd, char* buffer, size_t size, qint64 offset) {
    // Without cached data, RWF_NOWAIT fails with EAGAIN and the result is false. Only EOPNOTSUPP
    // leads to the tmpfs and ramfs check.
    iovec iov{buffer, size};
    ssize_t n = ::preadv2(fd, &iov, 1, offset, RWF_NOWAIT);
    if (n < 0 && errno == EOPNOTSUPP) {
        struct statfs fs;
        if (::fstatfs(fd, &fs) != 0 || (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC))
            return false;
        n = ::pread(fd, buffer, size, offset);
    }
    // A short read also counts as failure, so the caller leaves the file to the transfer thread.
    return n == ssize_t(size);
}

}  // namespace

std::optional<QByteArray> FtpDataTransfer::sendSmallFileNow(Job* job) {
    FtpDataEndpoint& endpoint = job->endpoint;
    // Only binary sends from a file over a passive listener qualify.
    if (job->direction != Direction::Send || job->fileFd < 0 || job->ascii ||
        endpoint.passiveListener < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(job->fileFd, &st) != 0)
        return std::nullopt;
    // An offset past the end gives zero bytes, for example size 1000 at offset 1500. An empty
    // remainder still gets a completion reply.
    const qint64 size = std::max<qint64>(0, qint64(st.st_size) - job->offset);
    if (size > SmallFileBytes)
        return std::nullopt;
    // Not connected yet: the transfer's thread waits for it (the listener may block).
    pollfd ready{endpoint.passiveListener, POLLIN, 0};
    // A zero timeout means the event loop never waits here.
    if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLIN))
        return std::nullopt;
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof(peer);
    const int fd = ::accept4(endpoint.passiveListener, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // SECURITY: as on the transfer's thread, only the client's own address may connect.
    if (fromSockaddr(peer) != endpoint.allowedPeer) {
        ::close(fd);
        // A wrong peer is closed and the listener is kept, so the thread can still accept the
        // right client.
        return std::nullopt;
    }
    ::close(endpoint.passiveListener);
    // From here the job owns the accepted socket instead of the listener. Every later nullopt
    // passes that connection to the transfer through connectedFd.
    endpoint.passiveListener = -1;
    job->connectedFd = fd;

    char buffer[SmallFileBytes];
    // If the data is not in memory, nothing is sent and the offset is unchanged, so the thread
    // reads it instead.
    if (size > 0 && !readWithoutWaiting(job->fileFd, buffer, size_t(size), job->offset))
        return std::nullopt;
    ssize_t sent = 0;
    if (size > 0) {
        // The non-blocking send may take only part of the data, limited by the socket's free send
        // buffer.
        sent = ::send(fd, buffer, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN, EWOULDBLOCK and EINTR leave sent at -1, which is treated as no progress below.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            job->connectedFd = -1;
            ::close(job->fileFd);
            job->fileFd = -1;
            // After a hard send error both descriptors are closed and reset, so the caller has the
            // final reply and needs no thread.
            return reply(code::TransferAborted,
                         QLatin1StringView("Connection closed; transfer aborted."));
        }
    }
    // Partial progress moves the offset. For example, 40000 of 50000 bytes sent adds 40000, and
    // the thread sends the remaining 10000 on the same connection.
    if (sent < size) {
        job->offset += std::max<ssize_t>(sent, 0);
        return std::nullopt;
    }
    ::close(fd);
    job->connectedFd = -1;
    ::close(job->fileFd);
    job->fileFd = -1;
    // Both descriptors are closed here, so run() on a later transfer would find nothing left to
    // do.
    return reply(code::TransferComplete, QLatin1StringView("Transfer complete."));
}

FtpDataTransfer::FtpDataTransfer(Job job) : m_job(std::move(job)) {
    // If eventfd fails, m_wakeFd stays -1: abort() skips the write, and poll ignores the negative
    // entry.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FtpDataTransfer::~FtpDataTransfer() {
    // Only the eventfd is closed here. run() closes the data socket, listener and file.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Objects exist only on the heap, because the worker deletes them with deleteLater once run()
// returns.
FtpDataTransfer* FtpDataTransfer::create(Job job) {
    return new FtpDataTransfer(std::move(job));
}

void FtpDataTransfer::start(QThreadPool* pool, const std::function<void(QThread*)>& threadStarted) {
    // finished is emitted from the worker thread, so receivers on the server's thread get it
    // queued. deleteLater posts the deletion to the object's own thread.
    const auto work = [this] {
        const QByteArray result = run();
        emit finished(result);
        deleteLater();
    };
    // tryStart returns false when no pool thread is free. The transfer then gets a dedicated
    // QThread.
    if (pool && pool->tryStart(work))
        return;
    QThread* thread = QThread::create(work);
    thread->setObjectName(QStringLiteral("ftp-transfer"));
    // The dedicated thread deletes itself once it has finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread is handed over before start(), so the server can track it from its first moment.
    if (threadStarted)
        threadStarted(thread);
    thread->start();
}

void FtpDataTransfer::abort() {
    // The flag comes first so every loop sees it once woken. The eventfd wakes the polls in
    // openDataConnection, and the shutdown makes a blocked send, recv or splice return.
    m_aborted = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
    }
    // Under the mutex, run() cannot unregister and close the socket between this check and the
    // shutdown.
    QMutexLocker lock(&m_fdMutex);
    if (m_dataFd >= 0)
        ::shutdown(m_dataFd, SHUT_RDWR);
}

void FtpDataTransfer::setDataFd(int fd) {
    QMutexLocker lock(&m_fdMutex);
    m_dataFd = fd;
    // A socket registered after abort() is shut down at once. This covers an abort that lands
    // between connecting and registering.
    if (fd >= 0 && m_aborted)
        ::shutdown(fd, SHUT_RDWR);
}

QByteArray FtpDataTransfer::run() {
    QByteArray failure;
    // A socket accepted by sendSmallFileNow is non-blocking. Clearing O_NONBLOCK lets the
    // SO_SNDTIMEO and SO_RCVTIMEO timeouts govern it.
    int dataFd = m_job.connectedFd;
    m_job.connectedFd = -1;
    if (dataFd >= 0) {
        const int flags = fcntl(dataFd, F_GETFL);
        fcntl(dataFd, F_SETFL, flags & ~O_NONBLOCK);
    } else {
        dataFd = openDataConnection(&failure);
    }
    // The listener is closed whether or not a connection came, so no second client can connect to
    // it.
    if (m_job.endpoint.passiveListener >= 0) {
        ::close(m_job.endpoint.passiveListener);
        m_job.endpoint.passiveListener = -1;
    }
    QByteArray result;
    if (dataFd < 0) {
        // After an abort the client gets the abort reply instead of the open failure.
        result = m_aborted ? reply(code::TransferAborted, QLatin1StringView("Transfer aborted."))
                           : failure;
    } else {
        // The socket is registered before any blocking I/O, so abort() can interrupt it.
        setDataFd(dataFd);
        setTimeouts(dataFd, m_job.stallMs);
        if (m_job.direction == Direction::Receive)
            result = receiveFile(dataFd);
        else if (m_job.fileFd >= 0)
            result = sendFile(dataFd);
        else
            result = sendBytes(dataFd, m_job.produce ? m_job.produce() : QByteArray());
        // The socket is unregistered before close, so abort() never shuts down a reused descriptor
        // number.
        setDataFd(-1);
        ::close(dataFd);
    }
    // The file is closed on every path. sendSmallFileNow may have already done this and set it to
    // -1.
    if (m_job.fileFd >= 0) {
        ::close(m_job.fileFd);
        m_job.fileFd = -1;
    }
    return result;
}

int FtpDataTransfer::openDataConnection(QByteArray* failure) {
    *failure = reply(code::CannotOpenData, QLatin1StringView("Can't open data connection."));
    const FtpDataEndpoint& endpoint = m_job.endpoint;
    // One clock covers the whole wait, so rejected connections do not extend the stallMs deadline.
    QElapsedTimer clock;
    clock.start();
    if (endpoint.passiveListener >= 0) {
        while (!m_aborted) {
            // For example stallMs 60000 with 59000 elapsed lets poll wait at most 1000 ms.
            const qint64 left = m_job.stallMs - clock.elapsed();
            if (left <= 0)
                return -1;
            pollfd fds[2] = {{endpoint.passiveListener, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, int(left));
            if (ready < 0 && errno != EINTR)
                return -1;
            // A timeout, a signal or a wake-up alone loops back to recheck m_aborted and the
            // deadline.
            if (ready <= 0 || !(fds[0].revents & POLLIN))
                continue;
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof(peer);
            const int fd = ::accept4(endpoint.passiveListener, reinterpret_cast<sockaddr*>(&peer),
                                     &peerLen, SOCK_CLOEXEC);
            // A failed accept does not end the wait.
            if (fd < 0)
                continue;
            // SECURITY: a passive port is only for the client that asked for it; anyone else
            // who finds it (port scans, data theft) is turned away and the wait goes on.
            if (fromSockaddr(peer) != endpoint.allowedPeer) {
                ::close(fd);
                continue;
            }
            return fd;
        }
        return -1;
    }

    sockaddr_storage target{};
    socklen_t targetLen = 0;
    if (!toSockaddr(endpoint.activeAddress, endpoint.activePort, &target, &targetLen))
        return -1;
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage local{};
    socklen_t localLen = 0;
    // The socket binds to the control connection's local address with port 0, and only when the
    // families match. A failed bind leaves the kernel to choose the address.
    if (toSockaddr(endpoint.localAddress, 0, &local, &localLen) &&
        local.ss_family == target.ss_family)
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen);
    // A non-blocking connect can be waited on together with the eventfd.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), targetLen) < 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    while (!m_aborted) {
        const qint64 left = m_job.stallMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(left));
        if (ready < 0 && errno != EINTR)
            break;
        // POLLERR and POLLHUP also end the wait, so SO_ERROR can report the failure.
        if (ready <= 0 || !(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        int err = 0;
        socklen_t errLen = sizeof(err);
        // SO_ERROR holds the connect result. Nonzero ends the attempt.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        if (err != 0)
            break;
        const int flags = fcntl(fd, F_GETFL);
        // Back to blocking mode so the stall timeouts apply.
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

QByteArray FtpDataTransfer::failureReply(int err, bool sending) const {
    // Checks are made in order: abort, then stall, then disk full on receive, then a closed
    // connection.
    if (m_aborted)
        return reply(code::TransferAborted, QLatin1StringView("Transfer aborted."));
    if (err == EAGAIN || err == EWOULDBLOCK) {
        // For example stallSeconds 60 gives "Transfer aborted, no progress for 60 secs.".
        const QByteArray text = "Transfer aborted, no progress for " +
                                QByteArray::number(m_job.stallSeconds) + " secs.";
        return QByteArray::number(code::TransferAborted) + ' ' + text + "\r\n";
    }
    if (!sending && err == ENOSPC)
        return reply(code::InsufficientStorage, QLatin1StringView("Insufficient storage space."));
    return reply(code::TransferAborted, QLatin1StringView("Connection closed; transfer aborted."));
}

QByteArray FtpDataTransfer::sendFile(int dataFd) {
    // read/write through a 1 MiB buffer: measured faster than sendfile from tmpfs to a
    // loopback socket (median about 1600 against 1100 MiB/s on the same runs).
    const int fileFd = m_job.fileFd;
    // Starts at the REST offset.
    if (::lseek(fileFd, m_job.offset, SEEK_SET) < 0)
        return reply(code::LocalError, QLatin1StringView("Local error in processing."));
    // No bigger than the file: a small file should not cost a megabyte of memory.
    struct stat st;
    // If fstat fails, the remaining size counts as 0.
    const qint64 left = ::fstat(fileFd, &st) == 0 ? qint64(st.st_size) - m_job.offset : 0;
    // For example, 10000 bytes left give a 10001-byte buffer, 100 bytes give 4096, and several
    // gigabytes give 1 MiB.
    const size_t bufferSize =
        m_job.ascii ? AsciiChunkBytes
                    : size_t(std::clamp<qint64>(left + 1, 4096, qint64(TransferBufferBytes)));
    const std::unique_ptr<char[]> in(new char[bufferSize]);
    QByteArray out;
    while (!m_aborted) {
        const ssize_t n = ::read(fileFd, in.get(), bufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return reply(code::LocalError, QLatin1StringView("Local error in processing."));
        if (n == 0)
            return reply(code::TransferComplete, QLatin1StringView("Transfer complete."));
        const char* data = in.get();
        size_t size = size_t(n);
        if (m_job.ascii) {
            out.clear();
            // Each LF is sent as CR LF.
            for (ssize_t i = 0; i < n; ++i) {
                if (in[i] == '\n')
                    out.append('\r');
                out.append(in[i]);
            }
            data = out.constData();
            size = size_t(out.size());
        }
        // sendAll returns 0 after an abort too, so the loop condition catches that case.
        if (const int err = sendAll(dataFd, data, size))
            return failureReply(err, true);
    }
    // Reached only when the transfer was aborted.
    return failureReply(0, true);
}

int FtpDataTransfer::sendAll(int dataFd, const char* data, size_t size) {
    // Every byte sent is added to m_bytes, which bytesTransferred() reads from other threads. An
    // abort stops the loop and returns 0.
    while (size > 0 && !m_aborted) {
        const ssize_t sent = ::send(dataFd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += sent;
        size -= size_t(sent);
        m_bytes += sent;
    }
    return 0;
}

QByteArray FtpDataTransfer::sendBytes(int dataFd, const QByteArray& bytes) {
    // An empty listing sends nothing and still gets the completion reply.
    if (const int err = sendAll(dataFd, bytes.constData(), size_t(bytes.size())))
        return failureReply(err, true);
    if (m_aborted)
        return failureReply(0, true);
    return reply(code::TransferComplete, QLatin1StringView("Transfer complete."));
}

QByteArray FtpDataTransfer::storeFailure(int err) const {
    // A full disk or an exhausted quota get the storage reply. Any other write error gets the
    // local error reply.
    if (err == ENOSPC || err == EDQUOT)
        return reply(code::InsufficientStorage, QLatin1StringView("Insufficient storage space."));
    return reply(code::LocalError, QLatin1StringView("Local error in processing."));
}

// Binary uploads move from the socket into the file through a pipe: one copy fewer than
// recv/write (measured about 1.2x on loopback to tmpfs). Returns nothing when the file
// cannot take spliced data (append mode, some filesystems); what arrived until then is
// written and the buffered path goes on.
std::optional<QByteArray> FtpDataTransfer::receiveBySplice(int dataFd) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const auto closePipe = qScopeGuard([&] {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    });
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, int(TransferBufferBytes));
    while (!m_aborted) {
        // Blocks in the socket's receive time-out (SO_RCVTIMEO), as recv does.
        const ssize_t n =
            ::splice(dataFd, nullptr, pipeFds[1], nullptr, TransferBufferBytes, SPLICE_F_MOVE);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EINVAL before any byte has arrived means the socket cannot splice, so the buffered
            // path takes over. After bytes have arrived it is a failure.
            if (errno == EINVAL && m_bytes == 0)
                return std::nullopt;
            return failureReply(errno, false);
        }
        if (n == 0) {
            // End of stream after an abort's shutdown is not a completed upload.
            if (m_aborted)
                break;
            return reply(code::TransferComplete, QLatin1StringView("Transfer complete."));
        }
        m_bytes += n;
        ssize_t left = n;
        while (left > 0) {
            const ssize_t written =
                ::splice(pipeFds[0], nullptr, m_job.fileFd, nullptr, size_t(left), SPLICE_F_MOVE);
            if (written > 0) {
                left -= written;
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            // The pipe is drained with read and write before nullopt, so receiveFile continues
            // recv with the data in order.
            if (written < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                // The file takes no spliced data: what is in the pipe goes by write.
                char chunk[65536];
                while (left > 0) {
                    const ssize_t got = ::read(pipeFds[0], chunk, sizeof(chunk));
                    if (got <= 0)
                        return reply(code::LocalError,
                                     QLatin1StringView("Local error in processing."));
                    if (!writeAll(m_job.fileFd, chunk, size_t(got)))
                        return storeFailure(errno);
                    left -= got;
                }
                return std::nullopt;
            }
            // Zero bytes written is reported as EIO.
            return storeFailure(written < 0 ? errno : EIO);
        }
    }
    return failureReply(0, false);
}

QByteArray FtpDataTransfer::receiveFile(int dataFd) {
    if (!m_job.ascii) {
        // Only binary uploads try splice. TYPE A needs the bytes in user space for conversion.
        if (std::optional<QByteArray> done = receiveBySplice(dataFd))
            return *done;
    }
    const std::unique_ptr<char[]> buffer(new char[TransferBufferBytes]);
    bool pendingCr = false;  // TYPE A: a CR at the end of the previous chunk
    QByteArray converted;
    while (!m_aborted) {
        const ssize_t n = ::recv(dataFd, buffer.get(), TransferBufferBytes, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failureReply(errno, false);
        }
        if (n == 0) {
            // A CR still pending at the end of the stream is written as it is.
            if (pendingCr && !writeAll(m_job.fileFd, "\r", 1))
                return failureReply(errno, false);
            if (m_aborted)
                break;
            return reply(code::TransferComplete, QLatin1StringView("Transfer complete."));
        }
        m_bytes += n;
        const char* data = buffer.get();
        size_t size = size_t(n);
        if (m_job.ascii) {
            converted.clear();
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                // A CR followed by LF is dropped, and a lone CR is kept: "a\r\nb" becomes "a\nb",
                // while "a\rb" stays. A CR at the end of a chunk waits for the next chunk's first
                // byte.
                if (pendingCr && c != '\n')
                    converted.append('\r');
                pendingCr = c == '\r';
                if (!pendingCr)
                    converted.append(c);
            }
            data = converted.constData();
            size = size_t(converted.size());
        }
        if (!writeAll(m_job.fileFd, data, size))
            return storeFailure(errno);
    }
    // Reached only when the transfer was aborted.
    return failureReply(0, false);
}

}  // namespace korvo::ftpd
