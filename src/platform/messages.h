#pragma once

#include <QList>
#include <QString>

namespace korvo {

enum class MessageKind { Error, Information, Warning, Plain };

struct Message {
    MessageKind kind;
    QString caption;
    QString text;
};

// Where message boxes go: the GUI installs one that shows real boxes; tests install a
// RecordingMessageSink. Without one, messages go to standard error.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const Message& message) = 0;
};

class RecordingMessageSink : public MessageSink {
public:
    void show(const Message& message) override { m_messages.append(message); }
    const QList<Message>& messages() const { return m_messages; }
    void clear() { m_messages.clear(); }

private:
    QList<Message> m_messages;
};

// Installs sink (not owned); returns the previous one. nullptr restores standard error.
MessageSink* setMessageSink(MessageSink* sink);

inline constexpr const char* ApplicationTitle = "Korvo 2007";

void showError(const QString& text);        // caption "Fehler", error icon
void showInformation(const QString& text);  // caption "Erfolg", information icon
void showWarning(const QString& text);      // warning icon, one OK button
void showMessage(const QString& text);      // caption = application title
// A box of that kind with its own caption ("Achtung", "Fertig", ...).
void showBox(MessageKind kind, const QString& caption, const QString& text);

inline constexpr const char* ErrorCaption = "Fehler";
inline constexpr const char* InformationCaption = "Erfolg";
inline constexpr const char* WarningCaption = "Warnung";

// Runs handler; an error it raises is shown in an error box and swallowed, so the caller
// goes on. The GUI's QApplication::notify override does the same for every event.
template <typename F>
bool runGuarded(F&& handler);
void showUncaught(const std::exception& e);

template <typename F>
bool runGuarded(F&& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        showUncaught(e);
        return false;
    }
}

}  // namespace korvo
