/*
 * Builds the four-tab user data dialog, loads its fields from the configuration store and the
 * webspace account files, and writes them back when OK is pressed. The constructor builds the
 * pages, fixes the size, centres the dialog and runs FormCreate once; each later non-spontaneous
 * show runs FormShow, which reloads the same values. Every signal goes through runHandler, so a
 * handler that throws reaches runGuarded. Button1Click saves the store values, closes the dialog,
 * refreshes the current address through the main window, and then writes the accounts.
 */
#include "app/user_data_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "app/main_window.h"
#include "app/store_keys.h"
#include "detect/address_detection.h"
#include "platform/config_store.h"
#include "platform/http_get.h"
#include "platform/messages.h"
#include "platform/timing.h"
#include "platform/wait.h"

namespace korvo {

namespace {

// Smallest client size; the size set in the constructor is the larger of this and the layout's own
// hint.
constexpr int kClientWidth = 362;
constexpr int kClientHeight = 327;

// Both helpers give the widget an object name and a parent, and the parent then owns and deletes
// it.
QLabel* addLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit* addEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

}  // namespace

// The program folder is moved into m_folder; form1 is held by reference and must outlive the
// dialog.
TForm6::TForm6(ProgramFolder folder, TForm1& form1, QWidget* parent)
    : QDialog(parent), m_folder(std::move(folder)), m_form1(form1) {
    setObjectName(QStringLiteral("TForm6"));
    setWindowTitle(QStringLiteral("Benutzerdaten"));
    // Only title, system menu and close button are shown, so the dialog has no minimize or
    // maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Modeless, so other windows stay usable while it is open.
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->addTab(buildAddressPage(), QStringLiteral("Adressenwahl"));
    PageControl1->addTab(buildDynDnsPage(), QStringLiteral("DynDNS"));
    PageControl1->addTab(buildWebspacePage(), QStringLiteral("Webspace"));
    PageControl1->addTab(buildExtrasPage(), QStringLiteral("Extras"));
    layout->addWidget(PageControl1, 1);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    // Default button, so Enter in any line edit triggers Button1Click.
    connect(Button1, &QPushButton::clicked, this, [this] { runHandler(&TForm6::Button1Click); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    HTTPGet1 = new HttpGet(this);
    HTTPGet1->setObjectName(QStringLiteral("HTTPGet1"));
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->hide();

    // Example: a hint of 340 by 400 gives a fixed size of 362 by 400.
    const QSize least = minimumSizeHint();
    setFixedSize(std::max(kClientWidth, least.width()), std::max(kClientHeight, least.height()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the dialog on the primary screen's free area; without a primary screen it stays
        // where Qt places it.
        move(screen->availableGeometry().center() - rect().center());
    }

    // Runs last, because FormCreate reads and writes widgets that only exist once all pages are
    // built.
    runGuarded([this] { FormCreate(); });
}

TForm6::~TForm6() = default;

QWidget* TForm6::buildAddressPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto* layout = new QVBoxLayout(page);

    // The two address mode buttons share the page as their parent and form one exclusive group;
    // RadioButton3 to RadioButton5 sit in GroupBox1 and form a second one.
    RadioButton1 =
        new QRadioButton(QStringLiteral("Ich bin direkt mit dem Internet verbunden"), page);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    // The user cannot pick this button, but loadSettings can still check it through code.
    RadioButton1->setEnabled(false);
    RadioButton2 = new QRadioButton(QStringLiteral("Ich bin hinter einem Router"), page);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    // toggled fires for both the button turned on and the one turned off; only the one turned on
    // runs its handler.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            runHandler(&TForm6::RadioButton1Click);
        }
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            runHandler(&TForm6::RadioButton2Click);
        }
    });
    layout->addWidget(RadioButton1);
    layout->addWidget(RadioButton2);

    ListBox1 = new QListWidget(page);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setAccessibleName(QStringLiteral("Lokale IP-Adressen"));
    // currentRowChanged sends -1 when the list loses its current row, for example after it is
    // cleared; that case is ignored.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) {
            runHandler(&TForm6::ListBox1Click);
        }
    });
    layout->addWidget(ListBox1, 1);

    auto* nrRow = new QHBoxLayout;
    LabelNr = addLabel(page, "LabelNr", QStringLiteral("Nr.:"));
    Edit6 = addEdit(page, "Edit6");
    Edit6->setMaximumWidth(60);
    LabelNr->setBuddy(Edit6);
    nrRow->addWidget(LabelNr);
    nrRow->addWidget(Edit6);
    nrRow->addStretch(1);
    layout->addLayout(nrRow);

    GroupBox1 = new QGroupBox(QStringLiteral("IP-Ermittlung"), page);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* group = new QGridLayout(GroupBox1);
    RadioButton3 = new QRadioButton(QStringLiteral("Standard (empfohlen)"), GroupBox1);
    RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
    RadioButton4 = new QRadioButton(QStringLiteral("Eigenes Script:"), GroupBox1);
    RadioButton4->setObjectName(QStringLiteral("RadioButton4"));
    Edit5 = addEdit(GroupBox1, "Edit5");
    Edit5->setAccessibleName(RadioButton4->text());
    RadioButton5 = new QRadioButton(QStringLiteral("Alternative Methode"), GroupBox1);
    RadioButton5->setObjectName(QStringLiteral("RadioButton5"));
    // Hidden, yet loadSettings can still check it and Button1Click saves it.
    RadioButton5->hide();
    group->addWidget(RadioButton3, 0, 0, 1, 2);
    group->addWidget(RadioButton4, 1, 0);
    group->addWidget(Edit5, 1, 1);
    group->addWidget(RadioButton5, 2, 0, 1, 2);
    layout->addWidget(GroupBox1);
    layout->addStretch(1);
    return page;
}

