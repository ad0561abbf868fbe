// Resolves arbitrary client paths against a fixed tree with links in and out of the home and
// checks that the jail never admits a path whose real location lies outside.
#include "ftpd/ftp_path_jail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace korvo::ftpd;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Fixture {
    QTemporaryDir dir;
    QString home;
    QString realHome;

    Fixture()
    {
        const QString top = QFileInfo(dir.path()).canonicalFilePath();
        home = top + QStringLiteral("/home");
        QDir().mkpath(home + QStringLiteral("/a/b"));
        QDir().mkpath(top + QStringLiteral("/homeX/c"));
        QFile::link(home + QStringLiteral("/a"), home + QStringLiteral("/in"));
        QFile::link(top, home + QStringLiteral("/out"));
        QFile::link(top + QStringLiteral("/homeX"), home + QStringLiteral("/a/x"));
        QFile::link(top + QStringLiteral("/gone"), home + QStringLiteral("/dangling"));
        QFile::link(home + QStringLiteral("/loop"), home + QStringLiteral("/loop"));
        realHome = home;
    }
};

// The longest existing leading part, resolved by the file system.
bool reallyInside(const QString& path, const QString& home)
{
    QString existing = path;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink() && existing != u'/')
        existing = QFileInfo(existing).path();
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return false;  // dangling or looping link
    return real == home || real.startsWith(home + u'/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    static const char* const tokens[] = {"..", ".", "a", "b", "in", "out", "x", "c", "dangling",
                                         "loop", "home", "homeX", "", "new"};
    if (size == 0)
        return 0;
    // The first byte picks the current directory; each further byte a token or a character.
    const QString cwds[] = {fixture.home, fixture.home + QStringLiteral("/a"),
                            fixture.home + QStringLiteral("/a/b"), QStringLiteral("/")};
    const QString cwd = cwds[data[0] % 4];
    QString clientPath;
    for (size_t i = 1; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte < 14 * 8 && byte % 8 == 0)
            clientPath += QLatin1String(tokens[byte / 8]) + u'/';
        else if (byte % 5 == 0)
            clientPath += u'/';
        else
            clientPath += QChar(char16_t(byte));
    }
    const QString path = FtpPathJail::resolve(cwd, clientPath);
    if (path.isEmpty())
        return 0;
    check(path.startsWith(u'/'));
    check(!path.contains(QStringLiteral("//")));
    check(!path.contains(QStringLiteral("/../")) && !path.endsWith(QStringLiteral("/..")));
    check(!path.contains(QStringLiteral("/./")) && !path.endsWith(QStringLiteral("/.")));
    check(path == u'/' || !path.endsWith(u'/'));
    const FtpPathJail jail(fixture.home);
    if (jail.isInside(path))
        check(reallyInside(path, fixture.realHome));
    return 0;
}
