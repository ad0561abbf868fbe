/*
 * Checks that an exception leaving a Qt event handler becomes one error message with the caption
 * "Fehler", and that the event loop keeps running. The handler can be reached from a button click,
 * a timer, a queued call or a key press. init() installs a recording sink, and cleanup() puts back
 * the sink KorvoApplication installed before the tests, which initTestCase confirms is a
 * MessageBoxSink. Only realErrorBox uses that box sink; it closes the real box by polling for the
 * active modal widget. main builds KorvoApplication itself, so its sink is in place before
 * initTestCase checks it.
 */
#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "app/korvo_application_gui.h"
#include "platform/errors.h"
#include "platform/messages.h"

using namespace korvo;

namespace {

// A handler that throws on its first call when told to, and counts the calls that got through.
struct Handler {
    int throwKind = 0;  // 0 none, 1 KorvoError, 2 std::exception, 3 not a std::exception
    int completed = 0;
    void operator()() {
        const int kind = throwKind;
        // The kind is cleared before anything is thrown, so only the first call after setting it
        // throws. The next call from the same source completes, which is how the second fire()
        // shows that the program goes on.
        throwKind = 0;
        switch (kind) {
            case 1:
                throw FileError(FileError::AccessDenied);
            case 2:
                throw std::runtime_error("kaputt");
            case 3:
                // An int is thrown here, something not derived from std::exception; the "foreign
                // exception" row expects this to be shown as "Unbekannter Fehler".
                throw 42;
            default:
                break;
        }
        // This line is reached only when nothing was thrown, so completed counts just the calls
        // that got through.
        ++completed;
    }
};

class KeyWidget : public QWidget {
public:
    Handler* handler = nullptr;

protected:
    // The handler runs inside keyPressEvent, so the exception leaves from a key event handler
    // itself.
    void keyPressEvent(QKeyEvent*) override { (*handler)(); }
};

}  // namespace

class TestErrorGuard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Passing nullptr here is only a way to read back the current sink; the test stores it so
        // cleanup() can reinstall it after every test.
        m_boxSink = setMessageSink(nullptr);
        QVERIFY(dynamic_cast<MessageBoxSink*>(m_boxSink) != nullptr);  // installed by the app
    }
    void init() { setMessageSink(&m_sink); }
    void cleanup() {
        setMessageSink(m_boxSink);
        m_sink.clear();
    }

    void errorInHandlerIsShownAndProgramGoesOn_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("throwKind");
        QTest::addColumn<QString>("text");
        const QString fileText = u"Dateizugriff verweigert"_qs;
        QTest::newRow("button click, korvo error") << u"click"_qs << 1 << fileText;
        QTest::newRow("button click, std exception") << u"click"_qs << 2 << u"kaputt"_qs;
        QTest::newRow("timer") << u"timer"_qs << 1 << fileText;
        QTest::newRow("queued call") << u"queued"_qs << 2 << u"kaputt"_qs;
        QTest::newRow("key press") << u"key"_qs << 1 << fileText;
        QTest::newRow("foreign exception") << u"timer"_qs << 3 << u"Unbekannter Fehler"_qs;
    }
    void errorInHandlerIsShownAndProgramGoesOn() {
        QFETCH(QString, source);
        QFETCH(int, throwKind);
        QFETCH(QString, text);

        Handler handler;
        QPushButton button(u"Speichern"_qs);
        connect(&button, &QPushButton::clicked, this, [&handler] { handler(); });
        KeyWidget keys;
        keys.handler = &handler;
        // Only the widget the source needs is shown and waited for; clicks and key presses have to
        // reach an exposed window.
        if (source == u"click"_qs) {
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
        }
        if (source == u"key"_qs) {
            keys.show();
            QVERIFY(QTest::qWaitForWindowExposed(&keys));
        }
        auto fire = [&] {
            if (source == u"click"_qs) {
                QTest::mouseClick(&button, Qt::LeftButton);
            } else if (source == u"timer"_qs) {
                // The timer and queued sources only schedule the call, so the exception is raised
                // later inside the event loop, outside fire().
                QTimer::singleShot(0, this, [&handler] { handler(); });
            } else if (source == u"queued"_qs) {
                QMetaObject::invokeMethod(
                    this, [&handler] { handler(); }, Qt::QueuedConnection);
            } else {
                QTest::keyClick(&keys, Qt::Key_A);
            }
        };

        handler.throwKind = throwKind;
        fire();
        // QTRY_COMPARE spins the event loop until the message arrives; the timer and queued rows
        // need this.
        QTRY_COMPARE(m_sink.messages().size(), 1);
        QCOMPARE(handler.completed, 0);  // the rest of the handler did not run
        const Message& shown = m_sink.messages().first();
        QCOMPARE(int(shown.kind), int(MessageKind::Error));
        QCOMPARE(shown.caption, u"Fehler"_qs);
        QCOMPARE(shown.text, text);

        // The program goes on: the same source works again.
        fire();
        QTRY_COMPARE(handler.completed, 1);
        // The count is still one because the second call threw nothing.
        QCOMPARE(m_sink.messages().size(), 1);
    }

    // End to end with the real boxes: an error from a timer becomes a critical box "Fehler".
    void realErrorBox() {
        // The real box sink is used only in this test; cleanup() installs it again anyway.
        setMessageSink(m_boxSink);
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QTimer::singleShot(0, this,
                           [] { throw StoreError(u"Fehler beim Setzen der Daten für 'Typ'"_qs); });
        bool closed = false;
        QTimer poll;
        // closed stops the poll from reading and clicking the same box twice if it is still the
        // active modal widget on a later tick.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || closed) {
                return;
            }
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            closed = true;
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 15000);
        QCOMPARE(title, u"Fehler"_qs);
        QCOMPARE(text, u"Fehler beim Setzen der Daten für 'Typ'"_qs);
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

private:
    RecordingMessageSink m_sink;
    MessageSink* m_boxSink = nullptr;
};

int main(int argc, char** argv) {
    // KorvoApplication is used here in place of a plain QApplication, so the box sink that
    // initTestCase looks for is already installed.
    KorvoApplication app(argc, argv);
    TestErrorGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_error_guard.moc"
