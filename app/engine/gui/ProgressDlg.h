#pragma once
// The "Processing" window: status line or progress bar with percent text, Cancel with confirmation.
// Long operations drive it through IProgress; plug-ins reach it through their progress window.
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include "Progress.h"
#include "QdxTypes.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg : public QDialog, public IProgress {
    Q_OBJECT
public:
    enum { IDD = 131, IDC_PROGRESS = 1003, IDC_PERCENT = 1004, IDC_STATUS = 1005 };
    // Pending events are let through at most this often while an operation reports progress.
    static constexpr int kPumpIntervalMs = 30;

    CProgressDlg();
    ~CProgressDlg() override;

    // Builds the hidden window. Showing disables the active modal dialog if there is one, else parent
    // (may be null: then the active window).
    BOOL Create(QWidget* parent = nullptr);
    // Gives the owner back, then closes the window.
    void DestroyWindow();

    // IProgress
    void ShowControls(BOOL status, BOOL percent, BOOL bar) override;
    BOOL SetStatus(const char* text) override;
    void SetRange(int lower, int upper) override;
    BOOL SetPos(int pos) override;
    BOOL CheckCancel() override;
    void Show(BOOL show) override;
    void Pump() override { PumpMessages(); }
    void ResetCancel() override { m_bCancel = FALSE; }

    void PumpMessages();
    void UpdatePercent(int pos);
    void ReEnableOwner();
    // Asks "Are you sure you want to cancel processing?"; Yes sets the cancel flag. The window stays.
    void OnCancel();

    QProgressBar* m_Progress = nullptr;
    int m_nLower = 0;
    int m_nUpper = 100;
    BOOL m_bCancel = FALSE;
    BOOL m_bParentDisabled = FALSE;

protected:
    void reject() override;  // Esc, the close button and Cancel all ask first
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* Owner() const;

    QLabel* m_staticPercent = nullptr;
    QLabel* m_staticStatus = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPointer<QWidget> m_pOwner;
    QPointer<QWidget> m_pDisabled;
    QElapsedTimer m_pumpTimer;
    int m_nLastPos = INT32_MIN;
    bool m_bCreated = false;
};
