#include "ftpd/ftp_path_jail.h"

#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvo::ftpd {

FtpPathJail::FtpPathJail(const QString& home) {
    if (home.isEmpty() || !home.startsWith(u'/') || home.contains(QChar(0)))
        return;
    m_home = clean(home);
    m_realHome = realLocation(m_home);
}

QString FtpPathJail::clean(const QString& absolutePath) {
    QStringList parts;
    for (const QString& part : absolutePath.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // SECURITY: ".." never climbs above the root; confinement is decided afterwards.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return u'/' + parts.join(u'/');
}

QString FtpPathJail::resolve(const QString& cwd, const QString& clientPath) {
    if (clientPath.isEmpty() || clientPath.contains(QChar(0)))
        return {};
    if (clientPath.startsWith(u'/'))
        return clean(clientPath);
    return clean(cwd + u'/' + clientPath);
}

QString FtpPathJail::realLocation(const QString& path) {
    // Walk up until a leading part exists; resolve its links with realpath, keep the rest.
    QString existing = clean(path);
    QStringList missing;
    while (true) {
        const QByteArray local = existing.toLocal8Bit();
        char resolved[PATH_MAX];
        if (realpath(local.constData(), resolved) != nullptr) {
            QString real = QString::fromLocal8Bit(resolved);
            for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
                if (!real.endsWith(u'/'))
                    real += u'/';
                real += *it;
            }
            return real;
        }
        struct stat entry;
        if (lstat(local.constData(), &entry) == 0) {
            // SECURITY: an entry that exists but cannot be resolved (a dangling or looping
            // link) could still lead anywhere when opened: it has no real location.
            return {};
        }
        if (existing == QLatin1String("/"))
            return clean(path);
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.append(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool FtpPathJail::isInside(const QString& path) const {
    if (m_realHome.isEmpty() || path.isEmpty() || !path.startsWith(u'/'))
        return false;
    // SECURITY: decide by the real location, so a link inside the home cannot lead out of it.
    const QString real = realLocation(path);
    if (real.isEmpty())
        return false;
    if (real == m_realHome)
        return true;
    const QString prefix = m_realHome.endsWith(u'/') ? m_realHome : m_realHome + u'/';
    return real.startsWith(prefix);
}

QString FtpPathJail::asDirectory(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

}  // namespace korvo::ftpd
