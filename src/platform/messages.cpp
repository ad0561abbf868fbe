/*
 * Routes message boxes through one process-wide atomic sink pointer. With none installed, a
 * built-in sink writes "caption: text" to standard error. The show* helpers fix the caption for
 * each kind, and showUncaught turns an exception into an error box.
 */
#include "platform/messages.h"

#include <QTextStream>
#include <atomic>
#include <cstdio>

#include "platform/errors.h"

namespace korvo {

namespace {

class StandardErrorSink : public MessageSink {
public:
    void show(const Message& message) override {
        QTextStream err(stderr);
        err << message.caption << QStringLiteral(": ") << message.text << Qt::endl;
    }
};

StandardErrorSink g_standardError;
std::atomic<MessageSink*> g_sink{nullptr};

}  // namespace

MessageSink* setMessageSink(MessageSink* sink) {
    return g_sink.exchange(sink);
}

void showBox(MessageKind kind, const QString& caption, const QString& text) {
    // The pointer is loaded once, so swapping it at the same moment cannot change the sink between
    // the null test and the call.
    MessageSink* sink = g_sink.load();
    (sink ? sink : &g_standardError)->show(Message{kind, caption, text});
}

void showError(const QString& text) {
    showBox(MessageKind::Error, QString::fromUtf8(ErrorCaption), text);
}

void showInformation(const QString& text) {
    showBox(MessageKind::Information, QString::fromUtf8(InformationCaption), text);
}

void showWarning(const QString& text) {
    showBox(MessageKind::Warning, QString::fromUtf8(WarningCaption), text);
}

void showMessage(const QString& text) {
    showBox(MessageKind::Plain, QString::fromUtf8(ApplicationTitle), text);
}

void showUncaught(const std::exception& e) {
    // A KorvoError shows its QString text; any other exception shows what(), decoded from the
    // local 8-bit encoding.
    if (const auto* korvoError = dynamic_cast<const KorvoError*>(&e)) {
        showError(korvoError->text());
    } else {
        showError(QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace korvo
