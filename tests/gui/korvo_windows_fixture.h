/*
 * Builds a TForm1 and the whole dialog set over a temporary program folder, as start-up does, for
 * GUI tests. The window's environment lambdas read the fixture's public addresses, online and
 * trayAvailable fields each time they are called, so a test can change them before or after
 * create(). The constructor installs a recording message sink and the destructor restores the
 * previous one. The store helpers each open a fresh ConfigStore on the folder's store file, so
 * values set before start() are already in the store when the window is built.
 */
#pragma once

// The main window and every dialog built as start-up builds them, against a real store in a
// temporary program folder, with message boxes recorded and the machine's addresses, online
// state and tray host under the test's control.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/all_dialogs_window.h"
#include "app/main_window.h"
#include "app/store_keys.h"
#include "platform/config_store.h"
#include "platform/endpoints.h"
#include "platform/messages.h"
#include "platform/process_launcher.h"
#include "platform/program_folder.h"

namespace korvo::testing {

class KorvoWindows {
public:
    // folder can be built from dir.path() only because dir is declared before folder.
    // setMessageSink returns the sink it replaces, and that sink is kept so it can be restored.
    KorvoWindows() : folder(dir.path()) { m_previousSink = setMessageSink(&messages); }
    ~KorvoWindows() {
        // Both windows are reset before the sink is restored, so any message raised while they are
        // torn down still goes to the recording sink. The dialogs, built from *form1, go before
        // the main window.
        dialogs.reset();
        form1.reset();
        setMessageSink(m_previousSink);
    }
    KorvoWindows(const KorvoWindows&) = delete;
    KorvoWindows& operator=(const KorvoWindows&) = delete;

    // Creates the main window, then the dialogs, as start-up does.
    void create() {
        TForm1::Environment environment;
        // Each lambda captures this and reads its field only when called, so changing addresses,
        // online or trayAvailable after create() still affects the window.
        environment.localAddressList = [this] { return addresses; };
        environment.isOnline = [this] { return online; };
        environment.trayAvailable = [this] { return trayAvailable; };
        form1 = std::make_unique<TForm1>(folder, launcher, environment);
        dialogs = createAllDialogs(*form1);
    }
    // create(), then shows the main window (its show steps run).
    void start() {
        create();
        form1->show();
    }
    TForm6& form6() const { return *dialogs->form6; }

    void set(const QString& key, const QString& name, const QString& value) {
        ConfigStore reg(folder.storeFile());
        // On failure QVERIFY returns from this helper only; the calling test goes on, but the
        // failure is still recorded.
        QVERIFY(reg.openKey(key, true));
        reg.writeString(name, value);
    }
    void setRoot(const QString& name, const QString& value) { set(keys::Root, name, value); }
    QString get(const QString& key, const QString& name) {
        ConfigStore reg(folder.storeFile());
        reg.openKey(key, true);
        return reg.readString(name);
    }
    QString root(const QString& name) { return get(keys::Root, name); }
    void pointEchoAt(const QString& baseUrl) {
        set(QLatin1String(EndpointsKey), QStringLiteral("StandardEchoUrl"),
            baseUrl + QStringLiteral("/ip.php"));
        set(QLatin1String(EndpointsKey), QStringLiteral("AlternativeEchoUrl"),
            baseUrl + QStringLiteral("/cgi-bin/ip.cgi?NURIP"));
    }

    QByteArray fileBytes(const QString& name) const {
        QFile file(folder.file(name));
        if (!file.open(QIODevice::ReadOnly)) {
            // An absent or unreadable file gives the marker bytes "<missing>" rather than empty
            // bytes, so comparing against an empty QByteArray proves the file exists and is empty.
            return "<missing>";
        }
        return file.readAll();
    }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(folder.file(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QStringList errorTexts() const {
        QStringList texts;
        // Only messages of kind Error are collected; messages of other kinds are left out.
        for (const Message& m : messages.messages()) {
            if (m.kind == MessageKind::Error) {
                texts.append(m.text);
            }
        }
        return texts;
    }

    QTemporaryDir dir;
    ProgramFolder folder;
    RecordingProcessLauncher launcher;
    RecordingMessageSink messages;
    // These two entries, in this order, are the list the window sees; a test expecting the first
    // or the second address relies on this order.
    QStringList addresses{QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7")};
    bool online = true;
    bool trayAvailable = false;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<AllDialogs> dialogs;

private:
    MessageSink* m_previousSink = nullptr;
};

}  // namespace korvo::testing
