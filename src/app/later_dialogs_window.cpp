/*
 * Gives each numbered dialog class its object name and its German window title, one constructor
 * per class, in the same order as the header declares them. Nothing else is built here, so each
 * dialog appears empty at QDialog's default size until it receives widgets of its own.
 */
#include "app/later_dialogs_window.h"

namespace korvo {

// A non-null parent makes Qt delete the dialog together with that parent, and shows the dialog as
// a window centred over it. With nullptr the dialog is an independent top-level window that its
// creator must delete.
TForm5::TForm5(QWidget* parent) : QDialog(parent) {
    // The object name repeats the class name exactly, so findChild or objectName lookups can
    // locate the dialog by that string. Each constructor below keeps this rule.
    setObjectName(QStringLiteral("TForm5"));
    setWindowTitle(QStringLiteral("Einstellungen"));
}

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm7"));
    setWindowTitle(QStringLiteral("Info"));
}

TForm10::TForm10(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm10"));
    setWindowTitle(QStringLiteral("Webserver einrichten"));
}

TForm11::TForm11(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm11"));
    setWindowTitle(QStringLiteral("Webserver konfigurieren"));
}

TForm13::TForm13(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm13"));
    setWindowTitle(QStringLiteral("Zugriffsprotokoll"));
}

TForm16::TForm16(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm16"));
    setWindowTitle(QStringLiteral("Feste Adressen verwalten"));
}

TForm17::TForm17(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm17"));
    setWindowTitle(QStringLiteral("FTP-Server Einrichten"));
}

TForm18::TForm18(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm18"));
    setWindowTitle(QStringLiteral("Feste Adresse einrichten"));
}

TForm19::TForm19(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm19"));
    setWindowTitle(QStringLiteral("FTP-Server konfigurieren"));
}

TForm20::TForm20(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm20"));
    setWindowTitle(QStringLiteral("Benutzer hinzufügen"));
}

TForm21::TForm21(QWidget* parent) : QDialog(parent) {
    // The title is the bare verb with no object, so nothing in the title bar says what is being
    // deleted.
    setObjectName(QStringLiteral("TForm21"));
    setWindowTitle(QStringLiteral("Löschen"));
}

TForm22::TForm22(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm22"));
    setWindowTitle(QStringLiteral("Adressen ändern:"));
}

TForm23::TForm23(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm23"));
    setWindowTitle(QStringLiteral("Weiterleitung ändern"));
}

TForm24::TForm24(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm24"));
    setWindowTitle(QStringLiteral("Benutzer konfigurieren"));
}

TForm25::TForm25(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm25"));
    setWindowTitle(QStringLiteral("Update"));
}

TForm27::TForm27(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm27"));
    setWindowTitle(QStringLiteral("DynDNS Benutzerdaten importieren"));
}

TForm28::TForm28(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm28"));
    setWindowTitle(QStringLiteral("DynDNS Account registrieren"));
}

TForm29::TForm29(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm29"));
    setWindowTitle(QStringLiteral("Verzeichnisschutz erstellen"));
}

// Last of the set. The numbers skip 6, 8, 9, 12, 14, 15 and 26, so none of those classes is
// defined in this file.
TForm30::TForm30(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm30"));
    setWindowTitle(QStringLiteral("Verzeichnisschutz löschen"));
}

}  // namespace korvo
