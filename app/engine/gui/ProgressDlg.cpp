#include "ProgressDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>
#include <cstdint>

#include "DialogUnits.h"
#include "Notifier.h"

CProgressDlg::CProgressDlg() : QDialog(nullptr) {}

CProgressDlg::~CProgressDlg() {
    ReEnableOwner();
}

BOOL CProgressDlg::Create(QWidget* parent) {
    if (m_bCreated) return TRUE;
    // Not a Qt child of the owner: disabling the owner would disable the dialog and its Cancel too.
    m_pOwner = parent ? parent->window() : nullptr;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setObjectName(ControlName(IDD));
    setWindowTitle(QStringLiteral("Processing"));
    CDialogBuilder b(this, 186, 68);
    m_btnCancel = b.Button(IDCANCEL, QStringLiteral("Cancel"), 67, 47, 50, 14, true);
    m_Progress = b.Place(new QProgressBar, IDC_PROGRESS, 15, 31, 154, 13);
    m_Progress->setTextVisible(false);
    m_staticPercent = b.Static(IDC_PERCENT, QStringLiteral(" 0 %"), 85, 20, 18, 8);
    m_staticStatus = b.Static(IDC_STATUS, QString(), 13, 7, 158, 8);
    connect(m_btnCancel, &QPushButton::clicked, this, &CProgressDlg::OnCancel);
    // Initialisation: the stored range, positioned at its lower bound.
    m_Progress->setRange(static_cast<int16_t>(m_nLower), static_cast<int16_t>(m_nUpper));
    m_Progress->setValue(static_cast<int16_t>(m_nLower));
    m_pumpTimer.start();
    m_bCreated = true;
    return TRUE;
}

void CProgressDlg::DestroyWindow() {
    ReEnableOwner();
    hide();
}

QWidget* CProgressDlg::Owner() const {
    // While shown, the window it locked stays its owner, whatever opens meanwhile.
    if (m_bParentDisabled && m_pDisabled) return m_pDisabled;
    // An operation started from a modal dialog locks that dialog: the windows under it are blocked
    // already, and its own buttons would start a second operation inside the first.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) return modal->window();
    if (m_pOwner) return m_pOwner;
    // No owner at creation: the window the user works in at this moment, if any.
    QWidget* active = QApplication::activeWindow();
    return active && active != this ? active->window() : nullptr;
}

void CProgressDlg::ShowControls(BOOL status, BOOL percent, BOOL bar) {
    if (!m_bCreated) return;
    m_staticStatus->setVisible(status != FALSE);
    m_staticPercent->setVisible(percent != FALSE);
    m_Progress->setVisible(bar != FALSE);
}

BOOL CProgressDlg::SetStatus(const char* text) {
    if (m_bCancel) return FALSE;
    PumpMessages();
    if (m_bCreated) m_staticStatus->setText(QString::fromLocal8Bit(text ? text : ""));
    Show(TRUE);
    return TRUE;
}

void CProgressDlg::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
    m_nLastPos = INT32_MIN;
    if (m_bCreated) m_Progress->setRange(static_cast<int16_t>(lower), static_cast<int16_t>(upper));
}

BOOL CProgressDlg::SetPos(int pos) {
    PumpMessages();
    if (m_bCancel) return FALSE;
    // A report sends a position per hit: only a new position costs a repaint.
    if (m_bCreated && pos != m_nLastPos) {
        m_nLastPos = pos;
        m_Progress->setValue(pos);
        UpdatePercent(pos);
        if (isVisible()) repaint();
    }
    Show(TRUE);
    return TRUE;
}

BOOL CProgressDlg::CheckCancel() {
    if (isVisible()) PumpMessages();
    return m_bCancel;
}

void CProgressDlg::UpdatePercent(int pos) {
    if (!m_bCreated || m_nUpper == m_nLower) return;
    int p = static_cast<int>((static_cast<long long>(pos) - m_nLower) * 100 / (m_nUpper - m_nLower));
    if (p != 100) p %= 100;
    const QString text = QStringLiteral("%1%").arg(p);
    if (m_staticPercent->text() == text) return;
    m_staticPercent->setText(text);
    Show(TRUE);
}

void CProgressDlg::Show(BOOL show) {
    if (!m_bCreated) return;
    QWidget* owner = Owner();
    if (show) {
        if (owner && owner->isEnabled()) {
            if (!isVisible()) {
                winId();
                if (windowHandle() && owner->windowHandle())
                    windowHandle()->setTransientParent(owner->windowHandle());
                QDialog::show();
            }
            owner->setEnabled(false);
            m_pDisabled = owner;
            m_bParentDisabled = TRUE;
        }
        return;
    }
    if (isVisible()) hide();
    ReEnableOwner();
    if (owner) {
        owner->raise();
        owner->activateWindow();
    }
}

void CProgressDlg::ReEnableOwner() {
    if (m_bParentDisabled && m_pDisabled) m_pDisabled->setEnabled(true);
    m_bParentDisabled = FALSE;
    m_pDisabled = nullptr;
}

void CProgressDlg::PumpMessages() {
    if (m_pumpTimer.isValid() && m_pumpTimer.elapsed() < kPumpIntervalMs) return;
    m_pumpTimer.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CProgressDlg::OnCancel() {
    if (ShowMessage("Are you sure you want to cancel processing?", "Confirmation",
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        m_bCancel = TRUE;
}

void CProgressDlg::reject() {
    OnCancel();
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnCancel();
}
