/*
 * Edits the site's name, domain, login and password, with a live FTP logon as the condition for
 * storing them. Values go from the site to the members in the constructor, between members and
 * controls in UpdateData, and back to the site in OnOK once the server has accepted the logon.
 * UpdateData(FALSE) has to run before the user edits, since the constructor leaves the controls
 * unfilled.
 */
#include "BasicSettingsPage.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "DialogUnits.h"
#include "FtpSession.h"
#include "MessageHelpers.h"
#include "Progress.h"
#include "Site.h"

CBasicSettingsPage::CBasicSettingsPage(CSite* site, QWidget* parent) : QWidget(parent), m_pSite(site) {
    setObjectName(ControlName(130));
    m_strSiteName = QString::fromLocal8Bit(site->m_strSiteName);
    m_strPassword = QString::fromLocal8Bit(site->m_strPassword);
    m_strDomain = QString::fromLocal8Bit(site->m_strDomain);
    m_strLogin = QString::fromLocal8Bit(site->m_strUser);

    CDialogBuilder b(this, 200, 132);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto* name = b.Static(-1, QStringLiteral("&Site Name: "), 8, 14, 42, 8);
    auto* nameEdit = b.Edit(1000, 50, 11, 146, 14);
    auto* domain = b.Static(-1, QStringLiteral("&Domain:"), 8, 36, 42, 8);
    auto* domainEdit = b.Edit(1001, 50, 33, 146, 14);
    auto* login = b.Static(-1, QStringLiteral("&Login:"), 8, 58, 42, 8);
    auto* loginEdit = b.Edit(1003, 50, 55, 70, 14);
    auto* password = b.Static(-1, QStringLiteral("&Password:"), 8, 80, 42, 8);
    auto* passwordEdit = b.Edit(1004, 50, 77, 70, 14, true);
    // With a buddy set, the letter after & in a label moves the focus to its edit field.
    name->setBuddy(nameEdit);
    domain->setBuddy(domainEdit);
    login->setBuddy(loginEdit);
    password->setBuddy(passwordEdit);
    for (QLabel* label : {name, domain, login, password}) label->setTextFormat(Qt::AutoText);
}

BOOL CBasicSettingsPage::UpdateData(BOOL saveAndValidate) {
    auto* name = FindControl<QLineEdit>(this, 1000);
    auto* password = FindControl<QLineEdit>(this, 1004);
    auto* domain = FindControl<QLineEdit>(this, 1001);
    auto* login = FindControl<QLineEdit>(this, 1003);
    if (saveAndValidate) {
        m_strSiteName = name->text();
        m_strPassword = password->text();
        m_strDomain = domain->text();
        m_strLogin = login->text();
    } else {
        name->setText(m_strSiteName);
        password->setText(m_strPassword);
        domain->setText(m_strDomain);
        login->setText(m_strLogin);
    }
    return TRUE;
}

void CBasicSettingsPage::OnOK() {
    UpdateData(TRUE);
    FtpLogonInfo info;
    info.strHost = m_strDomain.toLocal8Bit().toStdString();
    // The test uses the standard FTP port, no firewall and active mode, whatever the site's
    // advanced settings say.
    info.nPort = 21;
    info.strUser = m_strLogin.toLocal8Bit().toStdString();
    info.strPassword = m_strPassword.toLocal8Bit().toStdString();
    info.nFirewallType = 0;
    info.bPassive = FALSE;
    {
        CFtpSession session;
        GetMainProgress().ResetCancel();  // the connection test starts afresh
        session.SetProgress(&GetMainProgress());
        if (!session.LogOnToServer(info)) {
            ShowExceptionMessage("Unable to connect to server", session.LogonFailure());
            // The members keep what was typed, but the site stays unchanged.
            return;
        }
        session.LogOffServer();
    }
    // The page stays in front: hiding it would leave the tab empty.
    m_pSite->m_strSiteName = m_strSiteName.toLocal8Bit().toStdString();
    // These are the very strings the logon was tested with.
    m_pSite->m_strDomain = info.strHost;
    m_pSite->m_strUser = info.strUser;
    m_pSite->m_strPassword = info.strPassword;
}

void CBasicSettingsPage::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // QLineEdit passes Return on to its parent, so it arrives here from the fields; accepting
        // it keeps it from the enclosing dialog, whose default button would otherwise be pressed.
        OnOK();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
