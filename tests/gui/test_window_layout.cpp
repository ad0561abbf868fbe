// The main window and every page of "Benutzerdaten" lay out without cutting anything off:
// every visible control lies inside its window and gets at least the width its text needs.
// With KORVO_SCREENSHOT_DIR set, the pictures for the documentation are saved there
// (run under xvfb-run with QT_QPA_PLATFORM=xcb for the real look).
#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QtTest>

#include "gui/korvo_windows_fixture.h"

using korvo::testing::KorvoWindows;

namespace {

// Walks every widget shown relative to the window, skipping child windows. Each widget's
// rectangle, mapped into window coordinates, must lie inside the window's rect. Each label or
// button must also be at least as wide as its minimumSizeHint. Labels showing a pixmap get only
// the containment check.
void checkNothingCutOff(QWidget* window) {
    const QRect bounds = window->rect();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // isVisibleTo judges visibility up to this window, so the check works the same whether or
        // not the window itself is already shown.
        if (!child->isVisibleTo(window) || child->isWindow()) {
            continue;
        }
        // mapTo goes through every parent, so a control inside a group box or tab page is measured
        // in the window's own coordinates.
        const QRect area(child->mapTo(window, QPoint(0, 0)), child->size());
        QVERIFY2(bounds.contains(area),
                 qPrintable(QStringLiteral("%1 lies outside %2").arg(child->objectName(),
                                                                     window->objectName())));
        auto* label = qobject_cast<QLabel*>(child);
        if (label && !label->pixmap().isNull()) {
            continue;
        }
        if (label || qobject_cast<QAbstractButton*>(child)) {
            QVERIFY2(child->width() >= child->minimumSizeHint().width(),
                     qPrintable(QStringLiteral("%1 is cut off").arg(child->objectName())));
        }
    }
}

// Does nothing unless KORVO_SCREENSHOT_DIR is set. Otherwise it creates the folder, waits 200 ms
// so the window can finish painting, and saves a grab under the given file name.
void saveScreenshot(QWidget* window, const QString& name) {
    const QString folder = qEnvironmentVariable("KORVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QVERIFY(QDir().mkpath(folder));
    QTest::qWait(200);
    QVERIFY(window->grab().save(folder + QLatin1Char('/') + name));
}

}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void mainWindow() {
        KorvoWindows w;
        w.start();
        // A web server that is set up and stopped, an FTP server that runs.
        w.form1->RedImage->show();
        w.form1->GF->show();
        // Layout is checked only once the window is exposed, so the geometry measured is the one
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        checkNothingCutOff(w.form1.get());
        saveScreenshot(w.form1.get(), QStringLiteral("main_window.png"));
    }

    void userDataPages_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("file");
        QTest::newRow("Adressenwahl") << 0 << "benutzerdaten_adressenwahl.png";
        QTest::newRow("DynDNS") << 1 << "benutzerdaten_dyndns.png";
        QTest::newRow("Webspace") << 2 << "benutzerdaten_webspace.png";
        QTest::newRow("Extras") << 3 << "benutzerdaten_extras.png";
    }
    // Every page is checked with a router-mode setup, a DynDNS user and two webspace accounts
    // filled in, so the echo group and filled fields take part in the layout.
    void userDataPages() {
        QFETCH(int, page);
        QFETCH(QString, file);
        KorvoWindows w;
        w.setRoot(korvo::keys::Router, QStringLiteral("1"));
        w.setRoot(korvo::keys::Dns, QStringLiteral("ZOVO"));
        w.setRoot(korvo::keys::Intervall, QStringLiteral("5"));
        w.setRoot(korvo::keys::Offsite, QStringLiteral("offline.example.org"));
        w.set(korvo::keys::DynDns, korvo::keys::User, QStringLiteral("meier"));
        w.writeFile(QStringLiteral("ftp_srv.txt"), "ftp.example.net\r\nftp.example.org\r\n");
        w.writeFile(QStringLiteral("ftp_user.txt"), "web123\r\nmeier\r\n");
        w.writeFile(QStringLiteral("ftp_pass.txt"), "geheim\r\nauch-geheim\r\n");
        w.online = false;
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        d.PageControl1->setCurrentIndex(page);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        checkNothingCutOff(&d);
        saveScreenshot(&d, file);
    }

    // Default direct mode: the address list and position field are visible here, which the
    // router-mode rows never show.
    void directModePage() {
        KorvoWindows w;
        w.start();
        korvo::TForm6& d = w.form6();
        d.show();
        d.ListBox1->setCurrentRow(0);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        checkNothingCutOff(&d);
        saveScreenshot(&d, QStringLiteral("benutzerdaten_direkt.png"));
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
