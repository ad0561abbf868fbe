/*
 * Builds the main window, a fixed-size panel with the current address and two pairs of server
 * lamps, along with its menu bar, a tray icon with a popup menu and a set of named timers. Every
 * menu item, timer tick and tray double-click reaches its member handler through runHandler, which
 * wraps the call in runGuarded. The constructor first creates the widgets that later steps depend
 * on, then connects address detection to them, and runs FormCreate last. FormShow runs on the
 * first show only and needs the dialogs set through setDialogs. Minimising moves the window into
 * the tray when a tray host exists, and endProgram emits closed only once.
 */
#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "app/all_dialogs_window.h"
#include "app/store_keys.h"
#include "app/user_data_dialog.h"
#include "detect/address_detection.h"
#include "platform/config_store.h"
#include "platform/errors.h"
#include "platform/http_get.h"
#include "platform/messages.h"
#include "platform/network_info.h"
#include "platform/timing.h"

// The icon resource lives in a static library, which registers nothing by itself.
static void initKorvoResources() {
    // This must run before the first ":/korvo/" path is opened, which is why buildTray calls it
    // just before it loads the icon.
    Q_INIT_RESOURCE(korvo);
}

namespace korvo {

namespace {

// This is a minimum client size in pixels. buildWindow takes the larger of it and the layout's
// size hint, so the content is never squeezed below its hint.
constexpr int kClientWidth = 354;
constexpr int kClientHeight = 108;
// These are logical lamp sizes. The pixmap is painted at twice this size, and each lamp label is
// fixed to exactly this size.
constexpr int kLampWidth = 9;
constexpr int kLampHeight = 15;
// This text is shown as the address when the environment reports no connection, whatever address
// mode is chosen.
const QLatin1String kOfflineAddress{"127.0.0.1"};
const QLatin1String kNoAddress{"0.0.0.0"};

// A small upright lamp: a bright fill that reads on dark panels inside a dark rim that reads
// on light ones, drawn at twice the size for sharp edges on high-density screens.
QPixmap lampPixmap(const QColor& fill) {
    // The pixmap holds 18x30 physical pixels. With a ratio of 2, Qt treats it as 9x15 logical
    // pixels, so every coordinate below is given in logical units.
    constexpr qreal ratio = 2.0;
    QPixmap pixmap(kLampWidth * 2, kLampHeight * 2);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset centres the 1-pixel rim on pixel centres, so the rectangle spans 0.5
    // to 8.5 across and 0.5 to 14.5 down.
    const QRectF outer(0.5, 0.5, kLampWidth - 1.0, kLampHeight - 1.0);
    // darker(250) divides the brightness by 2.5, so the rim has 40% of the fill's brightness.
    painter.setPen(QPen(fill.darker(250), 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(outer, 3.0, 3.0);
    painter.setPen(Qt::NoPen);
    // The highlight is white at alpha 120 of 255, in a 4x4 logical box at (2,2). Its width is
    // kLampWidth minus 5, which is 4.
    painter.setBrush(QColor(255, 255, 255, 120));
    painter.drawRoundedRect(QRectF(2.0, 2.0, kLampWidth - 5.0, 4.0), 1.5, 1.5);
    return pixmap;
}

// The lamp starts hidden, and the caller shows at most one lamp of each pair. The accessible name
// and the tool tip state the meaning in words, so the state does not rest on colour alone.
QLabel* makeLamp(QWidget* parent, const char* name, const QColor& fill, const QString& meaning) {
    auto* lamp = new QLabel(parent);
    lamp->setObjectName(QLatin1String(name));
    lamp->setPixmap(lampPixmap(fill));
    lamp->setFixedSize(kLampWidth, kLampHeight);
    lamp->setAccessibleName(meaning);
    lamp->setToolTip(meaning);
    lamp->hide();
    return lamp;
}

}  // namespace

TForm1::Environment TForm1::Environment::system() {
    // The tray check is a lambda that queries Qt on each call, so a tray host that appears after
    // start-up is still seen.
    return {&LocalAddressList, &IsOnline, [] { return QSystemTrayIcon::isSystemTrayAvailable(); }};
}

// Order matters. Label3 and Memo1 must exist before detection is connected to them, and the lamps
// and timers must exist before FormCreate touches them.
TForm1::TForm1(ProgramFolder folder, ProcessLauncher& launcher, Environment environment,
               QWidget* parent)
    : QMainWindow(parent),
      m_folder(std::move(folder)),
      m_launcher(launcher),
      m_environment(std::move(environment)) {
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QLatin1String(ApplicationTitle));
    // CustomizeWindowHint with only these hints leaves out the maximise button. Together with
    // setFixedSize below, the window cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    buildWindow();
    buildMenus();
    buildTimers();
    // Detection reads the same store file as FormCreate. Because this is its parent, detection is
    // deleted with the window.
    detection = new AddressDetection(m_folder.storeFile(), this);
    detection->setObjectName(QStringLiteral("AddressDetection"));
    // Every change to the answer buffer replaces Memo1's text. Memo1 stays hidden, so the raw
    // answer is kept but never displayed.
    connect(detection, &AddressDetection::answerBufferChanged, Memo1,
            &QPlainTextEdit::setPlainText);
    // A found address goes into Label3, and currentAddress reads it back from there.
    connect(detection, &AddressDetection::addressFound, this, &TForm1::setCurrentAddress);
    HTTPGet4 = new HttpGet(this);
    HTTPGet4->setObjectName(QStringLiteral("HTTPGet4"));
    buildTray();
    // The size hint is taken after the central widget has been fixed, so it includes the menu bar.
    // Fixing it stops any resizing.
    setFixedSize(sizeHint());
    // primaryScreen can return null when no screen is attached. In that case the window keeps the
    // position the system gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // For example, an available area of 1920x1040 has its centre at (960,520), and a 354x130
        // window has rect().center() at (176,64), so the window moves to (784,456).
        move(screen->availableGeometry().center() - rect().center());
    }
    runGuarded([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::buildWindow() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);

    auto* addressGroup = new QGroupBox(client);
    addressGroup->setObjectName(QStringLiteral("GroupBox1"));
    auto* addressRow = new QHBoxLayout(addressGroup);
    addressRow->setContentsMargins(8, 4, 8, 4);
    auto* addressCaption = new QLabel(QStringLiteral("Aktuelle IP-Adresse:"), addressGroup);
    addressCaption->setObjectName(QStringLiteral("Label1"));
    Label3 = new QLabel(kNoAddress, addressGroup);
    Label3->setObjectName(QStringLiteral("Label3"));
    // Whatever the echo service answers is shown as text, never as markup.
    Label3->setTextFormat(Qt::PlainText);
    Label3->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Label3->setAccessibleDescription(addressCaption->text());
    QFont bold = Label3->font();
    bold.setBold(true);
    Label3->setFont(bold);
    addressCaption->setBuddy(Label3);
    addressRow->addWidget(addressCaption);
    // Stretch factor 1 gives all spare width in the row to the address.
    addressRow->addWidget(Label3, 1);
    layout->addWidget(addressGroup);

    auto* lampGroup = new QGroupBox(client);
    lampGroup->setObjectName(QStringLiteral("GroupBox2"));
    auto* lampRow = new QGridLayout(lampGroup);
    lampRow->setContentsMargins(8, 4, 8, 4);
    lampRow->setHorizontalSpacing(6);
    auto* httpCaption = new QLabel(QStringLiteral("HTTP:"), lampGroup);
    httpCaption->setObjectName(QStringLiteral("Label2"));
    auto* ftpCaption = new QLabel(QStringLiteral("FTP:"), lampGroup);
    ftpCaption->setObjectName(QStringLiteral("Label4"));
    GreenImage =
        makeLamp(lampGroup, "GreenImage", QColor(0x2e, 0xc4, 0x4a), QStringLiteral("HTTP: läuft"));
    RedImage =
        makeLamp(lampGroup, "RedImage", QColor(0xe5, 0x3b, 0x35), QStringLiteral("HTTP: gestoppt"));
    GF = makeLamp(lampGroup, "GF", QColor(0x2e, 0xc4, 0x4a), QStringLiteral("FTP: läuft"));
    RF = makeLamp(lampGroup, "RF", QColor(0xe5, 0x3b, 0x35), QStringLiteral("FTP: gestoppt"));
    // Each pair shares one cell: at most one of them is visible.
    lampRow->addWidget(httpCaption, 0, 0);
    lampRow->addWidget(GreenImage, 0, 1);
    lampRow->addWidget(RedImage, 0, 1);
    // A fixed 24-pixel gap separates the HTTP pair from the FTP pair.
    lampRow->addItem(new QSpacerItem(24, 1), 0, 2);
    lampRow->addWidget(ftpCaption, 0, 3);
    lampRow->addWidget(GF, 0, 4);
    lampRow->addWidget(RF, 0, 4);
    // The minimum widths keep both lamp columns open while both lamps of a pair are hidden, so the
    // FTP caption does not shift when a lamp appears.
    lampRow->setColumnMinimumWidth(1, kLampWidth);
    lampRow->setColumnMinimumWidth(4, kLampWidth);
    // Column 5 stays empty and takes all extra width, which keeps the lamps to the left.
    lampRow->setColumnStretch(5, 1);
    // This keeps the row at lamp height even while every lamp is hidden.
    lampRow->setRowMinimumHeight(0, kLampHeight);
    layout->addWidget(lampGroup);

    Memo1 = new QPlainTextEdit(client);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->hide();
    Memo3 = new QPlainTextEdit(client);
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Memo3->hide();

    // For example, a hint of 300x100 gives a fixed 354x108, and a hint of 400x120 is kept as
    // 400x120.
    const QSize hint = client->sizeHint();
    client->setFixedSize(std::max(kClientWidth, hint.width()),
                         std::max(kClientHeight, hint.height()));
    setCentralWidget(client);
}

// The handler is captured by value, so each action calls its own member through runHandler.
QAction* TForm1::addItem(QMenu* menu, const char* name, const QString& text, Handler handler) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, [this, handler] { runHandler(handler); });
    return action;
}

