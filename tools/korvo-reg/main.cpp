// korvo-reg: the configuration store from the command line, in the manner of reg.exe.
//   korvo-reg query  KEY [/v NAME | /ve]
//   korvo-reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD] [/d DATA] [/f]
//   korvo-reg delete KEY [/v NAME | /ve] [/f]
// The store is Korvo.db in the folder of this executable.

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "platform/config_store.h"
#include "platform/errors.h"
#include "platform/program_folder.h"

using korvo::ConfigStore;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;

const QString HiveName = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString DefaultValueName = QStringLiteral("(Standard)");

const char* const Usage =
    "Aufruf:\n"
    "  korvo-reg query  SCHLÜSSEL [/v NAME | /ve]\n"
    "  korvo-reg add    SCHLÜSSEL [/v NAME | /ve] [/t REG_SZ|REG_DWORD] [/d DATEN] [/f]\n"
    "  korvo-reg delete SCHLÜSSEL [/v NAME | /ve] [/f]\n"
    "\n"
    "SCHLÜSSEL beginnt mit HKLM\\ oder HKEY_LOCAL_MACHINE\\, etwa \"HKLM\\Software\\Korvo\".\n"
    "  /v NAME   der Wert NAME (ohne /v: der Schlüssel selbst)\n"
    "  /ve       der unbenannte Standardwert\n"
    "  /t TYP    REG_SZ (Vorgabe) oder REG_DWORD\n"
    "  /d DATEN  die Daten; REG_DWORD dezimal oder mit 0x hexadezimal\n"
    "  /f        ohne Rückfrage überschreiben oder löschen\n"
    "Die Konfiguration liegt in Korvo.db im Ordner dieses Programms.\n";

struct Failure {
    QString message;
};

void out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
}

[[noreturn]] void fail(const QString& message) {
    throw Failure{message};
}

[[noreturn]] void syntaxError(const QString& detail) {
    fail(QStringLiteral("Ungültige Syntax: %1\nAufruf: korvo-reg /? zeigt die Hilfe.").arg(detail));
}

const QString NotFound =
    QStringLiteral("Der angegebene Registrierungsschlüssel bzw. Wert wurde nicht gefunden.");
const QString AccessDenied = QStringLiteral("Zugriff verweigert.");

enum class Operation { Query, Add, Delete };

struct Command {
    Operation op;
    QString path;  // below the hive, without leading backslash
    std::optional<QString> valueName;
    QString type = QStringLiteral("REG_SZ");
    bool typeGiven = false;
    std::optional<QString> data;
    bool force = false;
};

// "HKLM\Software\Korvo" -> "Software\Korvo"; the hive alone -> "".
QString pathBelowHive(const QString& key) {
    for (const QString& hive : {QStringLiteral("HKLM"), HiveName}) {
        if (key.compare(hive, Qt::CaseInsensitive) == 0) {
            return QString();
        }
        if (key.startsWith(hive + QLatin1Char('\\'), Qt::CaseInsensitive)) {
            QString rest = key.mid(hive.size() + 1);
            while (rest.endsWith(QLatin1Char('\\'))) {
                rest.chop(1);
            }
            return rest;
        }
    }
    fail(QStringLiteral("Ungültiger Schlüsselname \"%1\": nur HKLM\\ bzw. HKEY_LOCAL_MACHINE\\ "
                        "ist verfügbar.")
             .arg(key));
}

