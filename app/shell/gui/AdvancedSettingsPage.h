#pragma once
#include <QString>
#include <QWidget>

#include "QdxTypes.h"

class CSite;
class QComboBox;

// "Advanced Settings" page: firewall, FTP account and passive mode.
class CAdvancedSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit CAdvancedSettingsPage(CSite* site, QWidget* parent = nullptr);

    // TRUE: controls to members with the port checked (0..65535); FALSE when a value was refused
    // (the message has been shown). FALSE: members to controls.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // The page's data exchange, then the logon sequence of the chosen type (-1 when none is chosen).
    // ok (optional) tells whether the data exchange succeeded.
    int SaveSettings(BOOL saveAndValidate, BOOL* ok = nullptr);
    // Selects the label of the stored logon sequence.
    void OnInitDialog();

    // Labels in the order of the logon sequences 0 and 2..8 (sequence 1 has none).
    static const char* const kTypeLabels[8];
    static const int kTypeSequences[8];

    CSite* m_pSite;
    QComboBox* m_cbType;
    QString m_strAccount;
    QString m_strFirewallLogin;
    BOOL m_bPassive;
    QString m_strFirewallPassword;
    int m_nFirewallPort;
    QString m_strFirewallHost;
    int m_nFirewallType;
};