void TForm1::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* datei = bar->addMenu(QStringLiteral("&Datei"));
    datei->setObjectName(QStringLiteral("Datei1"));
    addItem(datei, "Beenden1", QStringLiteral("&Beenden"), &TForm1::Beenden1Click);

    QMenu* aktualisierung = bar->addMenu(QStringLiteral("&Aktualisierung"));
    aktualisierung->setObjectName(QStringLiteral("Aktualisierung1"));
    QAction* automatic = aktualisierung->addAction(QStringLiteral("Automatisch aktualisieren"));
    automatic->setObjectName(QStringLiteral("Aktualisieren1"));
    automatic->setCheckable(true);
    automatic->setChecked(true);
    // The handler decides the check mark, not the click.
    connect(automatic, &QAction::triggered, this, [this, automatic](bool checked) {
        // triggered delivers the state after Qt has already toggled it. Setting the inverse
        // restores the previous mark before the handler runs.
        automatic->setChecked(!checked);
        runHandler(&TForm1::Aktualisieren1Click);
    });
    addItem(aktualisierung, "Jetztmanuellaktualisieren1",
            QStringLiteral("Jetzt manuell aktualisieren"),
            &TForm1::Jetztmanuellaktualisieren1Click);
    aktualisierung->addSeparator();
    addItem(aktualisierung, "OfflinePage1", QStringLiteral("Offline-Page anzeigen"),
            &TForm1::OfflinePage1Click);

    QMenu* konfiguration = bar->addMenu(QStringLiteral("&Konfiguration"));
    konfiguration->setObjectName(QStringLiteral("Konfiguration1"));
    addItem(konfiguration, "Weiterleitungen1", QStringLiteral("Feste Adressen"),
            &TForm1::Weiterleitungen1Click);
    addItem(konfiguration, "Ben1", QStringLiteral("Benutzerdaten"), &TForm1::Ben1Click);
    konfiguration->addSeparator();
    QMenu* server = konfiguration->addMenu(QStringLiteral("Server"));
    server->setObjectName(QStringLiteral("Server1"));
    QMenu* web = server->addMenu(QStringLiteral("&Webserver"));
    web->setObjectName(QStringLiteral("Webserver1"));
    addItem(web, "Einrichten1", QStringLiteral("&Einrichten"), &TForm1::Einrichten1Click);
    addItem(web, "Einstellungenndern1", QStringLiteral("Konfiguration"),
            &TForm1::Einstellungenndern1Click);
    addItem(web, "Lschen1", QStringLiteral("&Löschen"), &TForm1::Lschen1Click);
    web->addSeparator();
    addItem(web, "Starten1", QStringLiteral("&Starten"), &TForm1::Starten1Click);
    addItem(web, "Stoppen1", QStringLiteral("&Stoppen"), &TForm1::Stoppen1Click);
    web->addSeparator();
    QMenu* protection = web->addMenu(QStringLiteral("Verzeichnisschutz"));
    protection->setObjectName(QStringLiteral("Verzeichnisschutz1"));
    addItem(protection, "Erstellen1", QStringLiteral("Erstellen"), &TForm1::Erstellen1Click);
    addItem(protection, "Lschen3", QStringLiteral("Löschen"), &TForm1::Lschen3Click);
    // This item is added after the Verzeichnisschutz submenu, so it appears below that submenu in
    // the web menu.
    addItem(web, "Logfile1", QStringLiteral("Zugriffsprotokoll"), &TForm1::Logfile1Click);
    QMenu* ftp = server->addMenu(QStringLiteral("FTP-Server"));
    ftp->setObjectName(QStringLiteral("FTPServer1"));
    addItem(ftp, "Einrichten2", QStringLiteral("Einrichten"), &TForm1::Einrichten2Click);
    addItem(ftp, "Konfigurieren1", QStringLiteral("Konfigurieren"), &TForm1::Konfigurieren1Click);
    addItem(ftp, "Lschen2", QStringLiteral("Löschen"), &TForm1::Lschen2Click);
    ftp->addSeparator();
    addItem(ftp, "Starten2", QStringLiteral("Starten"), &TForm1::Starten2Click);
    addItem(ftp, "Stoppen2", QStringLiteral("Stoppen"), &TForm1::Stoppen2Click);
    ftp->addSeparator();
    addItem(ftp, "Zugriffsprotokoll1", QStringLiteral("Zugriffsprotokoll"),
            &TForm1::Zugriffsprotokoll1Click);
    konfiguration->addSeparator();
    addItem(konfiguration, "Programmeinstellungen1", QStringLiteral("Programmeinstellungen"),
            &TForm1::Programmeinstellungen1Click);

    QMenu* hilfe = bar->addMenu(QStringLiteral("&Hilfe"));
    hilfe->setObjectName(QStringLiteral("Hilfe1"));
    addItem(hilfe, "ErsteSchritte1", QStringLiteral("&Hilfe"), &TForm1::ErsteSchritte1Click);
    hilfe->addSeparator();
    addItem(hilfe, "KorvoOnline1", QStringLiteral("Korvo Online"), &TForm1::KorvoOnline1Click);
    addItem(hilfe, "Updates1", QStringLiteral("Updates?"), &TForm1::Updates1Click);
    hilfe->addSeparator();
    addItem(hilfe, "Info2", QStringLiteral("&Info"), &TForm1::Info2Click);

    // The popup is not attached to the tray icon here. minimizeToTray attaches it and
    // restoreFromTray removes it again.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    addItem(PopupMenu2, "ffnen1", QStringLiteral("&Öffnen"), &TForm1::ffnen1Click);
    PopupMenu2->addSeparator();
    QMenu* trayWeb = PopupMenu2->addMenu(QStringLiteral("Webserver"));
    trayWeb->setObjectName(QStringLiteral("Webserver2"));
    addItem(trayWeb, "Starten3", QStringLiteral("Starten"), &TForm1::Starten3Click);
    addItem(trayWeb, "Stoppen3", QStringLiteral("Stoppen"), &TForm1::Stoppen3Click);
    QMenu* trayFtp = PopupMenu2->addMenu(QStringLiteral("FTP-Server"));
    trayFtp->setObjectName(QStringLiteral("FTPServer2"));
    addItem(trayFtp, "Starten4", QStringLiteral("Starten"), &TForm1::Starten4Click);
    addItem(trayFtp, "Stoppen4", QStringLiteral("Stoppen"), &TForm1::Stoppen4Click);
    PopupMenu2->addSeparator();
    addItem(PopupMenu2, "Aktualisieren2", QStringLiteral("&Aktualisieren"),
            &TForm1::Aktualisieren2Click);
    PopupMenu2->addSeparator();
    addItem(PopupMenu2, "Info3", QStringLiteral("&Info"), &TForm1::Info3Click);
    addItem(PopupMenu2, "Beenden3", QStringLiteral("&Beenden"), &TForm1::Beenden3Click);
}

