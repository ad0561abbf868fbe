/*
 * Data-driven QtTest checks for the platform error helpers. FileError maps numeric file error
 * codes to fixed German messages and turns errno values into those codes. toInt parses a whole
 * string as a 32-bit int or throws ConvertError. Each `_data` method builds a table of rows, and
 * QtTest feeds them one at a time through QFETCH into the test method of the same name.
 */
#include <cerrno>

#include <QtTest>

#include "platform/errors.h"

using namespace korvo;

class TestErrors : public QObject {
    Q_OBJECT

private slots:
    void fileErrorText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Codes without a message of their own fall back to a generic text with the number
        // appended, as the rows for 32 and 0 show.
        QTest::newRow("2") << 2 << u"Datei nicht gefunden"_qs;
        QTest::newRow("3") << 3 << u"Ungültiger Dateiname"_qs;
        QTest::newRow("4") << 4 << u"Zu viele geöffnete Dateien"_qs;
        QTest::newRow("5") << 5 << u"Dateizugriff verweigert"_qs;
        QTest::newRow("100") << 100 << u"Versuch hinter dem Dateiende zu lesen"_qs;
        QTest::newRow("101") << 101 << u"Zu wenig Speicherplatz"_qs;
        QTest::newRow("106") << 106 << u"Ungültige numerische Eingabe"_qs;
        QTest::newRow("other") << 32 << u"E/A-Fehler 32"_qs;
        QTest::newRow("zero") << 0 << u"E/A-Fehler 0"_qs;
    }
    void fileErrorText() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(FileError::textForCode(code), text);
        // The object form is checked against the same row: code() keeps the number, and both
        // text() and the std::exception what() string equal the static lookup.
        const FileError e(code);
        QCOMPARE(e.code(), code);
        QCOMPARE(e.text(), text);
        QCOMPARE(QString::fromStdString(e.what()), text);
    }

    void codeForErrno_data() {
        QTest::addColumn<int>("err");
        QTest::addColumn<int>("code");
        QTest::newRow("ENOENT") << ENOENT << 2;
        QTest::newRow("ENOTDIR") << ENOTDIR << 3;
        QTest::newRow("EMFILE") << EMFILE << 4;
        QTest::newRow("EACCES") << EACCES << 5;
        // EROFS shares code 5 with EACCES, so writing to a read-only file system reads as access
        // denied.
        QTest::newRow("EROFS") << EROFS << 5;
        QTest::newRow("ENOSPC") << ENOSPC << 101;
    }
    void codeForErrno() {
        QFETCH(int, err);
        QFETCH(int, code);
        QCOMPARE(FileError::codeForErrno(err), code);
    }

    void toIntAccepts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << u"0"_qs << 0;
        QTest::newRow("minutes") << u"15"_qs << 15;
        QTest::newRow("plus") << u"+7"_qs << 7;
        QTest::newRow("minus") << u"-3"_qs << -3;
        QTest::newRow("leading zeros") << u"007"_qs << 7;
        QTest::newRow("largest") << u"2147483647"_qs << 2147483647;
        // Both ends of int are accepted; -2147483647 - 1 spells the minimum without the literal
        // 2147483648, which does not fit an int before negation.
        QTest::newRow("smallest") << u"-2147483648"_qs << (-2147483647 - 1);
    }
    void toIntAccepts() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(toInt(text), value);
    }

    void toIntRejects_data() {
        QTest::addColumn<QString>("text");
        // Only an optional sign followed by digits passes, so blanks, one past the maximum and a
        // lone sign are all refused.
        QTest::newRow("empty") << QString();
        QTest::newRow("word") << u"abc"_qs;
        QTest::newRow("leading blank") << u" 5"_qs;
        QTest::newRow("trailing blank") << u"5 "_qs;
        QTest::newRow("decimal") << u"1.5"_qs;
        QTest::newRow("too large") << u"2147483648"_qs;
        QTest::newRow("sign only") << u"-"_qs;
    }
    void toIntRejects() {
        QFETCH(QString, text);
        try {
            toInt(text);
            // Reached only when toInt returns instead of throwing; any other exception type is not
            // caught here.
            QFAIL("no ConvertError raised");
        } catch (const ConvertError& e) {
            // The message quotes the rejected input verbatim, so the empty row expects a pair of
            // empty quotes.
            QCOMPARE(e.text(), u"'%1' ist kein gültiger Integerwert"_qs.arg(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "test_errors.moc"
