// "Benutzerdaten" against a real store and real account files in a temporary program folder:
// what it loads at creation and at every show, what "OK" stores, the account files with
// protected passwords, and the address refresh of "OK" (router mode against a fake echo
// service on 127.0.0.1).
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "app/webspace_accounts.h"
#include "fakes/fake_http_server.h"
#include "gui/korvo_windows_fixture.h"
#include "platform/secrets.h"
#include "platform/timing.h"

using korvo::fakes::FakeHttpServer;
using korvo::testing::KorvoWindows;

class TestUserDataDialog : public QObject {
    Q_OBJECT

private slots:
    // Sets the timing scale to 0.01 once, before all tests of this class; every test below builds
    // its own KorvoWindows under that scale.
    void initTestCase() { korvo::timing::setScaleForTests(0.01); }

    void layoutAndControls() {
        KorvoWindows w;
        w.create();
        korvo::TForm6& d = w.form6();
        QCOMPARE(d.objectName(), QStringLiteral("TForm6"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Benutzerdaten"));
        // Only a lower bound of 362 by 327 is asked for the size; equal minimum and maximum sizes
        // then fix the dialog at whatever size it took.
        QVERIFY(d.width() >= 362 && d.height() >= 327);
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QVERIFY(!(d.windowFlags() & Qt::WindowMinimizeButtonHint));
        QCOMPARE(d.PageControl1->count(), 4);
        const QStringList pages{QStringLiteral("Adressenwahl"), QStringLiteral("DynDNS"),
                                QStringLiteral("Webspace"), QStringLiteral("Extras")};
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(d.PageControl1->tabText(i), pages[i]);
        }
        QCOMPARE(d.PageControl1->currentIndex(), 0);
        QCOMPARE(d.Button1->text(), QStringLiteral("OK"));
        // Direct mode (RadioButton1) starts disabled even with nothing stored;
        // okStoresSettingsAndAccounts shows it stays disabled after router mode is stored.
        QVERIFY(!d.RadioButton1->isEnabled());
        QVERIFY(d.RadioButton5->isHidden());
        QCOMPARE(d.BitBtn2->text(), QStringLiteral("Neu registrieren"));
        QCOMPARE(d.BitBtn1->text(), QStringLiteral("Daten importieren"));
        QCOMPARE(d.BitBtn3->text(), QStringLiteral("Account löschen"));
        // Edit9, Edit12 and Edit15 are the password fields of the three Webspace account rows, as
        // loadsAccountFiles shows by filling them from the three lines of ftp_pass.txt.
        for (QLineEdit* password : {d.Edit9, d.Edit12, d.Edit15}) {
            QCOMPARE(password->echoMode(), QLineEdit::Password);
        }
        const QStringList names{
            QStringLiteral("RadioButton1"), QStringLiteral("RadioButton2"),
            QStringLiteral("RadioButton3"), QStringLiteral("RadioButton4"),
            QStringLiteral("RadioButton5"), QStringLiteral("ListBox1"),
            QStringLiteral("Edit1"),        QStringLiteral("Edit4"),
            QStringLiteral("Edit5"),        QStringLiteral("Edit6"),
            QStringLiteral("GroupBox1"),    QStringLiteral("Label14"),
            QStringLiteral("Label15"),      QStringLiteral("BitBtn1"),
            QStringLiteral("BitBtn2"),      QStringLiteral("BitBtn3"),
            QStringLiteral("Button1"),      QStringLiteral("Memo2"),
            QStringLiteral("HTTPGet1")};
        // QVERIFY2 puts the missing object's name in the failure message, so one run lists which
        // name was not found.
        for (const QString& name : names) {
            QVERIFY2(d.findChild<QObject*>(name), qPrintable(name));
        }
        // Edit7 to Edit15 are the nine Webspace fields: server, user and password for each of
        // three accounts, in that order per row.
        for (int n = 7; n <= 15; ++n) {
            QVERIFY(d.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(n)));
        }
    }

