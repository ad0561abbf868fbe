/*
 * Turns file information into the text an FTP client reads on a data connection: "ls -l" lines for
 * LIST, bare names for NLST and fact lists for MLSD. buildListing gathers the entries of a
 * directory, or the single named file, and formats each one against a single "now". That way every
 * line of one listing picks the time or the year against the same instant. Every line ends in CR
 * LF. Names pass through nameOf, so a line break inside a name cannot split a line.
 */
#include "ftpd/ftp_listing.h"

#include "ftpd/ftp_command_parser.h"

#include <QDir>
#include <QTimeZone>

namespace korvo::ftpd {

namespace {

// About half a year in seconds. A modification time at least this old, or more than an hour in the
// future, shows its year instead of its time of day.
constexpr qint64 HalfYearSecs = 182LL * 24 * 3600;
// Indexed by month() - 1, so month 1 maps to index 0. The abbreviations are fixed English whatever
// the locale.
constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Builds the ten-character mode field. Index 0 is 'd' for a directory and '-' otherwise, followed
// by three rwx triples for owner, group and other. A cleared bit keeps the '-' it started with, so
// owner read/write plus group and other read gives "-rw-r--r--".
QByteArray modeString(const QFileInfo& info) {
    QByteArray mode(10, '-');
    // Links show as what they lead to; the jail decides whether that may be followed.
    if (info.isDir())
        mode[0] = 'd';
    const QFileDevice::Permissions p = info.permissions();
    const QFileDevice::Permission bits[9] = {
        QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
        QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther};
    const char letters[3] = {'r', 'w', 'x'};
    // Flag bits[i] lands at mode[i + 1] with letter i % 3, so the ninth flag (ExeOther, i = 8)
    // writes 'x' at index 9.
    for (int i = 0; i < 9; ++i) {
        if (p.testFlag(bits[i]))
            mode[i + 1] = letters[i % 3];
    }
    return mode;
}

QByteArray nameOf(const QFileInfo& info) {
    // A name with a line break would end the line early; clients never see such names whole.
    QByteArray name = info.fileName().toUtf8();
    // Only CR and LF are replaced. The rest of the name goes out as its UTF-8 bytes unchanged.
    name.replace('\r', ' ').replace('\n', ' ');
    return name;
}

}  // namespace

// Fields: mode, a fixed link count of 1, owner and group padded to eight columns, size
// right-aligned in twelve, then month, day padded to two columns, then either HH:mm or a space
// plus the four-digit year. Both forms take five columns, and all times are in UTC.
QByteArray formatListLine(const QFileInfo& info, const QDateTime& now) {
    const QDateTime modified = info.lastModified().toUTC();
    const QDate date = modified.date();
    QByteArray when = QByteArray(MonthNames[date.month() - 1]) + ' ' +
                      QByteArray::number(date.day()).rightJustified(2, ' ') + ' ';
    // The age is positive for past times. The window from one hour ahead to just under
    // HalfYearSecs back shows the clock time, so small clock differences between hosts still count
    // as recent.
    const qint64 age = modified.secsTo(now);
    if (age >= -3600 && age < HalfYearSecs)
        when += modified.time().toString(QStringLiteral("HH:mm")).toLatin1();
    else
        when += ' ' + QByteArray::number(date.year());
    // An empty owner or group name falls back to the numeric id, so the column is never blank.
    QByteArray owner = info.owner().toUtf8();
    if (owner.isEmpty())
        owner = QByteArray::number(info.ownerId());
    QByteArray group = info.group().toUtf8();
    if (group.isEmpty())
        group = QByteArray::number(info.groupId());
    // Directories always show 4096, whatever QFileInfo would report for them.
    const qint64 size = info.isDir() ? 4096 : info.size();
    return modeString(info) + " 1 " + owner.leftJustified(8, ' ') + ' ' +
           group.leftJustified(8, ' ') + ' ' + QByteArray::number(size).rightJustified(12, ' ') +
           ' ' + when + ' ' + nameOf(info) + "\r\n";
}

// Facts come in the order type, size (plain files only), modify, perm, each ended by ';'; anything
// neither directory nor file is "OS.unix=other". For a directory, write allows c f m p d, execute
// allows e and read allows l. For a file, read allows r and write allows a w f d, so a read-only
// file gives "perm=r;" and one with neither right gives "perm=;".
QByteArray formatFacts(const QFileInfo& info) {
    QByteArray facts;
    if (info.isDir())
        facts += "type=dir;";
    else if (info.isFile())
        facts += "type=file;size=" + QByteArray::number(info.size()) + ';';
    else
        facts += "type=OS.unix=other;";
    facts += "modify=" + formatFtpTime(info.lastModified().toUTC()) + ';';
    QByteArray perm;
    if (info.isDir()) {
        if (info.isWritable())
            perm += "cfmpd";
        if (info.isExecutable())
            perm += 'e';
        if (info.isReadable())
            perm += 'l';
    } else {
        if (info.isReadable())
            perm += 'r';
        if (info.isWritable())
            perm += "awfd";
    }
    facts += "perm=" + perm + ';';
    return facts;
}

// A directory yields its entries sorted by name, hidden and system ones included. An existing
// non-directory yields itself, and a missing path yields an empty listing rather than an error.
QByteArray buildListing(const QString& path, ListingStyle style) {
    QFileInfoList entries;
    const QFileInfo target(path);
    if (target.isDir()) {
        QDir dir(path);
        entries = dir.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    } else if (target.exists()) {
        entries.append(target);
    }
    // Taken once, so every line of this listing compares against the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray listing;
    // A rough size guess per entry to cut reallocations; it has no effect on the output.
    listing.reserve(entries.size() * (style == ListingStyle::Names ? 24 : 80));
    for (const QFileInfo& entry : entries) {
        switch (style) {
            case ListingStyle::Long:
                listing += formatListLine(entry, now);
                break;
            case ListingStyle::Names:
                listing += nameOf(entry) + "\r\n";
                break;
            case ListingStyle::Facts:
                listing += formatFacts(entry) + ' ' + nameOf(entry) + "\r\n";
                break;
        }
    }
    return listing;
}

}  // namespace korvo::ftpd
