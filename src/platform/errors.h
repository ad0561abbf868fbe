#pragma once

#include <QString>
#include <stdexcept>

namespace korvo {

// Base of every error a handler lets fly; the one guard at the top of the event loop shows
// text() in an error box and the program goes on.
class KorvoError : public std::runtime_error {
public:
    explicit KorvoError(const QString& text);
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A refused store write or a value of the wrong type.
class StoreError : public KorvoError {
public:
    using KorvoError::KorvoError;
};

// A file operation that failed, with its classic error code and German text.
class FileError : public KorvoError {
public:
    explicit FileError(int code);
    int code() const { return m_code; }
    static QString textForCode(int code);
    // The code that fits an errno value (ENOENT -> 2, EACCES -> 5, ENOSPC -> 101, ...).
    static int codeForErrno(int err);

    static constexpr int FileNotFound = 2;
    static constexpr int PathNotFound = 3;
    static constexpr int TooManyOpenFiles = 4;
    static constexpr int AccessDenied = 5;
    static constexpr int ReadBeyondEnd = 100;
    static constexpr int DiskFull = 101;
    static constexpr int InvalidNumericInput = 106;

private:
    int m_code;
};

// Text that should have been a whole number.
class ConvertError : public KorvoError {
public:
    using KorvoError::KorvoError;
};

// The text as a whole number (surrounding blanks are not allowed, a leading sign is);
// otherwise ConvertError "'%s' ist kein gültiger Integerwert".
int toInt(const QString& text);

}  // namespace korvo
