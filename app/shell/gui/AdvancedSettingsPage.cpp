/*
 * Edits a copy of the site's firewall, account and passive settings. The constructor reads the
 * site into members and builds the controls, OnInitDialog shows the members, and SaveSettings
 * reads the controls back and returns the chosen logon sequence. Nothing here writes to the site,
 * so the caller takes the results from the members. OnInitDialog has to come before a save, since
 * until then the controls do not show the loaded values.
 */
#include "AdvancedSettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "DialogUnits.h"
#include "Notifier.h"
#include "Site.h"

const char* const CAdvancedSettingsPage::kTypeLabels[8] = {"No Firewall",
                                                           "Username after logon",
                                                           "Proxy Open",
                                                           "Transparent",
                                                           "User without logon",
                                                           "User FWID@remote",
                                                           "User FTPID@remote with firewall",
                                                           "User FTPID@FWID@remote"};
// Runs parallel to kTypeLabels, so the two must change together: index 1, "Username after logon",
// is sequence 2.
const int CAdvancedSettingsPage::kTypeSequences[8] = {0, 2, 3, 4, 5, 6, 7, 8};

CAdvancedSettingsPage::CAdvancedSettingsPage(CSite* site, QWidget* parent) : QWidget(parent), m_pSite(site) {
    setObjectName(ControlName(155));
    m_strAccount = QString::fromLocal8Bit(site->m_strAccount);
    m_strFirewallLogin = QString::fromLocal8Bit(site->m_strFirewallUser);
    m_bPassive = site->m_bPassive;
    m_strFirewallPassword = QString::fromLocal8Bit(site->m_strFirewallPassword);
    m_nFirewallPort = site->m_nFirewallPort;
    m_strFirewallHost = QString::fromLocal8Bit(site->m_strFirewallHost);
    m_nFirewallType = site->m_nFirewallType;

    CDialogBuilder b(this, 200, 146);
    // Clears the size limits so that a layout holding the page can stretch or shrink it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    b.Group(-1, QStringLiteral("Firewall settings"), 7, 7, 186, 102);
    b.Static(-1, QStringLiteral("Host:"), 14, 23, 34, 8);
    b.Edit(1019, 50, 20, 135, 14);
    b.Static(-1, QStringLiteral("Login:"), 14, 41, 34, 8);
    b.Edit(1008, 50, 38, 66, 14);
    b.Static(-1, QStringLiteral("Port:"), 125, 41, 20, 8);
    b.Edit(1010, 145, 38, 40, 14);
    b.Static(-1, QStringLiteral("Password:"), 14, 59, 36, 8);
    b.Edit(1009, 50, 56, 66, 14, true);
    b.Static(-1, QStringLiteral("Account:"), 14, 77, 34, 8);
    b.Edit(1017, 50, 74, 66, 14);
    b.Static(-1, QStringLiteral("Type:"), 14, 94, 34, 8);
    m_cbType = b.DropList(1015, 50, 91, 135);
    b.Check(1013, QStringLiteral("Passive Connection"), 7, 115, 100, 10);

    // The list shows the labels sorted; each item carries its logon sequence number, so the chosen
    // label is the sequence that runs.
    for (int i = 0; i < 8; ++i) m_cbType->addItem(QString::fromLatin1(kTypeLabels[i]), kTypeSequences[i]);
    // The item data moves with its label, so a row is no index into kTypeSequences: after the sort
    // row 1 is "Proxy Open" with 3, not 2.
    m_cbType->model()->sort(0);
}

BOOL CAdvancedSettingsPage::UpdateData(BOOL saveAndValidate) {
    auto* account = FindControl<QLineEdit>(this, 1017);
    auto* login = FindControl<QLineEdit>(this, 1008);
    auto* passive = FindControl<QCheckBox>(this, 1013);
    auto* password = FindControl<QLineEdit>(this, 1009);
    auto* port = FindControl<QLineEdit>(this, 1010);
    auto* host = FindControl<QLineEdit>(this, 1019);
    if (!saveAndValidate) {
        account->setText(m_strAccount);
        login->setText(m_strFirewallLogin);
        passive->setChecked(m_bPassive != FALSE);
        password->setText(m_strFirewallPassword);
        port->setText(QString::number(m_nFirewallPort));
        host->setText(m_strFirewallHost);
        return TRUE;
    }
    m_strAccount = account->text();
    m_strFirewallLogin = login->text();
    m_bPassive = passive->isChecked() ? TRUE : FALSE;
    m_strFirewallPassword = password->text();
    bool isNumber = false;
    // toInt also clears isNumber for empty text and for numbers beyond int: 70000 gets the range
    // message, 99999999999 the other one.
    int value = port->text().trimmed().toInt(&isNumber);
    if (!isNumber || value < 0 || value > 65535) {
        AppMessageBox(isNumber ? "Please enter an integer between 0 and 65535." : "Please enter an integer.",
                      MB_OK | MB_ICONEXCLAMATION);
        port->setFocus();
        port->selectAll();
        // The fields above are already taken over at this point, while the port and host members
        // keep their earlier values.
        return FALSE;
    }
    m_nFirewallPort = value;
    m_strFirewallHost = host->text();
    return TRUE;
}

int CAdvancedSettingsPage::SaveSettings(BOOL saveAndValidate, BOOL* ok) {
    BOOL done = UpdateData(saveAndValidate);
    if (ok) *ok = done;
    // UpdateData does not cover the list, so the type is read here in both directions and even
    // after a refused port; a caller has to look at ok before using the result.
    int index = m_cbType->currentIndex();
    m_nFirewallType = index < 0 ? -1 : m_cbType->itemData(index).toInt();
    return m_nFirewallType;
}

void CAdvancedSettingsPage::OnInitDialog() {
    UpdateData(FALSE);
    // A stored type without a label selects nothing; saving then gives -1, which the logon refuses.
    m_cbType->setCurrentIndex(m_cbType->findData(m_nFirewallType));
}