// The interval goes through timing::scaled before it is set. The timer starts only when active is
// true, and otherwise waits for code that starts it.
QTimer* TForm1::addTimer(const char* name, int intervalMs, bool active, Handler handler) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(timing::scaled(intervalMs));
    connect(timer, &QTimer::timeout, this, [this, handler] { runHandler(handler); });
    if (active) {
        timer->start();
    }
    return timer;
}

void TForm1::buildTimers() {
    // Only Timer6 and apacherun run from construction. FormShow starts Timer2, Timer3 and Timer7,
    // and nothing in this file starts Timer1 or Timer4.
    Timer1 = addTimer("Timer1", timing::Timer1Ms, false, &TForm1::Timer1Timer);
    Timer2 = addTimer("Timer2", timing::MinuteMs, false, &TForm1::Timer2Timer);
    Timer3 = addTimer("Timer3", timing::Timer3Ms, false, &TForm1::Timer3Timer);
    Timer4 = addTimer("Timer4", timing::Timer4Ms, false, &TForm1::Timer4Timer);
    Timer6 = addTimer("Timer6", timing::Timer6Ms, true, &TForm1::Timer6Timer);
    Timer7 = addTimer("Timer7", timing::Timer7Ms, false, &TForm1::Timer7Timer);
    apacherun = addTimer("apacherun", timing::ApacheRunMs, true, &TForm1::apacherunTimer);
}

