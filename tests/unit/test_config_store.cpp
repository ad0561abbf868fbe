// The configuration store against a real Korvo.db: registry semantics, users without write
// access (child processes as "nobody"), crash safety and concurrent writers.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "platform/config_store.h"
#include "platform/errors.h"

using korvo::ConfigStore;
using korvo::StoreError;

namespace {

// One minute per child, used both for a child to finish and for each wait on a writer's next
// output.
constexpr int ChildTimeoutMs = 60000;

// Short form used for every literal, so non-ASCII names such as umlauts and Greek reach QString
// through UTF-8.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Child modes, run by the parent test as separate processes.
//   writer FILE PREFIX COUNT: writes PREFIX0..PREFIX<COUNT-1> under \Software\Korvo\Writes, one
//                             transaction each, and prints each index once it is committed.
//   probe FILE:               what a user sees: admin right, full-access read, write error,
//                             read-only read.
int childMain(const QStringList& args) {
    if (args.size() == 4 && args[0] == QLatin1String("writer")) {
        ConfigStore store(args[1]);
        // A COUNT that is not a number gives 0 from toInt, so the writer exits at once with 0.
        int count = args[3].toInt();
        for (int i = 0; i < count; ++i) {
            try {
                // A failed open or a StoreError ends the child with 1 and a message on stderr,
                // which the parent prints when the exit code is not 0.
                if (!store.openKey(s("\\Software\\Korvo\\Writes"), true)) {
                    std::fprintf(stderr, "open failed at %d\n", i);
                    return 1;
                }
                store.writeString(args[2] + QString::number(i), QString::number(i));
                store.closeKey();
            } catch (const StoreError& e) {
                std::fprintf(stderr, "%s\n", qPrintable(e.text()));
                return 1;
            }
            std::printf("%d\n", i);
            // Flushing after each line lets the parent read the progress while the child still
            // runs; without it the numbers would sit in the stdio buffer of the pipe.
            std::fflush(stdout);
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("probe")) {
        ConfigStore store(args[1]);
        // Each probe result is one key=value line on stdout, which runChild splits at the first
        // '='.
        std::printf("admin=%d\n", korvo::HasAdminRights(args[1]) ? 1 : 0);
        bool opened = store.openKey(s("\\Software\\Korvo"), true);
        std::printf("open=%d\n", opened ? 1 : 0);
        std::printf("read=%s\n", qPrintable(store.readString(s("Router"))));
        try {
            store.writeString(s("Router"), s("0"));
            std::printf("write=ok\n");
        } catch (const StoreError& e) {
            std::printf("write=%s\n", e.text().toUtf8().constData());
        }
        // A second store opened read-only checks that reading works without write access while
        // writing still throws.
        ConfigStore reader(args[1]);
        reader.openKeyReadOnly(s("\\Software\\Korvo"));
        std::printf("readonly=%s\n", qPrintable(reader.readString(s("Router"))));
        try {
            reader.writeString(s("Router"), s("0"));
            std::printf("readonlywrite=ok\n");
        } catch (const StoreError& e) {
            std::printf("readonlywrite=%s\n", e.text().toUtf8().constData());
        }
        return 0;
    }
    std::fprintf(stderr, "unknown child mode\n");
    // Exit code 2 marks an unknown mode, distinct from a failed write (1).
    return 2;
}

struct ChildResult {
    // Stays -1 when the child timed out or did not exit normally.
    int exitCode = -1;
    QMap<QString, QString> fields;  // "key=value" lines
};

}  // namespace

class TestConfigStore : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test run: it holds the copied child binary and every hive folder.
    QTemporaryDir m_dir;
    int m_hiveNumber = 0;

