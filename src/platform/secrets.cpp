/*
 * Encrypts stored secrets with libsodium's secretbox and hashes checked passwords with argon2id.
 * ProtectSecret reads or creates a 32-byte key file and mixes it with the machine id through
 * crypto_generichash (keyed BLAKE2b) to get the secretbox key. It stores the nonce, MAC and
 * ciphertext as base64 after the enc1: mark. UnprotectSecret reverses these steps and returns an
 * empty string on any failure. Each public function that calls into libsodium first goes through
 * ensureSodium.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>

#include "platform/errors.h"

namespace korvo {

namespace {

// Tells protected values from clear legacy text; UnprotectSecret strips exactly this many
// characters before decoding the base64.
constexpr QLatin1StringView ProtectedMark("enc1:");
constexpr qsizetype KeyFileBytes = 32;
// Binds derived keys to this use, so the same key file can never decrypt anything else.
constexpr char KeyContext[] = "korvo secret v1";

// Guards g_machineIdOverride, which tests set through setMachineIdFileForTests while machineId may
// be reading it.
QMutex g_machineIdMutex;
QString g_machineIdOverride;

void ensureSodium() {
    // The function-local static runs sodium_init once per process; a negative result is kept, so
    // every later call throws again.
    static const int ready = sodium_init();
    if (ready < 0) {
        throw KorvoError(QStringLiteral("Die Verschlüsselungsbibliothek ist nicht verfügbar."));
    }
}

// Reads at most limit bytes; a file that cannot be opened yields an empty array, which callers
// treat like a missing file.
QByteArray readSmallFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(limit);
}

// Uses only the override path when one is set, otherwise the two usual machine-id files; the first
// non-empty trimmed content wins, and with none the derived key depends on the key file alone.
QByteArray machineId() {
    QStringList candidates;
    {
        QMutexLocker lock(&g_machineIdMutex);
        if (!g_machineIdOverride.isEmpty()) {
            candidates << g_machineIdOverride;
        }
    }
    if (candidates.isEmpty()) {
        candidates << QStringLiteral("/etc/machine-id")
                   << QStringLiteral("/var/lib/dbus/machine-id");
    }
    for (const QString& path : candidates) {
        const QByteArray id = readSmallFile(path, 256).trimmed();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return {};
}

// The 32 random bytes of the key file; empty when it is missing or damaged.
QByteArray readKeyFile(const QString& keyFile) {
    // Reading one byte past 32 lets a longer file fail the size check, so only a file of exactly
    // 32 bytes counts as a key.
    const QByteArray bytes = readSmallFile(keyFile, KeyFileBytes + 1);
    return bytes.size() == KeyFileBytes ? bytes : QByteArray();
}

// Creates the key file with fresh random bytes, readable by its owner only. The bytes go to a
// private temporary file first and are linked into place, so a reader never sees half a key and
// two processes racing here end up with the same key.
QByteArray createKeyFile(const QString& keyFile) {
    QByteArray key(KeyFileBytes, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));

    const QByteArray target = QFile::encodeName(keyFile);
    // mkstemp replaces XXXXXX with a unique suffix next to the target, so the link below stays on
    // the same file system.
    QByteArray temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        throw FileError(FileError::codeForErrno(errno));
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size();
    ok = ok && fsync(fd) == 0;
    // errno is saved before close can overwrite it; it only matters when one of the steps above
    // failed.
    const int writeErr = errno;
    close(fd);
    if (!ok) {
        unlink(temp.constData());
        throw FileError(FileError::codeForErrno(writeErr));
    }
    // Unlike rename, link fails with EEXIST instead of replacing the target, so a key written by a
    // racing process is never overwritten.
    const int linked = link(temp.constData(), target.constData());
    const int linkErr = errno;
    // The temporary name is removed in every case; after a successful link the bytes stay
    // reachable under the target name.
    unlink(temp.constData());
    if (linked != 0) {
        // Another process created the key first: its key is used if it is complete, otherwise the
        // link error is raised.
        if (linkErr == EEXIST) {
            const QByteArray existing = readKeyFile(keyFile);
            if (!existing.isEmpty()) {
                return existing;
            }
        }
        throw FileError(FileError::codeForErrno(linkErr));
    }
    sodium_memzero(key.data(), static_cast<size_t>(key.size()));
    // The key is read back from disk so the caller gets exactly the bytes a later UnprotectSecret
    // will read.
    return readKeyFile(keyFile);
}

QByteArray deriveKey(const QByteArray& fileKey) {
    // The context, a zero byte and the machine id form the message and the file key is the hash
    // key, so both the key file and the same machine id are needed to reproduce the 32-byte
    // result.
    QByteArray input = QByteArray(KeyContext) + '\0' + machineId();
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(key.data()),
                       static_cast<size_t>(key.size()),
                       reinterpret_cast<const unsigned char*>(input.constData()),
                       static_cast<unsigned long long>(input.size()),
                       reinterpret_cast<const unsigned char*>(fileKey.constData()),
                       static_cast<size_t>(fileKey.size()));
    return key;
}

}  // namespace

void setMachineIdFileForTests(const QString& path) {
    QMutexLocker lock(&g_machineIdMutex);
    g_machineIdOverride = path;
}

bool isProtectedSecret(const QString& stored) {
    return stored.startsWith(ProtectedMark);
}

QString ProtectSecret(const QString& keyFile, const QString& clear) {
    ensureSodium();
    // An empty secret stays empty and never creates a key file.
    if (clear.isEmpty()) {
        return {};
    }
    QByteArray fileKey = readKeyFile(keyFile);
    // readKeyFile returns empty both for a missing file and for one of the wrong size; the exists
    // check tells these apart.
    if (fileKey.isEmpty()) {
        if (QFileInfo::exists(keyFile)) {
            // A damaged key file is not replaced: that would silently lose every stored secret.
            throw FileError(FileError::AccessDenied);
        }
        fileKey = createKeyFile(keyFile);
    }
    QByteArray key = deriveKey(fileKey);
    sodium_memzero(fileKey.data(), static_cast<size_t>(fileKey.size()));

    const QByteArray plain = clear.toUtf8();
    // Layout: a 24-byte nonce, then the 16-byte MAC and the ciphertext that crypto_secretbox_easy
    // writes; a 5-byte secret gives 45 bytes, or 60 base64 characters.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Each call draws a fresh random nonce, so protecting the same text twice gives different
    // output.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), static_cast<size_t>(key.size()));
    return ProtectedMark + QString::fromLatin1(out.toBase64());
}

QString UnprotectSecret(const QString& keyFile, const QString& stored) {
    // Unmarked text comes back unchanged, including the empty string that ProtectSecret returns
    // for an empty secret.
    if (!isProtectedSecret(stored)) {
        return stored;
    }
    ensureSodium();
    // With AbortOnBase64DecodingErrors, malformed base64 gives an empty optional instead of partly
    // decoded bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(ProtectedMark.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    const QByteArray& data = *decoded;
    // Anything shorter than nonce plus MAC cannot hold even an empty message and would make the
    // plain size below negative.
    if (data.size() <
        static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        return {};
    }
    QByteArray fileKey = readKeyFile(keyFile);
    if (fileKey.isEmpty()) {
        return {};
    }
    QByteArray key = deriveKey(fileKey);
    sodium_memzero(fileKey.data(), static_cast<size_t>(fileKey.size()));

    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype cipherSize = data.size() - crypto_secretbox_NONCEBYTES;
    // For example, 45 decoded bytes give a cipherSize of 21 and a 5-byte plain buffer.
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    const int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
        static_cast<unsigned long long>(cipherSize), nonce,
        reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), static_cast<size_t>(key.size()));
    // A non-zero result means the MAC check failed: a different key file, another machine id or
    // altered text.
    if (opened != 0) {
        return {};
    }
    return QString::fromUtf8(plain);
}

QString HashPassword(const QString& password) {
    ensureSodium();
    const QByteArray bytes = password.toUtf8();
    // crypto_pwhash_str writes a NUL-terminated string that embeds the salt and cost parameters,
    // so VerifyPassword needs nothing besides the digest.
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw KorvoError(
            QStringLiteral("Zu wenig Arbeitsspeicher für die Passwortverschlüsselung."));
    }
    return QString::fromLatin1(digest);
}

bool VerifyPassword(const QString& digest, const QString& password) {
    // Only argon2id digests are checked; any other text, including an empty value, never verifies.
    if (!isPasswordDigest(digest)) {
        return false;
    }
    ensureSodium();
    const QByteArray d = digest.toLatin1();
    // The digest and its terminator must fit the fixed crypto_pwhash_STRBYTES size, so a longer
    // text is refused before the call.
    if (d.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    const QByteArray bytes = password.toUtf8();
    return crypto_pwhash_str_verify(d.constData(), bytes.constData(),
                                    static_cast<unsigned long long>(bytes.size())) == 0;
}

bool isPasswordDigest(const QString& text) {
    return text.startsWith(QLatin1StringView("$argon2id$"));
}

}  // namespace korvo
