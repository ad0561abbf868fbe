/*
 * Drives a real FtpServer over loopback TCP on the test's own event loop. RecordingOwner
 * implements FtpServerEvents: it logs each callback as "event ip user path", answers permission
 * queries from its refused set, and answers authentication according to authMode, possibly keeping
 * the FtpAuthAnswer to reply later. Client writes command lines and waits for each reply line.
 * init builds a fresh temporary home, an owner and a listening server for every test function.
 * cleanup deletes them server first, so the server never outlives the owner it was given.
 */
#include "ftpd/ftp_server.h"
#include "ftpd/ftp_server_events.h"
#include "platform/secrets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <limits>

using namespace korvo::ftpd;

namespace {

// Each wait for a reply, a closed socket or a count gives up after 30 seconds, so a hang ends the
// test instead of blocking it.
constexpr int WaitMs = 30000;
// The longest pause of the event loop that counts as "not frozen".
constexpr qint64 MaxEventLoopPauseMs = 100;
// A timing check passes if any of three rounds keeps the longest pause under MaxEventLoopPauseMs.
constexpr int FreezeRounds = 3;

// The owner's side as a test sees it: every event recorded, every answer chosen by the test.
class RecordingOwner : public FtpServerEvents {
public:
    QStringList events;
    QString home;
    QSet<QString> refused;  // event names answered "no"
    // Admit and Refuse answer at once. Later stores the answer object in pending for the test to
    // use. Digest gives the server a stored digest to check the password against.
    enum class AuthMode { Admit, Refuse, Later, Digest } authMode = AuthMode::Admit;
    QString digest;
    QList<FtpAuthAnswer> pending;

    void record(const QString& event, const FtpConnectionInfo& c, const QString& path = {}) {
        // Only the ends are trimmed: an empty user with a path present would leave two blanks in
        // the middle.
        events << QStringLiteral("%1 %2 %3 %4").arg(event, c.peerIp, c.userName, path).trimmed();
    }
    bool answer(const QString& event, const FtpConnectionInfo& c, const QString& path) {
        record(event, c, path);
        // The query is recorded before it is answered, so refused events still appear in events.
        return !refused.contains(event);
    }

    void clientConnected(const FtpConnectionInfo& c) override {
        record(QStringLiteral("connect"), c);
    }
    void authenticate(const FtpConnectionInfo& c, const QString& user, const QString& password,
                      FtpAuthAnswer a) override {
        record(QStringLiteral("authenticate"), c, user + u'/' + password);
        switch (authMode) {
            case AuthMode::Admit:
                a.answer(FtpAuthResult::admit(home));
                break;
            case AuthMode::Refuse:
                a.answer(FtpAuthResult::refuse());
                break;
            case AuthMode::Later:
                pending << a;
                break;
            case AuthMode::Digest:
                a.answer(FtpAuthResult::verifyDigest(digest, home));
                break;
        }
    }
    bool changeDirectory(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("cwd"), c, p);
    }
    bool validateGet(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("get"), c, p);
    }
    bool validatePut(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("put"), c, p);
    }
    bool validateDele(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("dele"), c, p);
    }
    bool makeDirectory(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("mkd"), c, p);
    }
    bool validateRmd(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("rmd"), c, p);
    }
    bool validateRnFr(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("rnfr"), c, p);
    }
    bool validateRnTo(const FtpConnectionInfo& c, const QString& p) override {
        return answer(QStringLiteral("rnto"), c, p);
    }
    bool validatePathCommand(const FtpConnectionInfo& c, FtpPathCommand kind,
                             const QString& p) override {
        // The array is indexed by int(kind), so its order must follow the enumerators of
        // FtpPathCommand.
        static const char* names[] = {"list", "info", "checksum", "settime"};
        return answer(QLatin1String(names[int(kind)]), c, p);
    }
    void clientDisconnected(const FtpConnectionInfo& c) override {
        record(QStringLiteral("disconnect"), c);
    }
};

