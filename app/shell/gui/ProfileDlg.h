#pragma once
#include <QDialog>

#include "QdxTypes.h"

class CSite;
class CBasicSettingsPage;
class CAdvancedSettingsPage;
class CUtilitiesPage;
class QTabWidget;

// "Profile": the site's name, domain and FTP login, firewall settings and a purge of old hits, on three
// tabbed pages. OK proves the settings by logging on to the FTP server before they go into the site.
// The object may be run several times; its pages keep the values last taken from them.
class CProfileDlg : public QDialog {
    Q_OBJECT
public:
    explicit CProfileDlg(CSite* site, QWidget* parent = nullptr);

    // Runs OnInitDialog, then the dialog modally.
    int exec() override;
    void OnInitDialog();
    void OnOK();
    void OnSelChangeTab(int index);

    // TRUE when the name holds none of the characters a site name may not contain.
    static BOOL IsValidSiteName(const QString& name);

    CSite* m_pSite;
    CBasicSettingsPage* m_pBasicPage;
    CAdvancedSettingsPage* m_pAdvancedPage;
    CUtilitiesPage* m_pUtilitiesPage;
    QWidget* m_pCurrentPage;
    QTabWidget* m_tabCtrl;
};