QWidget* TForm6::buildDynDnsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet2"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(addLabel(page, "LabelHint1",
                               QStringLiteral("Um feste Adressen nutzen zu können, müssen Sie "
                                              "zuerst")));
    layout->addWidget(addLabel(page, "LabelHint2", QStringLiteral("einen Account registrieren.")));
    layout->addSpacing(8);
    QLabel* heading = addLabel(page, "LabelAccount", QStringLiteral("Accountinformationen:"));
    QFont underlined = heading->font();
    underlined.setUnderline(true);
    heading->setFont(underlined);
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    QLabel* userCaption = addLabel(page, "LabelUser", QStringLiteral("Username:"));
    QLabel* passCaption = addLabel(page, "LabelPass", QStringLiteral("Passwort:"));
    Label14 = addLabel(page, "Label14", QStringLiteral("Nicht registriert"));
    // Plain text because the user name comes from the store and must not be read as markup.
    Label14->setTextFormat(Qt::PlainText);
    Label15 = addLabel(page, "Label15", QStringLiteral("-"));
    Label14->setAccessibleDescription(userCaption->text());
    Label15->setAccessibleDescription(passCaption->text());
    grid->addWidget(userCaption, 0, 0);
    grid->addWidget(Label14, 0, 1);
    grid->addWidget(passCaption, 1, 0);
    grid->addWidget(Label15, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    BitBtn2 = new QPushButton(QStringLiteral("Neu registrieren"), page);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn1 = new QPushButton(QStringLiteral("Daten importieren"), page);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn3 = new QPushButton(QStringLiteral("Account löschen"), page);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { runHandler(&TForm6::BitBtn1Click); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { runHandler(&TForm6::BitBtn2Click); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { runHandler(&TForm6::BitBtn3Click); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn3);
    layout->addLayout(buttons);
    return page;
}

QWidget* TForm6::buildWebspacePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    const QString headings[3] = {QStringLiteral("FTP-Server:"), QStringLiteral("Username"),
                                 QStringLiteral("Passwort")};
    const char* headingNames[3] = {"LabelServer", "LabelUsername", "LabelPasswort"};
    for (int column = 0; column < 3; ++column) {
        grid->addWidget(addLabel(page, headingNames[column], headings[column]), 0, column);
    }
    // Rows are accounts and columns are server, user and password, in the order webspaceAccounts
    // reads them back.
    const char* names[WebspaceAccountRows][3] = {{"Edit7", "Edit8", "Edit9"},
                                                 {"Edit10", "Edit11", "Edit12"},
                                                 {"Edit13", "Edit14", "Edit15"}};
    for (int row = 0; row < WebspaceAccountRows; ++row) {
        for (int column = 0; column < 3; ++column) {
            QLineEdit* edit = addEdit(page, names[row][column]);
            edit->setAccessibleName(headings[column]);
            // Example: row index 1 gets the description "Konto 2".
            edit->setAccessibleDescription(QStringLiteral("Konto %1").arg(row + 1));
            grid->addWidget(edit, row + 1, column);
            m_accountFields[row][column] = edit;
        }
        // Only the password column hides what is typed.
        m_accountFields[row][2]->setEchoMode(QLineEdit::Password);
    }
    grid->setColumnStretch(0, 4);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 3);
    layout->addLayout(grid);
    layout->addStretch(1);
    // The numbered members point at the same widgets as m_accountFields, so code can use either
    // one.
    Edit7 = m_accountFields[0][0];
    Edit8 = m_accountFields[0][1];
    Edit9 = m_accountFields[0][2];
    Edit10 = m_accountFields[1][0];
    Edit11 = m_accountFields[1][1];
    Edit12 = m_accountFields[1][2];
    Edit13 = m_accountFields[2][0];
    Edit14 = m_accountFields[2][1];
    Edit15 = m_accountFields[2][2];
    return page;
}

