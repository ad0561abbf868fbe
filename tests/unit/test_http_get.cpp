/*
 * Unit tests for HttpGet against a FakeHttpServer that records each raw request and plays back
 * queued responses. runRequest starts one request and collects the finished flag and every
 * doneString payload. The tests check the exact request bytes and how agent, referer and form
 * bodies change them. They show that status codes are ignored, while empty bodies, failures and
 * timeouts deliver nothing, and that a start while busy is dropped. They also cover body cutting,
 * decoding, redirects and destruction mid-request; cookies live in one store for the whole
 * process, so the cookie test runs last.
 */
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "fakes/fake_http_server.h"
#include "platform/http_get.h"
#include "platform/timing.h"
#include "platform/wait.h"

using namespace korvo;
using korvo::fakes::FakeHttpResponse;
using korvo::fakes::FakeHttpServer;

namespace {
// Real-time ceiling for every wait, far above the scaled request timeout, so only a genuine hang
// fails a test.
constexpr int WaitLimitMs = 15000;
constexpr double TestTimeScale = 0.01;  // the 60 s request timeout becomes 0.6 s
}  // namespace

// Runs one request on http and waits for its end; returns what doneString delivered.
struct Outcome {
    // Set only if finished arrived within WaitLimitMs.
    bool finished = false;
    // The bool carried by finished; stays false when finished never came.
    bool delivered = false;
    // One entry per doneString emission, so an unexpected second delivery shows up as a second
    // entry.
    QStringList strings;
};

static Outcome runRequest(HttpGet& http) {
    // Spies are attached before getString, so signals emitted during the call itself, as in some
    // failure cases, are still caught.
    QSignalSpy done(&http, &HttpGet::doneString);
    QSignalSpy finished(&http, &HttpGet::finished);
    http.getString();
    Outcome outcome;
    outcome.finished = finished.wait(WaitLimitMs);
    if (outcome.finished) {
        // First argument of the first finished emission.
        outcome.delivered = finished.first().first().toBool();
    }
    for (const auto& args : done) {
        outcome.strings.append(args.first().toString());
    }
    return outcome;
}