// A control connection on the same event loop as the server.
class Client {
public:
    // Connecting is asynchronous; the first reply() waits through it for the greeting.
    explicit Client(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    QString reply() {
        // qWaitFor keeps the event loop running, which lets the in-process server accept, read and
        // answer while the client waits.
        if (!QTest::qWaitFor([this] { return m_socket.canReadLine(); }, WaitMs))
            return QStringLiteral("<no reply>");
        // trimmed() also removes the CR LF that ends each reply.
        return QString::fromUtf8(m_socket.readLine()).trimmed();
    }
    QString command(const QString& line) {
        m_socket.write(line.toUtf8() + "\r\n");
        return reply();
    }
    bool closedByServer() {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
    }
    QTcpSocket m_socket;
};

}  // namespace

class TestFtpServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void eventsGetUserAndFullPaths();
    void ownerRefusals_data();
    void ownerRefusals();
    void asynchronousAnswer();
    void digestCheckedOffTheEventLoop();
    void staleAnswerIgnored();
    void listenTwiceAndClose();
    void downloadDoesNotFreezeTheEventLoop();

private:
    QTemporaryDir* m_dir = nullptr;
    RecordingOwner* m_owner = nullptr;
    FtpServer* m_server = nullptr;
    QString m_home;
};

void TestFtpServer::init() {
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // canonicalPath resolves any links in the temporary directory's path, so m_home matches the
    // full paths that appear in the owner's events.
    m_home = QDir(m_dir->path()).canonicalPath() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/sub")));
    QFile file(m_home + QStringLiteral("/f.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    m_owner = new RecordingOwner;
    m_owner->home = m_home;
    m_server = new FtpServer(m_owner);
    // Port 0 lets the system choose a free port, which the tests read back with serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestFtpServer::cleanup() {
    delete m_server;
    delete m_owner;
    delete m_dir;
}

void TestFtpServer::eventsGetUserAndFullPaths() {
    {
        // The client lives in its own scope, so its socket is gone before the test waits for the
        // connection count to fall to zero.
        Client c(m_server->serverPort());
        QCOMPARE(c.reply(), QStringLiteral("220 Korvo FTP Server ready."));
        // The blanks around the user name and the password are dropped: the events show "bob" and
        // "bob/secret".
        QCOMPARE(c.command(QStringLiteral("USER  bob ")),
                 QStringLiteral("331 Password required for bob."));
        QCOMPARE(c.command(QStringLiteral("PASS  secret ")),
                 QStringLiteral("230 User bob logged in."));
        QCOMPARE(c.command(QStringLiteral("CWD sub")).left(4), QStringLiteral("250 "));
        QCOMPARE(c.command(QStringLiteral("MKD new")).left(4), QStringLiteral("257 "));
        QCOMPARE(c.command(QStringLiteral("RMD new")).left(4), QStringLiteral("250 "));
        QCOMPARE(c.command(QStringLiteral("DELE ../f.txt")).left(4), QStringLiteral("250 "));
        QCOMPARE(c.command(QStringLiteral("SIZE missing")).left(4), QStringLiteral("550 "));
        QCOMPARE(c.command(QStringLiteral("QUIT")), QStringLiteral("221 Goodbye."));
        QVERIFY(c.closedByServer());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    const QString sub = m_home + QStringLiteral("/sub");
    // Directories reach the owner with a trailing slash and files without. DELE ../f.txt is
    // resolved from sub to the file in the home. SIZE raises the "info" event even for a name that
    // does not exist.
    QCOMPARE(m_owner->events,
             QStringList({
                 QStringLiteral("connect 127.0.0.1"),
                 QStringLiteral("authenticate 127.0.0.1 bob bob/secret"),
                 QStringLiteral("cwd 127.0.0.1 bob ") + sub + u'/',
                 QStringLiteral("mkd 127.0.0.1 bob ") + sub + QStringLiteral("/new/"),
                 QStringLiteral("rmd 127.0.0.1 bob ") + sub + QStringLiteral("/new/"),
                 QStringLiteral("dele 127.0.0.1 bob ") + m_home + QStringLiteral("/f.txt"),
                 QStringLiteral("info 127.0.0.1 bob ") + sub + QStringLiteral("/missing"),
                 QStringLiteral("disconnect 127.0.0.1 bob"),
             }));
}

void TestFtpServer::ownerRefusals_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    // Each row names the owner event to refuse, the command that raises it and the exact reply
    // expected. CWD and CDUP share "cwd", and STOR, STOU and APPE share "put".
    QTest::newRow("cwd") << QStringLiteral("cwd") << QStringLiteral("CWD sub")
                         << QStringLiteral("501 CWD failed. No permission");
    QTest::newRow("cdup") << QStringLiteral("cwd") << QStringLiteral("CDUP")
                          << QStringLiteral("501 CWD failed. No permission");
    QTest::newRow("retr") << QStringLiteral("get") << QStringLiteral("RETR f.txt")
                          << QStringLiteral("500 Cannot RETR.");
    QTest::newRow("stor") << QStringLiteral("put") << QStringLiteral("STOR g.txt")
                          << QStringLiteral("501 Permission Denied");
    QTest::newRow("stou") << QStringLiteral("put") << QStringLiteral("STOU")
                          << QStringLiteral("501 Permission Denied");
    QTest::newRow("appe") << QStringLiteral("put") << QStringLiteral("APPE f.txt")
                          << QStringLiteral("500 Cannot APPE.");
    QTest::newRow("dele") << QStringLiteral("dele") << QStringLiteral("DELE f.txt")
                          << QStringLiteral("550 Cannot delete.");
    // "<home>" is replaced with m_home in the test method, because the temporary path is known
    // only at run time.
    QTest::newRow("mkd") << QStringLiteral("mkd") << QStringLiteral("MKD d")
                         << QStringLiteral("550 '<home>/d': can't create directory.");
    QTest::newRow("rmd") << QStringLiteral("rmd") << QStringLiteral("RMD sub")
                         << QStringLiteral("500 Cannot remove directory.");
    QTest::newRow("rnfr") << QStringLiteral("rnfr") << QStringLiteral("RNFR f.txt")
                          << QStringLiteral("500 Cannot RNFR.");
    QTest::newRow("list") << QStringLiteral("list") << QStringLiteral("LIST")
                          << QStringLiteral("550 Permission denied.");
    QTest::newRow("mlsd") << QStringLiteral("list") << QStringLiteral("MLSD sub")
                          << QStringLiteral("550 Permission denied.");
    QTest::newRow("size") << QStringLiteral("info") << QStringLiteral("SIZE f.txt")
                          << QStringLiteral("550 Permission denied.");
    QTest::newRow("xmd5") << QStringLiteral("checksum") << QStringLiteral("XMD5 f.txt")
                          << QStringLiteral("550 Permission denied.");
    QTest::newRow("mfmt") << QStringLiteral("settime")
                          << QStringLiteral("MFMT 20200101000000 f.txt")
                          << QStringLiteral("550 Permission denied.");
}

void TestFtpServer::ownerRefusals() {
    QFETCH(QString, event);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    if (command.startsWith(QLatin1String("CDUP")))
        m_owner->home = m_home + QStringLiteral("/sub");
    m_owner->refused.insert(event);
    Client c(m_server->serverPort());
    c.reply();
    c.command(QStringLiteral("USER u"));
    c.command(QStringLiteral("PASS p"));
    c.command(QStringLiteral("PASV"));
    QCOMPARE(c.command(command), reply.replace(QStringLiteral("<home>"), m_home));
    // Nothing changed on disk.
    QVERIFY(QFile::exists(m_home + QStringLiteral("/f.txt")));
    QVERIFY(QFile::exists(m_home + QStringLiteral("/sub")));
    // Exactly f.txt and sub remain, so no refused command created, removed or renamed anything.
    QCOMPARE(QDir(m_home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

void TestFtpServer::asynchronousAnswer() {
    m_owner->authMode = RecordingOwner::AuthMode::Later;
    Client c(m_server->serverPort());
    c.reply();
    c.command(QStringLiteral("USER later"));
    // PASS and PWD go out in one write, so PWD is already waiting at the server while the login is
    // still pending.
    c.m_socket.write("PASS x\r\nPWD\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_owner->pending.size(), 1, WaitMs);
    // A second connection is served while the first waits for its answer.
    Client other(m_server->serverPort());
    QCOMPARE(other.reply(), QStringLiteral("220 Korvo FTP Server ready."));
    QCOMPARE(other.command(QStringLiteral("NOOP")), QStringLiteral("200 NOOP command successful."));
    // The first connection still has no reply: the pending login holds back only that connection.
    QVERIFY(!c.m_socket.canReadLine());
    m_owner->pending.first().answer(FtpAuthResult::admit(m_home));
    QCOMPARE(c.reply(), QStringLiteral("230 User later logged in."));
    // The PWD sent behind the PASS ran only after the answer.
    QCOMPARE(c.reply(), QStringLiteral("257 \"%1\" is current directory.").arg(m_home));
    // Only the first answer counts.
    m_owner->pending.first().answer(FtpAuthResult::refuse());
    QCOMPARE(c.command(QStringLiteral("NOOP")), QStringLiteral("200 NOOP command successful."));
}

void TestFtpServer::digestCheckedOffTheEventLoop() {
    m_owner->authMode = RecordingOwner::AuthMode::Digest;
    // The digest is made from "right", so of the two clients below only the first can log in.
    m_owner->digest = korvo::HashPassword(QStringLiteral("right"));
    QVERIFY(korvo::isPasswordDigest(m_owner->digest));

    // A design that checked on the event loop would pause it for the whole check (hundreds of
    // ms) every time; a busy machine may delay one tick now and then. So the loop has to stay
    // free in one of a few rounds.
    qint64 bestRound = std::numeric_limits<qint64>::max();
    // The loop stops early once a round stays under the limit.
    for (int round = 0; round < FreezeRounds && bestRound >= MaxEventLoopPauseMs; ++round) {
        QElapsedTimer sinceTick;
        qint64 worstGap = 0;
        QTimer ticker;
        // The 2 ms ticker measures the gaps between its timeouts, and worstGap keeps the longest,
        // which is how long the loop was blocked at most.
        ticker.setInterval(2);
        connect(&ticker, &QTimer::timeout,
                [&] { worstGap = std::max(worstGap, sinceTick.restart()); });
        Client good(m_server->serverPort());
        Client bad(m_server->serverPort());
        good.reply();
        bad.reply();
        good.command(QStringLiteral("USER bob"));
        bad.command(QStringLiteral("USER bob"));
        QElapsedTimer checks;
        checks.start();
        sinceTick.start();
        ticker.start();
        // Both passwords are sent together, so the two checks overlap with each other and with the
        // ticker.
        good.m_socket.write("PASS right\r\n");
        bad.m_socket.write("PASS wrong\r\n");
        QCOMPARE(good.reply(), QStringLiteral("230 User bob logged in."));
        QCOMPARE(bad.reply(), QStringLiteral("530 Login incorrect."));
        ticker.stop();
        qInfo("two argon2id checks took %lld ms; longest event loop pause %lld ms",
              checks.elapsed(), worstGap);
        bestRound = std::min(bestRound, worstGap);
    }
    // The best round's pause is printed as the failure message.
    QVERIFY2(bestRound < MaxEventLoopPauseMs, qPrintable(QString::number(bestRound)));
}

void TestFtpServer::staleAnswerIgnored() {
    m_owner->authMode = RecordingOwner::AuthMode::Later;
    Client c(m_server->serverPort());
    c.reply();
    c.command(QStringLiteral("USER a"));
    c.m_socket.write("PASS x\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_owner->pending.size(), 1, WaitMs);
    // abort() drops the socket at once, without QUIT, while the test still holds the
    // authentication answer.
    c.m_socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    // The connection is gone: the late answer goes nowhere and harms nothing.
    m_owner->pending.first().answer(FtpAuthResult::admit(m_home));
    // The disconnect is still the last event, so the late admit raised no further callback.
    QCOMPARE(m_owner->events.last(), QStringLiteral("disconnect 127.0.0.1 a"));
}

void TestFtpServer::listenTwiceAndClose() {
    const quint16 port = m_server->serverPort();
    // Calling listen again on a server that is already listening succeeds and keeps the port it
    // already has.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    QCOMPARE(m_server->serverPort(), port);
    Client c(port);
    QCOMPARE(c.reply(), QStringLiteral("220 Korvo FTP Server ready."));
    m_server->close();
    QVERIFY(!m_server->isListening());
    // An open connection goes on after the listener stopped.
    QCOMPARE(c.command(QStringLiteral("NOOP")), QStringLiteral("200 NOOP command successful."));
    // A second server takes the freed port, after which m_server cannot listen on it and sets an
    // error string.
    FtpServer second(m_owner);
    QVERIFY(second.listen(QHostAddress::LocalHost, port));
    QVERIFY(!m_server->listen(QHostAddress::LocalHost, port));
    QVERIFY(!m_server->errorString().isEmpty());
}

void TestFtpServer::downloadDoesNotFreezeTheEventLoop() {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    // A sparse gigabyte: nothing to write first, yet every byte goes over the socket.
    const QString shm = QStringLiteral("/dev/shm");
    // /dev/shm keeps the file in memory where it is writable; otherwise the normal temporary
    // folder is used.
    QTemporaryDir bigDir(QFileInfo(shm).isWritable()
                             ? shm + QStringLiteral("/korvo-ftp-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/korvo-ftp-XXXXXX"));
    QVERIFY(bigDir.isValid());
    // 1 << 30 bytes is 1 GiB.
    const qint64 size = qint64(1) << 30;
    QFile big(bigDir.path() + QStringLiteral("/big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size));
    big.close();
    m_owner->home = bigDir.path();

    // The download runs once in passive mode and once in active mode.
    for (const bool active : {false, true}) {
        // As above: a blocking design pauses the loop for the whole second of the transfer in
        // every round; a busy machine only now and then.
        qint64 bestRound = std::numeric_limits<qint64>::max();
        for (int round = 0; round < FreezeRounds && bestRound >= MaxEventLoopPauseMs; ++round) {
            QElapsedTimer sinceTick;
            qint64 worstGap = 0;
            QTimer ticker;
            ticker.setInterval(5);
            connect(&ticker, &QTimer::timeout,
                    [&] { worstGap = std::max(worstGap, sinceTick.restart()); });
            QProcess client;
            // -sS hides progress but still shows errors, --fail makes an FTP error a non-zero exit
            // code, the data goes to /dev/null, and -w prints the bytes received and the speed on
            // stdout.
            QStringList args{
                QStringLiteral("-sS"), QStringLiteral("--fail"),
                QStringLiteral("-o"),  QStringLiteral("/dev/null"),
                QStringLiteral("-w"),  QStringLiteral("%{size_download} %{speed_download}")};
            if (active)
                args << QStringLiteral("-P") << QStringLiteral("-");
            args << QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(m_server->serverPort());
            sinceTick.start();
            ticker.start();
            client.start(curl, args);
            QVERIFY(client.waitForStarted());
            // 50 seconds, longer than WaitMs, because the whole 1 GiB transfer must finish within
            // it.
            QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 50000);
            ticker.stop();
            const QList<QByteArray> out = client.readAllStandardOutput().split(' ');
            QCOMPARE(client.exitCode(), 0);
            // The first field is the byte count; it must equal the file size, which proves the
            // whole file arrived.
            QCOMPARE(out.value(0).toLongLong(), size);
            qInfo("%s 1 GiB download: %.0f MiB/s, longest event loop pause %lld ms",
                  active ? "active" : "passive", out.value(1).toDouble() / 1048576.0, worstGap);
            bestRound = std::min(bestRound, worstGap);
        }
        QVERIFY2(bestRound < MaxEventLoopPauseMs, qPrintable(QString::number(bestRound)));
    }
}

QTEST_GUILESS_MAIN(TestFtpServer)
#include "test_ftp_server.moc"