QWidget* TForm6::buildExtrasPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet4"));
    auto* layout = new QVBoxLayout(page);
    QLabel* intervalCaption =
        addLabel(page, "LabelIntervall", QStringLiteral("Aktualisierungsintervall:"));
    Edit4 = addEdit(page, "Edit4");
    Edit4->setMaximumWidth(60);
    intervalCaption->setBuddy(Edit4);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(intervalCaption);
    intervalRow->addWidget(Edit4);
    intervalRow->addWidget(addLabel(page, "LabelMinuten", QStringLiteral("Minute(n)")));
    intervalRow->addStretch(1);
    layout->addLayout(intervalRow);
    layout->addSpacing(12);
    QLabel* offlineCaption = addLabel(page, "LabelOffsite",
                                      QStringLiteral("Offline-Page: (nur Domain oder IP-Adresse)"));
    Edit1 = addEdit(page, "Edit1");
    offlineCaption->setBuddy(Edit1);
    layout->addWidget(offlineCaption);
    layout->addWidget(Edit1);
    layout->addStretch(1);
    return page;
}

// Wraps a member handler so its errors go through runGuarded rather than escaping from the slot.
void TForm6::runHandler(Handler handler) {
    runGuarded([this, handler] { (this->*handler)(); });
}

// Returns the list texts in display order, so position n in the list is entry n-1 of the result.
QStringList TForm6::addressList() const {
    QStringList list;
    for (int i = 0; i < ListBox1->count(); ++i) {
        list.append(ListBox1->item(i)->text());
    }
    return list;
}

WebspaceAccounts TForm6::webspaceAccounts() const {
    WebspaceAccounts accounts;
    // Always fills all WebspaceAccountRows entries, empty fields included.
    for (int row = 0; row < WebspaceAccountRows; ++row) {
        accounts[row] = {m_accountFields[row][0]->text(), m_accountFields[row][1]->text(),
                         m_accountFields[row][2]->text()};
    }
    return accounts;
}

void TForm6::setWebspaceAccounts(const WebspaceAccounts& accounts) {
    for (int row = 0; row < WebspaceAccountRows; ++row) {
        m_accountFields[row][0]->setText(accounts[row].server);
        m_accountFields[row][1]->setText(accounts[row].user);
        m_accountFields[row][2]->setText(accounts[row].password);
    }
}

// Reads the root key values into the address and extras fields; a missing value reads as empty.
void TForm6::loadSettings() {
    ConfigStore reg(m_folder.storeFile());
    reg.openKey(keys::Root, true);
    Edit1->setText(reg.readString(keys::Offsite));
    Edit6->setText(reg.readString(keys::IpIndex));
    Edit4->setText(reg.readString(keys::Intervall));
    // An empty or missing index falls back to the first list entry.
    if (Edit6->text().isEmpty()) {
        Edit6->setText(keys::DefaultIpIndex);
    }
    // Any value other than "1", empty included, selects the direct mode; show and hide run here as
    // well because toggled does not fire when the button is already checked.
    if (reg.readString(keys::Router) != keys::Yes) {
        RadioButton1->setChecked(true);
        ListBox1->show();
        GroupBox1->hide();
    } else {
        RadioButton2->setChecked(true);
    }
    // Anything other than the two built-in names, empty included, counts as an own script URL and
    // goes into Edit5.
    const QString dns = reg.readString(keys::Dns);
    if (dns == keys::DnsStandard) {
        RadioButton3->setChecked(true);
    } else if (dns == keys::DnsAlternative) {
        RadioButton5->setChecked(true);
    } else {
        RadioButton4->setChecked(true);
        Edit5->setText(dns);
    }
    reg.closeKey();
}

