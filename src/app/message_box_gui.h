#pragma once

#include <QMessageBox>

#include "platform/messages.h"

namespace korvo {

// Shows each message as a real modal box: error icon for errors, information icon for
// successes, warning icon for warnings, no icon for plain messages; always one "OK" button.
class MessageBoxSink : public MessageSink {
public:
    void show(const Message& message) override;

    static QMessageBox::Icon iconFor(MessageKind kind);
};

}  // namespace korvo
