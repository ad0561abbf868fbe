#include "app/korvo_application_gui.h"

#include <exception>

namespace korvo {

KorvoApplication::KorvoApplication(int& argc, char** argv) : QApplication(argc, argv) {
    m_previousSink = setMessageSink(&m_boxes);
}

KorvoApplication::~KorvoApplication() {
    setMessageSink(m_previousSink);
}

bool KorvoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showUncaught(e);
    } catch (...) {
        showError(QStringLiteral("Unbekannter Fehler"));
    }
    // The event reached its handler; passing it on to a parent would run a second handler.
    return true;
}

}  // namespace korvo
