/*
 * Splits the control connection's byte stream into lines and each line into a command, then
 * decodes the arguments of PORT, EPRT, REST, TYPE, LIST and the MDTM-style time format.
 * FtpLineReader collects bytes until a LF and queues finished lines, which next() hands out oldest
 * first. parseFtpCommand then separates verb and argument, and the argument helpers return nothing
 * for malformed text rather than a partial value. formatFtpTime and formatPortArgument produce the
 * matching reply text. The reader's buffer is the only state.
 */
#include "ftpd/ftp_command_parser.h"

#include <QList>
#include <QTimeZone>

namespace korvo::ftpd {

namespace {

// A longer verb makes parseFtpCommand mark the command invalid, though the argument is still split
// off.
constexpr qsizetype MaxVerbLength = 8;

// True only for a non-empty run of '0'..'9', so an empty field never reads as zero.
bool isAsciiDigits(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<int> parseSmallNumber(QByteArrayView text, int max) {
    // Five digits at most keep value * 10 well inside int before the max check. Leading zeros
    // count, so "000255" fails although its value is 255.
    if (!isAsciiDigits(text) || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    // For example "256" with max 255 gives nothing, while "255" gives 255.
    if (value > max)
        return std::nullopt;
    return value;
}

}  // namespace

// Each LF ends one line. Bytes after the last LF wait in m_partial for the next call.
void FtpLineReader::append(QByteArrayView data) {
    while (!data.isEmpty()) {
        const qsizetype end = data.indexOf('\n');
        if (end < 0) {
            // While discarding, bytes up to the next LF are dropped without being stored.
            if (m_discarding)
                return;
            m_partial.append(data);
            // SECURITY: never hold more than one maximal line (plus its CR) without a line end.
            if (m_partial.size() > MaxCommandLineLength + 1) {
                // Clearing and squeezing frees the buffer's capacity. The rest of this line is
                // then skipped and reported once, as tooLong, when its LF arrives.
                m_partial.clear();
                m_partial.squeeze();
                m_discarding = true;
            }
            return;
        }
        // The LF that ends an over-long line yields one empty tooLong entry, and normal reading
        // resumes after it.
        if (m_discarding) {
            m_discarding = false;
            m_lines.push_back(FtpLine{true, {}});
        } else {
            m_partial.append(data.first(end));
            // The CR is removed only when it sits just before the LF, and a bare LF also ends a
            // line. A trailing CR may wait in m_partial, which is why the size check above allows
            // one extra byte.
            if (m_partial.endsWith('\r'))
                m_partial.chop(1);
            // This catches a line that crosses the limit only with its final chunk, for example
            // 4097 bytes arriving together with their LF.
            if (m_partial.size() > MaxCommandLineLength)
                m_lines.push_back(FtpLine{true, {}});
            else
                m_lines.push_back(FtpLine{false, m_partial});
            m_partial.clear();
        }
        // Continue after the LF, because one buffer may hold several lines.
        data = data.sliced(end + 1);
    }
}

// Hands out queued lines in arrival order. peek() and hasLine() look at the same front entry.
std::optional<FtpLine> FtpLineReader::next() {
    if (m_lines.empty())
        return std::nullopt;
    FtpLine line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

FtpCommand parseFtpCommand(QByteArrayView line) {
    // Telnet IAC sequences (IP, DM, Synch) that clients put before an urgent ABOR.
    qsizetype start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) >= 0xF0) ++start;
    // Bytes of 0xF0 and above are dropped only at the start of the line. Trailing CR and LF bytes
    // are removed next.
    line = line.sliced(start);
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n')) line.chop(1);

    FtpCommand command;
    // Only the first space separates the verb. The argument keeps everything after it, so "STOR
    // a" gives the argument " a".
    const qsizetype space = line.indexOf(' ');
    const QByteArrayView verb = space < 0 ? line : line.first(space);
    if (space >= 0)
        command.argument = line.sliced(space + 1).toByteArray();
    // An over-long verb stays invalid, because the loop below can only clear valid, never set it.
    if (verb.size() > MaxVerbLength)
        command.valid = false;
    for (qsizetype i = 0; i < verb.size(); ++i) {
        const char c = verb[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // The first character must be a letter, and digits are allowed after it: "XMD5" passes,
        // "5X" fails. For an empty line the loop does not run, so the command is valid with an
        // empty verb.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) {
            command.valid = false;
            break;
        }
    }
    // An invalid command gets an empty verb. A valid one is upper-cased, so "retr" becomes "RETR".
    command.verb = command.valid ? verb.toByteArray().toUpper() : QByteArray();
    return command;
}

std::optional<HostPort> parsePortArgument(QByteArrayView argument) {
    // Whitespace around the whole argument and around each field is allowed.
    const QList<QByteArray> parts = argument.trimmed().toByteArray().split(',');
    if (parts.size() != 6)
        return std::nullopt;
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        const std::optional<int> n = parseSmallNumber(parts[i].trimmed(), 255);
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    // The first four fields form the IPv4 address in host order, so 192,168,1,2 gives 0xC0A80102.
    const quint32 ip = (quint32(numbers[0]) << 24) | (quint32(numbers[1]) << 16) |
                       (quint32(numbers[2]) << 8) | quint32(numbers[3]);
    // High byte first: "4,1" gives 4 * 256 + 1 = 1025. Port 0 is refused.
    const int port = numbers[4] * 256 + numbers[5];
    if (port == 0)
        return std::nullopt;
    return HostPort{QHostAddress(ip), quint16(port)};
}

std::optional<HostPort> parseEprtArgument(QByteArrayView argument) {
    argument = argument.trimmed();
    // Anything under seven characters is refused before splitting.
    if (argument.size() < 7)
        return std::nullopt;
    const char d = argument[0];
    // The delimiter may be any printable, non-space ASCII character, and the last character must
    // repeat it.
    if (d < 33 || d > 126 || argument.back() != d)
        return std::nullopt;
    const QList<QByteArray> parts = argument.sliced(1, argument.size() - 2).toByteArray().split(d);
    if (parts.size() != 3)
        return std::nullopt;
    // Protocol numbers 0 to 2 parse, and 0 is refused below.
    const std::optional<int> protocol = parseSmallNumber(parts[0], 2);
    const std::optional<int> port = parseSmallNumber(parts[2], 65535);
    if (!protocol || !port || *port == 0)
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(parts[1])))
        return std::nullopt;
    const auto family = address.protocol();
    // The protocol number must match the parsed address family, so "|1|::1|2000|" is refused.
    if ((*protocol == 1 && family != QAbstractSocket::IPv4Protocol) ||
        (*protocol == 2 && family != QAbstractSocket::IPv6Protocol) || *protocol == 0)
        return std::nullopt;
    // An address that carries a scope id, such as "fe80::1%eth0", is refused.
    if (!address.scopeId().isEmpty())
        return std::nullopt;
    return HostPort{address, quint16(*port)};
}

