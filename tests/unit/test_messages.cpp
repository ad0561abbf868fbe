/*
 * Tests the message functions against a RecordingMessageSink installed for each test. Every show
 * function records its kind, caption and text, and runGuarded turns an exception into one error
 * message and a false return. init installs the sink and keeps the previous one, and cleanup
 * restores it, so no test sees another's messages.
 */
#include <QtTest>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/messages.h"

using namespace korvo;

class TestMessages : public QObject {
    Q_OBJECT

private slots:
    // setMessageSink returns the sink it replaces, kept here for cleanup.
    void init() { m_previous = setMessageSink(&m_sink); }
    void cleanup() {
        setMessageSink(m_previous);
        // Clearing gives the next test an empty record.
        m_sink.clear();
    }

    void kindsAndCaptions_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        // Each kind has a fixed caption; plain messages use the program's name.
        QTest::newRow("error") << 0 << int(MessageKind::Error) << u"Fehler"_qs;
        QTest::newRow("information") << 1 << int(MessageKind::Information) << u"Erfolg"_qs;
        QTest::newRow("warning") << 2 << int(MessageKind::Warning) << u"Warnung"_qs;
        QTest::newRow("plain") << 3 << int(MessageKind::Plain) << u"Korvo 2007"_qs;
    }
    void kindsAndCaptions() {
        QFETCH(int, which);
        QFETCH(int, kind);
        QFETCH(QString, caption);
        // Line ends and quotes must reach the sink unchanged.
        const QString text = u"Zeile 1\r\nZeile \"2\""_qs;
        switch (which) {
            case 0:
                showError(text);
                break;
            case 1:
                showInformation(text);
                break;
            case 2:
                showWarning(text);
                break;
            default:
                showMessage(text);
                break;
        }
        QCOMPARE(m_sink.messages().size(), 1);
        const Message& m = m_sink.messages().first();
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.caption, caption);
        QCOMPARE(m.text, text);
    }

    void ownCaption() {
        // showBox uses the caption it is given instead of the kind's default.
        showBox(MessageKind::Information, u"Achtung"_qs, u"Bitte warten"_qs);
        QCOMPARE(m_sink.messages().first().caption, u"Achtung"_qs);
        QCOMPARE(int(m_sink.messages().first().kind), int(MessageKind::Information));
    }

    void guardShowsErrorAndGoesOn_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("store") << 0 << u"Fehler beim Setzen der Daten für 'Router'"_qs;
        QTest::newRow("file") << 1 << u"Dateizugriff verweigert"_qs;
        QTest::newRow("number") << 2 << u"'x' ist kein gültiger Integerwert"_qs;
        QTest::newRow("foreign") << 3 << u"plain runtime error"_qs;
    }
    void guardShowsErrorAndGoesOn() {
        QFETCH(int, which);
        QFETCH(QString, text);
        bool restRan = false;
        // Whatever is thrown, whether a StoreError, a FileError, the error toInt raises on a
        // non-number or a plain std::runtime_error, the lambda ends at once. One error is shown
        // with the exception's text.
        const bool ok = runGuarded([&] {
            switch (which) {
                case 0:
                    throw StoreError(u"Fehler beim Setzen der Daten für 'Router'"_qs);
                case 1:
                    throw FileError(5);
                case 2:
                    toInt(u"x"_qs);
                    break;
                default:
                    throw std::runtime_error("plain runtime error");
            }
            restRan = true;
        });
        QVERIFY(!ok);
        QVERIFY(!restRan);
        QCOMPARE(m_sink.messages().size(), 1);
        QCOMPARE(int(m_sink.messages().first().kind), int(MessageKind::Error));
        QCOMPARE(m_sink.messages().first().caption, u"Fehler"_qs);
        QCOMPARE(m_sink.messages().first().text, text);

        // Without an exception runGuarded returns true and shows nothing.
        QVERIFY(runGuarded([] {}));
        QCOMPARE(m_sink.messages().size(), 1);
    }

    void sinkCanBeSwapped() {
        RecordingMessageSink other;
        // Swapping returns the current sink, so the caller can put it back.
        MessageSink* before = setMessageSink(&other);
        QCOMPARE(before, &m_sink);
        showMessage(u"x"_qs);
        QCOMPARE(other.messages().size(), 1);
        QVERIFY(m_sink.messages().isEmpty());
        QCOMPARE(setMessageSink(&m_sink), &other);
    }

private:
    RecordingMessageSink m_sink;
    // The sink in place before init, restored in cleanup.
    MessageSink* m_previous = nullptr;
};

QTEST_GUILESS_MAIN(TestMessages)
#include "test_messages.moc"