bool isOption(const QString& arg, const char* name) {
    return (arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-'))) &&
           arg.mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

Command parse(const QStringList& args) {
    if (args.size() < 2) {
        syntaxError(QStringLiteral("Vorgang und Schlüssel fehlen."));
    }
    Command cmd;
    const QString& op = args[0];
    if (op.compare(QLatin1String("query"), Qt::CaseInsensitive) == 0) {
        cmd.op = Operation::Query;
    } else if (op.compare(QLatin1String("add"), Qt::CaseInsensitive) == 0) {
        cmd.op = Operation::Add;
    } else if (op.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0) {
        cmd.op = Operation::Delete;
    } else {
        syntaxError(QStringLiteral("unbekannter Vorgang \"%1\".").arg(op));
    }
    cmd.path = pathBelowHive(args[1]);

    auto takeArgument = [&](qsizetype& i) -> QString {
        if (i + 1 >= args.size()) {
            syntaxError(QStringLiteral("%1 verlangt ein Argument.").arg(args[i]));
        }
        return args[++i];
    };
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (isOption(arg, "v") || isOption(arg, "ve")) {
            if (cmd.valueName) {
                syntaxError(QStringLiteral("/v oder /ve doppelt angegeben."));
            }
            cmd.valueName = isOption(arg, "ve") ? QString() : takeArgument(i);
        } else if (isOption(arg, "t") && cmd.op == Operation::Add) {
            cmd.type = takeArgument(i).toUpper();
            cmd.typeGiven = true;
        } else if (isOption(arg, "d") && cmd.op == Operation::Add) {
            cmd.data = takeArgument(i);
        } else if (isOption(arg, "f") && cmd.op != Operation::Query) {
            cmd.force = true;
        } else {
            syntaxError(QStringLiteral("unbekanntes Argument \"%1\".").arg(arg));
        }
    }
    if (cmd.type != QLatin1String("REG_SZ") && cmd.type != QLatin1String("REG_DWORD")) {
        syntaxError(
            QStringLiteral("Typ \"%1\" wird nicht unterstützt (REG_SZ, REG_DWORD).").arg(cmd.type));
    }
    if ((cmd.data || cmd.typeGiven) && !cmd.valueName) {
        syntaxError(QStringLiteral("/t und /d verlangen /v NAME oder /ve."));
    }
    return cmd;
}

quint32 parseDword(const QString& text) {
    bool ok = false;
    qulonglong n = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                       ? text.mid(2).toULongLong(&ok, 16)
                       : text.toULongLong(&ok, 10);
    if (!ok || n > 0xFFFFFFFFULL || text.startsWith(QLatin1Char('+'))) {
        fail(QStringLiteral("Ungültige Daten für REG_DWORD: \"%1\" (0 bis 4294967295 oder 0x0 "
                            "bis 0xffffffff).")
                 .arg(text));
    }
    return quint32(n);
}

QString displayPath(const QString& path) {
    return path.isEmpty() ? HiveName : HiveName + QLatin1Char('\\') + path;
}

QString displayName(const QString& name) {
    return name.isEmpty() ? DefaultValueName : name;
}

QString valueLine(const ConfigStore::Value& v) {
    QString type;
    QString data;
    if (v.type == ConfigStore::ValueType::Dword) {
        type = QStringLiteral("REG_DWORD");
        data = QStringLiteral("0x") + QString::number(v.text.toULongLong(), 16);
    } else {
        type = QStringLiteral("REG_SZ");
        data = v.text;
    }
    return QStringLiteral("    %1    %2    %3\n").arg(displayName(v.name), type, data);
}

// Asks on a terminal only; scripts (no terminal) proceed as with /f.
void confirm(const Command& cmd, const QString& question) {
    if (cmd.force || !isatty(STDIN_FILENO)) {
        return;
    }
    out(question + QStringLiteral(" (Ja/Nein)? "));
    std::fflush(stdout);
    char line[64] = {};
    QString answer;
    if (std::fgets(line, sizeof line, stdin)) {
        answer = QString::fromLocal8Bit(line).trimmed().toLower();
    }
    if (answer != QLatin1String("j") && answer != QLatin1String("ja") &&
        answer != QLatin1String("y") && answer != QLatin1String("yes")) {
        fail(QStringLiteral("Der Vorgang wurde vom Benutzer abgebrochen."));
    }
}

// Writers see the hive with full access; everyone else may still read it.
void openForQuery(ConfigStore& store, const QString& path) {
    QString absolute = QLatin1Char('\\') + path;
    if (!store.openKey(absolute, false) && !store.openKeyReadOnly(absolute)) {
        fail(NotFound);
    }
}

void query(ConfigStore& store, const Command& cmd) {
    openForQuery(store, cmd.path);
    QString shownPath = displayPath(store.currentPath());
    QList<ConfigStore::Value> values = store.values();
    if (cmd.valueName) {
        QString wanted = cmd.valueName->toCaseFolded();
        for (const ConfigStore::Value& v : values) {
            if (v.name.toCaseFolded() == wanted) {
                out(QLatin1Char('\n') + shownPath + QLatin1Char('\n') + valueLine(v) +
                    QLatin1Char('\n'));
                return;
            }
        }
        fail(NotFound);
    }
    QString text = QLatin1Char('\n') + shownPath + QLatin1Char('\n');
    for (const ConfigStore::Value& v : values) {
        text += valueLine(v);
    }
    text += QLatin1Char('\n');
    for (const QString& sub : store.subKeys()) {
        text += shownPath + QLatin1Char('\\') + sub + QLatin1Char('\n');
    }
    out(text);
}

void add(ConfigStore& store, const Command& cmd) {
    std::optional<quint32> dword;
    if (cmd.valueName && cmd.type == QLatin1String("REG_DWORD")) {
        dword = parseDword(cmd.data.value_or(QStringLiteral("0")));
    }
    if (!store.openKey(QLatin1Char('\\') + cmd.path, true)) {
        fail(AccessDenied);
    }
    if (cmd.valueName) {
        const QString& name = *cmd.valueName;
        if (store.valueExists(name)) {
            confirm(cmd, QStringLiteral("Der Wert %1 ist bereits vorhanden. Überschreiben")
                             .arg(displayName(name)));
        }
        if (dword) {
            store.writeDword(name, *dword);
        } else {
            store.writeString(name, cmd.data.value_or(QString()));
        }
    }
    out(QStringLiteral("Der Vorgang wurde erfolgreich beendet.\n"));
}

void remove(ConfigStore& store, const Command& cmd) {
    QString absolute = QLatin1Char('\\') + cmd.path;
    if (!store.keyExists(absolute)) {
        fail(NotFound);
    }
    if (!cmd.valueName) {
        if (cmd.path.isEmpty()) {
            fail(QStringLiteral("Der Stamm der Struktur kann nicht gelöscht werden."));
        }
        confirm(cmd, QStringLiteral("Registrierungsschlüssel %1 endgültig löschen")
                         .arg(displayPath(cmd.path)));
        if (!store.deleteKey(absolute)) {
            fail(store.keyExists(absolute) ? AccessDenied : NotFound);
        }
    } else {
        const QString& name = *cmd.valueName;
        if (!store.openKey(absolute, false)) {
            fail(AccessDenied);
        }
        if (!store.valueExists(name)) {
            fail(NotFound);
        }
        confirm(cmd,
                QStringLiteral("Registrierungswert %1 endgültig löschen").arg(displayName(name)));
        if (!store.deleteValue(name)) {
            fail(AccessDenied);
        }
    }
    out(QStringLiteral("Der Vorgang wurde erfolgreich beendet.\n"));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || isOption(args.first(), "?") || args.first() == QLatin1String("--help")) {
        std::fputs(Usage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? ExitFailure : ExitOk;
    }
    try {
        Command cmd = parse(args);
        ConfigStore store(korvo::ProgramFolder::ofExecutable().storeFile());
        switch (cmd.op) {
            case Operation::Query:
                query(store, cmd);
                break;
            case Operation::Add:
                add(store, cmd);
                break;
            case Operation::Delete:
                remove(store, cmd);
                break;
        }
        return ExitOk;
    } catch (const Failure& f) {
        std::fputs(QStringLiteral("Fehler: %1\n").arg(f.message).toUtf8().constData(), stderr);
    } catch (const korvo::KorvoError& e) {
        std::fputs(QStringLiteral("Fehler: %1\n").arg(e.text()).toUtf8().constData(), stderr);
    }
    return ExitFailure;
}
