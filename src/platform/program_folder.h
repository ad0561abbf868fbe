#pragma once

#include <QString>

namespace korvo {

// The folder of the executable, which holds Korvo's settings, text files and Apache tree.
// Passed to whatever needs a file there; tests make one in a temporary folder.
class ProgramFolder {
public:
    explicit ProgramFolder(QString path);
    static ProgramFolder ofExecutable();  // QCoreApplication::applicationDirPath()

    QString path() const { return m_path; }
    QString file(const QString& relative) const;  // path + "/" + relative
    QString storeFile() const { return file(QStringLiteral("Korvo.db")); }
    QString keyFile() const { return file(QStringLiteral("korvo.key")); }

private:
    QString m_path;
};

}  // namespace korvo
