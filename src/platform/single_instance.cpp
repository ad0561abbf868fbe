#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace korvo {

namespace {

bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The login session's own folder, as a Windows mutex belongs to its session; without one a
// private folder of ours in /tmp. "" when neither can be had safely.
QString lockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && ::access(runtime.constData(), W_OK | X_OK) == 0) {
        struct stat st {};
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return QFile::decodeName(runtime);
        }
    }
    const QByteArray fallback = "/tmp/korvo-" + QByteArray::number(::getuid());
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // SECURITY: /tmp is shared; a folder someone else made (or a link) is not ours to trust.
    if (!isPrivateFolder(fallback)) {
        return {};
    }
    return QFile::decodeName(fallback);
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name) : m_name(name) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool SingleInstanceGuard::acquire() {
    if (m_fd >= 0) {
        return true;
    }
    const QString folder = lockFolder();
    if (folder.isEmpty()) {
        // No safe place for the lock: run unguarded rather than refuse to start at all.
        return true;
    }
    m_path = folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
    // O_CLOEXEC: programs started from here (Apache, xdg-open) must not inherit the lock and
    // keep it alive after this process is gone.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return true;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    m_fd = fd;
    return true;
}

}  // namespace korvo
