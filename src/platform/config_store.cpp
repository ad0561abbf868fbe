/*
 * Keeps a tree of keys and typed values in an SQLite file that several processes may read and
 * write at the same time. Each public ConfigStore operation opens its own Connection, runs its
 * queries inside retryingWhileBusy, wraps any change in a WriteTransaction, and closes the
 * connection again. Between calls the object holds only the open key's id, its spelled path and
 * whether it was opened for writing. Names match without regard to case through the folded
 * columns, while the first spelling is kept. Database errors travel as DbFailure, and each public
 * method turns them into false, an empty result or a StoreError.
 */
#include "platform/config_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include "platform/errors.h"

namespace korvo {

namespace {

// Writers wait this long for another process's transaction before a write counts as refused.
constexpr int BusyTimeoutMs = 10000;
// Pause between whole-operation retries; with the 10000 ms deadline this allows up to about 500
// retries.
constexpr int RetryPauseMs = 20;
constexpr int SchemaVersion = 1;
constexpr int TypeString = 1;  // REG_SZ
constexpr int TypeDword = 4;   // REG_DWORD
// Row id of the root key. The schema inserts it with parent 0, so every real key descends from it.
constexpr qint64 RootKeyId = 1;

// Keys every machine has and that callers open without creating them.
const char* const SeedKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SYSTEM\\CurrentControlSet\\Services",
};

// The UNIQUE pairs on the folded names make "Run" and "RUN" the same key or value, while the name
// column keeps the first spelling. INSERT OR IGNORE lets this script run again against a hive that
// already has the root row.
const char* const SchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS keys (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_folded TEXT NOT NULL,
    UNIQUE (parent, name_folded)
);
CREATE TABLE IF NOT EXISTS vals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data,
    UNIQUE (key_id, name_folded)
);
INSERT OR IGNORE INTO keys (id, parent, name, name_folded) VALUES (1, 0, '', '');
)sql";

// Any failure of the database below the public operations; each operation maps it to its
// documented outcome (false, "" or a StoreError).
struct DbFailure {
    // The SQLite result code. Extended codes are switched on, so the primary code sits in the low
    // byte.
    int code;
};

// Some lock conflicts end at once instead of waiting in the busy handler (a journal mode
// change while another process sets up the hive, a WAL index being rebuilt); the whole
// operation is then tried again until the busy timeout has passed.
template <typename F>
auto retryingWhileBusy(F operation) -> decltype(operation()) {
    // The deadline is checked only after a failed attempt. An attempt that waits in the busy
    // handler itself can therefore end later than BusyTimeoutMs after the start.
    QDeadlineTimer deadline(BusyTimeoutMs);
    for (;;) {
        try {
            return operation();
        } catch (const DbFailure& f) {
            // Reduces an extended code to its primary code. For example, SQLITE_BUSY_SNAPSHOT
            // (517) gives 517 & 0xff = 5, which is SQLITE_BUSY and counts as transient.
            int primary = f.code & 0xff;
            bool transient =
                primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
            if (!transient || deadline.hasExpired()) {
                // Any other code, such as SQLITE_READONLY or SQLITE_NOTFOUND, reaches the caller
                // after a single attempt.
                throw;
            }
            QThread::msleep(RetryPauseMs);
        }
    }
}

QString folded(const QString& name) {
    // Used for every name_folded column and every lookup, so stored and searched names must both
    // pass through it.
    return name.toCaseFolded();
}

QStringList splitPath(const QString& path) {
    // Leading, trailing and doubled backslashes vanish. For example, "\A\\B\" gives ["A", "B"],
    // and "" gives an empty list, so resolve returns its base unchanged.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool isAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('\\'));
}

