/*
 * Turns classic file-error codes and errno values into German error texts, and parses whole
 * numbers strictly. Failures are raised as the KorvoError subclasses declared alongside.
 */
#include "platform/errors.h"

#include <cerrno>

namespace korvo {

// The text is kept twice: as a QString for text(), and converted to a std::string (UTF-8) for
// what().
KorvoError::KorvoError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}

// The message comes from textForCode, so every FileError with the same code carries the same text.
FileError::FileError(int code) : KorvoError(textForCode(code)), m_code(code) {}

QString FileError::textForCode(int code) {
    switch (code) {
        case FileNotFound:
            return QStringLiteral("Datei nicht gefunden");
        case PathNotFound:
            return QStringLiteral("Ungültiger Dateiname");
        case TooManyOpenFiles:
            return QStringLiteral("Zu viele geöffnete Dateien");
        case AccessDenied:
            return QStringLiteral("Dateizugriff verweigert");
        case ReadBeyondEnd:
            return QStringLiteral("Versuch hinter dem Dateiende zu lesen");
        case DiskFull:
            return QStringLiteral("Zu wenig Speicherplatz");
        case InvalidNumericInput:
            return QStringLiteral("Ungültige numerische Eingabe");
        // A code without its own text gets a generic one, e.g. 32 gives "E/A-Fehler 32".
        default:
            return QStringLiteral("E/A-Fehler %1").arg(code);
    }
}

int FileError::codeForErrno(int err) {
    switch (err) {
        case ENOENT:
            return FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
            return PathNotFound;
        case EMFILE:
        case ENFILE:
            return TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return AccessDenied;
        case ENOSPC:
        case EDQUOT:
            return DiskFull;
        // An errno value with no mapping is returned unchanged as the code.
        default:
            return err;
    }
}

int toInt(const QString& text) {
    bool ok = false;
    // Decimal only, optional sign, no blanks: what a user types as a number of minutes.
    const int value = text.toInt(&ok, 10);
    // The extra checks reject empty text and leading or trailing blanks. Out-of-range text also
    // fails through ok. "-5" gives -5, while " 5", "" and "2147483648" all throw.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace()) {
        throw ConvertError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    }
    return value;
}

}  // namespace korvo
