/*
 * Keeps the three webspace accounts in three line files in the program folder, one file per
 * column, where line n belongs to account n. Passwords are stored in protected form through the
 * folder's key file and turned back into clear text when read. Files missing at start-up are
 * created empty, so that a later read finds all three.
 */
#include "app/webspace_accounts.h"

#include <QFileInfo>
#include <QStringList>

#include "platform/secrets.h"
#include "platform/text_file.h"

namespace korvo {

namespace {

// The order here is only the order in which missing files are created.
const QLatin1String kFiles[] = {WebspaceServerFile, WebspaceUserFile, WebspacePasswordFile};

}  // namespace

void createMissingWebspaceAccountFiles(const ProgramFolder& folder) {
    for (const QLatin1String name : kFiles) {
        const QString path = folder.file(name);
        if (!QFileInfo::exists(path)) {
            // An empty file reads as three empty accounts.
            writeFileAtomically(path, QByteArray());
        }
    }
}

WebspaceAccounts readWebspaceAccounts(const ProgramFolder& folder) {
    const QStringList servers = readLines(folder.file(WebspaceServerFile));
    const QStringList users = readLines(folder.file(WebspaceUserFile));
    const QStringList passwords = readLines(folder.file(WebspacePasswordFile));
    WebspaceAccounts accounts;
    for (int row = 0; row < WebspaceAccountRows; ++row) {
        // value returns an empty string for a line the file lacks, so a short file gives empty
        // fields.
        accounts[row].server = servers.value(row);
        accounts[row].user = users.value(row);
        const QString stored = passwords.value(row);
        // Empty lines are not unprotected and stay empty passwords.
        accounts[row].password =
            stored.isEmpty() ? QString() : UnprotectSecret(folder.keyFile(), stored);
    }
    return accounts;
}

void writeWebspaceAccounts(const ProgramFolder& folder, const WebspaceAccounts& accounts) {
    QStringList servers;
    QStringList users;
    QStringList passwords;
    // Always writes WebspaceAccountRows lines to each file, empty fields included.
    for (const WebspaceAccount& account : accounts) {
        servers.append(account.server);
        users.append(account.user);
        // An empty field stays an empty line: there is nothing to protect.
        passwords.append(account.password.isEmpty()
                             ? QString()
                             : ProtectSecret(folder.keyFile(), account.password));
    }
    writeLines(folder.file(WebspaceServerFile), servers);
    writeLines(folder.file(WebspaceUserFile), users);
    writeLines(folder.file(WebspacePasswordFile), passwords);
}

}  // namespace korvo
