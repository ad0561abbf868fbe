// Address detection: the echo answer rule, local address positions, the address publishing
// page, and IP echo requests against a fake echo service on 127.0.0.1.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/store_keys.h"
#include "detect/address_detection.h"
#include "fakes/fake_http_server.h"
#include "platform/config_store.h"
#include "platform/endpoints.h"
#include "platform/errors.h"
#include "platform/http_get.h"

using korvo::fakes::FakeHttpResponse;
using korvo::fakes::FakeHttpServer;

namespace {

// Returns the file's bytes, or the marker "<missing>" when the file cannot be opened, so a page
// comparison that fails shows a readable value rather than an empty array that could match an
// empty expectation.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

}  // namespace

// Each test function works on its own config store file inside one shared temporary directory, so
// settings written by one test never reach another; publishing folders are created in the same
// directory.
class TestDetect : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and holds every store file and publishing folder, all
    // removed with it.
    QTemporaryDir m_dir;
    // Path of the store for the test function now running; init sets it before each call.
    QString m_store;

    // Opens the key with its create flag set, so keys that do not exist yet are made. The
    // ConfigStore is a local, so it is dropped when the helper returns and nothing from the test
    // stays open while the code under test reads m_store.
    void setValue(const QString& key, const QString& name, const QString& value) {
        korvo::ConfigStore reg(m_store);
        QVERIFY(reg.openKey(key, true));
        reg.writeString(name, value);
    }
    // Writes under korvo::keys::Root; the Dns value set here decides which service IP_R asks, as
    // the request tests below show.
    void setRoot(const QString& name, const QString& value) {
        setValue(korvo::keys::Root, name, value);
    }
    // Points both echo endpoints at the fake server, keeping their paths. The tests can then tell
    // from the request target which one was used: "/ip.php" for ZOVO and "/cgi-bin/ip.cgi?NURIP"
    // for ALT.
    void pointEchoAt(const FakeHttpServer& server) {
        setValue(QLatin1String(korvo::EndpointsKey), QStringLiteral("StandardEchoUrl"),
                 server.baseUrl() + QStringLiteral("/ip.php"));
        setValue(QLatin1String(korvo::EndpointsKey), QStringLiteral("AlternativeEchoUrl"),
                 server.baseUrl() + QStringLiteral("/cgi-bin/ip.cgi?NURIP"));
    }

