#pragma once

#include <QString>
#include <QStringList>

namespace korvo {

// Text files in the system's encoding (UTF-8) with CR LF line ends. Failures raise
// FileError with the classic code (2 missing file, 3 missing folder, 5 access denied, ...).

// The lines without their line ends (CR LF or LF); a missing file raises FileError(2).
QStringList readLines(const QString& path);
// Replaces the file whole and atomically: a temporary file in the same folder, flushed,
// then renamed over the old one. Every line ends with CR LF.
void writeLines(const QString& path, const QStringList& lines);
// Appends one line with CR LF, creating the file when missing.
void appendLine(const QString& path, const QString& line);
// Writes bytes whole and atomically, as writeLines does.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace korvo