void TForm1::buildTray() {
    TrayMin1 = new QSystemTrayIcon(this);
    TrayMin1->setObjectName(QStringLiteral("TrayMin1"));
    // The resource must be registered before the icon path below is loaded.
    initKorvoResources();
    const QIcon icon(QStringLiteral(":/korvo/korvo.svg"));
    TrayMin1->setIcon(icon);
    // main passes this window icon on to the whole application.
    setWindowIcon(icon);
    TrayMin1->setToolTip(QLatin1String(ApplicationTitle));
    connect(TrayMin1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a double-click restores the window. Other activation reasons are ignored
                // here, and the context menu exists only while one is set.
                if (reason == QSystemTrayIcon::DoubleClick) {
                    runHandler(&TForm1::TrayIcon1DblClick);
                }
            });
    TrayMin1->show();
}

// Every menu, timer and tray signal passes through here, so each handler call is wrapped in
// runGuarded.
void TForm1::runHandler(Handler handler) {
    runGuarded([this, handler] { (this->*handler)(); });
}

// Label3's text is the only place the current address is kept.
QString TForm1::currentAddress() const {
    return Label3->text();
}

void TForm1::setCurrentAddress(const QString& address) {
    Label3->setText(address);
}

void TForm1::FormCreate() {
    // Clearing this flag makes the next FormShow start Timer3, and Timer7 as well when minimising
    // is requested.
    m_firstShowDone = false;
    ManualUpdateCheck = false;
    UpdateCheckDone = false;
    UpdateIdle = true;

    ConfigStore reg(m_folder.storeFile());
    reg.openKey(keys::WebServer, true);
    // A missing key or any value other than keys::Yes leaves publishing off.
    IpPublishing = reg.readString(keys::IpPublish) == keys::Yes;
    if (reg.readString(keys::Active) != keys::Yes) {
        GreenImage->hide();
        RedImage->hide();
    }
    reg.closeKey();

    ApplyFtpStartup();
}

