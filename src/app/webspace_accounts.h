#pragma once

#include <QString>
#include <array>

#include "platform/program_folder.h"

namespace korvo {

// One FTP account on the user's webspace.
struct WebspaceAccount {
    QString server;
    QString user;
    QString password;  // in the clear, as the FTP login sends it

    bool operator==(const WebspaceAccount&) const = default;
};

inline constexpr int WebspaceAccountRows = 3;
using WebspaceAccounts = std::array<WebspaceAccount, WebspaceAccountRows>;

inline constexpr QLatin1String WebspaceServerFile{"ftp_srv.txt"};
inline constexpr QLatin1String WebspaceUserFile{"ftp_user.txt"};
inline constexpr QLatin1String WebspacePasswordFile{"ftp_pass.txt"};

// Creates each of the three account files that is missing, empty.
void createMissingWebspaceAccountFiles(const ProgramFolder& folder);

// Line n of each file is row n; missing lines are empty fields. Password lines are turned
// back into passwords; a line without the protected mark is a clear password of an older
// version. A missing or unreadable file raises FileError.
WebspaceAccounts readWebspaceAccounts(const ProgramFolder& folder);

// Replaces the three files whole, one after the other (servers, users, passwords), with the
// passwords in protected form. A file that cannot be written raises FileError; the files not
// yet written keep their content.
void writeWebspaceAccounts(const ProgramFolder& folder, const WebspaceAccounts& accounts);

}  // namespace korvo
