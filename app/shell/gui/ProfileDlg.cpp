/*
 * Runs the tabbed profile editor and lets its values reach the site only after a trial FTP logon
 * has succeeded. The pages hold the edited values: UpdateData(FALSE) fills their fields and
 * UpdateData(TRUE) reads them back, which happens on each tab change and again on OK. OnOK checks
 * the name, reads the advanced page, tests the connection and only then writes to the site, so a
 * return before that leaves the site fields it sets as they were.
 */
#include "ProfileDlg.h"

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "AdvancedSettingsPage.h"
#include "BasicSettingsPage.h"
#include "DialogUnits.h"
#include "FtpSession.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "Progress.h"
#include "Resources.h"
#include "Site.h"
#include "UtilitiesPage.h"

CProfileDlg::CProfileDlg(CSite* site, QWidget* parent)
    : QDialog(parent),
      m_pSite(site),
      m_pBasicPage(new CBasicSettingsPage(site)),
      m_pAdvancedPage(new CAdvancedSettingsPage(site)),
      m_pUtilitiesPage(new CUtilitiesPage(site)) {
    setObjectName(ControlName(156));
    setWindowTitle(QStringLiteral("Profile"));
    setWindowIcon(LoadIconResource(128));
    CDialogBuilder b(this, 220, 199);
    // OK and Cancel come first so that Tab runs OK, Cancel, the tabs, the page's fields, OK again.
    auto* ok = b.Button(IDOK, QStringLiteral("OK"), 54, 178, 50, 14, true);
    auto* cancel = b.Button(IDCANCEL, QStringLiteral("Cancel"), 109, 178, 50, 14);
    m_tabCtrl = b.Place(new QTabWidget, 1016, 7, 7, 206, 167);
    m_tabCtrl->setDocumentMode(false);
    m_tabCtrl->addTab(m_pBasicPage, QStringLiteral("Basic Settings"));
    m_tabCtrl->addTab(m_pAdvancedPage, QStringLiteral("Advanced Settings"));
    m_tabCtrl->addTab(m_pUtilitiesPage, QStringLiteral("Utilities"));
    m_pCurrentPage = m_pBasicPage;

    connect(ok, &QPushButton::clicked, this, &CProfileDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after the tabs are added, because adding the first one already changes the current
    // index and would call OnSelChangeTab too early.
    connect(m_tabCtrl, &QTabWidget::currentChanged, this, &CProfileDlg::OnSelChangeTab);
}

int CProfileDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

// Runs before every exec(), so a dialog used again refreshes its pages and starts on the first
// tab.
void CProfileDlg::OnInitDialog() {
    m_pBasicPage->UpdateData(FALSE);
    m_pAdvancedPage->OnInitDialog();
    m_pUtilitiesPage->OnInitDialog();
    // Going back to tab 0 from another tab would otherwise run OnSelChangeTab, which reads fields
    // back and moves the focus.
    QSignalBlocker quiet(m_tabCtrl);
    m_tabCtrl->setCurrentIndex(0);
    m_pCurrentPage = m_pBasicPage;
    FindControl<QPushButton>(this, IDOK)->setFocus();
}

// The index is the new tab while m_pCurrentPage is still the old one, so the old page has to be
// read before the pointer moves.
void CProfileDlg::OnSelChangeTab(int index) {
    // A refused value has shown its message; the change goes on.
    if (m_pCurrentPage == m_pBasicPage)
        m_pBasicPage->UpdateData(TRUE);
    else if (m_pCurrentPage == m_pAdvancedPage)
        m_pAdvancedPage->UpdateData(TRUE);
    else
        m_pUtilitiesPage->UpdateData(TRUE);
    m_pCurrentPage = index == 1   ? static_cast<QWidget*>(m_pAdvancedPage)
                     : index == 2 ? static_cast<QWidget*>(m_pUtilitiesPage)
                                  : static_cast<QWidget*>(m_pBasicPage);
    // Walks the focus chain from the page and stops at the first widget that accepts Tab. The
    // ancestor test ends the walk once it leaves the page, so the focus never lands on OK or
    // another tab's field.
    if (QWidget* first = m_pCurrentPage->nextInFocusChain(); first && m_pCurrentPage->isAncestorOf(first)) {
        // The page's first field, as a dialog page gets the focus.
        while (first && m_pCurrentPage->isAncestorOf(first) && !(first->focusPolicy() & Qt::TabFocus))
            first = first->nextInFocusChain();
        if (first && m_pCurrentPage->isAncestorOf(first)) first->setFocus(Qt::TabFocusReason);
    }
}

// Works by exclusion: "my_shop 2" passes and "my-shop" fails on the hyphen. Characters not in the
// list are accepted, and so is an empty name, for which the loop never runs.
BOOL CProfileDlg::IsValidSiteName(const QString& name) {
    static const QString forbidden = QStringLiteral(":*\\/\"'~`!@#$%^&()+-=[]{};|<>,?");
    for (QChar c : name)
        if (forbidden.contains(c)) return FALSE;
    return TRUE;
}

void CProfileDlg::OnOK() {
    CBasicSettingsPage& basic = *m_pBasicPage;
    CAdvancedSettingsPage& advanced = *m_pAdvancedPage;
    basic.UpdateData(TRUE);
    if (!IsValidSiteName(basic.m_strSiteName)) {
        ShowMessage(
            "Invalid Site Name.  Please make sure you only use letters, numbers, spaces or underscores in "
            "the Site "
            "Name",
            "Error", MB_OK);
        return;
    }
    BOOL exchanged = FALSE;
    // SaveSettings answers twice: the firewall type as its result, and through exchanged whether
    // the page's values were taken. The type is used only when exchanged is not FALSE.
    int firewallType = advanced.SaveSettings(TRUE, &exchanged);
    if (!exchanged) return;
    // Index 2 is the Utilities tab; OK is refused while it is in front, before any connection is
    // tried.
    if (m_tabCtrl->currentIndex() == 2) {
        ShowMessage("Please select the Basic Settings or Advanced Settings tab before clicking OK",
                    "Information", MB_OK);
        return;
    }

    // The values are gathered in a local record, so the logon tests exactly what is copied to the
    // site afterwards.
    FtpLogonInfo info;
    info.strHost = basic.m_strDomain.toLocal8Bit().toStdString();
    // 21 is the standard FTP control port. It is fixed here and not copied to the site.
    info.nPort = 21;
    info.strUser = basic.m_strLogin.toLocal8Bit().toStdString();
    info.strPassword = basic.m_strPassword.toLocal8Bit().toStdString();
    info.strAccount = advanced.m_strAccount.toLocal8Bit().toStdString();
    info.strFirewallHost = advanced.m_strFirewallHost.toLocal8Bit().toStdString();
    info.strFirewallUser = advanced.m_strFirewallLogin.toLocal8Bit().toStdString();
    info.strFirewallPassword = advanced.m_strFirewallPassword.toLocal8Bit().toStdString();
    info.nFirewallPort = advanced.m_nFirewallPort;
    info.nFirewallType = firewallType;
    info.bPassive = advanced.m_bPassive;
    {
        // The block ends the test session before the site is changed. A failed logon returns from
        // inside it and leaves the dialog open for correction.
        CFtpSession session;
        GetMainProgress().ResetCancel();  // the connection test starts afresh
        session.SetProgress(&GetMainProgress());
        if (!session.LogOnToServer(info)) {
            ShowMessage(WithReason("Unable to connect to server.  Please check your settings",
                                   session.LogonFailure()),
                        "", MB_OK);
            return;
        }
        session.LogOffServer();
    }

    CSite& site = *m_pSite;
    site.m_strSiteName = basic.m_strSiteName.toLocal8Bit().toStdString();
    site.m_strPassword = info.strPassword;
    site.m_strDomain = info.strHost;
    site.m_strUser = info.strUser;
    site.m_strAccount = info.strAccount;
    site.m_strFirewallUser = info.strFirewallUser;
    site.m_bPassive = info.bPassive;
    site.m_strFirewallPassword = info.strFirewallPassword;
    site.m_nFirewallPort = info.nFirewallPort;
    site.m_strFirewallHost = info.strFirewallHost;
    site.m_nFirewallType = info.nFirewallType;
    // Set on every accepted OK, even if no value differs; the main window checks this flag on exit
    // to decide about saving.
    site.SetModified(TRUE);
    // Ends exec() with Accepted, the result on which CMainDlg::OnProfile goes on to look for
    // folders.
    accept();
}
