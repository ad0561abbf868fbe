#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHostAddress>
#include <deque>
#include <optional>

namespace korvo::ftpd {

// Longest command line accepted, without its line end.
inline constexpr qsizetype MaxCommandLineLength = 4096;

// One line from the control connection, or the notice that a line was too long (its bytes
// are gone; the reader stays usable for the lines after it).
struct FtpLine {
    bool tooLong = false;
    QByteArray text;  // without CR LF
};

// Cuts the control connection's byte stream into lines. Holds at most one line's worth of
// bytes: an over-long line is dropped as it arrives, whatever its length.
class FtpLineReader {
public:
    void append(QByteArrayView data);
    std::optional<FtpLine> next();
    const FtpLine* peek() const { return m_lines.empty() ? nullptr : &m_lines.front(); }
    bool hasLine() const { return !m_lines.empty(); }

private:
    std::deque<FtpLine> m_lines;
    QByteArray m_partial;
    bool m_discarding = false;
};

struct FtpCommand {
    QByteArray verb;      // upper case; empty for an empty line
    QByteArray argument;  // as sent, after the single space that follows the verb
    bool valid = true;    // false unless the verb is a letter followed by letters or digits
};

// Splits a line into verb and argument. Telnet interrupt bytes that some clients send before
// ABOR are dropped; a verb is at most a few letters and digits (XMD5).
FtpCommand parseFtpCommand(QByteArrayView line);

struct HostPort {
    QHostAddress address;
    quint16 port = 0;
};

// "h1,h2,h3,h4,p1,p2" of PORT.
std::optional<HostPort> parsePortArgument(QByteArrayView argument);
// "<d>proto<d>address<d>port<d>" of EPRT (protocol 1 = IPv4, 2 = IPv6).
std::optional<HostPort> parseEprtArgument(QByteArrayView argument);
// A decimal offset for REST (no sign, fits in 63 bits).
std::optional<qint64> parseRestOffset(QByteArrayView argument);
// "YYYYMMDDHHMMSS[.sss]" in UTC, as MDTM and MFMT send it.
std::optional<QDateTime> parseFtpTime(QByteArrayView text);
QByteArray formatFtpTime(const QDateTime& time);

// "A", "A N", "I", "L 8": the type letter, or nothing when the argument is malformed.
// Types other than A and I come back as their letter so the caller can say it lacks them.
std::optional<char> parseTypeArgument(QByteArrayView argument);

// Leading "-la" style options of LIST and NLST, which clients send out of habit.
QByteArray stripListOptions(QByteArrayView argument);

// PASV reply body "h1,h2,h3,h4,p1,p2".
QByteArray formatPortArgument(quint32 ipv4, quint16 port);

}  // namespace korvo::ftpd