void TForm1::FormShow() {
    // Precondition: setDialogs must have been called before the first show, because form6 is
    // reached through m_dialogs.
    TForm6& form6 = *m_dialogs->form6;
    // The list is rebuilt from the current local addresses on each run.
    form6.ListBox1->clear();
    form6.ListBox1->addItems(m_environment.localAddressList());

    // With RadioButton2 checked, the address comes from detection. Otherwise the local address
    // chosen by Edit6 is used.
    const bool router = form6.RadioButton2->isChecked();
    if (!m_environment.isOnline()) {
        setCurrentAddress(kOfflineAddress);
    } else if (router) {
        // The result arrives later through addressFound, not here.
        IP_R();
    } else {
        setCurrentAddress(localAddressAt(form6.addressList(), form6.Edit6->text()));
    }

    ConfigStore reg(m_folder.storeFile());
    reg.openKey(keys::Root, true);
    const QString minimize = reg.readString(keys::Minimize);
    AutoUpdateCheck = reg.readString(keys::AutoUpdate) == keys::Yes;
    // The first run marks the program as used in the store.
    if (reg.readString(keys::Uses) != keys::Yes) {
        reg.writeString(keys::Uses, keys::Yes);
    }
    // An empty interval seeds the default both into the store and into Edit4, so the Timer2 setup
    // below sees it.
    if (reg.readString(keys::Intervall).isEmpty()) {
        reg.writeString(keys::Intervall, keys::DefaultIntervall);
        form6.Edit4->setText(keys::DefaultIntervall);
    }
    if (reg.readString(keys::Dns).isEmpty()) {
        reg.writeString(keys::Dns, keys::DnsStandard);
    }
    reg.closeKey();

    // No interval means no periodic check: a zero interval would fire without pause.
    const qint64 minutes = toInt(form6.Edit4->text());
    // The product is computed in 64 bits and clamped, so a huge entry becomes INT_MAX
    // milliseconds, about 24.8 days, instead of overflowing the int interval.
    if (minutes > 0) {
        const qint64 ms = std::min<qint64>(minutes * timing::MinuteMs, INT_MAX);
        Timer2->setInterval(timing::scaled(static_cast<int>(ms)));
        // Timer2 runs only in router mode. In local mode even a valid interval leaves it stopped.
        if (router) {
            Timer2->start();
        } else {
            Timer2->stop();
        }
    } else {
        Timer2->stop();
    }

    // Timer3 starts on the first show only.
    if (!m_firstShowDone) {
        Timer3->start();
    }
    // Timer7 runs once to send the window to the tray when the stored Minimize value is Yes.
    if (!m_firstShowDone && minimize == keys::Yes) {
        Timer7->start();
    }
    m_firstShowDone = true;
    apacherunTimer();
}

