/*
 * Exercises ProcessLauncher by starting real programs and watching their effects on disk. Files
 * made by touch and cp show that the program and each argument arrive unchanged. A script named
 * xdg-open, put first on PATH in initTestCase, records what openUrl hands over. Launching is not
 * waited for, so every check polls with a time limit. RecordingProcessLauncher is checked through
 * a ProcessLauncher reference to show that it keeps the calls it receives.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/process_launcher.h"

using namespace korvo;

namespace {
// Upper bound for each polled check, since the launched programs finish in their own time.
constexpr int WaitLimitMs = 15000;

// Gives an empty array when the file cannot be opened, so a polled compare simply keeps waiting
// until the file appears.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestProcessLauncher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A stand-in xdg-open first on PATH records what it was given, one argument a line.
        const QString bin = m_dir.filePath(u"bin"_qs);
        QDir().mkpath(bin);
        QFile script(bin + u"/xdg-open"_qs);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The arguments go to a temporary name that is then renamed, so the .args file appears
        // only once complete and the polling tests never read half a record. $0 is the script's
        // own path, so the record lands beside it.
        script.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
            "mv \"$0.args.tmp\" \"$0.args\"\n");
        script.close();
        QFile::setPermissions(script.fileName(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending the folder makes this script win over any installed xdg-open for the rest of
        // the test run.
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        m_openArgs = bin + u"/xdg-open.args"_qs;
    }

    // Arguments reach the program as they are: no shell splits, expands or runs anything.
    void argumentsArePassedWithoutShell_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::newRow("blanks") << u"a b  c"_qs << int(WindowMode::Hidden);
        // Under a shell this name would run commands and create further files such as pwned; the
        // exact entry list checked below catches any of that.
        QTest::newRow("shell syntax")
            << u"x;touch pwned;$(id)`id`|&>*"_qs << int(WindowMode::Normal);
        QTest::newRow("quotes") << u"it's \"quoted\""_qs << int(WindowMode::Hidden);
        QTest::newRow("umlaut") << u"Grüße"_qs << int(WindowMode::Normal);
    }
    void argumentsArePassedWithoutShell() {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QTemporaryDir work;
        ProcessLauncher launcher;
        // The leading -- keeps touch from reading the name as an option. The mode column is stored
        // as int and cast back to WindowMode.
        QVERIFY(launcher.start(u"touch"_qs, {u"--"_qs, name}, WindowMode(mode), work.path()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath(name)), WaitLimitMs);
        // Exactly one file with exactly the given name; a shell would have split "a b  c" into
        // three names.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{name});
    }

    void absoluteProgramAndArguments() {
        QTemporaryDir work;
        const QString target = work.filePath(u"made by cp"_qs);
        QFile src(work.filePath(u"src.txt"_qs));
        QVERIFY(src.open(QIODevice::WriteOnly));
        src.write("content");
        src.close();
        ProcessLauncher launcher;
        // No working folder is given here, so both paths are absolute.
        QVERIFY(launcher.start(u"/bin/cp"_qs, {src.fileName(), target}, WindowMode::Hidden));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(target), QByteArray("content"), WaitLimitMs);
    }

    void missingProgramFails() {
        ProcessLauncher launcher;
        // start reports a program that cannot be run by returning false right away, both for a
        // missing path and for an empty name.
        QVERIFY(
            !launcher.start(u"/nonexistent/httpd"_qs, {u"-k"_qs, u"start"_qs}, WindowMode::Hidden));
        QVERIFY(!launcher.start(QString(), {}, WindowMode::Hidden));
    }

    void openUrlRunsXdgOpen_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("web") << u"http://korvo.example/produkt?a=1&b=x y"_qs;
        QTest::newRow("mail") << u"mailto:info@korvo.example?subject=Korvo 2007"_qs;
        QTest::newRow("file") << u"/opt/korvo/Hilfe/index.html"_qs;
    }
    void openUrlRunsXdgOpen() {
        QFETCH(QString, url);
        QFile::remove(m_openArgs);
        ProcessLauncher launcher;
        QVERIFY(launcher.openUrl(url));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_openArgs), WaitLimitMs);
        // A single line holding the whole text shows the URL went over as one argument, with
        // blanks, ampersands and query intact.
        QCOMPARE(readAll(m_openArgs), url.toUtf8() + '\n');
    }

    void openUrlRefusesOptions_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        // A leading dash would be read by xdg-open as an option, so openUrl must refuse it, just
        // as it refuses an empty text.
        QTest::newRow("option") << u"--manual"_qs;
    }
    void openUrlRefusesOptions() {
        QFETCH(QString, url);
        QFile::remove(m_openArgs);
        ProcessLauncher launcher;
        QVERIFY(!launcher.openUrl(url));
    }

    void recordingLauncherRecords() {
        RecordingProcessLauncher rec;
        ProcessLauncher& launcher = rec;
        QVERIFY(launcher.start(u"httpd"_qs, {u"-k"_qs, u"install"_qs}, WindowMode::Hidden));
        QVERIFY(launcher.openUrl(u"http://x"_qs));
        // openUrl lands in openedUrls and not in calls, so calls holds only the start.
        QCOMPARE(rec.calls.size(), 1);
        QCOMPARE(rec.calls.first().program, u"httpd"_qs);
        QCOMPARE(rec.calls.first().arguments, (QStringList{u"-k"_qs, u"install"_qs}));
        QCOMPARE(rec.calls.first().mode, WindowMode::Hidden);
        QCOMPARE(rec.openedUrls, QStringList{u"http://x"_qs});
    }

private:
    QTemporaryDir m_dir;
    QString m_openArgs;
};

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "test_process_launcher.moc"
