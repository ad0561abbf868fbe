#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace korvo {

// A short-lived handle on the configuration hive (HKLM). Keys and values compare without
// regard to case and keep the spelling they were created with. Every operation opens the
// database file, does its work in one transaction and closes it again: nothing is cached,
// and a write is seen by the next read of any process.
class ConfigStore {
public:
    explicit ConfigStore(QString storeFile);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // "\A\B" starts at the hive root, "A\B" at the open key (the root when none is open).
    // With canCreate, missing keys on the way are created. Always asks for full access:
    // fails (and leaves no key open) when the store cannot be written.
    bool openKey(const QString& path, bool canCreate);
    // Opens an existing key for reading only, also for a user who may not write the store
    // (command-line queries); writes through such a handle fail.
    bool openKeyReadOnly(const QString& path);
    void closeKey();
    bool hasOpenKey() const { return m_keyId.has_value(); }
    QString currentPath() const;  // "Software\Korvo" as first spelled, "" when none open

    // "" when the value or the key is missing; StoreError "Ungültiger Datentyp für '%s'"
    // for a value that is not a string, "Fehler beim Lesen der Daten für '%s'" when the hive
    // cannot be read (locked beyond the busy timeout, damaged): never a silent "".
    QString readString(const QString& name);
    // StoreError "Fehler beim Setzen der Daten für '%s'" when refused or no key is open.
    void writeString(const QString& name, const QString& value);
    void writeDword(const QString& name, quint32 value);
    // std::nullopt when missing; StoreError "Ungültiger Datentyp für '%s'" for a string.
    std::optional<quint32> readDword(const QString& name);

    bool deleteValue(const QString& name);
    bool deleteKey(const QString& path);  // whole subtree, path as for openKey
    bool keyExists(const QString& path);  // path as for openKey
    bool valueExists(const QString& name);

    enum class ValueType { String, Dword };
    struct Value {
        QString name;
        ValueType type;
        QString text;  // the string, or the DWORD in decimal
    };
    // Of the open key, in creation order; empty when none is open.
    QList<Value> values();
    QStringList subKeys();  // names only

private:
    bool open(const QString& path, bool canCreate, bool writable);
    QString m_storeFile;
    std::optional<qint64> m_keyId;
    QString m_keyPath;
    bool m_writable = false;
};

// True when the current user may write the hive: a real write of "Test" = "AA" under
// \Software\Microsoft\Windows (opened without create), deleted again at once.
bool HasAdminRights(const QString& storeFile);

inline constexpr const char* AdminRightsWarning =
    "Für diese Operation benötigen Sie Administatorrechte. Lesen Sie hierzu in der Hilfe unter "
    "\"FAQ - Häufig gestellte Fragen\" den Punkt 2.";

}  // namespace korvo
