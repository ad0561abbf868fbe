#pragma once

#include <QString>

namespace korvo::ftpd {

// The one place where a path named by a client becomes a local path. Every command that
// names a file or directory goes through resolve() and then isInside(); nothing else in the
// server builds a local path from client input.
//
// Paths are absolute local paths with '/' separators and no trailing slash (except "/").
class FtpPathJail {
public:
    // An empty home confines to nothing: no path is inside.
    explicit FtpPathJail(const QString& home = {});

    const QString& home() const { return m_home; }

    // The full local path for a client's argument: a path beginning with "/" is taken from
    // the root of the file system, any other relative to cwd; "." and ".." segments are
    // resolved by name. Empty when the argument cannot name a path (empty, NUL byte).
    static QString resolve(const QString& cwd, const QString& clientPath);

    // True when the real location of path (symbolic links resolved for every part that
    // exists) is the home folder or below it.
    bool isInside(const QString& path) const;

    // The real location of a path: the longest existing leading part with its links
    // resolved, then the remaining parts as named.
    static QString realLocation(const QString& path);

    // "name/" form for directories handed to the owner.
    static QString asDirectory(const QString& path);
    // Lexical clean-up of an absolute path ("//", ".", ".."); ".." above "/" stays at "/".
    static QString clean(const QString& absolutePath);

private:
    QString m_home;      // cleaned, as given
    QString m_realHome;  // realLocation(m_home)
};

}  // namespace korvo::ftpd