    // A fresh hive file per test, in a folder everyone may enter.
    QString newStoreFile() {
        // Numbered folders hive1, hive2 and so on keep any two tests from sharing a Korvo.db or
        // its -wal and -shm files.
        QString folder = m_dir.filePath(QStringLiteral("hive%1").arg(++m_hiveNumber));
        QDir().mkpath(folder);
        // Mode 0755: the owner may write, while a child running as nobody can enter and read but
        // not create files.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
        return folder + QStringLiteral("/Korvo.db");
    }

    // A copy of this test executable; main() sends it into childMain when it is started with
    // --child.
    QString childBinary() const { return m_dir.filePath(QStringLiteral("store-child")); }

    static bool runningAsRoot() { return geteuid() == 0; }

    // As root the child drops to nobody; any other user is unprivileged already.
    QProcess* startChild(const QStringList& args, bool unprivileged) {
        // The QProcess is parented to the test object; callers delete it themselves when done.
        auto* p = new QProcess(this);
        QStringList childArgs = QStringList{QStringLiteral("--child")} + args;
        if (unprivileged && runningAsRoot()) {
            // setpriv sets real and effective user and group to nobody and nogroup and clears
            // supplementary groups before running the copied binary, so the probe has none of
            // root's access.
            p->start(
                QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), childBinary()} +
                    childArgs);
        } else {
            p->start(childBinary(), childArgs);
        }
        return p;
    }

    ChildResult runChild(const QStringList& args, bool unprivileged = false) {
        QProcess* p = startChild(args, unprivileged);
        ChildResult r;
        // On timeout the child is killed and the result returns with exitCode -1 and no fields.
        if (!p->waitForFinished(ChildTimeoutMs)) {
            p->kill();
            p->waitForFinished();
            return r;
        }
        // A crash also reports -1, since exitCode carries meaning only after a normal exit.
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            int eq = line.indexOf('=');
            // eq > 0 skips lines without '=' and lines that start with it; a value keeps any later
            // '=' characters, because only the first one splits.
            if (eq > 0) {
                r.fields.insert(QString::fromUtf8(line.left(eq)),
                                QString::fromUtf8(line.mid(eq + 1)));
            }
        }
        // stderr is printed only for failing children, where it holds the reason.
        if (r.exitCode != 0) {
            qWarning() << "child stderr:" << p->readAllStandardError();
        }
        delete p;
        return r;
    }

    static QString integrityCheck(const QString& file) {
        sqlite3* db = nullptr;
        QString result;
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                result =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return result;
    }

    // Returns the value names under key, or an empty set when the key does not exist; it opens
    // without create, so the check itself adds nothing.
    static QSet<QString> valueNames(const QString& file, const QString& key) {
        ConfigStore store(file);
        QSet<QString> names;
        if (store.openKey(key, false)) {
            for (const ConfigStore::Value& v : store.values()) {
                names.insert(v.name);
            }
        }
        return names;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The temporary folder is opened to others (0755) so a child running as nobody can reach
        // the hives inside it.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup);
        // The child is this very executable, copied where an unprivileged user can run it.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), childBinary()));
        QFile::setPermissions(childBinary(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther | QFile::ReadGroup |
                                                 QFile::ExeGroup);
    }

    // A new hive already answers for a set of system keys, matched in any spelling. It does not
    // answer for the program's own key or an Apache2.2 service key.
    void newHiveHoldsSystemKeys_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::newRow("Windows") << s("\\Software\\Microsoft\\Windows") << true;
        QTest::newRow("Run") << s("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run") << true;
        QTest::newRow("Services") << s("\\SYSTEM\\CurrentControlSet\\Services") << true;
        QTest::newRow("other spelling") << s("\\system\\currentcontrolset\\SERVICES") << true;
        QTest::newRow("Korvo not yet") << s("\\Software\\Korvo") << false;
        QTest::newRow("no Apache service")
            << s("\\SYSTEM\\CurrentControlSet\\Services\\Apache2.2") << false;
    }
    void newHiveHoldsSystemKeys() {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        ConfigStore store(newStoreFile());
        // openKey, hasOpenKey and keyExists must agree for each path.
        QCOMPARE(store.openKey(path, false), exists);
        QCOMPARE(store.hasOpenKey(), exists);
        QCOMPARE(store.keyExists(path), exists);
    }

    // Each row writes a value and a key under one spelling and reads them under another differing
    // only in case, including non-ASCII letters; the first spelling is the one kept.
    void namesIgnoreCaseAndKeepFirstSpelling_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("readAs");
        QTest::newRow("ascii") << s("User") << s("USer");
        QTest::newRow("all upper") << s("IP-Index") << s("IP-INDEX");
        QTest::newRow("umlaut") << s("Ärger") << s("äRGER");
        QTest::newRow("accented") << s("Élan") << s("élan");
        QTest::newRow("greek") << s("Σοφία") << s("ΣΟΦΊΑ");
    }
    void namesIgnoreCaseAndKeepFirstSpelling() {
        QFETCH(QString, written);
        QFETCH(QString, readAs);
        QString file = newStoreFile();
        ConfigStore store(file);
        QVERIFY(store.openKey(QLatin1Char('\\') + written + s("\\Sub"), true));
        store.writeString(written, s("first"));
        store.writeString(readAs, s("second"));  // same value, other spelling
        QCOMPARE(store.readString(readAs), s("second"));
        QCOMPARE(store.readString(written), s("second"));
        QCOMPARE(store.values().size(), 1);
        QCOMPARE(store.values().first().name, written);

        // Opening the key under the other spelling lands on the existing key, and currentPath
        // reports it in the spelling it was created with.
        QVERIFY(store.openKey(QLatin1Char('\\') + readAs + s("\\SUB"), true));
        QCOMPARE(store.currentPath(), written + s("\\Sub"));
        QVERIFY(store.openKey(s("\\"), false));
        // A case-insensitive filter must find just one sub key, so no second key was made for the
        // other spelling.
        QCOMPARE(store.subKeys().filter(written, Qt::CaseInsensitive), QStringList{written});
    }

    // Case folding does not merge different letters: Größe and Grösse stay separate, and so does a
    // name with a trailing blank. GRÖSSE matches Grösse, größe matches Größe, and User finds
    // nothing because only "User " was written.
    void distinctNamesStayDistinct() {
        ConfigStore store(newStoreFile());
        QVERIFY(store.openKey(s("\\Software\\Korvo"), true));
        store.writeString(s("Größe"), s("a"));
        store.writeString(s("Grösse"), s("b"));
        store.writeString(s("User "), s("c"));
        QCOMPARE(store.readString(s("GRÖSSE")), s("b"));
        QCOMPARE(store.readString(s("größe")), s("a"));
        QCOMPARE(store.readString(s("User")), QString());
        QCOMPARE(store.values().size(), 3);
    }

    // A path starts at the root when it begins with a backslash or when no key is open; otherwise
    // it starts at the open key. A trailing backslash is dropped, and currentPath has no leading
    // backslash, so the root reads as an empty string.
    void paths_data() {
        QTest::addColumn<QString>("first");   // opened with create first, "" for none
        QTest::addColumn<QString>("second");  // then opened with create
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute") << QString() << s("\\Software\\Korvo") << s("Software\\Korvo");
        QTest::newRow("relative without open key starts at the root")
            << QString() << s("Software\\Korvo") << s("Software\\Korvo");
        QTest::newRow("trailing backslash")
            << QString() << s("\\Software\\Korvo\\") << s("Software\\Korvo");
        QTest::newRow("relative to the open key")
            << s("\\Software\\Korvo") << s("FTPServer\\Anonymous")
            << s("Software\\Korvo\\FTPServer\\Anonymous");
        QTest::newRow("absolute ignores the open key")
            << s("\\Software\\Korvo\\WL") << s("\\Software\\Korvo\\DynDNS")
            << s("Software\\Korvo\\DynDNS");
        QTest::newRow("root") << s("\\Software") << s("\\") << QString();
    }
    void paths() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QString file = newStoreFile();
        ConfigStore store(file);
        if (!first.isEmpty()) {
            QVERIFY(store.openKey(first, true));
        }
        QVERIFY(store.openKey(second, true));
        QCOMPARE(store.currentPath(), expected);
        // The value is read back by a second store that opens the expected path, with the name in
        // another case.
        store.writeString(s("Mark"), s("here"));
        ConfigStore check(file);
        QVERIFY(check.openKey(QLatin1Char('\\') + expected, false));
        QCOMPARE(check.readString(s("mark")), s("here"));
    }

    // A failed open without create closes the key that was open before. Every later operation then
    // acts as if no key is open: reads come back empty, delete gives false, and writing throws the
    // set-data error.
    void failedOpenLeavesNoKeyOpen() {
        QString file = newStoreFile();
        ConfigStore store(file);
        QVERIFY(store.openKey(s("\\Software\\Korvo"), true));
        store.writeString(s("Router"), s("1"));

        QVERIFY(!store.openKey(s("\\Software\\Korvo\\WL\\1"), false));
        QVERIFY(!store.hasOpenKey());
        QCOMPARE(store.currentPath(), QString());
        QCOMPARE(store.readString(s("Router")), QString());
        QVERIFY(store.values().isEmpty());
        QVERIFY(!store.deleteValue(s("Router")));
        try {
            store.writeString(s("Typ"), s("DynDNS"));
            QFAIL("write without an open key succeeded");
        } catch (const StoreError& e) {
            QCOMPARE(e.text(), s("Fehler beim Setzen der Daten für 'Typ'"));
        }
        QVERIFY(!store.keyExists(s("\\Software\\Korvo\\WL")));  // the failed open created nothing
    }

    // Writing an empty text and never writing read back the same, so readString cannot tell the
    // two apart.
    void emptyTextReadsLikeMissing() {
        ConfigStore store(newStoreFile());
        QVERIFY(store.openKey(s("\\Software\\Korvo"), true));
        QCOMPARE(store.readString(s("Offsite")), QString());
        store.writeString(s("Offsite"), QString());
        QCOMPARE(store.readString(s("Offsite")), store.readString(s("NeverWritten")));
        QVERIFY(store.readString(s("Offsite")).isEmpty());
    }

    // Texts that could break SQL quoting, escapes, format strings or NUL-terminated strings must
    // come back unchanged, both as data and as a value name.
    void dataRoundTripsUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quote and sql") << s("x'); DROP TABLE vals; --");
        QTest::newRow("backslashes") << s("C:\\ftp\\anonymous\\");
        QTest::newRow("line breaks") << s("a\r\nb\nc");
        QTest::newRow("blanks kept") << s(" 1 ");
        QTest::newRow("unicode") << s("Grüße 😀");
        QTest::newRow("percent") << s("%1 %s %d");
        QTest::newRow("nul inside")
            << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    }
    void dataRoundTripsUnchanged() {
        QFETCH(QString, text);
        QString file = newStoreFile();
        ConfigStore store(file);
        QVERIFY(store.openKey(s("\\Software\\Korvo\\WL\\1"), true));
        store.writeString(text, text);  // also as a value name
        ConfigStore other(file);
        // A second store reading through an all-caps path checks what reached the file, not the
        // writer's own state.
        QVERIFY(other.openKey(s("\\SOFTWARE\\KORVO\\wl\\1"), false));
        QCOMPARE(other.readString(text), text);
        QCOMPARE(other.values().first().name, text);
        QCOMPARE(integrityCheck(file), s("ok"));
    }

    // Values are typed: reading a DWORD as a string, or a string as a DWORD, throws an error
    // naming the value as the caller spelled it (START, not Start).
    void wrongTypeIsAnError() {
        ConfigStore store(newStoreFile());
        QVERIFY(store.openKey(s("\\SYSTEM\\CurrentControlSet\\Services\\Apache2.2"), true));
        store.writeDword(s("Start"), 2);
        store.writeString(s("ImagePath"), s("/opt/korvo/Apache2/bin/httpd"));
        QCOMPARE(store.readDword(s("start")), std::optional<quint32>(2));
        QCOMPARE(store.readDword(s("Missing")), std::nullopt);
        try {
            store.readString(s("START"));
            QFAIL("a DWORD was read as a string");
        } catch (const StoreError& e) {
            QCOMPARE(e.text(), s("Ungültiger Datentyp für 'START'"));
        }
        try {
            store.readDword(s("ImagePath"));
            QFAIL("a string was read as a DWORD");
        } catch (const StoreError& e) {
            QCOMPARE(e.text(), s("Ungültiger Datentyp für 'ImagePath'"));
        }
        // 0xFFFFFFFF, the largest 32-bit value, must round-trip unchanged.
        store.writeDword(s("Start"), 0xFFFFFFFFu);
        QCOMPARE(store.readDword(s("Start")), std::optional<quint32>(0xFFFFFFFFu));
        store.writeString(s("Start"), s("3"));  // replacing changes the type
        QCOMPARE(store.readString(s("Start")), s("3"));
        QCOMPARE(store.values().first().name, s("Start"));
        QCOMPARE(store.values().first().type, ConfigStore::ValueType::String);
    }

    // Values and sub keys are listed in the order they were created, not sorted.
    void valuesAndSubKeysInCreationOrder() {
        ConfigStore store(newStoreFile());
        QVERIFY(store.openKey(s("\\Software\\Korvo"), true));
        for (const char* name : {"Uses", "Intervall", "DNS"}) {
            store.writeString(s(name), s("x"));
        }
        store.writeString(s("USES"), s("1"));  // replacing keeps place and spelling
        QStringList names;
        for (const ConfigStore::Value& v : store.values()) {
            names << v.name + QLatin1Char('=') + v.text;
        }
        QCOMPARE(names, (QStringList{s("Uses=1"), s("Intervall=x"), s("DNS=x")}));
        for (const char* key : {"WebServer", "FTPServer", "DynDNS"}) {
            QVERIFY(store.openKey(s("\\Software\\Korvo\\") + s(key), true));
        }
        QVERIFY(store.openKey(s("\\Software\\Korvo"), false));
        QCOMPARE(store.subKeys(), (QStringList{s("WebServer"), s("FTPServer"), s("DynDNS")}));
    }

    // Deleting by a name in any case removes the value, and a second delete of the same name
    // returns false.
    void deleteValue() {
        ConfigStore store(newStoreFile());
        QVERIFY(store.openKey(s("\\Software\\Korvo\\FTPServer\\bob"), true));
        store.writeString(s("Lesen"), s("1"));
        QVERIFY(store.deleteValue(s("LESEN")));
        QVERIFY(!store.valueExists(s("Lesen")));
        QVERIFY(!store.deleteValue(s("Lesen")));
    }

    // Deleting a key removes all its sub keys and their values but leaves the parent's own values.
    // Deleting a missing key or the root returns false.
    void deleteKeyRemovesSubtree() {
        QString file = newStoreFile();
        ConfigStore store(file);
        for (const char* key :
             {"FTPServer", "FTPServer\\Anonymous", "FTPServer\\bob", "FTPServer\\bob\\deeper"}) {
            QVERIFY(store.openKey(s("\\Software\\Korvo\\") + s(key), true));
            store.writeString(s("Ordner"), s(key));
        }
        QVERIFY(store.openKey(s("\\Software\\Korvo"), true));
        store.writeString(s("Router"), s("1"));
        QVERIFY(store.deleteKey(s("ftpserver")));  // relative to the open key
        for (const char* key : {"FTPServer", "FTPServer\\Anonymous", "FTPServer\\bob\\deeper"}) {
            QVERIFY2(!store.keyExists(s("\\Software\\Korvo\\") + s(key)), key);
        }
        QCOMPARE(store.readString(s("Router")), s("1"));
        QVERIFY(!store.deleteKey(s("\\Software\\Korvo\\FTPServer")));
        QVERIFY(!store.deleteKey(s("\\")));

        // A re-created key starts empty: nothing of the old subtree comes back.
        QVERIFY(store.openKey(s("\\Software\\Korvo\\FTPServer\\bob"), true));
        QVERIFY(store.values().isEmpty());
        QVERIFY(store.subKeys().isEmpty());

        // Looks into the vals table directly: every Ordner value written above began with
        // FTPServer, so no such row may remain.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT count(*) FROM vals WHERE data LIKE 'FTPServer%'",
                                    -1, &st, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(st, 0), 0);  // no orphaned values left in the file
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    // A key deleted through another store reads empty in the holder, and writing to it throws
    // instead of creating it again.
    void keyDeletedByAnotherHandle() {
        QString file = newStoreFile();
        ConfigStore holder(file);
        QVERIFY(holder.openKey(s("\\Software\\Korvo\\WL\\2"), true));
        holder.writeString(s("Typ"), s("Webspace"));
        ConfigStore other(file);
        QVERIFY(other.deleteKey(s("\\Software\\Korvo\\WL")));
        QCOMPARE(holder.readString(s("Typ")), QString());
        QVERIFY_THROWS_EXCEPTION(StoreError, holder.writeString(s("Typ"), s("DynDNS")));
        QVERIFY(!holder.keyExists(s("\\Software\\Korvo\\WL")));
    }

    // Each read goes to the file, so the reader sees every write of the other store at once.
    void noCacheBetweenHandles() {
        QString file = newStoreFile();
        ConfigStore reader(file);
        ConfigStore writer(file);
        QVERIFY(reader.openKey(s("\\Software\\Korvo"), true));
        QVERIFY(writer.openKey(s("\\Software\\Korvo"), true));
        QCOMPARE(reader.readString(s("Intervall")), QString());
        writer.writeString(s("Intervall"), s("5"));
        QCOMPARE(reader.readString(s("Intervall")), s("5"));
        writer.writeString(s("Intervall"), s("10"));
        QCOMPARE(reader.readString(s("Intervall")), s("10"));
    }

    // A file of 4096 'x' bytes is not a SQLite database. Opening it fails, the admin check reports
    // no rights, reads come back empty, writes throw, and even the system keys are not found.
    void damagedHiveFailsCleanly() {
        QString file = newStoreFile();
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        // Counts entries in /proc/self/fd, one per descriptor open in this process; 300 failed
        // opens must leave the count unchanged.
        auto openDescriptors = [] { return QDir(s("/proc/self/fd")).count(); };
        const auto before = openDescriptors();
        ConfigStore store(file);
        for (int i = 0; i < 300; ++i) {
            QVERIFY(!store.openKey(s("\\Software\\Korvo"), true));
        }
        QCOMPARE(openDescriptors(), before);  // no connection left behind by a failed open
        QVERIFY(!korvo::HasAdminRights(file));
        QCOMPARE(store.readString(s("Router")), QString());
        QVERIFY_THROWS_EXCEPTION(StoreError, store.writeString(s("Router"), s("1")));
        QVERIFY(!store.keyExists(s("\\Software\\Microsoft\\Windows")));
    }

    void adminRightsForAWriter() {
        QString file = newStoreFile();
        QVERIFY(korvo::HasAdminRights(file));  // also on a hive that does not exist yet
        // Asked twice; afterwards no Test value exists under the Windows key and that key holds no
        // values at all.
        QVERIFY(korvo::HasAdminRights(file));
        ConfigStore store(file);
        QVERIFY(store.openKey(s("\\Software\\Microsoft\\Windows"), false));
        QVERIFY(!store.valueExists(s("Test")));
        QVERIFY(store.values().isEmpty());
    }

    // Four ways to lack write access: a read-only hive with or without its -wal and -shm files, a
    // writable hive in a folder that is not writable, and no hive at all in an unwritable folder.
    // fileMode is unused in the last row.
    void userWithoutWriteAccess_data() {
        QTest::addColumn<bool>("hiveExists");
        QTest::addColumn<int>("fileMode");   // octal permissions of Korvo.db
        QTest::addColumn<bool>("logFiles");  // SQLite's -wal and -shm files beside it
        QTest::newRow("hive read-only") << true << 0644 << true;
        QTest::newRow("hive read-only, no log files") << true << 0644 << false;
        QTest::newRow("hive writable, folder not") << true << 0666 << true;
        QTest::newRow("no hive, folder not writable") << false << 0 << false;
    }
    void userWithoutWriteAccess() {
        QFETCH(bool, hiveExists);
        QFETCH(int, fileMode);
        QFETCH(bool, logFiles);
        QString file = newStoreFile();
        QString folder = QFileInfo(file).absolutePath();
        if (hiveExists) {
            ConfigStore admin(file);
            QVERIFY(admin.openKey(s("\\Software\\Korvo"), true));
            admin.writeString(s("Router"), s("1"));
            admin.closeKey();
            // fileMode is octal: 0644 lets only the owner write, 0666 lets everyone write to the
            // file.
            QVERIFY(chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);
            if (!logFiles) {
                QVERIFY(QFile::remove(file + s("-wal")));
                QVERIFY(QFile::remove(file + s("-shm")));
            }
        }
        // As root the folder stays root's (0755); another user locks its own folder.
        if (!runningAsRoot()) {
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        }
        ChildResult r = runChild({s("probe"), file}, true);
        // The folder is made writable again right after the child, so the temporary directory can
        // still be removed at the end.
        chmod(QFile::encodeName(folder).constData(), 0755);

        QCOMPARE(r.exitCode, 0);
        // In every row the child has no admin right, cannot open with create and cannot write. The
        // read-only open sees Router=1 only when a hive exists.
        QCOMPARE(r.fields.value(s("admin")), s("0"));
        QCOMPARE(r.fields.value(s("open")), s("0"));
        QCOMPARE(r.fields.value(s("read")), QString());
        QCOMPARE(r.fields.value(s("write")), s("Fehler beim Setzen der Daten für 'Router'"));
        QCOMPARE(r.fields.value(s("readonly")), hiveExists ? s("1") : QString());
        QCOMPARE(r.fields.value(s("readonlywrite")),
                 s("Fehler beim Setzen der Daten für 'Router'"));

        // Afterwards an existing hive is unchanged: no Test value left, Router still 1, and the
        // integrity check passes. Where there was no hive, the child created none.
        ConfigStore check(file);
        if (hiveExists) {
            QVERIFY(check.openKey(s("\\Software\\Microsoft\\Windows"), false));
            QVERIFY(!check.valueExists(s("Test")));
            QVERIFY(check.openKey(s("\\Software\\Korvo"), false));
            QCOMPARE(check.readString(s("Router")), s("1"));
            QCOMPARE(integrityCheck(file), s("ok"));
        } else {
            QVERIFY(!QFileInfo::exists(file));
        }
    }

    // A writer is killed with SIGKILL after reporting killAfter commits. The hive must then hold
    // exactly v0 to v(k-1) for some k at least that count, pass the integrity check and accept new
    // writes.
    void killedWriterLeavesAPrefix_data() {
        QTest::addColumn<int>("killAfter");  // committed writes reported before the kill
        QTest::newRow("early") << 5;
        QTest::newRow("later") << 150;
    }
    void killedWriterLeavesAPrefix() {
        QFETCH(int, killAfter);
        QString file = newStoreFile();
        QProcess* writer = startChild({s("writer"), file, s("v"), s("100000")}, false);
        QVERIFY(writer->waitForStarted());
        int reported = -1;
        QByteArray pending;
        // Reads stdout until the last complete line holds index killAfter-1, keeping any partial
        // line in pending for the next read. With killAfter 5 the loop ends once "4" has arrived,
        // so reported is 4 and at least 5 values must be found.
        while (reported + 1 < killAfter) {
            QVERIFY2(writer->waitForReadyRead(ChildTimeoutMs), "writer made no progress");
            pending += writer->readAllStandardOutput();
            int end = pending.lastIndexOf('\n');
            if (end >= 0) {
                QByteArray lines = pending.left(end);
                // Only the last full line matters, since indices arrive in rising order.
                reported = lines.mid(lines.lastIndexOf('\n') + 1).toInt();
                pending = pending.mid(end + 1);
            }
        }
        // SIGKILL rather than a terminate request, so the child gets no chance to finish its
        // current write.
        QCOMPARE(::kill(pid_t(writer->processId()), SIGKILL), 0);
        QVERIFY(writer->waitForFinished(ChildTimeoutMs));
        QCOMPARE(writer->exitStatus(), QProcess::CrashExit);
        delete writer;

        QCOMPARE(integrityCheck(file), s("ok"));
        QSet<QString> names = valueNames(file, s("\\Software\\Korvo\\Writes"));
        // k may exceed reported+1 because a write can commit before its number is printed or read.
        int k = int(names.size());
        QVERIFY2(k >= reported + 1,
                 qPrintable(QStringLiteral("%1 of %2").arg(k).arg(reported + 1)));
        // names has k entries and must contain each of v0 to v(k-1), so the survivors form a
        // prefix without gaps.
        for (int i = 0; i < k; ++i) {
            QVERIFY2(names.contains(QStringLiteral("v%1").arg(i)), qPrintable(QString::number(i)));
        }
        ConfigStore after(file);  // the hive takes writes again
        QVERIFY(after.openKey(s("\\Software\\Korvo\\Writes"), false));
        after.writeString(s("after"), s("1"));
        QCOMPARE(after.readString(s("after")), s("1"));
    }

    // Two writer processes put 300 distinct names each into the same key at the same time. All 600
    // must arrive, both must exit with 0, and the file must stay intact.
    void twoWritersLoseNothing() {
        QString file = newStoreFile();
        const int count = 300;
        QProcess* a = startChild({s("writer"), file, s("a"), QString::number(count)}, false);
        QProcess* b = startChild({s("writer"), file, s("b"), QString::number(count)}, false);
        QVERIFY(a->waitForFinished(ChildTimeoutMs));
        QVERIFY(b->waitForFinished(ChildTimeoutMs));
        // A non-zero exit shows the child's stderr, where childMain wrote the failing index or the
        // error text.
        QVERIFY2(a->exitCode() == 0, a->readAllStandardError().constData());
        QVERIFY2(b->exitCode() == 0, b->readAllStandardError().constData());
        QSet<QString> names = valueNames(file, s("\\Software\\Korvo\\Writes"));
        QCOMPARE(names.size(), 2 * count);
        for (int i = 0; i < count; ++i) {
            QVERIFY(names.contains(QStringLiteral("a%1").arg(i)));
            QVERIFY(names.contains(QStringLiteral("b%1").arg(i)));
        }
        QCOMPARE(integrityCheck(file), s("ok"));
    }
};

// The same binary serves as test and child. With --child as its first argument it runs childMain
// on the arguments after the program name and the flag; otherwise it runs the tests.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        return childMain(QCoreApplication::arguments().mid(2));
    }
    TestConfigStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_config_store.moc"
