#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace korvo {

enum class WindowMode { Hidden, Normal };

// Starts outside programs by command line (detached, never through a shell, arguments as a
// list, no waiting, exit code and output never read) and opens web and mail links in the
// desktop's default programs. Tests replace it with RecordingProcessLauncher.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual bool start(const QString& program, const QStringList& arguments, WindowMode mode,
                       const QString& workingDirectory = {});
    virtual bool openUrl(const QString& url);  // xdg-open
};

class RecordingProcessLauncher : public ProcessLauncher {
public:
    struct Call {
        QString program;
        QStringList arguments;
        WindowMode mode;
    };
    bool start(const QString& program, const QStringList& arguments, WindowMode mode,
               const QString& workingDirectory = {}) override;
    bool openUrl(const QString& url) override;
    QList<Call> calls;
    QStringList openedUrls;
};

}  // namespace korvo