private slots:
    // Runs before every test function and before every data row. The store is named after the
    // function, e.g. "Korvo-echoAnswer.db". Removing it clears what an earlier row of the same
    // function left, so each row starts from an empty store.
    void init() {
        QVERIFY(m_dir.isValid());
        const QLatin1String test(QTest::currentTestFunction());
        m_store = m_dir.filePath(QStringLiteral("Korvo-%1.db").arg(test));
        QFile::remove(m_store);
    }

    // Pins the first-line rule. Only CR LF ends a line. A lone LF or CR stays in the line. Blanks
    // are kept, and nothing checks that the text is an address. With alternative set, the first
    // line also loses its last character.
    void echoAnswer_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("alternative");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "84.10.2.3" << false << "84.10.2.3";
        QTest::newRow("CR LF ends the line") << "84.10.2.3\r\nsecond\r\n" << false << "84.10.2.3";
        QTest::newRow("lone LF belongs to the line") << "84.10.2.3\nsecond" << false
                                                     << "84.10.2.3\nsecond";
        QTest::newRow("lone CR belongs to the line") << "1.2.3.4\rx\r\ny" << false << "1.2.3.4\rx";
        QTest::newRow("blanks kept") << " 1.2.3.4 \r\n" << false << " 1.2.3.4 ";
        QTest::newRow("empty first line") << "\r\n1.2.3.4" << false << "";
        QTest::newRow("not an address") << "<html>Fehler</html>" << false << "<html>Fehler</html>";
        QTest::newRow("ALT: 14 characters become 13") << "84.100.200.30X" << true
                                                      << "84.100.200.30";
        QTest::newRow("ALT: the line feed is the dropped character") << "84.10.2.3\n" << true
                                                                      << "84.10.2.3";
        QTest::newRow("ALT: first line only") << "1.2.3.45\r\nrest" << true << "1.2.3.4";
        // A zero-length first line has no character to drop and comes back empty.
        QTest::newRow("ALT: empty first line stays empty") << "\r\nrest" << true << "";
    }
    void echoAnswer() {
        QFETCH(QString, body);
        QFETCH(bool, alternative);
        QFETCH(QString, address);
        QCOMPARE(korvo::addressFromEchoAnswer(body, alternative), address);
    }

    // Positions are 1-based text. An empty expected address means localAddressAt must throw
    // KorvoError.
    void localAddressPosition_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("address");  // empty: an error is raised
        QTest::newRow("first") << "1" << "192.168.1.5";
        QTest::newRow("second in resolver order") << "2" << "10.0.0.7";
        QTest::newRow("zero") << "0" << "";
        QTest::newRow("beyond the list") << "3" << "";
        QTest::newRow("negative") << "-1" << "";
        QTest::newRow("no number") << "zwei" << "";
        QTest::newRow("empty") << "" << "";
        // A leading blank is rejected, so the position text is not trimmed before it is parsed.
        QTest::newRow("blank around") << " 1" << "";
    }
    void localAddressPosition() {
        QFETCH(QString, position);
        QFETCH(QString, address);
        // With two entries, "1" and "2" are the only accepted positions; "3" is one past the end.
        const QStringList list{QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7")};
        if (address.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(korvo::KorvoError, korvo::localAddressAt(list, position));
        } else {
            QCOMPARE(korvo::localAddressAt(list, position), address);
        }
    }

    // An empty list throws even for position "1".
    void localAddressEmptyList() {
        QVERIFY_THROWS_EXCEPTION(korvo::KorvoError, korvo::localAddressAt({}, QStringLiteral("1")));
    }

    // secondLine holds the bytes expected after the fixed prefix. The rows show that <, >, " and &
    // are HTML-escaped and that the text is written as UTF-8, where ä becomes the two bytes 0xC3
    // 0xA4.
    void publishingPageBytes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("secondLine");
        QTest::newRow("dotted address unchanged") << "84.10.2.3" << QByteArray("84.10.2.3");
        // Each character is escaped separately: "<b>" becomes "&lt;b&gt;", every quote becomes
        // "&quot;" and "&" becomes "&amp;".
        QTest::newRow("markup escaped") << "<b>\"1&2\"</b>"
                                        << QByteArray("&lt;b&gt;&quot;1&amp;2&quot;&lt;/b&gt;");
        QTest::newRow("umlaut in UTF-8") << QStringLiteral("Fehlerhaft: ä")
                                         << QByteArray("Fehlerhaft: \xc3\xa4");
    }
    // The page is two lines, each ending in CR LF: "<HTML>", then the prefix followed by the
    // address. Comparing the whole file also proves nothing comes after the second line.
    void publishingPageBytes() {
        QFETCH(QString, address);
        QFETCH(QByteArray, secondLine);
        const QString folder = m_dir.filePath(QStringLiteral("htdocs"));
        QVERIFY(QDir().mkpath(folder));
        setValue(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        setValue(korvo::keys::WebServer, korvo::keys::Verz, folder);
        setValue(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        // Both flags are true and IpPublish is exactly "1", the only combination under which the
        // tests see a page written.
        korvo::IP_Pub(m_store, true, true, address);
        QCOMPARE(readAll(folder + QStringLiteral("/ip.html")),
                 "<HTML>\r\nDie aktuelle IP-Adresse ist: " + secondLine + "\r\n");
    }

    // The old file is 500 bytes, longer than the new page. The exact comparison therefore shows
    // the file is replaced as a whole, with no old bytes left past the new end.
    void publishingPageReplacesOldFile() {
        const QString folder = m_dir.filePath(QStringLiteral("replace"));
        QVERIFY(QDir().mkpath(folder));
        QFile old(folder + QStringLiteral("/ip.html"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
        old.close();
        setValue(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        setValue(korvo::keys::WebServer, korvo::keys::Verz, folder);
        setValue(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        korvo::IP_Pub(m_store, true, true, QStringLiteral("1.2.3.4"));
        QCOMPARE(readAll(folder + QStringLiteral("/ip.html")),
                 QByteArray("<HTML>\r\nDie aktuelle IP-Adresse ist: 1.2.3.4\r\n"));
    }

    // Each row breaks one condition: the ipPublishing flag is off, updateIdle is false, or
    // IpPublish is not exactly "1". The "1 " row shows that the setting is not trimmed.
    void publishingPageNotWritten_data() {
        QTest::addColumn<bool>("ipPublishing");
        QTest::addColumn<bool>("updateIdle");
        QTest::addColumn<QString>("ipP");
        QTest::newRow("publishing off since start") << false << true << "1";
        QTest::newRow("publication run in progress") << true << false << "1";
        QTest::newRow("IP_P not 1") << true << true << "0";
        QTest::newRow("IP_P with blank") << true << true << "1 ";
    }
    void publishingPageNotWritten() {
        QFETCH(bool, ipPublishing);
        QFETCH(bool, updateIdle);
        QFETCH(QString, ipP);
        // Each data row gets a folder named after its tag, so an empty folder afterwards proves
        // that this row wrote nothing.
        const QLatin1String tag(QTest::currentDataTag());
        const QString folder = m_dir.filePath(QStringLiteral("none-%1").arg(tag));
        QVERIFY(QDir().mkpath(folder));
        setValue(korvo::keys::WebServer, korvo::keys::IpPublish, ipP);
        setValue(korvo::keys::WebServer, korvo::keys::Verz, folder);
        setValue(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        korvo::IP_Pub(m_store, ipPublishing, updateIdle, QStringLiteral("1.2.3.4"));
        QVERIFY(QDir(folder).isEmpty());
    }

    // Verz and IpDoc are joined as plain strings. "…/www" plus "ip.html" gives the sibling file
    // "…/wwwip.html", and the www folder itself stays empty.
    void publishingPageNameJoinedWithoutSeparator() {
        const QString folder = m_dir.filePath(QStringLiteral("www"));
        QVERIFY(QDir().mkpath(folder));
        setValue(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        setValue(korvo::keys::WebServer, korvo::keys::Verz, folder);
        setValue(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("ip.html"));
        korvo::IP_Pub(m_store, true, true, QStringLiteral("1.2.3.4"));
        QVERIFY(QFile::exists(folder + QStringLiteral("ip.html")));
        QVERIFY(QDir(folder).isEmpty());
    }

    // A Verz folder that does not exist raises FileError with code PathNotFound. QFAIL is reached
    // only if IP_Pub returns normally.
    void publishingPageMissingFolder() {
        setValue(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        setValue(korvo::keys::WebServer, korvo::keys::Verz, m_dir.filePath(QStringLiteral("gone")));
        setValue(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        try {
            korvo::IP_Pub(m_store, true, true, QStringLiteral("1.2.3.4"));
            QFAIL("no error for a missing folder");
        } catch (const korvo::FileError& e) {
            QCOMPARE(e.code(), korvo::FileError::PathNotFound);
        }
    }

    // IP_R works asynchronously. QTRY_COMPARE_WITH_TIMEOUT runs the event loop for up to 20 s
    // until the signal arrives. The raw body goes to answerBufferChanged, while addressFound
    // carries only the first line.
    void standardServiceRequest() {
        FakeHttpServer server;
        QVERIFY(server.isListening());
        server.enqueue(200, "84.10.2.3\r\n<br>more\r\n");
        pointEchoAt(server);
        setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        QSignalSpy buffer(&detection, &korvo::AddressDetection::answerBufferChanged);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 20000);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("84.10.2.3"));
        // Two buffer changes happen: an empty one when the request starts, then the full raw body,
        // CR LF and "<br>" included.
        QCOMPARE(buffer.count(), 2);
        QCOMPARE(buffer.at(0).at(0).toString(), QString());
        QCOMPARE(buffer.at(1).at(0).toString(), QStringLiteral("84.10.2.3\r\n<br>more\r\n"));
        // ipEchoUrl reports the URL that was actually requested.
        QCOMPARE(detection.ipEchoUrl(), server.baseUrl() + QStringLiteral("/ip.php"));

        QCOMPARE(server.requestCount(), 1);
        const auto& request = server.requests().first();
        QCOMPARE(request.requestLine, QByteArray("GET /ip.php HTTP/1.0"));
        QCOMPARE(request.header("User-Agent"), QByteArray("-"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        QVERIFY(!request.hasHeader("Referer"));
    }

    // ALT selects AlternativeEchoUrl. The body has no CR LF, so the first line is the whole body,
    // trailing LF included. Dropping the last character removes exactly that LF.
    void alternativeServiceDropsLastCharacter() {
        FakeHttpServer server;
        server.enqueue(200, "84.10.2.3\n");
        pointEchoAt(server);
        setRoot(korvo::keys::Dns, QStringLiteral("ALT"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 20000);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("84.10.2.3"));
        // The query "?NURIP" is sent as part of the target unchanged.
        QCOMPARE(server.requests().first().target, QByteArray("/cgi-bin/ip.cgi?NURIP"));
        QCOMPARE(server.requests().first().header("User-Agent"), QByteArray("-"));
    }

    // A Dns value other than ZOVO or ALT is used as the script URL itself. It is fetched through
    // httpGet3, whose finished signal fires once, and it sends a different User-Agent from the
    // echo services.
    void ownScriptUsesSecondClient() {
        FakeHttpServer server;
        server.enqueue(200, "5.6.7.8");
        setRoot(korvo::keys::Dns, server.baseUrl() + QStringLiteral("/my/ip.php?x=1"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        QSignalSpy done3(detection.httpGet3(), &korvo::HttpGet::finished);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 20000);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("5.6.7.8"));
        QCOMPARE(done3.count(), 1);
        const auto& request = server.requests().first();
        QCOMPARE(request.requestLine, QByteArray("GET /my/ip.php?x=1 HTTP/1.0"));
        QCOMPARE(request.header("User-Agent"), QByteArray("UtilMind HTTPGet"));
    }

    // kind selects the failure: 0 is a 200 reply with an empty body, 1 closes the connection
    // without a reply, 2 is a 500 reply with an empty body.
    void nothingDelivered_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("empty body") << 0;
        QTest::newRow("connection closed at once") << 1;
        QTest::newRow("error page with empty body") << 2;
    }
    // The wait is on httpGet's finished signal because addressFound never fires here. In all three
    // cases finished reports false.
    void nothingDelivered() {
        QFETCH(int, kind);
        FakeHttpServer server;
        if (kind == 0) {
            server.enqueue(200, QByteArray());
        } else if (kind == 1) {
            server.enqueue(FakeHttpResponse::closeAtOnce());
        } else {
            server.enqueue(500, QByteArray());
        }
        pointEchoAt(server);
        setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        QSignalSpy done(detection.httpGet(), &korvo::HttpGet::finished);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(found.count(), 0);
    }

    // A non-2xx status does not stop the body being used. Its first line "Not here" is reported as
    // the address, matching the "not an address" echo row.
    void errorPageBodyCountsAsAnswer() {
        FakeHttpServer server;
        server.enqueue(404, "Not here\r\n");
        pointEchoAt(server);
        setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 20000);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("Not here"));
    }

    void startWhileBusyIsIgnored() {
        FakeHttpServer server;
        FakeHttpResponse slow;
        slow.body = "1.1.1.1";
        slow.delayMs = 500;
        server.enqueue(slow);
        server.enqueue(200, "2.2.2.2");
        pointEchoAt(server);
        setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        QSignalSpy done(detection.httpGet(), &korvo::HttpGet::finished);
        detection.IP_R();
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("1.1.1.1"));
        QCOMPARE(server.requestCount(), 1);
    }

    // An empty Dns value goes down the own-script path with no server. httpGet3 finishes and no
    // address is reported.
    void emptyOwnUrlDeliversNothing() {
        setRoot(korvo::keys::Dns, QString());
        korvo::AddressDetection detection(m_store);
        QSignalSpy found(&detection, &korvo::AddressDetection::addressFound);
        QSignalSpy done(detection.httpGet3(), &korvo::HttpGet::finished);
        detection.IP_R();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QCOMPARE(found.count(), 0);
    }
};

// A QCoreApplication event loop without GUI is enough for the asynchronous HTTP clients and the
// QTRY waits.
QTEST_GUILESS_MAIN(TestDetect)
#include "test_detect.moc"
