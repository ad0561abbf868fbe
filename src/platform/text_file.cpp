/*
 * Reads and writes line-based text files with raw POSIX calls and turns errno into FileError
 * through raise. readLines reads the whole file, decodes it as UTF-8 with a Latin-1 fallback and
 * splits it on CR LF, LF or a lone CR. writeLines encodes each line as UTF-8 plus CR LF and hands
 * the bytes to writeFileAtomically. That function writes a temporary file beside the target, keeps
 * the old mode, fsyncs it, renames it over the target and then fsyncs the folder. appendLine opens
 * the file in append mode and writes one line per call.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>

#include "platform/errors.h"

namespace korvo {

namespace {

constexpr mode_t NewFileMode = 0666;  // narrowed by the umask, as any new file

// A missing folder is reported as code 3, a missing file in an existing folder as 2.
[[noreturn]] void raise(int err, const QString& path) {
    // ENOENT counts as a missing folder when the parent of the absolute path is not a directory;
    // for example, /a/b.txt with no /a gives PathNotFound.
    if (err == ENOENT && !QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        throw FileError(FileError::PathNotFound);
    }
    throw FileError(FileError::codeForErrno(err));
}

mode_t currentUmask() {
    // Read, not set: umask() would briefly change it for every thread of the process.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The Umask line holds an octal value such as 0022, parsed in base 8 after the
                // six-character label; without /proc or without that line, 022 is assumed.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return static_cast<mode_t>(mask);
                }
            }
        }
    }
    return 022;
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error stops
// with errno left set for the caller.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A file that is not valid UTF-8 as a whole is decoded entirely as Latin-1, never mixed line by
// line.
QString decode(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Files from older Windows set-ups are in the ANSI code page, not UTF-8.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

}  // namespace

QStringList readLines(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        raise(errno, path);
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        // EINTR is retried; any other read error closes the descriptor before raise throws.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            raise(err, path);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);

    QStringList lines;
    const QString text = decode(bytes);
    qsizetype start = 0;
    // Each CR, LF or CR LF pair ends a line: "a\r\nb\rc\n" gives a, b, c. A final line without an
    // ending is kept, but a trailing line end adds no empty line.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.append(text.mid(start));
    }
    return lines;
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    const QString folder = info.absolutePath();
    // A missing parent raises ENOENT, which becomes PathNotFound; a parent that is a regular file
    // raises ENOTDIR.
    if (!QFileInfo(folder).isDir()) {
        raise(QFileInfo::exists(folder) ? ENOTDIR : ENOENT, path);
    }
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    // An existing directory, or a file the user cannot write, is refused with EACCES before
    // anything is created.
    if (exists && (S_ISDIR(old.st_mode) || ::access(target.constData(), W_OK) != 0)) {
        // Replacing a file the user may not write would get round its protection.
        raise(EACCES, path);
    }

    // The temporary sits in the same folder so rename stays on one file system and is atomic; the
    // leading dot hides it from plain listings.
    QByteArray temp =
        QFile::encodeName(folder + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        raise(errno, path);
    }
    // An existing file keeps its permission bits; a new one gets 0666 minus the umask, e.g. 0644
    // with umask 022, as a plain open would give it.
    const mode_t mode = exists ? (old.st_mode & 07777) : (NewFileMode & ~currentUmask());
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, bytes.constData(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    // errno is captured before close, so the error of the first failing step is the one reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // rename replaces the target in one step, so readers see either the whole old file or the
    // whole new one.
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary is removed and the original file stays as it was.
    if (!ok) {
        ::unlink(temp.constData());
        raise(err, path);
    }
    // The rename itself is durable only once the folder is on disk.
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open or fsync of the folder is ignored, since the new data is already in place.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void writeLines(const QString& path, const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        // Every line gets CR LF, the last one too; an empty list writes an empty file.
        bytes += "\r\n";
    }
    writeFileAtomically(path, bytes);
}

void appendLine(const QString& path, const QString& line) {
    const QByteArray name = QFile::encodeName(path);
    // With O_APPEND each write lands at the current end; a new file gets 0666 narrowed by the
    // umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, NewFileMode);
    if (fd < 0) {
        raise(errno, path);
    }
    const QByteArray bytes = line.toUtf8() + "\r\n";
    bool ok = writeAll(fd, bytes.constData(), bytes.size());
    int err = errno;
    // A close error counts only when the writes succeeded, so the first error is the one kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        raise(err, path);
    }
}

}  // namespace korvo
