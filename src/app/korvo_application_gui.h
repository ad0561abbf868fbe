#pragma once

#include <QApplication>

#include "app/message_box_gui.h"

namespace korvo {

// The application object. An error that a handler lets fly is caught here, for every event,
// shown in an error box, and the program goes on with the next event. It also routes the
// message facade to real message boxes for as long as it lives.
class KorvoApplication : public QApplication {
    Q_OBJECT
public:
    KorvoApplication(int& argc, char** argv);
    ~KorvoApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    MessageBoxSink m_boxes;
    MessageSink* m_previousSink = nullptr;
};

}  // namespace korvo