std::optional<qint64> parseRestOffset(QByteArrayView argument) {
    argument = argument.trimmed();
    // Eighteen digits at most stay below 2^63, so the loop cannot overflow. Leading zeros count
    // toward the eighteen.
    if (!isAsciiDigits(argument) || argument.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : argument) value = value * 10 + (c - '0');
    return value;
}

std::optional<QDateTime> parseFtpTime(QByteArrayView text) {
    text = text.trimmed();
    QByteArrayView fraction;
    // An optional fraction is a '.' followed by 1 to 3 digits. Length 15 is a bare '.', and
    // lengths above 18 mean more than three digits.
    if (text.size() > 14) {
        if (text[14] != '.' || text.size() == 15 || text.size() > 18)
            return std::nullopt;
        fraction = text.sliced(15);
        if (!isAsciiDigits(fraction))
            return std::nullopt;
        text = text.first(14);
    }
    if (text.size() != 14 || !isAsciiDigits(text))
        return std::nullopt;
    // Reads a fixed-width decimal field from the 14 leading digits.
    auto field = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const QDate date(field(0, 4), field(4, 2), field(6, 2));
    int ms = 0;
    if (!fraction.isEmpty()) {
        // The fraction is padded on the right: ".5" gives 500 ms and ".05" gives 50 ms.
        for (int i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    const QTime time(field(8, 2), field(10, 2), field(12, 2), ms);
    // QDate and QTime reject out-of-range fields such as month 13, 30 February or hour 24.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QByteArray formatFtpTime(const QDateTime& time) {
    // The time is converted to UTC first, and milliseconds are not written.
    return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}

std::optional<char> parseTypeArgument(QByteArrayView argument) {
    // Upper-casing first means "a n" is accepted like "A N".
    const QByteArray upper = argument.trimmed().toByteArray().toUpper();
    const QList<QByteArray> words = upper.split(' ');
    // Words are split on single spaces, so a double space creates an empty word, which makes three
    // words and is refused. The first word must be one character.
    if (upper.isEmpty() || words.size() > 2 || words[0].size() != 1)
        return std::nullopt;
    const char type = words[0][0];
    switch (type) {
        case 'A':
        case 'E':
            // A and E take an optional format word, which must be N, T or C.
            if (words.size() == 2 && words[1] != "N" && words[1] != "T" && words[1] != "C")
                return std::nullopt;
            return type;
        case 'I':
            if (words.size() != 1)
                return std::nullopt;
            return type;
        case 'L':
            // L requires a byte size from 0 to 255. "L 8" counts as I, and any other size returns
            // 'L'.
            if (words.size() != 2 || !parseSmallNumber(words[1], 255))
                return std::nullopt;
            return words[1] == "8" ? 'I' : 'L';
        default:
            return std::nullopt;
    }
}

// Drops each leading word that starts with '-', so "-la /tmp" gives "/tmp". When nothing but
// options remain, such as "-la", the result is empty.
QByteArray stripListOptions(QByteArrayView argument) {
    argument = argument.trimmed();
    while (argument.startsWith('-')) {
        const qsizetype space = argument.indexOf(' ');
        if (space < 0)
            return {};
        argument = argument.sliced(space + 1).trimmed();
    }
    return argument.toByteArray();
}

// For example ipv4 0x7F000001 and port 1025 give "127,0,0,1,4,1".
QByteArray formatPortArgument(quint32 ipv4, quint16 port) {
    return QByteArray::number(ipv4 >> 24) + ',' + QByteArray::number((ipv4 >> 16) & 0xFF) + ',' +
           QByteArray::number((ipv4 >> 8) & 0xFF) + ',' + QByteArray::number(ipv4 & 0xFF) + ',' +
           QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xFF);
}

}  // namespace korvo::ftpd
