/*
 * Unit tests for the FTP control-channel parsing helpers. parseFtpCommand splits one line into an
 * upper-cased verb and a raw argument. FtpLineReader rebuilds lines from arbitrary network chunks
 * and caps their length. Smaller parsers turn PORT, EPRT, REST, time, TYPE and LIST arguments into
 * values. Parsers that can refuse return std::optional, and the tables encode "refused" as an
 * empty address, -1, an invalid QDateTime or char 0. The reader is fed with append() and drained
 * with next(), which yields nothing until a whole line has arrived.
 */
#include "ftpd/ftp_command_parser.h"

#include <QTest>

using namespace korvo::ftpd;

class TestFtpCommandParser : public QObject {
    Q_OBJECT
private slots:
    void commandSplitting_data();
    void commandSplitting();
    void linesAcrossChunks();
    void overLongLine_data();
    void overLongLine();
    void endlessLineHoldsLittleMemory();
    void portArgument_data();
    void portArgument();
    void eprtArgument_data();
    void eprtArgument();
    void restOffset_data();
    void restOffset();
    void ftpTime_data();
    void ftpTime();
    void typeArgument_data();
    void typeArgument();
    void listOptions_data();
    void listOptions();
};

void TestFtpCommandParser::commandSplitting_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("valid");
    // Only the verb is upper-cased; everything after the single blank that ends it is kept
    // untouched as the argument, so "STOR  my file " keeps both its inner blanks and its trailing
    // blank.
    QTest::newRow("verb only") << QByteArray("PWD") << QByteArray("PWD") << QByteArray() << true;
    QTest::newRow("lower case verb")
        << QByteArray("retr a.txt") << QByteArray("RETR") << QByteArray("a.txt") << true;
    QTest::newRow("argument keeps inner and outer blanks")
        << QByteArray("STOR  my file ") << QByteArray("STOR") << QByteArray(" my file ") << true;
    QTest::newRow("trailing CR dropped")
        << QByteArray("NOOP\r") << QByteArray("NOOP") << QByteArray() << true;
    // The four leading bytes are dropped before the verb is read, so the line still parses as a
    // plain ABOR.
    QTest::newRow("telnet interrupt before ABOR") << QByteArray(
                                                         "\xff\xf4\xff\xf2"
                                                         "ABOR")
                                                  << QByteArray("ABOR") << QByteArray() << true;
    // An empty line counts as valid, with an empty verb and an empty argument.
    QTest::newRow("empty line") << QByteArray() << QByteArray() << QByteArray() << true;
    QTest::newRow("digit in verb")
        << QByteArray("xmd5 f") << QByteArray("XMD5") << QByteArray("f") << true;
    // A digit may appear inside a verb but not first; an invalid verb is left empty while the
    // argument is still split off.
    QTest::newRow("digit first") << QByteArray("3USR x") << QByteArray() << QByteArray("x")
                                 << false;
    // Ten letters is already too long for a verb.
    QTest::newRow("over-long verb")
        << QByteArray("ABCDEFGHIJ") << QByteArray() << QByteArray() << false;
    // The explicit length 4 keeps the NUL inside the QByteArray; the one-argument constructor
    // would stop at it and give "US".
    QTest::newRow("NUL in verb") << QByteArray("US\0R", 4) << QByteArray() << QByteArray() << false;
}

void TestFtpCommandParser::commandSplitting() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, argument);
    QFETCH(bool, valid);
    const FtpCommand command = parseFtpCommand(line);
    QCOMPARE(command.verb, verb);
    QCOMPARE(command.argument, argument);
    QCOMPARE(command.valid, valid);
}

// A line is only released once its LF arrives, so "USER bob\r" alone yields nothing; the CR before
// the LF is stripped. The partial "NO" waits until "OP\n" completes it, which also shows that a
// bare LF ends a line.
void TestFtpCommandParser::linesAcrossChunks() {
    FtpLineReader reader;
    reader.append("US");
    QVERIFY(!reader.next());
    reader.append("ER bob\r");
    QVERIFY(!reader.next());
    reader.append("\nPASS x\r\nNO");
    QCOMPARE(reader.next()->text, QByteArray("USER bob"));
    QCOMPARE(reader.next()->text, QByteArray("PASS x"));
    QVERIFY(!reader.next());
    reader.append("OP\n");
    QCOMPARE(reader.next()->text, QByteArray("NOOP"));
}

