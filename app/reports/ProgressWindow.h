#pragma once
// The progress window handed to plug-ins: turns their progress messages into calls on an IProgress.
#include "PluginApi.h"
#include "Progress.h"

class CProgressWindow {
public:
    explicit CProgressWindow(IProgress* progress = nullptr);
    CProgressWindow(const CProgressWindow&) = delete;
    CProgressWindow& operator=(const CProgressWindow&) = delete;

    void SetProgress(IProgress* progress) { m_pProgress = progress; }
    IProgress* GetProgress() const { return m_pProgress; }
    // The handle for SetProgressWnd; valid as long as this object lives.
    HWND GetHandle() { return &m_window; }

    // WM_PROGRESS_SETPOS: SetPos; WM_PROGRESS_SHOW: a fresh cancel flag, the bar with range 0..100;
    // WM_PROGRESS_HIDE: Show(FALSE); WM_PROGRESS_QUERYCANCEL: CheckCancel. Others answer 0.
    intptr_t Send(unsigned msg, uintptr_t wParam, intptr_t lParam);

private:
    static intptr_t SendThunk(void* ctx, unsigned msg, uintptr_t wParam, intptr_t lParam);
    IProgress* m_pProgress;
    ProgressWindow m_window;
};
