/*
 * Checks that each message helper opens a modal QMessageBox with the expected caption, icon,
 * plain-text format and a lone OK button, and shows the text unchanged. Each data row picks one
 * helper by number. The test installs a MessageBoxSink through setMessageSink and keeps the
 * previous sink so it can put it back afterwards. A 20 ms timer then finds the active modal box,
 * records its properties and clicks OK. The helper call blocks until the box closes, so the timer
 * is what ends it, and the comparisons run only after the call returns.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "app/message_box_gui.h"

using namespace korvo;

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    // Column "which" selects the branch of the switch in boxes(): 0 to 3 are the four fixed
    // helpers, and 4 falls to the default branch, showBox with its own caption. Row 4 therefore
    // shares row 1's Information icon but not its caption.
    void boxes_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("error") << 0 << u"Fehler"_qs << int(QMessageBox::Critical);
        QTest::newRow("information") << 1 << u"Erfolg"_qs << int(QMessageBox::Information);
        QTest::newRow("warning") << 2 << u"Warnung"_qs << int(QMessageBox::Warning);
        QTest::newRow("plain") << 3 << u"Korvo 2007"_qs << int(QMessageBox::NoIcon);
        QTest::newRow("own caption") << 4 << u"Achtung"_qs << int(QMessageBox::Information);
    }
    void boxes() {
        QFETCH(int, which);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        MessageBoxSink sink;
        MessageSink* previous = setMessageSink(&sink);
        // Markup must show as it is: texts may carry names typed by users or sent by services.
        const QString text = u"Zeile <b>1</b>\nZeile 2 & \"3\""_qs;

        QString seenTitle;
        QString seenText;
        // -1 matches no QMessageBox::Icon value, so a box that never appeared fails the icon
        // comparison.
        int seenIcon = -1;
        Qt::TextFormat seenFormat = Qt::AutoText;
        QMessageBox::StandardButtons seenButtons;
        QTimer poll;
        // Runs on every tick while the helper waits for its box; ticks that come before the box is
        // the active modal widget find nothing and return.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            seenFormat = box->textFormat();
            seenButtons = box->standardButtons();
            // Clicking OK closes the box, which is what lets the blocking helper call below
            // return.
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(20);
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
            case 3:
                showMessage(text);
                break;
            default:
                showBox(MessageKind::Information, u"Achtung"_qs, text);
                break;
        }
        poll.stop();
        // The previous sink goes back in place so later tests run with the sink they had before
        // this one.
        setMessageSink(previous);

        QCOMPARE(seenTitle, caption);
        QCOMPARE(seenText, text);
        QCOMPARE(seenIcon, icon);
        // Plain-text format is the check behind the markup rule above: with AutoText the "<b>" in
        // the text could be rendered as bold instead of shown as typed.
        QCOMPARE(seenFormat, Qt::PlainText);
        QCOMPARE(seenButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