// Arrives with the FTP server's control.
void TForm1::ApplyFtpStartup() {}

// Arrives with the web server's control.
void TForm1::apacherunTimer() {}

void TForm1::IP_R() {
    detection->IP_R();
}

void TForm1::IP_Pub() {
    // This passes the store file, the publishing and idle flags and the address currently shown.
    korvo::IP_Pub(m_folder.storeFile(), IpPublishing, UpdateIdle, currentAddress());
}

// Arrives with the update cycle.
void TForm1::akt() {}
void TForm1::Timer1Timer() {}
void TForm1::Timer4Timer() {}

void TForm1::Timer2Timer() {
    // Detection comes first, then akt.
    IP_R();
    akt();
}

void TForm1::Timer3Timer() {
    // Once per run: a page that cannot be written is reported once, not every 12 seconds.
    Timer3->stop();
    IP_Pub();
}

// Arrives with the update check.
void TForm1::Timer6Timer() {}

void TForm1::Timer7Timer() {
    minimizeToTray();
    // Stopping after the first tick makes Timer7 a one-shot.
    Timer7->stop();
}

void TForm1::minimizeToTray() {
    if (m_environment.trayAvailable()) {
        // m_inTray is set before hiding, so the deferred check in changeEvent does not send the
        // window to the tray a second time.
        m_inTray = true;
        TrayMin1->setContextMenu(PopupMenu2);
        hide();
    } else {
        // With no tray host, m_inTray stays false, and changeEvent also skips its tray move
        // because trayAvailable is false.
        showMinimized();
    }
}

