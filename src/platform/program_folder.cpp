/*
 * Builds file paths inside one folder by plain string joining; ofExecutable roots that folder at
 * the running executable's directory.
 */
#include "platform/program_folder.h"

#include <QCoreApplication>

namespace korvo {

ProgramFolder::ProgramFolder(QString path) : m_path(std::move(path)) {}

ProgramFolder ProgramFolder::ofExecutable() {
    return ProgramFolder(QCoreApplication::applicationDirPath());
}

QString ProgramFolder::file(const QString& relative) const {
    return m_path + QLatin1Char('/') + relative;
}

}  // namespace korvo