    // Every field is announced by its label: as buddy or as accessible name.
    void everyFieldHasItsLabel() {
        KorvoWindows w;
        w.create();
        // Buddies are collected per window, so a label in one window cannot vouch for a field in
        // the other.
        QList<QWidget*> windows{w.form1.get(), &w.form6()};
        for (QWidget* window : windows) {
            QSet<QWidget*> buddies;
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->buddy()) {
                    buddies.insert(label->buddy());
                }
            }
            QList<QWidget*> fields;
            // Only line edits and list widgets count as fields here; buttons and radio buttons are
            // not checked.
            for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
                fields.append(edit);
            }
            for (QListWidget* list : window->findChildren<QListWidget*>()) {
                fields.append(list);
            }
            for (QWidget* field : fields) {
                QVERIFY2(buddies.contains(field) || !field->accessibleName().isEmpty(),
                         qPrintable(field->objectName()));
            }
        }
        // Two sample names pin the exact wording: the first server field takes its label's text
        // with the colon, the last password field a bare name.
        QCOMPARE(w.form6().Edit7->accessibleName(), QStringLiteral("FTP-Server:"));
        QCOMPARE(w.form6().Edit15->accessibleName(), QStringLiteral("Passwort"));
    }

    void loadsRootValues() {
        KorvoWindows w;
        // setRoot values are written before create(), so these checks read what the dialog loads
        // at creation, without any show.
        w.setRoot(korvo::keys::Offsite, QStringLiteral("offline.example.org"));
        w.setRoot(korvo::keys::IpIndex, QStringLiteral("2"));
        w.setRoot(korvo::keys::Intervall, QStringLiteral("15"));
        w.create();
        korvo::TForm6& d = w.form6();
        QCOMPARE(d.Edit1->text(), QStringLiteral("offline.example.org"));
        QCOMPARE(d.Edit6->text(), QStringLiteral("2"));
        QCOMPARE(d.Edit4->text(), QStringLiteral("15"));
    }

    // With nothing stored, the dialog starts at position 1 with an empty interval, direct mode,
    // the own-script option and an empty URL. The three account files exist after creation even
    // though the test wrote none.
    void firstCreationBeforeDefaults() {
        KorvoWindows w;
        w.create();
        korvo::TForm6& d = w.form6();
        QCOMPARE(d.Edit6->text(), QStringLiteral("1"));
        QCOMPARE(d.Edit4->text(), QString());
        QVERIFY(d.RadioButton1->isChecked());
        QVERIFY(d.RadioButton4->isChecked());
        QCOMPARE(d.Edit5->text(), QString());
        QCOMPARE(d.Label14->text(), QStringLiteral("Nicht registriert"));
        QCOMPARE(d.Label15->text(), QStringLiteral("-"));
        for (const char* file : {"ftp_srv.txt", "ftp_user.txt", "ftp_pass.txt"}) {
            QVERIFY(QFile::exists(w.folder.file(QLatin1String(file))));
        }
        // The main window's show steps store the defaults; the next show loads them.
        w.form1->show();
        d.show();
        // Interval "5" and RadioButton3 are the defaults the main window stored; before that show
        // the same fields read empty and RadioButton4.
        QCOMPARE(d.Edit4->text(), QStringLiteral("5"));
        QVERIFY(d.RadioButton3->isChecked());
    }

    // Maps the stored Router and DNS values to the checked echo option. "ZOVO" gives RadioButton3
    // and "ALT" gives RadioButton5; any other text counts as an own-script URL. The match is
    // case-sensitive, so "zovo" is treated as a URL.
    void modeAndEchoChoice_data() {
        QTest::addColumn<QString>("router");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QString>("checked");  // the selected option of "IP-Ermittlung"
        QTest::newRow("direct, standard") << "0" << "ZOVO" << "RadioButton3";
        QTest::newRow("router, standard") << "1" << "ZOVO" << "RadioButton3";
        QTest::newRow("router, alternative") << "1" << "ALT" << "RadioButton5";
        QTest::newRow("router, own script") << "1" << "http://example.net/ip.php"
                                            << "RadioButton4";
        QTest::newRow("router, lower-case zovo is a URL") << "1" << "zovo" << "RadioButton4";
    }
    void modeAndEchoChoice() {
        QFETCH(QString, router);
        QFETCH(QString, dns);
        QFETCH(QString, checked);
        KorvoWindows w;
        w.setRoot(korvo::keys::Router, router);
        w.setRoot(korvo::keys::Dns, dns);
        w.create();
        korvo::TForm6& d = w.form6();
        d.show();
        // The router flag counts only as exactly "1". In direct mode the address list and position
        // field show and the echo group hides; in router mode it is the reverse.
        const bool isRouter = router == QLatin1String("1");
        QCOMPARE(d.RadioButton2->isChecked(), isRouter);
        QCOMPARE(d.RadioButton1->isChecked(), !isRouter);
        QCOMPARE(d.ListBox1->isVisible(), !isRouter);
        QCOMPARE(d.Edit6->isVisible(), !isRouter);
        QCOMPARE(d.GroupBox1->isVisible(), isRouter);
        for (QRadioButton* option : {d.RadioButton3, d.RadioButton4, d.RadioButton5}) {
            QCOMPARE(option->isChecked(), option->objectName() == checked);
        }
        // The URL field holds the DNS value only for the own-script option; for ZOVO and ALT it
        // stays empty.
        QCOMPARE(d.Edit5->text(), checked == QLatin1String("RadioButton4") ? dns : QString());
    }

    // A stored DynDNS user shows its name and "*" at creation. After clearing it and showing
    // again, "Nicht registriert" and "-" come back, so these labels are reloaded at every show.
    void dynDnsAccountLabels() {
        KorvoWindows w;
        w.set(korvo::keys::DynDns, korvo::keys::User, QStringLiteral("meier"));
        w.create();
        QCOMPARE(w.form6().Label14->text(), QStringLiteral("meier"));
        QCOMPARE(w.form6().Label15->text(), QStringLiteral("*"));
        w.set(korvo::keys::DynDns, korvo::keys::User, QString());
        w.form6().show();
        QCOMPARE(w.form6().Label14->text(), QStringLiteral("Nicht registriert"));
        QCOMPARE(w.form6().Label15->text(), QStringLiteral("-"));
    }

    void loadsAccountFiles() {
        KorvoWindows w;
        const QString longServer(100, QLatin1Char('s'));
        // The server file has two lines and the user file one; missing lines give empty fields, so
        // Edit13, Edit11 and Edit14 stay empty. The 100-character server name checks that long
        // lines are read whole.
        w.writeFile(QStringLiteral("ftp_srv.txt"), "ftp.one.de\r\n" + longServer.toUtf8() + "\r\n");
        w.writeFile(QStringLiteral("ftp_user.txt"), "nur-einer\r\n");
        const QByteArray sealed =
            korvo::ProtectSecret(w.folder.keyFile(), QStringLiteral("g3h3im")).toUtf8();
        w.writeFile(QStringLiteral("ftp_pass.txt"), "klartext\r\n\r\n" + sealed + "\r\n");
        w.create();
        korvo::TForm6& d = w.form6();
        QCOMPARE(d.Edit7->text(), QStringLiteral("ftp.one.de"));
        QCOMPARE(d.Edit10->text(), longServer);
        QCOMPARE(d.Edit13->text(), QString());
        QCOMPARE(d.Edit8->text(), QStringLiteral("nur-einer"));
        QCOMPARE(d.Edit11->text(), QString());
        QCOMPARE(d.Edit14->text(), QString());
        QCOMPARE(d.Edit9->text(), QStringLiteral("klartext"));
        QCOMPARE(d.Edit12->text(), QString());
        QCOMPARE(d.Edit15->text(), QStringLiteral("g3h3im"));
    }

    // Edits not confirmed with OK are dropped: closing and showing again reloads the stored
    // interval 7 and the empty server field.
    void showDropsUnsavedEdits() {
        KorvoWindows w;
        w.setRoot(korvo::keys::Intervall, QStringLiteral("7"));
        w.create();
        korvo::TForm6& d = w.form6();
        d.show();
        d.Edit4->setText(QStringLiteral("99"));
        d.Edit7->setText(QStringLiteral("ungespeichert"));
        d.close();
        d.show();
        QCOMPARE(d.Edit4->text(), QStringLiteral("7"));
        QCOMPARE(d.Edit7->text(), QString());
    }

    void selectingAnEntryFillsPosition() {
        KorvoWindows w;
        w.addresses.append(QStringLiteral("172.16.0.9"));
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        // Row 2 is the third entry, so the position field reads 3: positions are 1-based while
        // rows are 0-based. IpIndex stays empty because selecting alone stores nothing.
        d.ListBox1->setCurrentRow(2);
        QCOMPARE(d.Edit6->text(), QStringLiteral("3"));
        QCOMPARE(w.root(korvo::keys::IpIndex), QString());
    }

    void okStoresSettingsAndAccounts() {
        KorvoWindows w;
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        d.Edit1->setText(QStringLiteral("offline.example.org"));
        d.Edit4->setText(QStringLiteral("12"));
        // Row 1 becomes position 2, which OK still stores as IpIndex even though router mode is
        // chosen right after.
        d.ListBox1->setCurrentRow(1);
        // Switching to router mode hides the address list and shows the echo group at once, before
        // OK is pressed.
        d.RadioButton2->setChecked(true);
        QVERIFY(!d.ListBox1->isVisible());
        QVERIFY(d.GroupBox1->isVisible());
        d.RadioButton4->setChecked(true);
        d.Edit5->setText(QStringLiteral("http://meine.example/ip.php"));
        const QString longPass(100, QLatin1Char('p'));
        d.Edit7->setText(QStringLiteral("ftp.eins.de"));
        d.Edit8->setText(QStringLiteral("benutzer1"));
        d.Edit9->setText(longPass);
        d.Edit13->setText(QStringLiteral("ftp.drei.de"));
        w.online = false;
        d.Button1->click();

        QVERIFY(w.errorTexts().isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(w.root(korvo::keys::Offsite), QStringLiteral("offline.example.org"));
        QCOMPARE(w.root(korvo::keys::Intervall), QStringLiteral("12"));
        QCOMPARE(w.root(korvo::keys::IpIndex), QStringLiteral("2"));
        QCOMPARE(w.root(korvo::keys::Router), QStringLiteral("1"));
        QCOMPARE(w.root(korvo::keys::Dns), QStringLiteral("http://meine.example/ip.php"));
        // Router mode while offline: the address stays.
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("192.168.1.5"));

        // Each account file holds three CRLF-ended lines, one per row, with empty lines for rows
        // left blank. Here servers 1 and 3 are filled, and user and password only in row 1.
        QCOMPARE(w.fileBytes(QStringLiteral("ftp_srv.txt")),
                 QByteArray("ftp.eins.de\r\n\r\nftp.drei.de\r\n"));
        QCOMPARE(w.fileBytes(QStringLiteral("ftp_user.txt")), QByteArray("benutzer1\r\n\r\n\r\n"));
        const QByteArray passwords = w.fileBytes(QStringLiteral("ftp_pass.txt"));
        // The 100-character password is stored protected, not as clear text. The file still ends
        // with the empty lines of rows 2 and 3, and the next show reads the password back whole.
        QVERIFY(!passwords.contains(longPass.toUtf8()));
        QVERIFY(passwords.endsWith("\r\n\r\n\r\n"));
        d.show();
        QCOMPARE(d.Edit9->text(), longPass);
        QVERIFY(d.RadioButton2->isChecked());
        QVERIFY(!d.RadioButton1->isEnabled());  // no way back to direct mode
    }

    // OK without touching the dialog writes back the DNS value it loaded, including an empty one
    // taken as the own-script option, and leaves Router at 0.
    void okKeepsTheChoices_data() {
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QString>("stored");
        QTest::newRow("alternative kept") << "ALT" << "ALT";
        QTest::newRow("standard") << "ZOVO" << "ZOVO";
        QTest::newRow("own script with empty URL") << "" << "";
    }
    void okKeepsTheChoices() {
        QFETCH(QString, dns);
        QFETCH(QString, stored);
        KorvoWindows w;
        w.setRoot(korvo::keys::Dns, dns);
        w.setRoot(korvo::keys::Router, QStringLiteral("0"));
        w.start();
        // Clicked without any show, so what OK stores is exactly what was loaded at creation.
        w.form6().Button1->click();
        QVERIFY(w.errorTexts().isEmpty());
        QCOMPARE(w.root(korvo::keys::Dns), stored);
        QCOMPARE(w.root(korvo::keys::Router), QStringLiteral("0"));
    }

    // A clear-text password from an older file is rewritten protected by OK. The first line of
    // ftp_pass.txt is then a protected secret, yet readWebspaceAccounts still yields the clear
    // text.
    void legacyClearPasswordRewrittenProtected() {
        KorvoWindows w;
        w.writeFile(QStringLiteral("ftp_srv.txt"), "ftp.alt.de\r\n");
        w.writeFile(QStringLiteral("ftp_user.txt"), "alt\r\n");
        w.writeFile(QStringLiteral("ftp_pass.txt"), "unverschluesselt\r\n");
        w.start();
        // Button1Click is called as a method, with the dialog never shown.
        w.form6().Button1Click();
        const QByteArray passwords = w.fileBytes(QStringLiteral("ftp_pass.txt"));
        QVERIFY(!passwords.contains("unverschluesselt"));
        QVERIFY(korvo::isProtectedSecret(
            QString::fromUtf8(passwords.left(passwords.indexOf("\r\n")))));
        QCOMPARE(korvo::readWebspaceAccounts(w.folder)[0].password,
                 QStringLiteral("unverschluesselt"));
    }

    void okDirectModeTakesChosenAddress() {
        KorvoWindows w;
        w.online = false;
        w.start();
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("127.0.0.1"));
        w.form6().Edit6->setText(QStringLiteral("2"));
        w.form6().Button1Click();
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("10.0.0.7"));
    }

    // The address refresh fails, yet the accounts just typed are written and the error shows.
    void okWithBadPositionStillWritesAccounts_data() {
        // Each bad position is expected to give exactly the one error text of its row; a position
        // past the list and a non-number are the two ways to fail.
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("error");
        QTest::newRow("beyond the list") << "5" << "Listenindex überschreitet das Maximum (4)";
        QTest::newRow("no number") << "x" << "'x' ist kein gültiger Integerwert";
    }
    void okWithBadPositionStillWritesAccounts() {
        QFETCH(QString, position);
        QFETCH(QString, error);
        KorvoWindows w;
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        d.Edit6->setText(position);
        d.Edit7->setText(QStringLiteral("ftp.neu.de"));
        d.Edit8->setText(QStringLiteral("neu"));
        d.Edit9->setText(QStringLiteral("passwort"));
        d.Button1->click();
        // The bad position is still stored as typed and the main window keeps 192.168.1.5. The
        // accounts are written anyway and come back on the next show.
        QCOMPARE(w.errorTexts(), QStringList{error});
        QCOMPARE(w.root(korvo::keys::IpIndex), position);
        QCOMPARE(w.form1->currentAddress(), QStringLiteral("192.168.1.5"));
        QCOMPARE(w.fileBytes(QStringLiteral("ftp_srv.txt")), QByteArray("ftp.neu.de\r\n\r\n\r\n"));
        d.show();
        QCOMPARE(d.Edit8->text(), QStringLiteral("neu"));
        QCOMPARE(d.Edit9->text(), QStringLiteral("passwort"));
    }

    // The fake server holds one answer. The dialog is prepared offline and switched online only
    // for the OK click, so the one request counted below comes from OK.
    void okRouterModeOnlineAsksEchoService() {
        FakeHttpServer server;
        server.enqueue(200, "84.10.2.3\r\n");
        KorvoWindows w;
        w.pointEchoAt(server.baseUrl());
        w.online = false;
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        d.RadioButton2->setChecked(true);
        d.RadioButton3->setChecked(true);
        w.online = true;
        d.Button1->click();
        // The refresh completes after the click returns, so the address is polled for up to 20
        // seconds; the answer's trailing CRLF must not become part of the address.
        QTRY_COMPARE_WITH_TIMEOUT(w.form1->currentAddress(), QStringLiteral("84.10.2.3"), 20000);
        QCOMPARE(server.requestCount(), 1);
        // The standard option RadioButton3 requests /ip.php under the echo base URL set by
        // pointEchoAt.
        QCOMPARE(server.requests().first().target, QByteArray("/ip.php"));
        // Interval and mode reach Timer2 only at the next start.
        QVERIFY(!w.form1->Timer2->isActive());
    }

    // ftp_user.txt is removed after creation, so the load at show fails with one error. The DynDNS
    // label then stays at its unregistered text despite the user just stored.
    void unreadableAccountFileAtShow() {
        KorvoWindows w;
        w.create();
        korvo::TForm6& d = w.form6();
        QVERIFY(QFile::remove(w.folder.file(QStringLiteral("ftp_user.txt"))));
        w.set(korvo::keys::DynDns, korvo::keys::User, QStringLiteral("neu-registriert"));
        d.show();
        QCOMPARE(w.errorTexts(), QStringList{QStringLiteral("Datei nicht gefunden")});
        QCOMPARE(d.Label14->text(), QStringLiteral("Nicht registriert"));
    }

    // A folder in place of ftp_user.txt makes that write fail. The result is one error,
    // ftp_srv.txt written with the new server, and ftp_pass.txt keeping its old contents.
    void accountFileNotWritable() {
        KorvoWindows w;
        w.writeFile(QStringLiteral("ftp_pass.txt"), "alt\r\n");
        w.create();
        korvo::TForm6& d = w.form6();
        QVERIFY(QFile::remove(w.folder.file(QStringLiteral("ftp_user.txt"))));
        // A folder in the file's place cannot be replaced, whoever runs the test.
        QVERIFY(QDir().mkpath(w.folder.file(QStringLiteral("ftp_user.txt/x"))));
        d.Edit7->setText(QStringLiteral("ftp.neu.de"));
        d.Edit9->setText(QStringLiteral("neu"));
        d.Button1->click();
        QCOMPARE(w.errorTexts().size(), 1);
        QCOMPARE(w.fileBytes(QStringLiteral("ftp_srv.txt")), QByteArray("ftp.neu.de\r\n\r\n\r\n"));
        QCOMPARE(w.fileBytes(QStringLiteral("ftp_pass.txt")), QByteArray("alt\r\n"));
    }
};

QTEST_MAIN(TestUserDataDialog)
#include "test_user_data_dialog.moc"
