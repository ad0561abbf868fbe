/*
 * Tests FtpPathJail, which turns a client path into an absolute, normalised path (resolve) and
 * decides whether such a path lies inside a home directory (isInside). initTestCase builds one
 * real tree in a temporary folder, with symbolic links pointing into and out of the home, and all
 * test functions share it. This lets isInside be checked against actual links on disk rather than
 * against strings alone.
 */
#include "ftpd/ftp_path_jail.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace korvo::ftpd;

class TestFtpPathJail : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resolve_data();
    void resolve();
    void inside_data();
    void inside();
    void emptyHomeHoldsNothing();
    void missingHome();

private:
    QTemporaryDir m_dir;
    QString m_home;
};

void TestFtpPathJail::initTestCase() {
    QVERIFY(m_dir.isValid());
    // <tmp>/home/{sub/,file,in-link->sub,out-link->..,dangling->../nowhere,file-out->../secret}
    // <tmp>/homeX/ and <tmp>/secret beside it.
    const QString top = m_dir.path();
    m_home = top + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/homeX")));
    QFile secret(top + QStringLiteral("/secret"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    QFile file(m_home + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // On Unix QFile::link creates a symbolic link, here always with an absolute target.
    QVERIFY(QFile::link(m_home + QStringLiteral("/sub"), m_home + QStringLiteral("/in-link")));
    QVERIFY(QFile::link(top, m_home + QStringLiteral("/out-link")));
    QVERIFY(QFile::link(top + QStringLiteral("/nowhere"), m_home + QStringLiteral("/dangling")));
    QVERIFY(QFile::link(top + QStringLiteral("/secret"), m_home + QStringLiteral("/file-out")));
    // A link that points to itself forms a loop that can never be resolved.
    QVERIFY(QFile::link(m_home + QStringLiteral("/loop"), m_home + QStringLiteral("/loop")));
}

void TestFtpPathJail::resolve_data() {
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("path");
    // resolve works on strings only, so this working directory need not exist on disk.
    const QString c = QStringLiteral("/srv/ftp/anon");
    QTest::newRow("relative") << c << QStringLiteral("a.txt")
                              << QStringLiteral("/srv/ftp/anon/a.txt");
    // An absolute argument ignores the working directory, and resolve alone confines nothing:
    // /etc/passwd comes back unchanged, and confinement is left to isInside.
    QTest::newRow("from the root")
        << c << QStringLiteral("/etc/passwd") << QStringLiteral("/etc/passwd");
    QTest::newRow("dot segments") << c << QStringLiteral("./x/./y/../z")
                                  << QStringLiteral("/srv/ftp/anon/x/z");
    QTest::newRow("parent") << c << QStringLiteral("..") << QStringLiteral("/srv/ftp");
    // Surplus ".." segments stop at "/" instead of failing.
    QTest::newRow("above the root stays at the root")
        << c << QStringLiteral("../../../../../..") << QStringLiteral("/");
    QTest::newRow("double slashes")
        << c << QStringLiteral("x//y/") << QStringLiteral("/srv/ftp/anon/x/y");
    QTest::newRow("name with blanks")
        << c << QStringLiteral(" a b ") << QStringLiteral("/srv/ftp/anon/ a b ");
    QTest::newRow("three dots is a name")
        << c << QStringLiteral("...") << QStringLiteral("/srv/ftp/anon/...");
    // An empty argument and one containing NUL both resolve to an empty string.
    QTest::newRow("empty") << c << QString() << QString();
    QTest::newRow("NUL") << c << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QString();
}

void TestFtpPathJail::resolve() {
    QFETCH(QString, cwd);
    QFETCH(QString, argument);
    QFETCH(QString, path);
    QCOMPARE(FtpPathJail::resolve(cwd, argument), path);
}

void TestFtpPathJail::inside_data() {
    QTest::addColumn<QString>("relative");  // to the home, as the client names it
    QTest::addColumn<bool>("inside");
    QTest::newRow("the home itself") << QStringLiteral(".") << true;
    QTest::newRow("a file") << QStringLiteral("file") << true;
    QTest::newRow("a sub-folder") << QStringLiteral("sub") << true;
    QTest::newRow("a new name") << QStringLiteral("sub/new/deeper") << true;
    QTest::newRow("link inside the home") << QStringLiteral("in-link") << true;
    QTest::newRow("through a link inside") << QStringLiteral("in-link/x") << true;
    QTest::newRow("dot-dot out") << QStringLiteral("..") << false;
    QTest::newRow("dot-dot to a sibling file") << QStringLiteral("../secret") << false;
    QTest::newRow("dot-dot back in") << QStringLiteral("sub/../file") << true;
    // homeX begins with the home's name, so a plain string-prefix test would call it inside; this
    // row demands a check on whole path components.
    QTest::newRow("sibling with the home's name as prefix") << QStringLiteral("../homeX") << false;
    QTest::newRow("link out of the home") << QStringLiteral("out-link") << false;
    QTest::newRow("through a link out") << QStringLiteral("out-link/secret") << false;
    // A name that does not exist is still refused when an existing part of its path leads out
    // through a link.
    QTest::newRow("new name behind a link out") << QStringLiteral("out-link/new") << false;
    QTest::newRow("file link out") << QStringLiteral("file-out") << false;
    // Links that cannot be resolved, whether dangling or looping, count as outside.
    QTest::newRow("dangling link") << QStringLiteral("dangling") << false;
    QTest::newRow("link loop") << QStringLiteral("loop") << false;
    QTest::newRow("root") << QStringLiteral("/") << false;
}

void TestFtpPathJail::inside() {
    QFETCH(QString, relative);
    QFETCH(bool, inside);
    const FtpPathJail jail(m_home);
    const QString path = FtpPathJail::resolve(m_home, relative);
    QCOMPARE(jail.isInside(path), inside);
    // A home given through a link confines the same way.
    const QString linkedHome = m_dir.path() + QStringLiteral("/home-link");
    // The same link is created for every row; after the first row QFile::link returns false and
    // the existing link is used, so the result is not checked.
    QFile::link(m_home, linkedHome);
    const FtpPathJail linkedJail(linkedHome);
    QCOMPARE(linkedJail.isInside(FtpPathJail::resolve(linkedHome, relative)), inside);
}

void TestFtpPathJail::emptyHomeHoldsNothing() {
    // A default jail has no home and holds nothing, not even "/". A relative home confines nothing
    // either, even for the absolute path of the same name.
    const FtpPathJail jail;
    QVERIFY(!jail.isInside(QStringLiteral("/")));
    QVERIFY(!jail.isInside(m_home));
    QVERIFY(
        !FtpPathJail(QStringLiteral("relative/home")).isInside(QStringLiteral("/relative/home")));
}

void TestFtpPathJail::missingHome() {
    const QString home = m_dir.path() + QStringLiteral("/not-yet");
    // The trailing slash is trimmed from home(), and a home that does not exist yet still confines
    // the paths beneath it.
    const FtpPathJail jail(home + u'/');
    QCOMPARE(jail.home(), home);
    QVERIFY(jail.isInside(home + QStringLiteral("/a")));
    QVERIFY(!jail.isInside(m_home));
}

QTEST_GUILESS_MAIN(TestFtpPathJail)
#include "test_ftp_path_jail.moc"