// The limit lies between 4096 and 4097 bytes of line text, line end not counted. The chunk sizes
// check that the count survives being split across appends, e.g. 4097 bytes in pieces of 1000
// still overflows.
void TestFtpCommandParser::overLongLine_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("tooLong");
    QTest::newRow("4096 at once") << 4096 << 100000 << false;
    QTest::newRow("4096 in pieces") << 4096 << 7 << false;
    QTest::newRow("4097 at once") << 4097 << 100000 << true;
    QTest::newRow("4097 in pieces") << 4097 << 1000 << true;
    QTest::newRow("a megabyte") << (1 << 20) << 65536 << true;
}

void TestFtpCommandParser::overLongLine() {
    QFETCH(int, length);
    QFETCH(int, chunk);
    QFETCH(bool, tooLong);
    // The long line sits between two normal commands, so the test also proves that none of it
    // leaks into the NOOP before it.
    const QByteArray stream = "NOOP\r\n" + QByteArray(length, 'x') + "\r\nPWD\r\n";
    FtpLineReader reader;
    // The last slice is cut to what remains: for 4097 in pieces the stream is 6 + 4097 + 7 = 4110
    // bytes, so the fifth append takes only 110.
    for (qsizetype i = 0; i < stream.size(); i += chunk)
        reader.append(
            QByteArrayView(stream).sliced(i, std::min<qsizetype>(chunk, stream.size() - i)));
    QCOMPARE(reader.next()->text, QByteArray("NOOP"));
    const std::optional<FtpLine> line = reader.next();
    QVERIFY(line);
    QCOMPARE(line->tooLong, tooLong);
    // An over-long line is reported but its text is dropped, so next() hands back an empty text
    // with tooLong set.
    QCOMPARE(line->text.size(), tooLong ? 0 : length);
    // The line after the long one is read as usual.
    QCOMPARE(reader.next()->text, QByteArray("PWD"));
    QVERIFY(!reader.next());
}

void TestFtpCommandParser::endlessLineHoldsLittleMemory() {
    FtpLineReader reader;
    const QByteArray block(65536, 'y');
    // 256 appends of 64 KiB make a 16 MiB line with no end; next() stays empty throughout, then
    // the LF closes it as tooLong and the following NOOP is read normally.
    for (int i = 0; i < 256; ++i) reader.append(block);
    QVERIFY(!reader.next());
    reader.append("\nNOOP\n");
    QVERIFY(reader.next()->tooLong);
    QCOMPARE(reader.next()->text, QByteArray("NOOP"));
}

void TestFtpCommandParser::portArgument_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QString>("address");  // empty: refused
    QTest::addColumn<int>("port");
    // PORT sends the port as two bytes, high first: 4,1 gives 4 * 256 + 1 = 1025.
    QTest::newRow("plain") << QByteArray("127,0,0,1,4,1") << QStringLiteral("127.0.0.1") << 1025;
    // Blanks around the whole argument are tolerated. A byte over 255, a sign, a wrong field count
    // or port 0,0 refuses it.
    QTest::newRow("blanks") << QByteArray(" 10,1,2,3,0,21 ") << QStringLiteral("10.1.2.3") << 21;
    QTest::newRow("byte over 255") << QByteArray("127,0,0,256,4,1") << QString() << 0;
    QTest::newRow("five numbers") << QByteArray("127,0,0,1,4") << QString() << 0;
    QTest::newRow("seven numbers") << QByteArray("127,0,0,1,4,1,1") << QString() << 0;
    QTest::newRow("port zero") << QByteArray("127,0,0,1,0,0") << QString() << 0;
    QTest::newRow("sign") << QByteArray("127,0,0,-1,4,1") << QString() << 0;
    QTest::newRow("empty") << QByteArray() << QString() << 0;
}

void TestFtpCommandParser::portArgument() {
    QFETCH(QByteArray, argument);
    QFETCH(QString, address);
    QFETCH(int, port);
    const std::optional<HostPort> parsed = parsePortArgument(argument);
    QCOMPARE(parsed.has_value(), !address.isEmpty());
    if (parsed) {
        QCOMPARE(parsed->address, QHostAddress(address));
        QCOMPARE(int(parsed->port), port);
    }
}

void TestFtpCommandParser::eprtArgument_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QString>("address");  // empty: refused
    QTest::addColumn<int>("port");
    // In EPRT the first character is the delimiter, followed by family 1 for IPv4 or 2 for IPv6, a
    // numeric address, a port and a closing delimiter. The address must match the family.
    QTest::newRow("IPv4") << QByteArray("|1|132.235.1.2|6275|") << QStringLiteral("132.235.1.2")
                          << 6275;
    QTest::newRow("IPv6") << QByteArray("|2|::1|5282|") << QStringLiteral("::1") << 5282;
    QTest::newRow("other delimiter")
        << QByteArray("!1!10.0.0.1!21!") << QStringLiteral("10.0.0.1") << 21;
    QTest::newRow("family mismatch") << QByteArray("|2|10.0.0.1|21|") << QString() << 0;
    QTest::newRow("unknown family") << QByteArray("|3|10.0.0.1|21|") << QString() << 0;
    QTest::newRow("port too big") << QByteArray("|1|10.0.0.1|65536|") << QString() << 0;
    QTest::newRow("host name") << QByteArray("|1|localhost|21|") << QString() << 0;
    QTest::newRow("missing end") << QByteArray("|1|10.0.0.1|21") << QString() << 0;
}