// The accounts come from the files and the DynDNS user from the store; Label15 shows only "*" and
// never a password.
void TForm6::loadAccounts() {
    setWebspaceAccounts(readWebspaceAccounts(m_folder));

    ConfigStore reg(m_folder.storeFile());
    reg.openKey(keys::DynDns, true);
    const QString user = reg.readString(keys::User);
    if (!user.isEmpty()) {
        Label14->setText(user);
        Label15->setText(QStringLiteral("*"));
    } else {
        Label14->setText(QStringLiteral("Nicht registriert"));
        Label15->setText(QStringLiteral("-"));
    }
    reg.closeKey();
}

void TForm6::FormCreate() {
    loadSettings();
    // Creates any missing account file before loadAccounts, because reading a missing file raises
    // FileError.
    createMissingWebspaceAccountFiles(m_folder);
    loadAccounts();
}

// Reloads without creating files, so each show drops unsaved edits and shows the stored values.
void TForm6::FormShow() {
    loadSettings();
    loadAccounts();
}

// The store write comes first, then close, then the address refresh, then the account files, then
// the wait.
void TForm6::Button1Click() {
    ConfigStore reg(m_folder.storeFile());
    reg.openKey(keys::Root, true);
    reg.writeString(keys::Offsite, Edit1->text());
    reg.writeString(keys::IpIndex, Edit6->text());
    reg.writeString(keys::Intervall, Edit4->text());
    // Each value is written only for the button that is checked; if no button in a group is
    // checked, the stored value stays as it was.
    if (RadioButton2->isChecked()) {
        reg.writeString(keys::Router, keys::Yes);
    }
    if (RadioButton1->isChecked()) {
        reg.writeString(keys::Router, keys::No);
    }
    if (RadioButton3->isChecked()) {
        reg.writeString(keys::Dns, keys::DnsStandard);
    }
    if (RadioButton4->isChecked()) {
        reg.writeString(keys::Dns, Edit5->text());
    }
    if (RadioButton5->isChecked()) {
        reg.writeString(keys::Dns, keys::DnsAlternative);
    }
    reg.closeKey();
    // Hides the dialog before the refresh, so the user sees it close even when the refresh fails.
    close();

    // The accounts just typed are kept even when the address cannot be refreshed; that
    // error is shown after they are written.
    std::exception_ptr refreshError;
    try {
        if (RadioButton1->isChecked()) {
            // Example: Edit6 "2" takes the second list entry; a text that is no number, or a
            // position outside the list, throws and is kept in refreshError.
            m_form1.setCurrentAddress(localAddressAt(addressList(), Edit6->text()));
        } else if (RadioButton2->isChecked() && m_form1.environment().isOnline()) {
            // Only starts the public address request; the answer arrives later through the
            // detection's signal.
            m_form1.IP_R();
        }
    } catch (const std::exception&) {
        refreshError = std::current_exception();
    }
    // Runs after a failed refresh as well, so the typed accounts are saved before the error is
    // raised again.
    writeWebspaceAccounts(m_folder, webspaceAccounts());
    if (refreshError) {
        std::rethrow_exception(refreshError);
    }
    // Runs only when nothing was thrown, because both the rethrow and a failed write leave the
    // method first.
    WaitMs(timing::scaled(timing::UserDataSaveWaitMs));
}

// Direct mode shows the local address list and its position field and hides the way of finding the
// public address.
void TForm6::RadioButton1Click() {
    ListBox1->show();
    LabelNr->show();
    Edit6->show();
    GroupBox1->hide();
}

void TForm6::RadioButton2Click() {
    ListBox1->hide();
    LabelNr->hide();
    Edit6->hide();
    GroupBox1->show();
}

void TForm6::ListBox1Click() {
    // Stores the 1-based position: row 0 gives "1", which localAddressAt turns back into entry 0.
    Edit6->setText(QString::number(ListBox1->currentRow() + 1));
}

// The DynDNS dialogs arrive with the DynDNS client.
void TForm6::BitBtn1Click() {}
void TForm6::BitBtn2Click() {}
void TForm6::BitBtn3Click() {}

// Non-spontaneous show events come from show() calls in the program; the ones the window system
// sends, for example on restore, do not reload the fields.
void TForm6::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        runGuarded([this] { FormShow(); });
    }
}

}  // namespace korvo
