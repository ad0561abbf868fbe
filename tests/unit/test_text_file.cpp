/*
 * Tests the text file helpers. writeLines and appendLine write UTF-8 with CRLF after each line.
 * readLines accepts CRLF or LF and falls back for text that is not valid UTF-8. Every failure
 * raises FileError with a numeric code and a German message. Replacing a file must go through a
 * new file renamed into place, keeping the old mode and leaving no temporary behind. cleanup wipes
 * and recreates the temporary folder after each test and data row, so the entry lists compared in
 * the tests start empty. accessDenied needs an unprivileged user and reruns the binary under one
 * when started as root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "platform/errors.h"
#include "platform/text_file.h"

using namespace korvo;

class TestTextFile : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() {
        QDir dir(m_dir.path());
        // Removing and recreating the whole folder clears what the last test or data row left,
        // including files with changed modes.
        dir.removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void writeLinesUsesCrLf() {
        writeLines(path(QStringLiteral("user.txt")),
                   {QStringLiteral("anna"), QString(), QStringLiteral("Jürgen Groß")});
        QCOMPARE(bytes(path(QStringLiteral("user.txt"))),
                 QByteArray("anna\r\n\r\nJ\xc3\xbcrgen Gro\xc3\x9f\r\n"));
        writeLines(path(QStringLiteral("empty.txt")), {});
        // An empty list gives a zero-length file, not a lone line end.
        QCOMPARE(bytes(path(QStringLiteral("empty.txt"))), QByteArray());
    }

    void readLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{u"a"_qs, u"b"_qs};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{u"a"_qs, u"b"_qs};
        // A last line without a line end still counts.
        QTest::newRow("no final line end") << QByteArray("a\r\nb") << QStringList{u"a"_qs, u"b"_qs};
        QTest::newRow("empty lines kept")
            << QByteArray("\r\n\r\nx\r\n") << QStringList{QString(), QString(), u"x"_qs};
        // An empty file gives no lines at all, not one empty line.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("blanks kept") << QByteArray(" a \r\n") << QStringList{u" a "_qs};
        QTest::newRow("utf-8") << QByteArray(
                                      "Gr\xc3\xbc\xc3\x9f"
                                      "e\r\n")
                               << QStringList{u"Grüße"_qs};
        // These bytes are not valid UTF-8; readLines is expected to read them in the single-byte
        // Windows encoding and give the same text as the UTF-8 row.
        QTest::newRow("ansi from windows") << QByteArray(
                                                  "Gr\xfc\xdf"
                                                  "e\r\n")
                                           << QStringList{u"Grüße"_qs};
    }
    void readLines() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        const QString file = path(QStringLiteral("in.txt"));
        writeBytes(file, content);
        QCOMPARE(korvo::readLines(file), lines);
    }

    void roundTrip() {
        // Backslashes, quotes and separators come back unchanged.
        const QStringList lines{u"ftp.example.org"_qs, u"C:\\ftp\\user\\"_qs, u"a;b|c\"d"_qs};
        writeLines(path(u"x.txt"_qs), lines);
        QCOMPARE(korvo::readLines(path(u"x.txt"_qs)), lines);
    }

    void replaceIsAtomic() {
        const QString file = path(u"index.html"_qs);
        writeLines(file, {u"old"_qs});
        // A second name for the old file: an in-place rewrite would change it, a rename does not.
        const QString other = path(u"hardlink"_qs);
        // link gives the file a second name that shares the same data; 0 means it worked.
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()),
                 0);
        writeLines(file, {u"new"_qs});
        QCOMPARE(bytes(file), QByteArray("new\r\n"));
        // The hard link still shows old, so the new content went to a different file renamed over
        // index.html.
        QCOMPARE(bytes(other), QByteArray("old\r\n"));
        QCOMPARE(entries(), (QStringList{u"hardlink"_qs, u"index.html"_qs}));  // no temporary left
    }

    void replaceKeepsMode() {
        const QString file = path(u"private.txt"_qs);
        writeLines(file, {u"a"_qs});
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        writeLines(file, {u"b"_qs});
        // A file changed to 0640 keeps that mode after being replaced.
        QCOMPARE(mode(file), 0640u);

        const mode_t old = ::umask(022);
        // A new file follows the umask: the expected 0644 is 0666 less the 022 mask. The old umask
        // is put back at once so later tests are unaffected.
        writeLines(path(u"fresh.txt"_qs), {u"a"_qs});
        ::umask(old);
        QCOMPARE(mode(path(u"fresh.txt"_qs)), 0644u);
    }

    void appendLineAddsCrLf() {
        const QString file = path(u"log.txt"_qs);
        appendLine(file, u"eins"_qs);
        appendLine(file, u"zwei ä"_qs);
        // Each call adds one line with its own CRLF, in UTF-8.
        QCOMPARE(bytes(file), QByteArray("eins\r\nzwei \xc3\xa4\r\n"));
    }

    void errorCodes_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QString notFound = u"Datei nicht gefunden"_qs;
        const QString badName = u"Ungültiger Dateiname"_qs;
        const QString denied = u"Dateizugriff verweigert"_qs;
        // Codes and texts by case: a missing file gives 2, a missing or non-folder parent 3, a
        // folder as the target 5, and a full disk 101.
        QTest::newRow("read missing file") << u"read"_qs << u"missing.txt"_qs << 2 << notFound;
        QTest::newRow("read in missing folder") << u"read"_qs << u"nodir/a.txt"_qs << 3 << badName;
        QTest::newRow("read a folder") << u"read"_qs << u"folder"_qs << 5 << denied;
        QTest::newRow("write in missing folder")
            << u"write"_qs << u"nodir/a.txt"_qs << 3 << badName;
        // plain is a regular file, so plain/a.txt has a parent that is not a folder and counts
        // like a missing folder.
        QTest::newRow("write below a file") << u"write"_qs << u"plain/a.txt"_qs << 3 << badName;
        QTest::newRow("write over a folder") << u"write"_qs << u"folder"_qs << 5 << denied;
        QTest::newRow("append in missing folder")
            << u"append"_qs << u"nodir/a.txt"_qs << 3 << badName;
        QTest::newRow("append to a folder") << u"append"_qs << u"folder"_qs << 5 << denied;
        QTest::newRow("append on a full disk")
            << u"append"_qs << u"/dev/full"_qs << 101 << u"Zu wenig Speicherplatz"_qs;
    }
    void errorCodes() {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(QString, text);
        // Both exist before each row runs, and cleanup removes them afterwards.
        QDir(m_dir.path()).mkdir(u"folder"_qs);
        writeBytes(path(u"plain"_qs), "x");
        // Targets starting with / are used as they are; others are placed inside the test folder.
        const QString file = target.startsWith(QLatin1Char('/')) ? target : path(target);
        const QStringList before = entries();
        std::function<void()> run;
        if (operation == u"read"_qs) {
            run = [&] { korvo::readLines(file); };
        } else if (operation == u"write"_qs) {
            run = [&] { writeLines(file, {u"x"_qs}); };
        } else {
            run = [&] { appendLine(file, u"x"_qs); };
        }
        try {
            run();
            // QFAIL returns from the test, so reaching it means no exception came.
            QFAIL("no FileError raised");
        } catch (const FileError& e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.text(), text);
        }
        QCOMPARE(entries(), before);  // a failed write leaves nothing behind
    }

    // Access rights hold only for a user without privileges: as root, this test runs itself
    // again as "nobody".
    void accessDenied() {
        if (::geteuid() == 0) {
            // Root ignores the modes set below, so this runs only accessDenied in a copy of the
            // binary under the user and group ids given, with supplementary groups cleared.
            const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_qs);
            if (setpriv.isEmpty()) {
                QSKIP("setpriv (util-linux) is not installed");
            }
            QProcess child;
            child.start(setpriv, {u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs,
                                  QCoreApplication::applicationFilePath(), u"accessDenied"_qs});
            QVERIFY(child.waitForFinished(30000));
            const QByteArray out = child.readAllStandardOutput();
            // Exit code 0 alone would also allow a skipped run; the PASS line shows the checks
            // actually ran.
            QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : TestTextFile::accessDenied()"),
                     out.constData());
            return;
        }
        const QString locked = path(u"locked.txt"_qs);
        writeLines(locked, {u"keep"_qs});
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0444) == 0);
        // With mode 0444, replacing and appending must both be refused with code 5, and the old
        // content must survive.
        expectCode([&] { writeLines(locked, {u"lost"_qs}); }, 5);
        expectCode([&] { appendLine(locked, u"lost"_qs); }, 5);
        QCOMPARE(bytes(locked), QByteArray("keep\r\n"));

        const QString secret = path(u"secret.txt"_qs);
        writeLines(secret, {u"x"_qs});
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0) == 0);
        // Mode 0 refuses reading as well.
        expectCode([&] { korvo::readLines(secret); }, 5);

        const QString folder = path(u"readonly"_qs);
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        // A folder without write permission cannot take a new file, and neither attempt may leave
        // a temporary or partial file in it.
        expectCode([&] { writeLines(folder + u"/new.txt"_qs, {u"x"_qs}); }, 5);
        expectCode([&] { appendLine(folder + u"/new.txt"_qs, u"x"_qs); }, 5);
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }

private:
    // QFAIL inside this helper returns only from the helper; the failure is recorded and the
    // calling test carries on.
    static void expectCode(const std::function<void()>& run, int code) {
        try {
            run();
            QFAIL("no FileError raised");
        } catch (const FileError& e) {
            QCOMPARE(e.code(), code);
        }
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Sorted by name and including hidden entries, so a leftover dot-file temporary would show.
    QStringList entries() const {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Returning a marker instead of empty bytes keeps an unreadable file from matching an expected
    // empty content.
    static QByteArray bytes(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    static void writeBytes(const QString& file, const QByteArray& content) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Includes the setuid, setgid and sticky bits; if stat fails, st stays zeroed and 0 comes
    // back.
    static uint mode(const QString& file) {
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        return st.st_mode & 07777;
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestTextFile)
#include "test_text_file.moc"
