/*
 * Checks that an FTP log-in whose authentication answer never comes is ended by the server's
 * timeout. SilentOwner stores each answer handle instead of replying, so the session stays waiting
 * after PASS. The test reads the greeting and the 331 reply, then waits for the 421 timeout reply
 * and the disconnect. Finally it answers late and expects the server to have no connections left.
 * initTestCase scales timing down so the timeout fires quickly.
 */
#include "ftpd/ftp_server.h"
#include "ftpd/ftp_server_events.h"
#include "platform/timing.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace korvo::ftpd;

namespace {

constexpr int WaitMs = 30000;

// An owner that keeps every log-in waiting.
class SilentOwner : public FtpServerEvents {
public:
    // Answer handles kept unanswered, so the test can reply after the connection is gone.
    QList<FtpAuthAnswer> pending;
    void authenticate(const FtpConnectionInfo&, const QString&, const QString&,
                      FtpAuthAnswer answer) override {
        pending << answer;
    }
};

QString readReply(QTcpSocket& socket) {
    // Returns a placeholder when no line arrives, so a missing reply fails as a visible mismatch
    // in QCOMPARE.
    if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, WaitMs))
        return QStringLiteral("<no reply>");
    return QString::fromUtf8(socket.readLine()).trimmed();
}

}  // namespace

class TestFtpServerTimeouts : public QObject {
    Q_OBJECT
private slots:
    // Shrinks the server's timeouts to one hundredth so the log-in timeout passes quickly, yet the
    // reply text must still name the unscaled 60 secs.
    void initTestCase() { korvo::timing::setScaleForTests(0.01); }
    void unansweredLoginTimesOut();
};

void TestFtpServerTimeouts::unansweredLoginTimesOut() {
    QTemporaryDir home;
    SilentOwner owner;
    FtpServer server(&owner);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QCOMPARE(readReply(socket), QStringLiteral("220 Korvo FTP Server ready."));
    socket.write("USER nobody\r\nPASS x\r\n");
    QCOMPARE(readReply(socket), QStringLiteral("331 Password required for nobody."));
    // Confirms that PASS reached the owner before the test waits for the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(owner.pending.size(), 1, WaitMs);
    // The connection is not held open for ever by an answer that never comes.
    QCOMPARE(readReply(socket), QStringLiteral("421 Connection closed, timed out after 60 secs."));
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, WaitMs);
    // A late answer finds nothing to admit.
    owner.pending.first().answer(FtpAuthResult::admit(home.path()));
    // The late admit must not leave a connection behind; QTemporaryDir gives it a real home path
    // to admit into.
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, WaitMs);
}

QTEST_GUILESS_MAIN(TestFtpServerTimeouts)
#include "test_ftp_server_timeouts.moc"
