/*
 * Maps each message kind to a standard box icon and shows the message as a modal box with a single
 * OK button, parented to the active window.
 */
#include "app/message_box_gui.h"

#include <QApplication>

namespace korvo {

QMessageBox::Icon MessageBoxSink::iconFor(MessageKind kind) {
    switch (kind) {
        case MessageKind::Error:
            return QMessageBox::Critical;
        case MessageKind::Information:
            return QMessageBox::Information;
        case MessageKind::Warning:
            return QMessageBox::Warning;
        case MessageKind::Plain:
            break;
    }
    // Plain messages leave the switch by break and get no icon; kinds outside the four listed land
    // here too.
    return QMessageBox::NoIcon;
}

void MessageBoxSink::show(const Message& message) {
    // A null active window is allowed, and then the box has no parent.
    QMessageBox box(iconFor(message.kind), message.caption, message.text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    // Texts can hold names and answers from outside; never read them as markup.
    box.setTextFormat(Qt::PlainText);
    // exec blocks in a local event loop until the user presses OK.
    box.exec();
}

}  // namespace korvo