void TForm1::restoreFromTray() {
    m_inTray = false;
    TrayMin1->setContextMenu(nullptr);
    // Clearing only the minimised bit keeps the other state bits. show alone would leave a
    // minimised window minimised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    TrayIcon1Restore();
}

QMenu* TForm1::trayMenu() const {
    return TrayMin1->contextMenu();
}

void TForm1::TrayIcon1DblClick() {
    restoreFromTray();
}

void TForm1::TrayIcon1Restore() {
    raise();
    activateWindow();
}

void TForm1::ffnen1Click() {
    restoreFromTray();
}

void TForm1::Beenden1Click() {
    endProgram();
}

void TForm1::Beenden3Click() {
    endProgram();
}

void TForm1::endProgram() {
    // closeEvent and both quit items can all reach this point, but the guard ensures closed is
    // emitted at most once.
    if (m_ended) {
        return;
    }
    m_ended = true;
    // The tray icon is hidden first so it does not linger after the window is gone.
    TrayMin1->hide();
    hide();
    emit closed();
}

void TForm1::Ben1Click() {
    // Shown without modality and brought to the front. Like FormShow, this needs setDialogs to
    // have been called.
    TForm6* form6 = m_dialogs->form6.get();
    form6->show();
    form6->raise();
    form6->activateWindow();
}

// The actions behind these items arrive with their own parts of the program.
void TForm1::Aktualisieren1Click() {}
void TForm1::Jetztmanuellaktualisieren1Click() {}
void TForm1::OfflinePage1Click() {}
void TForm1::Weiterleitungen1Click() {}
void TForm1::Einrichten1Click() {}
void TForm1::Einstellungenndern1Click() {}
void TForm1::Lschen1Click() {}
void TForm1::Starten1Click() {}
void TForm1::Stoppen1Click() {}
void TForm1::Erstellen1Click() {}
void TForm1::Lschen3Click() {}
void TForm1::Logfile1Click() {}
void TForm1::Einrichten2Click() {}
void TForm1::Konfigurieren1Click() {}
void TForm1::Lschen2Click() {}
void TForm1::Starten2Click() {}
void TForm1::Stoppen2Click() {}
void TForm1::Zugriffsprotokoll1Click() {}
void TForm1::Programmeinstellungen1Click() {}
void TForm1::ErsteSchritte1Click() {}
void TForm1::KorvoOnline1Click() {}
void TForm1::Updates1Click() {}
void TForm1::Info2Click() {}
void TForm1::Info3Click() {}
void TForm1::Aktualisieren2Click() {}

// The tray's server items act exactly as those of the main menu.
void TForm1::Starten3Click() {
    // These are direct calls rather than runHandler calls, because the tray item already runs
    // inside runGuarded.
    Starten1Click();
}

void TForm1::Stoppen3Click() {
    Stoppen1Click();
}

void TForm1::Starten4Click() {
    Starten2Click();
}

void TForm1::Stoppen4Click() {
    Stoppen2Click();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The flag is set before FormShow runs, so a show from inside FormShow or a later restore from
    // the tray does not run it again.
    if (!m_showStepsRun) {
        m_showStepsRun = true;
        runGuarded([this] { FormShow(); });
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing is accepted and ends the program. It does not send the window to the tray.
    event->accept();
    endProgram();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a change into the minimised state while the window is not yet in the tray, and a tray
    // host exists, moves it into the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_inTray &&
        m_environment.trayAvailable()) {
        // Hiding inside the state change confuses some window managers: do it right after.
        QTimer::singleShot(0, this, [this] {
            // The state is checked again because the window may have been restored between
            // scheduling this call and its run.
            if (isMinimized() && !m_inTray) {
                minimizeToTray();
            }
        });
    }
}

}  // namespace korvo
