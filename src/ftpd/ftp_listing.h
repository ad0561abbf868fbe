#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace korvo::ftpd {

enum class ListingStyle {
    Long,   // LIST: "ls -l" lines
    Names,  // NLST: one name a line
    Facts,  // MLSD: RFC 3659 facts
};

// One "ls -l" line for LIST; times within half a year of now show the time, older the year.
QByteArray formatListLine(const QFileInfo& info, const QDateTime& now);
// RFC 3659 facts ("type=file;size=12;modify=20240101120000;perm=rw;") without the name.
QByteArray formatFacts(const QFileInfo& info);

// The listing of a directory (its entries, "." and ".." left out) or of a single file, every
// line ended by CR LF. Runs off the event loop: a directory may hold many thousand entries.
QByteArray buildListing(const QString& path, ListingStyle style);

}  // namespace korvo::ftpd
