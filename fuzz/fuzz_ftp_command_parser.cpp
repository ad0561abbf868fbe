// Feeds arbitrary bytes through the control connection's line reader and every argument
// parser. The first byte picks the chunk size, so lines split at any point.
#include "ftpd/ftp_command_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace korvo::ftpd;

namespace {

// Aborting makes the fuzzer record a crash whenever a property fails.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Each parser that accepts the argument must return a well-formed value. For example, a parsed
// time must format back to the first 14 characters of the trimmed argument.
void exerciseArguments(const QByteArray& argument)
{
    if (const auto port = parsePortArgument(argument))
        check(port->port != 0 && port->address.protocol() == QAbstractSocket::IPv4Protocol);
    if (const auto target = parseEprtArgument(argument))
        check(target->port != 0 && !target->address.isNull());
    if (const auto offset = parseRestOffset(argument))
        check(*offset >= 0);
    if (const auto time = parseFtpTime(argument)) {
        check(time->isValid());
        check(formatFtpTime(*time) == argument.trimmed().left(14));
    }
    if (const auto type = parseTypeArgument(argument))
        check(*type == 'A' || *type == 'I' || *type == 'E' || *type == 'L');
    const QByteArray path = stripListOptions(argument);
    check(path.size() <= argument.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The chunk size is 1 to 64; a first byte of 130 gives 130 % 64 + 1 = 3.
    const size_t chunk = data[0] % 64 + 1;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    FtpLineReader reader;
    for (qsizetype i = 0; i < input.size(); i += qsizetype(chunk)) {
        reader.append(input.sliced(i, std::min<qsizetype>(qsizetype(chunk), input.size() - i)));
        // Every complete line is drained after each append, so a line split across chunks is still
        // read whole.
        while (const std::optional<FtpLine> line = reader.next()) {
            check(line->text.size() <= MaxCommandLineLength);
            check(!line->text.contains('\n'));
            // Over-long lines are reported as such but never parsed.
            if (line->tooLong)
                continue;
            const FtpCommand command = parseFtpCommand(line->text);
            check(command.verb.size() <= 8);
            for (char c : command.verb)
                check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
            exerciseArguments(command.argument);
        }
    }
    // The whole input also goes straight to the parsers, including bytes that never formed a line.
    exerciseArguments(input.toByteArray());
    return 0;
}
