#include "platform/process_launcher.h"

#include <QProcess>

namespace korvo {

// A Linux desktop has no hidden console windows to speak of: Hidden and Normal both start the
// program detached; Hidden also sends its output to /dev/null instead of Korvo's terminal.
bool ProcessLauncher::start(const QString& program, const QStringList& arguments, WindowMode mode,
                            const QString& workingDirectory) {
    if (program.isEmpty()) {
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    if (mode == WindowMode::Hidden) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    return process.startDetached();
}

bool ProcessLauncher::openUrl(const QString& url) {
    // SECURITY: a link that starts with "-" would be read by xdg-open as an option.
    if (url.isEmpty() || url.startsWith(QLatin1Char('-'))) {
        return false;
    }
    return start(QStringLiteral("xdg-open"), {url}, WindowMode::Hidden);
}

bool RecordingProcessLauncher::start(const QString& program, const QStringList& arguments,
                                     WindowMode mode, const QString&) {
    calls.append(Call{program, arguments, mode});
    return true;
}

bool RecordingProcessLauncher::openUrl(const QString& url) {
    openedUrls.append(url);
    return true;
}

}  // namespace korvo
