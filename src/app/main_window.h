#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

#include "platform/program_folder.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTimer;

namespace korvo {

class AddressDetection;
class HttpGet;
class ProcessLauncher;
struct AllDialogs;

// The main window: current address, server lamps, menus, tray icon and the timers that drive
// detection and publication. It owns every long-lived object of the program.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // The outside world as the window sees it; tests put their own functions in.
    struct Environment {
        std::function<QStringList()> localAddressList;
        std::function<bool()> isOnline;
        std::function<bool()> trayAvailable;
        static Environment system();
    };

    TForm1(ProgramFolder folder, ProcessLauncher& launcher,
           Environment environment = Environment::system(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialogs are created after the main window; it reaches them through this.
    void setDialogs(AllDialogs* dialogs) { m_dialogs = dialogs; }
    AllDialogs* dialogs() const { return m_dialogs; }

    const ProgramFolder& programFolder() const { return m_folder; }
    ProcessLauncher& launcher() const { return m_launcher; }
    const Environment& environment() const { return m_environment; }

    QString currentAddress() const;
    void setCurrentAddress(const QString& address);

    // Handlers. They let errors fly; the event connections show them in an error box.
    void FormCreate();
    void FormShow();
    void ApplyFtpStartup();
    void apacherunTimer();
    void IP_R();
    void IP_Pub();
    void akt();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();
    void Timer6Timer();
    void Timer7Timer();
    void TrayIcon1DblClick();
    void TrayIcon1Restore();
    void ffnen1Click();
    void Beenden1Click();
    void Beenden3Click();
    void Aktualisieren1Click();
    void Jetztmanuellaktualisieren1Click();
    void OfflinePage1Click();
    void Weiterleitungen1Click();
    void Ben1Click();
    void Einrichten1Click();
    void Einstellungenndern1Click();
    void Lschen1Click();
    void Starten1Click();
    void Stoppen1Click();
    void Erstellen1Click();
    void Lschen3Click();
    void Logfile1Click();
    void Einrichten2Click();
    void Konfigurieren1Click();
    void Lschen2Click();
    void Starten2Click();
    void Stoppen2Click();
    void Zugriffsprotokoll1Click();
    void Programmeinstellungen1Click();
    void ErsteSchritte1Click();
    void KorvoOnline1Click();
    void Updates1Click();
    void Info2Click();
    void Info3Click();
    void Aktualisieren2Click();
    void Starten3Click();
    void Stoppen3Click();
    void Starten4Click();
    void Stoppen4Click();

    // Into the tray when a tray host exists; otherwise an ordinary minimised window, so the
    // program stays reachable from the task bar.
    void minimizeToTray();
    void restoreFromTray();
    bool isInTray() const { return m_inTray; }
    // The tray menu, or nullptr while the window is shown.
    QMenu* trayMenu() const;

    QLabel* Label3 = nullptr;
    QLabel* GreenImage = nullptr;
    QLabel* RedImage = nullptr;
    QLabel* GF = nullptr;
    QLabel* RF = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* Timer4 = nullptr;
    QTimer* Timer6 = nullptr;
    QTimer* Timer7 = nullptr;
    QTimer* apacherun = nullptr;

    AddressDetection* detection = nullptr;  // HTTPGet and HTTPGet3
    HttpGet* HTTPGet4 = nullptr;
    QSystemTrayIcon* TrayMin1 = nullptr;
    QMenu* PopupMenu2 = nullptr;

    bool UpdateIdle = true;
    bool IpPublishing = false;
    bool AutoUpdateCheck = false;
    bool ManualUpdateCheck = false;
    bool UpdateCheckDone = false;

signals:
    // The main window was closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using Handler = void (TForm1::*)();
    void buildWindow();
    void buildMenus();
    void buildTray();
    void buildTimers();
    QTimer* addTimer(const char* name, int intervalMs, bool active, Handler handler);
    QAction* addItem(QMenu* menu, const char* name, const QString& text, Handler handler);
    void runHandler(Handler handler);
    void endProgram();

    ProgramFolder m_folder;
    ProcessLauncher& m_launcher;
    Environment m_environment;
    AllDialogs* m_dialogs = nullptr;
    bool m_firstShowDone = false;
    bool m_showStepsRun = false;
    bool m_inTray = false;
    bool m_ended = false;
};

}  // namespace korvo