QString joinPath(const QString& base, const QString& name) {
    // The root's path is empty, so a child of the root gets no leading backslash: "" and "A" give
    // "A", while "A" and "B" give "A\B".
    return base.isEmpty() ? name : base + QLatin1Char('\\') + name;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // On failure SQLite leaves m_stmt null. The throw skips the destructor, so nothing is left
        // to finalise.
        int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw DbFailure{rc};
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, qint64 value) {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement& bind(int index, const QString& value) {
        // An empty QString may carry no buffer; SQLite would store that as NULL.
        static const char16_t empty[] = u"";
        const void* data = value.isEmpty() ? empty : static_cast<const void*>(value.utf16());
        // The length is given in bytes: two per UTF-16 unit, so "Run" passes 6. SQLITE_TRANSIENT
        // makes SQLite copy the text before the QString can go away.
        check(sqlite3_bind_text16(m_stmt, index, data, int(value.size() * 2), SQLITE_TRANSIENT));
        return *this;
    }

    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            // Each call moves to the next row. A row's columns are valid only until the next step.
            return true;
        }
        if (rc != SQLITE_DONE) {
            // A failed step turns into a DbFailure, so a failed INSERT or DELETE aborts the
            // enclosing operation and its transaction.
            throw DbFailure{rc};
        }
        return false;
    }

    // SQLite converts the column on demand. readValue relies on this to read the same data column
    // both as text and as a number.
    qint64 int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString text(int column) const {
        auto* p = static_cast<const char16_t*>(sqlite3_column_text16(m_stmt, column));
        int bytes = sqlite3_column_bytes16(m_stmt, column);
        // A NULL column gives a null pointer and thus a null QString. The byte count is halved to
        // get UTF-16 units.
        return p ? QString::fromUtf16(p, bytes / 2) : QString();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw DbFailure{rc};
        }
    }
    sqlite3_stmt* m_stmt = nullptr;
};

enum class Access { Read, Write };

