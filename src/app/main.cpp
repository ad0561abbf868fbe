#include <QIcon>

#include "app/all_dialogs_window.h"
#include "app/korvo_application_gui.h"
#include "app/main_window.h"
#include "platform/messages.h"
#include "platform/process_launcher.h"
#include "platform/program_folder.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    // Before anything else, so a second start ends at once and touches nothing.
    korvo::SingleInstanceGuard guard;
    if (!guard.acquire()) {
        return 0;
    }

    korvo::KorvoApplication app(argc, argv);
    QApplication::setApplicationName(QLatin1String(korvo::ApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("korvo"));
    // The program lives on in the tray while every window is hidden; only the main window's
    // close ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const korvo::ProgramFolder folder = korvo::ProgramFolder::ofExecutable();
    korvo::ProcessLauncher launcher;

    korvo::TForm1 form1(folder, launcher);
    QObject::connect(&form1, &korvo::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const std::unique_ptr<korvo::AllDialogs> dialogs = korvo::createAllDialogs(form1);

    QApplication::setWindowIcon(form1.windowIcon());
    form1.show();
    return QApplication::exec();
}
