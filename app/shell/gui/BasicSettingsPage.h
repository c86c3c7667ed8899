#pragma once
#include <QString>
#include <QWidget>

#include "QdxTypes.h"

class CSite;

// "Basic Settings" page of the Profile dialog: site name, domain and FTP login.
class CBasicSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit CBasicSettingsPage(CSite* site, QWidget* parent = nullptr);

    // TRUE: controls to members; FALSE: members to controls.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Enter in the page: a plain FTP logon with the login and password, then the four fields go into
    // the site (its modified flag untouched).
    void OnOK();

    CSite* m_pSite;
    QString m_strSiteName;
    QString m_strPassword;
    QString m_strDomain;
    QString m_strLogin;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
