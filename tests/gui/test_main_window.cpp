// The main window against a real store in a temporary program folder: first-start values,
// timers by mode and interval, address at start-up in both modes (router mode against a fake
// echo service on 127.0.0.1), tray minimising, menus, lamps and the address publishing page.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <climits>

#include "detect/address_detection.h"
#include "fakes/fake_http_server.h"
#include "gui/korvo_windows_fixture.h"
#include "platform/http_get.h"
#include "platform/timing.h"

using korvo::fakes::FakeHttpServer;
using korvo::testing::KorvoWindows;

namespace {

// Passed to setScaleForTests before any window exists. Expected intervals are then compared
// through timing::scaled, so they hold for this scale, and waits such as five Timer7 periods stay
// short.
constexpr double kTimeScale = 0.01;

// Flattens a menu into lines. Separators become "-", submenus become "text >" followed by their
// own items two spaces deeper, and plain actions become "objectName text". One list comparison
// then covers order, nesting, names and captions.
void dumpMenu(const QMenu* menu, const QString& indent, QStringList& out) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out.append(indent + QStringLiteral("-"));
        } else if (action->menu()) {
            out.append(indent + action->text() + QStringLiteral(" >"));
            dumpMenu(action->menu(), indent + QStringLiteral("  "), out);
        } else {
            out.append(indent + action->objectName() + QStringLiteral(" ") + action->text());
        }
    }
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { korvo::timing::setScaleForTests(kTimeScale); }

    void firstStartWritesOnlyItsDefaults() {
        KorvoWindows w;
        // start() runs the show steps, which is where the first-start defaults are written.
        w.start();
        QVERIFY(w.errorTexts().isEmpty());
        korvo::ConfigStore reg(w.folder.storeFile());
        QVERIFY(reg.openKey(korvo::keys::Root, false));
        QStringList names;
        for (const auto& value : reg.values()) {
            names.append(value.name + QLatin1Char('=') + value.text);
        }
        // Sorting makes the comparison independent of the order in which the store lists its
        // values.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("DNS=ZOVO"), QStringLiteral("Intervall=5"),
                                     QStringLiteral("Uses=1")}));
        for (const QLatin1String key : {korvo::keys::WebServer, korvo::keys::DynDns}) {
            QVERIFY2(reg.keyExists(key), key.data());
            QVERIFY(reg.openKey(key, false));
            QVERIFY(reg.values().isEmpty());
        }
        QCOMPARE(w.form6().Edit4->text(), QStringLiteral("5"));
        // The default Intervall=5 means five minutes, i.e. 300000 ms before scaling. Timer2 stays
        // off because Router is unset, which is direct mode.
        QCOMPARE(w.form1->Timer2->interval(), korvo::timing::scaled(300000));
        QVERIFY(!w.form1->Timer2->isActive());
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("192.168.1.5"));
        QCOMPARE(w.form6().addressList(), w.addresses);
        for (const char* file : {"ftp_srv.txt", "ftp_user.txt", "ftp_pass.txt"}) {
            // Because fileBytes returns "<missing>" for an absent file, matching empty bytes
            // proves each of the three files was created empty.
            QCOMPARE(w.fileBytes(QLatin1String(file)), QByteArray());
        }
    }

    void windowContents() {
        KorvoWindows w;
        // Only create(), so none of the show steps run; this checks the window as built.
        w.create();
        korvo::TForm1& f = *w.form1;
        QCOMPARE(f.objectName(), QStringLiteral("TForm1"));
        QCOMPARE(f.windowTitle(), QStringLiteral("Korvo 2007"));
        QCOMPARE(f.Label3->text(), QStringLiteral("0.0.0.0"));
        QCOMPARE(f.Label3->textFormat(), Qt::PlainText);  // echo answers are never markup
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.centralWidget()->width() >= 354);
        QVERIFY(f.centralWidget()->height() >= 108);
        // Equal minimum and maximum sizes make the window fixed-size, which goes with the missing
        // maximise button.
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(f.Memo1->isHidden());
        QVERIFY(f.Memo3->isHidden());
        const QList<QPair<QLabel*, QString>> lamps{{f.GreenImage, QStringLiteral("HTTP: läuft")},
                                                   {f.RedImage, QStringLiteral("HTTP: gestoppt")},
                                                   {f.GF, QStringLiteral("FTP: läuft")},
                                                   {f.RF, QStringLiteral("FTP: gestoppt")}};
        for (const auto& [lamp, name] : lamps) {
            QCOMPARE(lamp->accessibleName(), name);
            QCOMPARE(lamp->size(), QSize(9, 15));
            QVERIFY(!lamp->pixmap().isNull());
        }
        QCOMPARE(f.TrayMin1->toolTip(), QStringLiteral("Korvo 2007"));
        QVERIFY(!f.TrayMin1->icon().pixmap(QSize(16, 16)).isNull());  // the SVG renders
        QCOMPARE(f.detection->httpGet()->objectName(), QStringLiteral("HTTPGet"));
        QCOMPARE(f.detection->httpGet()->agent(), QStringLiteral("-"));
        QCOMPARE(f.detection->httpGet3()->objectName(), QStringLiteral("HTTPGet3"));
        QCOMPARE(f.detection->httpGet3()->agent(), QStringLiteral("UtilMind HTTPGet"));
    }

    void lampsHiddenUnlessSetUp_data() {
        QTest::addColumn<QString>("active");
        // A null QString means the value is never written; the blank in "1 " shows that only the
        // exact text "1" would count.
        QTest::newRow("missing") << QString();
        QTest::newRow("0") << "0";
        QTest::newRow("1 with blank") << "1 ";
    }
    void lampsHiddenUnlessSetUp() {
        QFETCH(QString, active);
        KorvoWindows w;
        if (!active.isNull()) {
            w.set(korvo::keys::WebServer, korvo::keys::Active, active);
            w.set(korvo::keys::FtpServer, korvo::keys::Active, active);
        }
        w.start();
        for (QLabel* lamp : {w.form1->GreenImage, w.form1->RedImage, w.form1->GF, w.form1->RF}) {
            QVERIFY2(!lamp->isVisible(), qPrintable(lamp->objectName()));
        }
    }

    void timersAtCreation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("active");
        QTest::newRow("Timer1") << "Timer1" << 1000 << false;
        QTest::newRow("Timer3") << "Timer3" << 12000 << false;
        QTest::newRow("Timer4") << "Timer4" << 5000 << false;
        // Right after create(), only Timer6 and apacherun are running; every other timer waits for
        // the show steps.
        QTest::newRow("Timer6") << "Timer6" << 30000 << true;
        QTest::newRow("Timer7") << "Timer7" << 1000 << false;
        QTest::newRow("apacherun") << "apacherun" << 2500 << true;
    }
    void timersAtCreation() {
        QFETCH(QString, name);
        QFETCH(int, intervalMs);
        QFETCH(bool, active);
        KorvoWindows w;
        w.create();
        auto* timer = w.form1->findChild<QTimer*>(name);
        QVERIFY(timer);
        QCOMPARE(timer->interval(), korvo::timing::scaled(intervalMs));
        QCOMPARE(timer->isActive(), active);
        // Timer5 must not exist at all, not merely be stopped.
        QVERIFY(!w.form1->findChild<QTimer*>(QStringLiteral("Timer5")));
    }

    void timer2ByModeAndInterval_data() {
        QTest::addColumn<QString>("router");
        QTest::addColumn<QString>("intervall");
        QTest::addColumn<int>("intervalMs");  // -1: not looked at
        QTest::addColumn<bool>("active");
        // Timer2 runs only when Router is exactly "1". Its interval is Intervall minutes times
        // 60000: "10" gives 600000 and an empty value falls back to 5, giving 300000. For "0" or
        // negative values the timer stays off and the interval is not checked. "100000" gives
        // 6000000000 ms, beyond int, so INT_MAX is expected.
        QTest::newRow("direct, 10 minutes") << "0" << "10" << 600000 << false;
        QTest::newRow("router, 10 minutes") << "1" << "10" << 600000 << true;
        QTest::newRow("router, first start") << "1" << "" << 300000 << true;
        QTest::newRow("router, 0 never fires") << "1" << "0" << -1 << false;
        QTest::newRow("router, negative never fires") << "1" << "-5" << -1 << false;
        QTest::newRow("router, beyond a timer's range") << "1" << "100000" << INT_MAX << true;
        QTest::newRow("Router with blank is direct") << "1 " << "10" << 600000 << false;
    }
    void timer2ByModeAndInterval() {
        QFETCH(QString, router);
        QFETCH(QString, intervall);
        QFETCH(int, intervalMs);
        QFETCH(bool, active);
        KorvoWindows w;
        // Offline mode gives the address without any echo request, so router rows need no server.
        w.online = false;  // no echo request needed here
        w.setRoot(korvo::keys::Router, router);
        w.setRoot(korvo::keys::Intervall, intervall);
        w.start();
        QVERIFY(w.errorTexts().isEmpty());
        if (intervalMs >= 0) {
            QCOMPARE(w.form1->Timer2->interval(), korvo::timing::scaled(intervalMs));
        }
        QCOMPARE(w.form1->Timer2->isActive(), active);
        // Timer3 runs in every row, whatever the mode.
        QVERIFY(w.form1->Timer3->isActive());
    }

    void failedShowStepLeavesLaterTimersOff_data() {
        QTest::addColumn<QString>("ipIndex");
        QTest::addColumn<QString>("intervall");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("defaultsWritten");
        QTest::newRow("IP-Index no number") << "zwei" << "5"
                                            << "'zwei' ist kein gültiger Integerwert" << false;
        QTest::newRow("IP-Index beyond the list") << "3" << "5"
                                                  << "Listenindex überschreitet das Maximum (2)"
                                                  << false;
        QTest::newRow("IP-Index 0") << "0" << "5" << "Listenindex überschreitet das Maximum (-1)"
                                    << false;
        QTest::newRow("Intervall no number") << "1" << "fünf"
                                             << "'fünf' ist kein gültiger Integerwert" << true;
    }
    void failedShowStepLeavesLaterTimersOff() {
        QFETCH(QString, ipIndex);
        QFETCH(QString, intervall);
        QFETCH(QString, error);
        QFETCH(bool, defaultsWritten);
        KorvoWindows w;
        w.setRoot(korvo::keys::IpIndex, ipIndex);
        w.setRoot(korvo::keys::Intervall, intervall);
        w.setRoot(korvo::keys::Minimize, QStringLiteral("1"));
        w.start();
        QCOMPARE(w.errorTexts(), QStringList{error});
        // The window stays shown even though Minimize=1, because Timer7 was never started.
        QVERIFY(w.form1->isVisible());
        QVERIFY(!w.form1->Timer2->isActive());
        QVERIFY(!w.form1->Timer3->isActive());
        QVERIFY(!w.form1->Timer7->isActive());
        QCOMPARE(w.root(korvo::keys::Uses), defaultsWritten ? QStringLiteral("1") : QString());
        if (!defaultsWritten) {
            QCOMPARE(w.form1->currentAddress(), QStringLiteral("0.0.0.0"));
        }
    }

    void addressAtStart_data() {
        QTest::addColumn<QString>("router");
        QTest::addColumn<QString>("ipIndex");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("address");
        QTest::newRow("direct, second address") << "0" << "2" << true << "10.0.0.7";
        QTest::newRow("direct, index empty means first") << "" << "" << true << "192.168.1.5";
        QTest::newRow("direct, offline") << "0" << "2" << false << "127.0.0.1";
        QTest::newRow("router, offline: no request") << "1" << "1" << false << "127.0.0.1";
    }
    void addressAtStart() {
        QFETCH(QString, router);
        QFETCH(QString, ipIndex);
        QFETCH(bool, online);
        QFETCH(QString, address);
        FakeHttpServer server;
        KorvoWindows w;
        w.pointEchoAt(server.baseUrl());
        w.setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        w.setRoot(korvo::keys::Router, router);
        w.setRoot(korvo::keys::IpIndex, ipIndex);
        w.online = online;
        w.start();
        QVERIFY(w.errorTexts().isEmpty());
        QCOMPARE(w.form1->currentAddress(), address);
        // The short wait gives any request that was wrongly sent time to reach the server before
        // the count is read.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 0);
    }

    void routerModeAsksEchoService() {
        FakeHttpServer server;
        server.enqueue(200, "84.10.2.3\r\nSecond line\r\n");
        server.enqueue(200, "84.10.2.99\nsame line\r\nrest");
        server.enqueue(200, QByteArray());
        server.enqueue(korvo::fakes::FakeHttpResponse::closeAtOnce());
        KorvoWindows w;
        w.pointEchoAt(server.baseUrl());
        w.setRoot(korvo::keys::Router, QStringLiteral("1"));
        w.setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        // At 1000 minutes Timer2 never fires during the test, so only the direct Timer2Timer calls
        // send requests.
        w.setRoot(korvo::keys::Intervall, QStringLiteral("1000"));  // no tick during the test
        w.start();
        QVERIFY(w.form1->Timer2->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(w.form1->currentAddress(), QStringLiteral("84.10.2.3"), 20000);
        QVERIFY(w.form1->Memo1->toPlainText().contains(QStringLiteral("Second line")));
        QCOMPARE(server.requests().at(0).requestLine, QByteArray("GET /ip.php HTTP/1.0"));

        // The spy counts finished requests, including the empty and failed ones that change no
        // address, so each call can be waited for.
        QSignalSpy done(w.form1->detection->httpGet(), &korvo::HttpGet::finished);
        w.form1->Timer2Timer();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("84.10.2.99\nsame line"));

        w.form1->Timer2Timer();  // empty body: nothing changes
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 20000);
        w.form1->Timer2Timer();  // failed request: nothing changes
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 3, 20000);
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("84.10.2.99\nsame line"));
        QCOMPARE(server.requestCount(), 3);
        QVERIFY(w.errorTexts().isEmpty());
    }

    void routerModeAlternativeAndOwnScript() {
        FakeHttpServer server;
        server.enqueue(200, "84.10.2.3\n");
        server.enqueue(200, "5.6.7.8\r\n");
        KorvoWindows w;
        w.pointEchoAt(server.baseUrl());
        w.setRoot(korvo::keys::Router, QStringLiteral("1"));
        // DNS "ALT" selects AlternativeEchoUrl, whose target the first request shows.
        w.setRoot(korvo::keys::Dns, QStringLiteral("ALT"));
        w.setRoot(korvo::keys::Intervall, QStringLiteral("1000"));
        w.start();
        QTRY_COMPARE_WITH_TIMEOUT(w.form1->currentAddress(), QStringLiteral("84.10.2.3"), 20000);
        QCOMPARE(server.requests().at(0).target, QByteArray("/cgi-bin/ip.cgi?NURIP"));

        // DNS holding a full URL is requested as it stands. Because it is changed after start and
        // used at the next tick, DNS is read on every check.
        w.setRoot(korvo::keys::Dns, server.baseUrl() + QStringLiteral("/eigen.php"));
        w.form1->Timer2Timer();
        QTRY_COMPARE_WITH_TIMEOUT(w.form1->currentAddress(), QStringLiteral("5.6.7.8"), 20000);
        QCOMPARE(server.requests().at(1).target, QByteArray("/eigen.php"));
        // This agent is the one set on HTTPGet3, so the custom URL went through the second getter.
        QCOMPARE(server.requests().at(1).header("User-Agent"), QByteArray("UtilMind HTTPGet"));
    }

    void periodicCheckRunsOnItsTimer() {
        FakeHttpServer server;
        server.enqueue(200, "1.1.1.1");
        server.enqueue(200, "2.2.2.2");
        KorvoWindows w;
        w.pointEchoAt(server.baseUrl());
        w.setRoot(korvo::keys::Router, QStringLiteral("1"));
        w.setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        // Intervall "1" is one minute, scaled down so the tick comes well within the 20 s wait.
        w.setRoot(korvo::keys::Intervall, QStringLiteral("1"));
        w.online = false;  // at start: "127.0.0.1"; the tick asks without testing
        w.start();
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.form1->currentAddress(), QStringLiteral("1.1.1.1"), 20000);
    }

    // With Minimize=1 and a tray host, the window is first shown; then Timer7 moves it into the
    // tray and stops. PopupMenu2 is the tray menu only while the window is in the tray.
    void minimizeIntoTray() {
        KorvoWindows w;
        w.trayAvailable = true;
        w.setRoot(korvo::keys::Minimize, QStringLiteral("1"));
        w.start();
        QVERIFY(w.form1->isVisible());
        QVERIFY(!w.form1->trayMenu());
        QTRY_VERIFY_WITH_TIMEOUT(w.form1->isInTray(), 10000);
        QVERIFY(!w.form1->isVisible());
        QVERIFY(!w.form1->Timer7->isActive());
        QCOMPARE(w.form1->trayMenu(), w.form1->PopupMenu2);

        // "Öffnen" restores the window and clears the tray menu. Waiting five Timer7 periods shows
        // that it is not sent back to the tray.
        w.form1->findChild<QAction*>(QStringLiteral("ffnen1"))->trigger();
        QVERIFY(w.form1->isVisible());
        QVERIFY(!w.form1->isInTray());
        QVERIFY(!w.form1->trayMenu());
        QTest::qWait(korvo::timing::scaled(korvo::timing::Timer7Ms) * 5);
        QVERIFY(w.form1->isVisible());

        w.form1->TrayIcon1DblClick();  // double-click while shown changes nothing
        QVERIFY(w.form1->isVisible());

        // The minimise box also goes into the tray when a tray host exists, and a double-click
        // then restores the window unminimised.
        w.form1->showMinimized();  // the minimise box
        QTRY_VERIFY_WITH_TIMEOUT(w.form1->isInTray(), 10000);
        QVERIFY(!w.form1->isVisible());
        w.form1->TrayIcon1DblClick();
        QVERIFY(w.form1->isVisible());
        QVERIFY(!w.form1->isMinimized());
        QVERIFY(!w.form1->trayMenu());
    }

    void minimizeWithoutTrayHostKeepsTaskBarEntry() {
        KorvoWindows w;
        w.trayAvailable = false;
        w.setRoot(korvo::keys::Minimize, QStringLiteral("1"));
        w.start();
        // Without a tray host, Timer7 still runs once and stops, but the window is only minimised
        // and stays visible.
        QTRY_VERIFY_WITH_TIMEOUT(!w.form1->Timer7->isActive(), 10000);
        QVERIFY(w.form1->isVisible());
        QVERIFY(w.form1->isMinimized());
        QVERIFY(!w.form1->isInTray());
        QVERIFY(!w.form1->trayMenu());
    }

    void minimizeOnlyForExactlyOne_data() {
        QTest::addColumn<QString>("minimize");
        QTest::newRow("missing") << QString();
        QTest::newRow("0") << "0";
        // A leading blank does not count, so Timer7 is never started and the window stays out of
        // the tray.
        QTest::newRow("1 with blank") << " 1";
    }
    void minimizeOnlyForExactlyOne() {
        QFETCH(QString, minimize);
        KorvoWindows w;
        w.trayAvailable = true;
        w.setRoot(korvo::keys::Minimize, minimize);
        w.start();
        QVERIFY(!w.form1->Timer7->isActive());
        QTest::qWait(korvo::timing::scaled(korvo::timing::Timer7Ms) * 5);
        QVERIFY(w.form1->isVisible());
        QVERIFY(!w.form1->isInTray());
    }

    void mainMenu() {
        KorvoWindows w;
        w.create();
        // menuBar() is created on first use, so the object name confirms that the window set up
        // its own menu bar.
        QCOMPARE(w.form1->menuBar()->objectName(), QStringLiteral("MainMenu1"));
        QStringList menus;
        for (QAction* top : w.form1->menuBar()->actions()) {
            menus.append(top->text() + QStringLiteral(" >"));
            dumpMenu(top->menu(), QStringLiteral("  "), menus);
        }
        const QStringList expected{
            QStringLiteral("&Datei >"),
            QStringLiteral("  Beenden1 &Beenden"),
            QStringLiteral("&Aktualisierung >"),
            QStringLiteral("  Aktualisieren1 Automatisch aktualisieren"),
            QStringLiteral("  Jetztmanuellaktualisieren1 Jetzt manuell aktualisieren"),
            QStringLiteral("  -"),
            QStringLiteral("  OfflinePage1 Offline-Page anzeigen"),
            QStringLiteral("&Konfiguration >"),
            QStringLiteral("  Weiterleitungen1 Feste Adressen"),
            QStringLiteral("  Ben1 Benutzerdaten"),
            QStringLiteral("  -"),
            QStringLiteral("  Server >"),
            QStringLiteral("    &Webserver >"),
            QStringLiteral("      Einrichten1 &Einrichten"),
            QStringLiteral("      Einstellungenndern1 Konfiguration"),
            QStringLiteral("      Lschen1 &Löschen"),
            QStringLiteral("      -"),
            QStringLiteral("      Starten1 &Starten"),
            QStringLiteral("      Stoppen1 &Stoppen"),
            QStringLiteral("      -"),
            QStringLiteral("      Verzeichnisschutz >"),
            QStringLiteral("        Erstellen1 Erstellen"),
            QStringLiteral("        Lschen3 Löschen"),
            QStringLiteral("      Logfile1 Zugriffsprotokoll"),
            QStringLiteral("    FTP-Server >"),
            QStringLiteral("      Einrichten2 Einrichten"),
            QStringLiteral("      Konfigurieren1 Konfigurieren"),
            QStringLiteral("      Lschen2 Löschen"),
            QStringLiteral("      -"),
            QStringLiteral("      Starten2 Starten"),
            QStringLiteral("      Stoppen2 Stoppen"),
            QStringLiteral("      -"),
            QStringLiteral("      Zugriffsprotokoll1 Zugriffsprotokoll"),
            QStringLiteral("  -"),
            QStringLiteral("  Programmeinstellungen1 Programmeinstellungen"),
            QStringLiteral("&Hilfe >"),
            QStringLiteral("  ErsteSchritte1 &Hilfe"),
            QStringLiteral("  -"),
            QStringLiteral("  KorvoOnline1 Korvo Online"),
            QStringLiteral("  Updates1 Updates?"),
            QStringLiteral("  -"),
            QStringLiteral("  Info2 &Info"),
        };
        QCOMPARE(menus, expected);
        auto* automatic = w.form1->findChild<QAction*>(QStringLiteral("Aktualisieren1"));
        QVERIFY(automatic->isCheckable());
        // "Automatisch aktualisieren" starts checked, and later tests expect the check to survive
        // triggering it.
        QVERIFY(automatic->isChecked());
    }

    void trayMenu() {
        KorvoWindows w;
        w.create();
        QStringList items;
        dumpMenu(w.form1->PopupMenu2, QString(), items);
        const QStringList expected{
            QStringLiteral("ffnen1 &Öffnen"),  QStringLiteral("-"),
            QStringLiteral("Webserver >"),     QStringLiteral("  Starten3 Starten"),
            QStringLiteral("  Stoppen3 Stoppen"), QStringLiteral("FTP-Server >"),
            QStringLiteral("  Starten4 Starten"), QStringLiteral("  Stoppen4 Stoppen"),
            QStringLiteral("-"),               QStringLiteral("Aktualisieren2 &Aktualisieren"),
            QStringLiteral("-"),               QStringLiteral("Info3 &Info"),
            QStringLiteral("Beenden3 &Beenden"),
        };
        QCOMPARE(items, expected);
    }

    // Items whose actions arrive later do nothing yet: no message, no program started, no
    // setting changed, and the check mark of "Automatisch aktualisieren" stays.
    void laterItemsDoNothingYet() {
        KorvoWindows w;
        w.start();
        // These four are skipped here: the Beenden items close the window, "Öffnen" shows it and
        // Ben1 opens the user data dialog; other tests cover them.
        const QStringList ending{QStringLiteral("Beenden1"), QStringLiteral("Beenden3"),
                                 QStringLiteral("ffnen1"), QStringLiteral("Ben1")};
        QSignalSpy closed(w.form1.get(), &korvo::TForm1::closed);
        int triggered = 0;
        for (QAction* action : w.form1->findChildren<QAction*>()) {
            // Actions without an object name and submenu actions are not menu items of their own.
            if (action->objectName().isEmpty() || action->menu() ||
                ending.contains(action->objectName())) {
                continue;
            }
            action->trigger();
            ++triggered;
        }
        // The lower bound ensures the loop really triggered the items, rather than passing on an
        // empty set.
        QVERIFY(triggered >= 28);
        QVERIFY(w.messages.messages().isEmpty());
        QVERIFY(w.launcher.calls.isEmpty());
        QVERIFY(w.launcher.openedUrls.isEmpty());
        QCOMPARE(closed.count(), 0);
        QVERIFY(w.form1->findChild<QAction*>(QStringLiteral("Aktualisieren1"))->isChecked());
        // The address is unchanged even though both refresh items were triggered.
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("192.168.1.5"));
    }

    void benutzerdatenOpensUserDataDialog() {
        KorvoWindows w;
        w.start();
        QVERIFY(!w.form6().isVisible());
        w.form1->findChild<QAction*>(QStringLiteral("Ben1"))->trigger();
        QVERIFY(w.form6().isVisible());
        // The dialog opens non-modal, so the main window stays usable.
        QVERIFY(!w.form6().isModal());
    }

    void endingTheProgram_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("main menu") << "Beenden1";
        QTest::newRow("tray menu") << "Beenden3";
        QTest::newRow("close box") << "";
    }
    void endingTheProgram() {
        QFETCH(QString, how);
        KorvoWindows w;
        w.start();
        QSignalSpy closed(w.form1.get(), &korvo::TForm1::closed);
        // An empty row means closing through the window's close box.
        if (how.isEmpty()) {
            QVERIFY(w.form1->close());
        } else {
            w.form1->findChild<QAction*>(how)->trigger();
        }
        // Each of the three routes emits closed exactly once, hides the tray icon and shows no
        // message.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w.form1->isVisible());
        QVERIFY(!w.form1->TrayMin1->isVisible());
        QVERIFY(w.messages.messages().isEmpty());
    }

    void dialogsCreatedOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        const QList<QPair<const char*, const char*>> dialogs{
            {"TForm5", "Einstellungen"},
            {"TForm6", "Benutzerdaten"},
            {"TForm7", "Info"},
            {"TForm10", "Webserver einrichten"},
            {"TForm11", "Webserver konfigurieren"},
            {"TForm13", "Zugriffsprotokoll"},
            {"TForm16", "Feste Adressen verwalten"},
            {"TForm17", "FTP-Server Einrichten"},
            {"TForm18", "Feste Adresse einrichten"},
            {"TForm19", "FTP-Server konfigurieren"},
            {"TForm20", "Benutzer hinzufügen"},
            {"TForm21", "Löschen"},
            {"TForm22", "Adressen ändern:"},
            {"TForm23", "Weiterleitung ändern"},
            {"TForm24", "Benutzer konfigurieren"},
            {"TForm25", "Update"},
            {"TForm27", "DynDNS Benutzerdaten importieren"},
            {"TForm28", "DynDNS Account registrieren"},
            {"TForm29", "Verzeichnisschutz erstellen"},
            {"TForm30", "Verzeichnisschutz löschen"},
        };
        for (const auto& [name, caption] : dialogs) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(caption);
        }
    }
    void dialogsCreatedOnce() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        KorvoWindows w;
        w.create();
        QList<QWidget*> found;
        // Each fixture's destructor deletes its windows, so the top-level widgets left over from
        // earlier tests should not add to the count.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == name) {
                found.append(widget);
            }
        }
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->windowTitle(), caption);
        // create() builds each dialog once and hidden; showing it is left to its menu item.
        QVERIFY(!found.first()->isVisible());
    }

    void publishingPageAfterFirstShow() {
        KorvoWindows w;
        const QString htdocs = w.dir.filePath(QStringLiteral("htdocs"));
        QVERIFY(QDir().mkpath(htdocs));
        // The publishing settings are written before start: Verz is the folder and IpDoc the file
        // name appended to it.
        w.set(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        w.set(korvo::keys::WebServer, korvo::keys::Verz, htdocs);
        w.set(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        w.start();
        QVERIFY(w.form1->Timer3->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!w.form1->Timer3->isActive(), 10000);
        QFile page(htdocs + QStringLiteral("/ip.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        // Timer3 writes the page once after the first show, with CRLF line ends and the current
        // address, and then stops.
        QCOMPARE(page.readAll(),
                 QByteArray("<HTML>\r\nDie aktuelle IP-Adresse ist: 192.168.1.5\r\n"));
        QVERIFY(w.errorTexts().isEmpty());
    }

    void publishingPageNeedsSettingAtStart() {
        KorvoWindows w;
        const QString htdocs = w.dir.filePath(QStringLiteral("late"));
        QVERIFY(QDir().mkpath(htdocs));
        // Settings written after start are not used: Timer3 stops without writing, so publishing
        // is decided at start-up.
        w.start();
        w.set(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        w.set(korvo::keys::WebServer, korvo::keys::Verz, htdocs);
        w.set(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.form1->Timer3->isActive(), 10000);
        QVERIFY(QDir(htdocs).isEmpty());
    }

    void publishingPageErrorShownOnce() {
        KorvoWindows w;
        w.set(korvo::keys::WebServer, korvo::keys::IpPublish, QStringLiteral("1"));
        // The folder "gone" is never created, so writing the page fails.
        w.set(korvo::keys::WebServer, korvo::keys::Verz, w.dir.filePath(QStringLiteral("gone")));
        w.set(korvo::keys::WebServer, korvo::keys::IpDoc, QStringLiteral("/ip.html"));
        w.start();
        QTRY_COMPARE_WITH_TIMEOUT(w.errorTexts().size(), 1, 10000);
        QCOMPARE(w.errorTexts().first(), QStringLiteral("Ungültiger Dateiname"));
        QVERIFY(!w.form1->Timer3->isActive());
        // After the error Timer3 stays stopped; waiting three periods confirms the message is not
        // shown again.
        QTest::qWait(korvo::timing::scaled(korvo::timing::Timer3Ms) * 3);
        QCOMPARE(w.errorTexts().size(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
