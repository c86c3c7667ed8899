/*
 * Lets code that holds only a window handle drive an IProgress: messages sent through m_window
 * reach SendThunk, which forwards them to Send. Without a progress they all answer 0, so a cancel
 * query reads as not cancelled.
 */
#include "ProgressWindow.h"

// m_window keeps this object's address, so a copied member would still report to the original.
CProgressWindow::CProgressWindow(IProgress* progress) : m_pProgress(progress), m_window{this, &SendThunk} {}

intptr_t CProgressWindow::SendThunk(void* ctx, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    return static_cast<CProgressWindow*>(ctx)->Send(msg, wParam, lParam);
}

intptr_t CProgressWindow::Send(unsigned msg, uintptr_t wParam, intptr_t) {
    if (!m_pProgress) return 0;
    switch (msg) {
        case WM_PROGRESS_SETPOS:
            m_pProgress->SetPos(static_cast<int>(wParam));
            return 0;
        case WM_PROGRESS_SHOW:
            // A cancel confirmed during an earlier report must not end this one.
            m_pProgress->ResetCancel();
            m_pProgress->Show(TRUE);
            m_pProgress->ShowControls(FALSE, TRUE, TRUE);
            m_pProgress->SetRange(0, 100);
            return 0;
        case WM_PROGRESS_HIDE:
            m_pProgress->Show(FALSE);
            return 0;
        case WM_PROGRESS_QUERYCANCEL:
            return m_pProgress->CheckCancel() ? 1 : 0;
        default:
            return 0;
    }
}
