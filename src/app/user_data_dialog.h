/*
 * Declares the user data dialog, whose widgets are public members so that other windows can read
 * their values, also while it is hidden. The constructor builds the pages and runs FormCreate;
 * showEvent runs FormShow; each signal runs one of the public handler methods. addressList and
 * webspaceAccounts turn the list and the account grid into plain values, and setWebspaceAccounts
 * fills the grid from such a value. The program folder and the main window reference are fixed at
 * construction.
 */
#pragma once

#include <QDialog>
#include <QStringList>

#include "app/webspace_accounts.h"
#include "platform/program_folder.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace korvo {

class HttpGet;
class TForm1;

// "Benutzerdaten": address mode, IP echo choice, DynDNS account view, webspace accounts,
// interval and offline target. Other windows read its fields also while it is hidden.
class TForm6 : public QDialog {
    Q_OBJECT
public:
    // form1 is kept as a reference, so the main window must live longer than the dialog.
    TForm6(ProgramFolder folder, TForm1& form1, QWidget* parent = nullptr);
    ~TForm6() override;

    // Handlers. They let errors fly; the event connections show them in an error box.
    void FormCreate();
    void FormShow();
    void Button1Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void ListBox1Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

    QStringList addressList() const;
    WebspaceAccounts webspaceAccounts() const;
    void setWebspaceAccounts(const WebspaceAccounts& accounts);

    QTabWidget* PageControl1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QLabel* LabelNr = nullptr;
    QLineEdit* Edit6 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QRadioButton* RadioButton5 = nullptr;

    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    HttpGet* HTTPGet1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;

    QLineEdit* Edit7 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit9 = nullptr;
    QLineEdit* Edit10 = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QLineEdit* Edit15 = nullptr;

    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit1 = nullptr;

    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Handler = void (TForm6::*)();
    // Runs a handler through runGuarded, so a thrown error is reported and does not escape from
    // the signal connection.
    void runHandler(Handler handler);
    QWidget* buildAddressPage();
    QWidget* buildDynDnsPage();
    QWidget* buildWebspacePage();
    QWidget* buildExtrasPage();
    void loadSettings();
    void loadAccounts();

    ProgramFolder m_folder;
    // Used by Button1Click to set the current address or to start the public address request.
    TForm1& m_form1;
    // Grid of account edits, indexed by row and then by column (server, user, password); it is
    // filled by buildWebspacePage and null until then.
    QLineEdit* m_accountFields[WebspaceAccountRows][3] = {};
};

}  // namespace korvo
