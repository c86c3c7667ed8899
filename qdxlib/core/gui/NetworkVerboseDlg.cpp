/*
 * Builds a fixed-layout dialog in dialog units and runs it modally, but only while the verbose
 * flag is non-zero. ShowNetworkVerboseMessage puts its arguments into the dialog's public members,
 * and exec() leads to showEvent, which copies them into the controls. The members must therefore
 * be set before the dialog is shown.
 */
#include "NetworkVerboseDlg.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QUrl>

#include "DialogUnits.h"
#include "QdxUtility.h"

CNetworkVerboseDlg::CNetworkVerboseDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ControlName(1000));
    setWindowTitle(QStringLiteral("Network Verbose Mode"));
    CDialogBuilder b(this, 236, 71);
    auto* ok = b.Button(IDOK, QStringLiteral("OK"), 179, 7, 50, 14, true);
    // The edit shares id 1000 with the dialog's own object name. FindControl searches descendants
    // only, so a lookup of 1000 from the dialog still finds the edit.
    m_editDetails = b.Place(new QPlainTextEdit, 1000, 7, 31, 162, 33);
    m_editDetails->setReadOnly(true);
    auto* copy = b.Button(1001, QStringLiteral("&Copy"), 179, 31, 50, 14);
    m_btnOpen = b.Button(1002, QStringLiteral("&Open"), 179, 50, 50, 14);
    b.Static(-1, QStringLiteral("Action:"), 7, 7, 23, 8);
    m_staticAction = b.Static(1004, QStringLiteral("Static"), 35, 7, 133, 8);
    b.Static(-1, QStringLiteral("Details:"), 7, 19, 24, 8);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(copy, &QPushButton::clicked, this, &CNetworkVerboseDlg::OnCopyButton);
    connect(m_btnOpen, &QPushButton::clicked, this, &CNetworkVerboseDlg::OnOpenButton);
}

// Runs at each show event, so members changed while the dialog was hidden reach the controls at
// the next show.
void CNetworkVerboseDlg::showEvent(QShowEvent* event) {
    OnInitDialog();
    QDialog::showEvent(event);
}

void CNetworkVerboseDlg::OnInitDialog() {
    m_staticAction->setText(m_strAction);
    m_editDetails->setPlainText(m_strDetails);
    m_btnOpen->setEnabled(m_bEnableOpen != FALSE);
}

// QPlainTextEdit copies only what is selected, hence the selection of the whole text first.
void CNetworkVerboseDlg::OnCopyButton() {
    m_editDetails->selectAll();
    m_editDetails->copy();
    // textCursor() returns a copy, so clearing its selection shows only once the cursor is set
    // back.
    QTextCursor cursor = m_editDetails->textCursor();
    cursor.clearSelection();
    m_editDetails->setTextCursor(cursor);
}

void CNetworkVerboseDlg::OnOpenButton() {
    // The desktop opens the text as a file or address; nothing passes through a shell.
    QDesktopServices::openUrl(QUrl::fromUserInput(m_strDetails, QString(), QUrl::AssumeLocalFile));
}

// Null texts are shown as empty ones. The call blocks until the dialog closes, and the caller does
// not learn which way it was closed.
void ShowNetworkVerboseMessage(const char* action, const char* details, BOOL enableOpen) {
    if (CQdxUtility::GetVerboseFlag() == 0) return;
    CNetworkVerboseDlg dlg;
    dlg.m_strAction = QString::fromLocal8Bit(action ? action : "");
    dlg.m_strDetails = QString::fromLocal8Bit(details ? details : "");
    dlg.m_bEnableOpen = enableOpen;
    dlg.exec();
}
