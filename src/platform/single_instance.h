#pragma once

#include <QString>

namespace korvo {

// Held for the life of the process: an flock on a file named after the mutex in
// $XDG_RUNTIME_DIR (fallback /tmp/korvo-<uid>/). The kernel drops it with the process.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& name = QStringLiteral("Korvo 2007"));
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // false when another process holds the lock.
    bool acquire();
    // The lock file (in $XDG_RUNTIME_DIR or the fallback folder); "" before acquire().
    QString lockFilePath() const { return m_path; }

private:
    QString m_name;
    QString m_path;
    int m_fd = -1;
};

}  // namespace korvo
