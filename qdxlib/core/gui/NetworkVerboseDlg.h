#pragma once
#include <QDialog>
#include <QString>

#include "QdxTypes.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Network Verbose Mode": shows a network action about to be taken and its details, which the user
// can copy or open before the caller goes on.
class QDX_API CNetworkVerboseDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNetworkVerboseDlg(QWidget* parent = nullptr);

    QString m_strAction;
    QString m_strDetails;
    BOOL m_bEnableOpen = TRUE;

    // Fills the controls from the members (called when the dialog is shown).
    void OnInitDialog();
    void OnCopyButton();
    void OnOpenButton();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* m_btnOpen;
    QPlainTextEdit* m_editDetails;
    QLabel* m_staticAction;
};

// Shows the dialog modally when the verbose-mode flag is on; returns at once otherwise.
QDX_API void ShowNetworkVerboseMessage(const char* action, const char* details, BOOL enableOpen);