bool folderWritable(const QString& file) {
    QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    // AT_EACCESS checks with the effective user and group IDs. X_OK is needed because files inside
    // the folder must be reachable.
    return faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// One connection per operation: opened, used and closed again, so nothing is cached and
// other processes' writes are seen at once.
class Connection {
public:
    Connection(const QString& file, Access access) {
        try {
            if (access == Access::Write) {
                openForWriting(file);
            } else {
                openForReading(file);
            }
        } catch (...) {
            // sqlite3_close_v2 accepts a null handle, which covers a failure before openRaw ran.
            sqlite3_close_v2(m_db);  // a throwing constructor runs no destructor
            throw;
        }
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Null when openForReading found no file, so callers must test initialised() before preparing
    // any statement.
    sqlite3* db() const { return m_db; }
    // False for a file no writer has set up yet: then the hive is still empty.
    bool initialised() const { return m_initialised; }

    void exec(const char* sql) {
        int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            throw DbFailure{rc};
        }
    }

    qint64 userVersion() {
        Statement st(m_db, "PRAGMA user_version");
        return st.step() ? st.int64(0) : 0;
    }

private:
    void openRaw(const QByteArray& name, int flags) {
        // Called a second time by the read fallback, which replaces the first handle.
        if (m_db) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
        // SQLite can hand back a handle even when the open fails. It stays in m_db, and the
        // constructor's catch closes it.
        int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            throw DbFailure{rc};
        }
        // Extended codes feed retryingWhileBusy's primary-code test. The busy timeout makes each
        // single statement wait for locks held by other processes.
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    }

    void openForWriting(const QString& file) {
        // Full access means the folder too: SQLite keeps its -wal and -shm files beside the hive.
        if (!folderWritable(file)) {
            // Treated like a read-only database. The code is not transient, so no retry follows.
            throw DbFailure{SQLITE_READONLY};
        }
        openRaw(QFile::encodeName(file),
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        // SQLite falls back to a read-only handle when the file itself cannot be written, even
        // though READWRITE was asked for.
        if (sqlite3_db_readonly(m_db, "main") != 0) {
            throw DbFailure{SQLITE_READONLY};
        }
        // Keeping -wal and -shm after the last close lets users without write access read.
        int persist = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // The last close checkpoints and empties the -wal file, so Korvo.db alone always holds
        // every committed write and the next open has no log to replay.
        exec("PRAGMA journal_size_limit=0");
        // Commits stay atomic (a killed process leaves the old or the new state); only a power
        // cut may lose the last commits, as with a lazily flushed registry hive.
        exec("PRAGMA synchronous=NORMAL");
        // Checked before any lock is taken, so an already set-up hive skips the write lock
        // altogether.
        if (userVersion() < SchemaVersion) {
            initialise();
        }
        m_initialised = true;
    }

    void initialise() {
        // Switching the journal mode is not possible inside a transaction, so it comes before
        // BEGIN.
        exec("PRAGMA journal_mode=WAL");
        exec("BEGIN IMMEDIATE");
        try {
            // Checked again under the write lock: another process may have set up the hive between
            // the first check and BEGIN IMMEDIATE. The schema and seeds are then not run twice.
            if (userVersion() < SchemaVersion) {
                exec(SchemaSql);
                for (const char* path : SeedKeys) {
                    qint64 parent = RootKeyId;
                    // Each segment is inserted if missing and its id looked up, so "A\B" creates A
                    // under key 1 and then B under A's id.
                    for (const QString& name : splitPath(QString::fromLatin1(path))) {
                        Statement ins(m_db,
                                      "INSERT OR IGNORE INTO keys (parent, name, name_folded) "
                                      "VALUES (?1, ?2, ?3)");
                        ins.bind(1, parent).bind(2, name).bind(3, folded(name)).step();
                        Statement sel(m_db,
                                      "SELECT id FROM keys WHERE parent = ?1 AND name_folded = ?2");
                        sel.bind(1, parent).bind(2, folded(name));
                        if (!sel.step()) {
                            // The row was just inserted or already present, so a missing row means
                            // the table does not hold what was written.
                            throw DbFailure{SQLITE_CORRUPT};
                        }
                        parent = sel.int64(0);
                    }
                }
                // Written inside the same transaction as the tables, so other processes see both
                // or neither.
                exec("PRAGMA user_version = 1");
            }
            exec("COMMIT");
        } catch (...) {
            // The error from the original failure wins. Any error from ROLLBACK itself is ignored.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void openForReading(const QString& file) {
        if (!QFileInfo::exists(file)) {
            // m_db stays null and m_initialised false. Each read then reports the value or key as
            // missing instead of failing.
            return;  // no hive yet: everything reads as missing
        }
        openRaw(QFile::encodeName(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        try {
            // A hive in WAL mode needs its -shm file for this first read. A reader without write
            // access to the folder fails here when that file does not exist.
            m_initialised = userVersion() >= SchemaVersion;
        } catch (const DbFailure&) {
            // A reader who may not create the -shm file of a hive without one. With no -wal
            // content either, the main file holds every committed write and is read as it is.
            QFileInfo wal(file + QStringLiteral("-wal"));
            if (wal.exists() && wal.size() > 0) {
                throw;
            }
            QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
            url.setQuery(QStringLiteral("immutable=1"));
            // immutable=1 makes SQLite read the file without locks or shared memory. QUrl builds
            // the file: URI and percent-encodes the path.
            openRaw(url.toEncoded(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
            m_initialised = userVersion() >= SchemaVersion;
        }
    }

    sqlite3* m_db = nullptr;
    bool m_initialised = false;
};

// BEGIN IMMEDIATE takes the write lock at once, so the busy timeout applies to the whole
// transaction and concurrent writers queue up instead of failing on upgrade.
class WriteTransaction {
public:
    // A failed BEGIN throws from the constructor, so the destructor's ROLLBACK never runs for a
    // transaction that did not start.
    explicit WriteTransaction(Connection& c) : m_c(c) { m_c.exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!m_done) {
            // Runs when an exception or an early return leaves the scope before commit(),
            // including when COMMIT itself failed.
            sqlite3_exec(m_c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        m_c.exec("COMMIT");
        // Set only after COMMIT succeeded, so a failed COMMIT is still rolled back.
        m_done = true;
    }

private:
    Connection& m_c;
    bool m_done = false;
};

bool keyIdExists(Connection& c, qint64 id) {
    if (!c.initialised()) {
        // Without a schema there is no keys table to query. Even the root then counts as missing.
        return false;
    }
    Statement st(c.db(), "SELECT 1 FROM keys WHERE id = ?1");
    st.bind(1, id);
    return st.step();
}

struct ResolvedKey {
    qint64 id;
    // Built from the stored names, not the caller's spelling. With "Software" stored, resolving
    // "software\New" gives "Software\New".
    QString path;  // as first spelled
};

// Walks path below base; creates missing keys when asked (inside a write transaction).
std::optional<ResolvedKey> resolve(Connection& c, ResolvedKey base, const QString& path,
                                   bool canCreate) {
    if (!keyIdExists(c, base.id)) {
        return std::nullopt;
    }
    ResolvedKey key = base;
    for (const QString& name : splitPath(path)) {
        Statement sel(c.db(), "SELECT id, name FROM keys WHERE parent = ?1 AND name_folded = ?2");
        sel.bind(1, key.id).bind(2, folded(name));
        if (sel.step()) {
            key = {sel.int64(0), joinPath(key.path, sel.text(1))};
            continue;
        }
        if (!canCreate) {
            return std::nullopt;
        }
        Statement ins(c.db(), "INSERT INTO keys (parent, name, name_folded) VALUES (?1, ?2, ?3)");
        ins.bind(1, key.id).bind(2, name).bind(3, folded(name)).step();
        // Valid only inside a write transaction. The id comes from this connection's last insert.
        key = {sqlite3_last_insert_rowid(c.db()), joinPath(key.path, name)};
    }
    return key;
}

QString writeErrorText(const QString& name) {
    return QStringLiteral("Fehler beim Setzen der Daten für '%1'").arg(name);
}

QString typeErrorText(const QString& name) {
    return QStringLiteral("Ungültiger Datentyp für '%1'").arg(name);
}

QString readErrorText(const QString& name) {
    return QStringLiteral("Fehler beim Lesen der Daten für '%1'").arg(name);
}

}  // namespace

ConfigStore::ConfigStore(QString storeFile) : m_storeFile(std::move(storeFile)) {}

ConfigStore::~ConfigStore() = default;

QString ConfigStore::currentPath() const {
    // An empty string also stands for "no key open". The root key's own path is empty as well.
    return m_keyId ? m_keyPath : QString();
}

bool ConfigStore::openKey(const QString& path, bool canCreate) {
    return open(path, canCreate, true);
}

bool ConfigStore::openKeyReadOnly(const QString& path) {
    return open(path, false, false);
}

bool ConfigStore::open(const QString& path, bool canCreate, bool writable) {
    ResolvedKey base{RootKeyId, QString()};
    // The base is read before closeKey clears m_keyId. An absolute path, or no open key, starts
    // from the root.
    if (!isAbsolute(path) && m_keyId) {
        base = {*m_keyId, m_keyPath};
    }
    // The old key is closed even if the new open fails, so a failed call leaves no key open.
    closeKey();
    std::optional<ResolvedKey> key;
    try {
        key = retryingWhileBusy([&] {
            if (!writable) {
                Connection c(m_storeFile, Access::Read);
                return resolve(c, base, path, false);
            }
            Connection c(m_storeFile, Access::Write);
            WriteTransaction t(c);
            std::optional<ResolvedKey> found = resolve(c, base, path, canCreate);
            t.commit();
            return found;
        });
    } catch (const DbFailure&) {
        return false;
    }
    if (!key) {
        return false;
    }
    m_keyId = key->id;
    m_keyPath = key->path;
    m_writable = writable;
    return true;
}

void ConfigStore::closeKey() {
    m_keyId.reset();
    m_keyPath.clear();
    m_writable = false;
}

namespace {

void writeValue(const QString& file, std::optional<qint64> keyId, bool writable,
                const QString& name, int type, const QString* text, qint64 number) {
    // A key opened with openKeyReadOnly counts as not writable here.
    if (!keyId || !writable) {
        throw StoreError(writeErrorText(name));
    }
    try {
        retryingWhileBusy([&] {
            Connection c(file, Access::Write);
            WriteTransaction t(c);
            if (!keyIdExists(c, *keyId)) {
                // SQLITE_NOTFOUND is not transient, so the caller gets a StoreError at once.
                throw DbFailure{SQLITE_NOTFOUND};  // deleted by someone else meanwhile
            }
            Statement st(c.db(),
                         "INSERT INTO vals (key_id, name, name_folded, type, data) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT (key_id, name_folded) DO UPDATE "
                         "SET type = excluded.type, data = excluded.data");
            st.bind(1, *keyId).bind(2, name).bind(3, folded(name)).bind(4, type);
            if (text) {
                st.bind(5, *text);
            } else {
                st.bind(5, number);
            }
            st.step();
            t.commit();
        });
    } catch (const DbFailure&) {
        throw StoreError(writeErrorText(name));
    }
}

struct RawValue {
    int type;
    QString text;
    // Both fields come from the same data column: the text of a DWORD is its decimal form, and the
    // number of a string is SQLite's numeric conversion of it.
    qint64 number;
};

std::optional<RawValue> readValue(const QString& file, std::optional<qint64> keyId,
                                  const QString& name) {
    if (!keyId) {
        return std::nullopt;
    }
    try {
        return retryingWhileBusy([&]() -> std::optional<RawValue> {
            Connection c(file, Access::Read);
            if (!c.initialised()) {
                // A hive that has not been set up reads as having no such value rather than as an
                // error.
                return std::nullopt;
            }
            Statement st(c.db(),
                         "SELECT type, data FROM vals WHERE key_id = ?1 AND name_folded = ?2");
            st.bind(1, *keyId).bind(2, folded(name));
            if (!st.step()) {
                return std::nullopt;
            }
            return RawValue{int(st.int64(0)), st.text(1), st.int64(1)};
        });
    } catch (const DbFailure&) {
        throw StoreError(readErrorText(name));
    }
}

}  // namespace

QString ConfigStore::readString(const QString& name) {
    std::optional<RawValue> v = readValue(m_storeFile, m_keyId, name);
    if (!v) {
        // A missing value or no open key gives a null QString, which cannot be told apart from a
        // stored empty string by emptiness alone.
        return QString();
    }
    if (v->type != TypeString) {
        throw StoreError(typeErrorText(name));
    }
    return v->text;
}

void ConfigStore::writeString(const QString& name, const QString& value) {
    writeValue(m_storeFile, m_keyId, m_writable, name, TypeString, &value, 0);
}

void ConfigStore::writeDword(const QString& name, quint32 value) {
    writeValue(m_storeFile, m_keyId, m_writable, name, TypeDword, nullptr, value);
}

std::optional<quint32> ConfigStore::readDword(const QString& name) {
    std::optional<RawValue> v = readValue(m_storeFile, m_keyId, name);
    if (!v) {
        return std::nullopt;
    }
    if (v->type != TypeDword) {
        throw StoreError(typeErrorText(name));
    }
    // Stored as a 64-bit integer from a quint32, so the cast gives back the written value.
    return quint32(v->number);
}

bool ConfigStore::valueExists(const QString& name) {
    try {
        return readValue(m_storeFile, m_keyId, name).has_value();
    } catch (const StoreError&) {
        // Read errors count as "does not exist", unlike readString and readDword, which throw.
        return false;
    }
}

bool ConfigStore::deleteValue(const QString& name) {
    if (!m_keyId || !m_writable) {
        return false;
    }
    try {
        return retryingWhileBusy([&] {
            Connection c(m_storeFile, Access::Write);
            WriteTransaction t(c);
            Statement st(c.db(), "DELETE FROM vals WHERE key_id = ?1 AND name_folded = ?2");
            st.bind(1, *m_keyId).bind(2, folded(name)).step();
            // Counts rows changed by the DELETE just run. It is 0 when no value matched, and the
            // method then returns false.
            bool deleted = sqlite3_changes(c.db()) > 0;
            t.commit();
            return deleted;
        });
    } catch (const DbFailure&) {
        return false;
    }
}

bool ConfigStore::deleteKey(const QString& path) {
    ResolvedKey base{RootKeyId, QString()};
    if (!isAbsolute(path) && m_keyId) {
        base = {*m_keyId, m_keyPath};
    }
    static const QByteArray subtree =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) ";
    static const QByteArray deleteValues =
        subtree + "DELETE FROM vals WHERE key_id IN (SELECT id FROM sub)";
    static const QByteArray deleteKeys =
        subtree + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
    try {
        return retryingWhileBusy([&] {
            Connection c(m_storeFile, Access::Write);
            WriteTransaction t(c);
            std::optional<ResolvedKey> key = resolve(c, base, path, false);
            // The root cannot be deleted. A relative empty path resolves to the open key itself,
            // which is deleted unless it is the root.
            if (!key || key->id == RootKeyId) {
                return false;
            }
            // Values go first while the subtree's key rows still exist for the recursive query to
            // walk.
            Statement(c.db(), deleteValues.constData()).bind(1, key->id).step();
            Statement(c.db(), deleteKeys.constData()).bind(1, key->id).step();
            // The open key is left as it is even if it was inside the deleted subtree. Later
            // writes to it fail with a StoreError, and reads find nothing.
            t.commit();
            return true;
        });
    } catch (const DbFailure&) {
        return false;
    }
}

bool ConfigStore::keyExists(const QString& path) {
    ResolvedKey base{RootKeyId, QString()};
    if (!isAbsolute(path) && m_keyId) {
        base = {*m_keyId, m_keyPath};
    }
    try {
        return retryingWhileBusy([&] {
            Connection c(m_storeFile, Access::Read);
            return resolve(c, base, path, false).has_value();
        });
    } catch (const DbFailure&) {
        return false;
    }
}

QList<ConfigStore::Value> ConfigStore::values() {
    if (!m_keyId) {
        return {};
    }
    try {
        return retryingWhileBusy([&] {
            QList<Value> result;
            Connection c(m_storeFile, Access::Read);
            if (!c.initialised()) {
                return result;
            }
            // ORDER BY id gives creation order. A value that is overwritten keeps its row and so
            // its position.
            Statement st(c.db(), "SELECT name, type, data FROM vals WHERE key_id = ?1 ORDER BY id");
            st.bind(1, *m_keyId);
            while (st.step()) {
                if (st.int64(1) == TypeDword) {
                    // The number is turned into decimal text. Every type other than TypeDword is
                    // returned as a string.
                    result.append({st.text(0), ValueType::Dword, QString::number(st.int64(2))});
                } else {
                    result.append({st.text(0), ValueType::String, st.text(2)});
                }
            }
            return result;
        });
    } catch (const DbFailure&) {
        throw StoreError(readErrorText(m_keyPath));
    }
}

QStringList ConfigStore::subKeys() {
    if (!m_keyId) {
        return {};
    }
    try {
        return retryingWhileBusy([&] {
            QStringList result;
            Connection c(m_storeFile, Access::Read);
            if (!c.initialised()) {
                return result;
            }
            // Only direct children, in creation order, with their stored spelling.
            Statement st(c.db(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY id");
            st.bind(1, *m_keyId);
            while (st.step()) {
                result.append(st.text(0));
            }
            return result;
        });
    } catch (const DbFailure&) {
        throw StoreError(readErrorText(m_keyPath));
    }
}

bool HasAdminRights(const QString& storeFile) {
    ConfigStore store(storeFile);
    // The result is not checked. If the key could not be opened for writing, writeString throws
    // because no key is open, and the function returns false.
    store.openKey(QStringLiteral("\\Software\\Microsoft\\Windows"), false);
    try {
        store.writeString(QStringLiteral("Test"), QStringLiteral("AA"));
        // The probe value's removal does not affect the answer: only a write that succeeded
        // decides it.
        store.deleteValue(QStringLiteral("Test"));
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

}  // namespace korvo