class TestHttpGet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { timing::setScaleForTests(TestTimeScale); }

    void getSendsExactRequest() {
        FakeHttpServer server;
        QVERIFY(server.isListening());
        server.enqueue(200, "84.132.1.2\r\nmehr\r\n");
        HttpGet http;
        bool onOwnerThread = false;
        // A direct connection runs the lambda on the emitting thread, so comparing with the test
        // object's thread shows that doneString is emitted on the owner's thread.
        connect(
            &http, &HttpGet::doneString, this,
            [this, &onOwnerThread] { onOwnerThread = QThread::currentThread() == thread(); },
            Qt::DirectConnection);
        // The query, including its '+', must reach the request line unchanged.
        http.setUrl(server.baseUrl() + QStringLiteral("/ip/index.php?a=1&b=x+y"));
        http.setAgent(QStringLiteral("Korvo 2007"));
        http.setReferer(QStringLiteral("http://example.org/start"));

        const Outcome out = runRequest(http);
        QVERIFY(out.finished);
        QVERIFY(out.delivered);
        QCOMPARE(out.strings, QStringList{QStringLiteral("84.132.1.2\r\nmehr\r\n")});
        QVERIFY(onOwnerThread);
        QVERIFY(!http.isBusy());

        QCOMPARE(server.requestCount(), 1);
        const auto& req = server.requests().first();
        // HTTP/1.0 with the path and query exactly as given.
        QCOMPARE(req.requestLine, QByteArray("GET /ip/index.php?a=1&b=x+y HTTP/1.0"));
        // Host carries the port because the fake server listens on a non-default one.
        QCOMPARE(req.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
        QCOMPARE(req.header("User-Agent"), QByteArray("Korvo 2007"));
        QCOMPARE(req.header("Accept"), QByteArray("*/*"));
        QCOMPARE(req.header("Pragma"), QByteArray("no-cache"));
        QCOMPARE(req.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(req.header("Referer"), QByteArray("http://example.org/start"));
        // No Cookie yet: the process-wide store is still empty because the cookie test runs last.
        QVERIFY(!req.hasHeader("Cookie"));
        QVERIFY(!req.hasHeader("Content-Length"));
        QVERIFY(req.body.isEmpty());
        QVERIFY(req.raw.endsWith("\r\n\r\n"));
        // Each header once, nothing unexpected.
        QList<QByteArray> names = req.headerNames();
        // Sorting makes the check independent of header order, and the list proves there are
        // exactly six headers, none repeated.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QList<QByteArray>{"Accept", "Cache-Control", "Host", "Pragma", "Referer",
                                           "User-Agent"}));
    }

    void agentAndReferer_data() {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("referer");
        QTest::addColumn<bool>("hasAgent");
        QTest::addColumn<bool>("hasReferer");
        // A dash is still sent as the agent; only an empty agent drops User-Agent, and an empty
        // referer drops Referer.
        QTest::newRow("dash agent") << QStringLiteral("-") << QString() << true << false;
        QTest::newRow("no agent") << QString() << QString() << false << false;
        QTest::newRow("browser agent")
            << QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0)")
            << QStringLiteral("https://korvo.example/admin/") << true << true;
    }
    void agentAndReferer() {
        QFETCH(QString, agent);
        QFETCH(QString, referer);
        QFETCH(bool, hasAgent);
        QFETCH(bool, hasReferer);
        FakeHttpServer server;
        server.enqueue(200, "ok");
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/"));
        http.setAgent(agent);
        http.setReferer(referer);
        QVERIFY(runRequest(http).delivered);
        const auto& req = server.requests().first();
        QCOMPARE(req.hasHeader("User-Agent"), hasAgent);
        QCOMPARE(req.hasHeader("Referer"), hasReferer);
        if (hasAgent) {
            QCOMPARE(req.header("User-Agent"), agent.toUtf8());
        }
        if (hasReferer) {
            QCOMPARE(req.header("Referer"), referer.toUtf8());
        }
    }

    void postSendsFormBody() {
        FakeHttpServer server;
        server.enqueue(200, "Successful");
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/register.php"));
        http.setAgent(QStringLiteral("-"));
        // Spaces become '+', non-ASCII goes out as percent-encoded UTF-8, and the reserved
        // characters in the value are escaped, so they cannot break the pair structure.
        const QString body = formQuery({{QStringLiteral("user"), QStringLiteral("Hans Müller")},
                                        {QStringLiteral("pass"), QStringLiteral("a&b=c+d%")}});
        QCOMPARE(body, QStringLiteral("user=Hans+M%C3%BCller&pass=a%26b%3Dc%2Bd%25"));
        http.setPostQuery(body);

        const Outcome out = runRequest(http);
        QCOMPARE(out.strings, QStringList{QStringLiteral("Successful")});
        const auto& req = server.requests().first();
        QCOMPARE(req.requestLine, QByteArray("POST /register.php HTTP/1.0"));
        QCOMPARE(req.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The encoded body is pure ASCII, so its QString length equals its byte count.
        QCOMPARE(req.header("Content-Length"), QByteArray::number(body.size()));
        QCOMPARE(req.body, body.toUtf8());
        QVERIFY(req.raw.endsWith("\r\n\r\n" + body.toUtf8()));
        // The body goes out right after the headers, with no Expect header.
        QVERIFY(!req.hasHeader("Expect"));

        // Clearing the form body makes the next request a GET again.
        server.enqueue(200, "x");
        http.setPostQuery(QString());
        QVERIFY(runRequest(http).delivered);
        QCOMPARE(server.requests().at(1).method, QByteArray("GET"));
    }

    void statusIsNotLookedAt_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("delivered");
        // The status code is never checked: any non-empty body is delivered, while an empty body
        // counts as no result and emits no doneString, whatever the status.
        QTest::newRow("200 with body") << 200 << QByteArray("good 1.2.3.4") << true;
        QTest::newRow("404 with body") << 404 << QByteArray("Not found here") << true;
        QTest::newRow("500 with body") << 500 << QByteArray("badauth") << true;
        QTest::newRow("200 empty") << 200 << QByteArray() << false;
        QTest::newRow("404 empty") << 404 << QByteArray() << false;
    }
    void statusIsNotLookedAt() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, delivered);
        FakeHttpServer server;
        server.enqueue(status, body);
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/nic/update"));
        const Outcome out = runRequest(http);
        QVERIFY(out.finished);
        QCOMPARE(out.delivered, delivered);
        QCOMPARE(out.strings.size(), delivered ? 1 : 0);
        if (delivered) {
            // fromLatin1 matches here because these bodies are plain ASCII.
            QCOMPARE(out.strings.first(), QString::fromLatin1(body));
        }
        QVERIFY(!http.isBusy());
    }

    void failureDeliversNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection closed at once") << QStringLiteral("close");
        QTest::newRow("connection refused") << QStringLiteral("refused");
        QTest::newRow("not http") << QStringLiteral("garbage");
        QTest::newRow("no url") << QStringLiteral("nourl");
        QTest::newRow("file url refused") << QStringLiteral("file");
    }
    void failureDeliversNothing() {
        QFETCH(QString, kind);
        FakeHttpServer server;
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/"));
        if (kind == QStringLiteral("close")) {
            server.enqueue(FakeHttpResponse::closeAtOnce());
        } else if (kind == QStringLiteral("refused")) {
            // A server created and destroyed in this scope leaves a port with nothing listening,
            // so the connection is refused.
            quint16 port = 0;
            {
                FakeHttpServer gone;
                port = gone.port();
            }
            http.setUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        } else if (kind == QStringLiteral("garbage")) {
            FakeHttpResponse r;
            r.raw = "this is no HTTP answer at all\r\n\r\n";
            server.enqueue(r);
        } else if (kind == QStringLiteral("nourl")) {
            http.setUrl(QString());
        } else {
            // A non-HTTP scheme must end in failure, with no content delivered.
            http.setUrl(QStringLiteral("file:///etc/hostname"));
        }
        // Every kind must still end with finished(false), no doneString and an idle object.
        const Outcome out = runRequest(http);
        QVERIFY(out.finished);
        QVERIFY(!out.delivered);
        QVERIFY(out.strings.isEmpty());
        QVERIFY(!http.isBusy());
    }

    void startWhileBusyIsIgnored() {
        FakeHttpServer server;
        FakeHttpResponse slow;
        slow.body = "first";
        // The delay keeps the first request running while the second start is tried.
        slow.delayMs = 300;
        server.enqueue(slow);
        server.enqueue(200, "second");
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/a"));
        QSignalSpy done(&http, &HttpGet::doneString);
        QSignalSpy finished(&http, &HttpGet::finished);
        http.getString();
        QVERIFY(http.isBusy());
        // Waits until the first request has reached the server, so the second getString surely
        // falls into the busy period.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, WaitLimitMs);
        // The new URL is stored even while busy; only the start is dropped, as the later request
        // to /b shows.
        http.setUrl(server.baseUrl() + QStringLiteral("/b"));
        http.getString();  // ignored: the first request still runs
        QVERIFY(finished.wait(WaitLimitMs));
        // Gives a wrongly started second request time to reach the server before the counts are
        // checked.
        WaitMs(200);  // room for a second request, which must not come
        QCOMPARE(finished.size(), 1);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toString(), QStringLiteral("first"));

        // Once idle, a start runs again.
        QVERIFY(!http.isBusy());
        // This run takes the second queued response, so the ignored start consumed nothing from
        // the server's queue.
        http.getString();
        QVERIFY(finished.wait(WaitLimitMs));
        QCOMPARE(done.last().first().toString(), QStringLiteral("second"));
        QCOMPARE(server.requests().last().target, QByteArray("/b"));
    }

    void hangingServerTimesOut() {
        FakeHttpServer server;
        // With the time scale at 0.01 the 60 s request timeout ends this after about 0.6 s, well
        // inside WaitLimitMs, and finished still reports failure.
        server.enqueue(FakeHttpResponse::hang());
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/hang"));
        const Outcome out = runRequest(http);
        QVERIFY(out.finished);
        QVERIFY(!out.delivered);
        QVERIFY(out.strings.isEmpty());
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(!http.isBusy());
    }

    void bodyIsCutAtOneMebibyte_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("expected");
        // Bodies up to MaxBody arrive whole; longer ones are cut, so 2 × MaxBody bytes arrive as
        // MaxBody characters.
        QTest::newRow("just below") << HttpGet::MaxBody - 1 << HttpGet::MaxBody - 1;
        QTest::newRow("exactly") << HttpGet::MaxBody << HttpGet::MaxBody;
        QTest::newRow("double") << 2 * HttpGet::MaxBody << HttpGet::MaxBody;
    }
    void bodyIsCutAtOneMebibyte() {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, expected);
        QByteArray body(size, 'a');
        // Marks the first byte, so the comparison shows that the kept part is the head of the
        // body.
        body[0] = '1';
        FakeHttpServer server;
        server.enqueue(200, body);
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/big"));
        const Outcome out = runRequest(http);
        QVERIFY(out.delivered);
        QCOMPARE(out.strings.size(), 1);
        QCOMPARE(out.strings.first().size(), expected);
        QCOMPARE(out.strings.first(), QString::fromLatin1(body.left(expected)));
    }

    void bodyEncoding_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The literal is split because 'e' is a hex digit and would otherwise be absorbed into the
        // preceding escape.
        QTest::newRow("utf-8") << QByteArray(
                                      "Gr\xc3\xbc\xc3\x9f"
                                      "e")
                               << QStringLiteral("Grüße");
        // Both encodings of the same word must yield the same text, so bytes that are not valid
        // UTF-8 are read as Latin-1.
        QTest::newRow("latin-1") << QByteArray(
                                        "Gr\xfc\xdf"
                                        "e")
                                 << QStringLiteral("Grüße");
    }
    void bodyEncoding() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        FakeHttpServer server;
        server.enqueue(200, body);
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/"));
        QCOMPARE(runRequest(http).strings, QStringList{text});
    }

    void redirectIsFollowed() {
        FakeHttpServer server;
        // The relative Location is followed with a GET on the same server, and only the final body
        // is delivered.
        server.enqueue(302, "moved", {{"Location", "/new"}});
        server.enqueue(200, "here");
        HttpGet http;
        http.setUrl(server.baseUrl() + QStringLiteral("/old"));
        QCOMPARE(runRequest(http).strings, QStringList{QStringLiteral("here")});
        QCOMPARE(server.requests().at(1).requestLine, QByteArray("GET /new HTTP/1.0"));
    }

    void destroyedWhileRunning_data() {
        QTest::addColumn<bool>("hang");
        QTest::newRow("answer arrives after destruction") << false;
        QTest::newRow("server never answers") << true;
    }
    void destroyedWhileRunning() {
        QFETCH(bool, hang);
        FakeHttpServer server;
        // In the hang case the server never answers; in the other it answers after 100 ms, once
        // the object is gone.
        FakeHttpResponse r = hang ? FakeHttpResponse::hang() : FakeHttpResponse();
        r.body = "late";
        r.delayMs = 100;
        server.enqueue(r);
        server.enqueue(200, "after");
        auto http = std::make_unique<HttpGet>();
        int delivered = 0;
        connect(http.get(), &HttpGet::doneString, this, [&delivered] { ++delivered; });
        http->setUrl(server.baseUrl() + QStringLiteral("/"));
        http->getString();
        // Destruction must happen while the request is in flight, after it has reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, WaitLimitMs);
        http.reset();
        // Waits past both the delayed answer and the scaled request timeout, so any late delivery
        // would already have arrived.
        WaitMs(timing::scaled(timing::HttpTimeoutMs) + 400);  // past the answer and the timeout
        QCOMPARE(delivered, 0);

        // The process is sound: a new object works.
        HttpGet again;
        again.setUrl(server.baseUrl() + QStringLiteral("/"));
        // The new object gets the second queued response, so the destroyed request used only the
        // first.
        QCOMPARE(runRequest(again).strings, QStringList{QStringLiteral("after")});
    }

    void formEncode_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("empty") << QString() << QString();
        // Letters, digits, dot, dash and underscore pass unchanged; everything else, tilde and
        // star included, is percent-encoded as UTF-8 bytes, so a line end becomes %0D%0A.
        QTest::newRow("unchanged") << QStringLiteral("azAZ09.-_") << QStringLiteral("azAZ09.-_");
        // Each space becomes its own '+', so two spaces give "++".
        QTest::newRow("blank") << QStringLiteral("a b  c") << QStringLiteral("a+b++c");
        QTest::newRow("reserved") << QStringLiteral("&=+%/?#:@")
                                  << QStringLiteral("%26%3D%2B%25%2F%3F%23%3A%40");
        QTest::newRow("tilde and star")
            << QStringLiteral("~*!'()") << QStringLiteral("%7E%2A%21%27%28%29");
        QTest::newRow("umlaut as utf-8")
            << QStringLiteral("ä€") << QStringLiteral("%C3%A4%E2%82%AC");
        QTest::newRow("line end") << QStringLiteral("a\r\nb") << QStringLiteral("a%0D%0Ab");
    }
    void formEncode() {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(korvo::formEncode(value), encoded);
    }

    void formQueryJoinsPairs() {
        // An empty list gives an empty string, and an empty value still keeps its key, as in "c=".
        QCOMPARE(formQuery({}), QString());
        QCOMPARE(formQuery({{QStringLiteral("a"), QStringLiteral("1")},
                            {QStringLiteral("b"), QStringLiteral("x y")},
                            {QStringLiteral("c"), QString()}}),
                 QStringLiteral("a=1&b=x+y&c="));
    }

    // Last: cookies stay in the process-wide store for the rest of the run.
    void cookiesAreSharedByTheProcess() {
        FakeHttpServer server;
        // Only name=value is sent back later; the Path attribute is dropped.
        server.enqueue(200, "login ok", {{"Set-Cookie", "korvo_sid=abc123; Path=/"}});
        server.enqueue(200, "second");
        server.enqueue(200, "third");
        HttpGet first;
        first.setUrl(server.baseUrl() + QStringLiteral("/login"));
        QVERIFY(runRequest(first).delivered);
        // The first request carries no cookie, since the store was empty until this response.
        QVERIFY(!server.requests().at(0).hasHeader("Cookie"));

        first.setUrl(server.baseUrl() + QStringLiteral("/account"));
        QVERIFY(runRequest(first).delivered);
        QCOMPARE(server.requests().at(1).header("Cookie"), QByteArray("korvo_sid=abc123"));

        // A separate HttpGet object, sending a POST, still carries the cookie, so the store is not
        // kept per object.
        HttpGet other;
        other.setUrl(server.baseUrl() + QStringLiteral("/hosts"));
        other.setPostQuery(QStringLiteral("x=1"));
        QVERIFY(runRequest(other).delivered);
        QCOMPARE(server.requests().at(2).header("Cookie"), QByteArray("korvo_sid=abc123"));
    }
};

QTEST_GUILESS_MAIN(TestHttpGet)
#include "test_http_get.moc"