void TestFtpCommandParser::eprtArgument() {
    QFETCH(QByteArray, argument);
    QFETCH(QString, address);
    QFETCH(int, port);
    const std::optional<HostPort> parsed = parseEprtArgument(argument);
    QCOMPARE(parsed.has_value(), !address.isEmpty());
    if (parsed) {
        QCOMPARE(parsed->address, QHostAddress(address));
        QCOMPARE(int(parsed->port), port);
    }
}

void TestFtpCommandParser::restOffset_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<qint64>("offset");  // -1: refused
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    // REST takes a non-negative 64-bit offset; 5368709120 is 5 GiB, beyond what 32 bits can hold.
    QTest::newRow("large") << QByteArray("5368709120") << qint64(5368709120LL);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("text") << QByteArray("12abc") << qint64(-1);
    QTest::newRow("overflow") << QByteArray("99999999999999999999") << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
}

void TestFtpCommandParser::restOffset() {
    QFETCH(QByteArray, argument);
    QFETCH(qint64, offset);
    const std::optional<qint64> parsed = parseRestOffset(argument);
    QCOMPARE(parsed.value_or(-1), offset);
}

void TestFtpCommandParser::ftpTime_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("time");  // invalid: refused
    // Times are fourteen digits YYYYMMDDHHMMSS in UTC, optionally followed by a fraction. Calendar
    // checks reject 29 February 2023 and hour 24.
    QTest::newRow("seconds") << QByteArray("20240229235958")
                             << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
    QTest::newRow("milliseconds") << QByteArray("20240101000000.250")
                                  << QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 250), Qt::UTC);
    QTest::newRow("no leap day") << QByteArray("20230229000000") << QDateTime();
    QTest::newRow("hour 24") << QByteArray("20230101240000") << QDateTime();
    QTest::newRow("short") << QByteArray("2023010100000") << QDateTime();
    QTest::newRow("letters") << QByteArray("2023010100000a") << QDateTime();
}

void TestFtpCommandParser::ftpTime() {
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, time);
    const std::optional<QDateTime> parsed = parseFtpTime(text);
    QCOMPARE(parsed.has_value(), time.isValid());
    if (parsed) {
        QCOMPARE(*parsed, time);
        // Formatting writes whole seconds only, so the round trip is compared with the first 14
        // characters: "20240101000000.250" formats back as "20240101000000".
        QCOMPARE(formatFtpTime(*parsed), text.left(14));
    }
}

void TestFtpCommandParser::typeArgument_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<char>("type");  // 0: malformed
    QTest::newRow("A") << QByteArray("A") << 'A';
    QTest::newRow("a N") << QByteArray("a N") << 'A';
    QTest::newRow("I") << QByteArray("I") << 'I';
    QTest::newRow("L 8 is binary") << QByteArray("L 8") << 'I';
    QTest::newRow("L 7") << QByteArray("L 7") << 'L';
    QTest::newRow("E") << QByteArray("E") << 'E';
    QTest::newRow("I with format") << QByteArray("I N") << char(0);
    QTest::newRow("empty") << QByteArray() << char(0);
    QTest::newRow("word") << QByteArray("BINARY") << char(0);
}

void TestFtpCommandParser::typeArgument() {
    QFETCH(QByteArray, argument);
    QFETCH(char, type);
    QCOMPARE(parseTypeArgument(argument).value_or(char(0)), type);
}

// Leading words that start with '-' are dropped as listing options, and the rest is the path with
// its inner blanks kept. Options alone leave an empty path.
void TestFtpCommandParser::listOptions_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("none") << QByteArray("dir") << QByteArray("dir");
    QTest::newRow("-la") << QByteArray("-la") << QByteArray();
    QTest::newRow("-la dir") << QByteArray("-la dir") << QByteArray("dir");
    QTest::newRow("-a -l dir x") << QByteArray("-a -l dir x") << QByteArray("dir x");
}

void TestFtpCommandParser::listOptions() {
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, path);
    QCOMPARE(stripListOptions(argument), path);
}

// QTEST_APPLESS_MAIN creates no application object, and these tests call only free functions and
// the line reader.
QTEST_APPLESS_MAIN(TestFtpCommandParser)
#include "test_ftp_command_parser.moc"
