#pragma once
#include <atomic>

#include "QdxTypes.h"

// What long operations need of the progress dialog. The desktop shell implements it with the
// "Processing" dialog; unattended runs use CNullProgress, which never shows anything and never cancels.
// Waits on sockets call Pump() in short slices so the user interface stays alive and Cancel works.
class IProgress {
public:
    virtual ~IProgress() = default;
    // Which of status line, percent text and bar are visible.
    virtual void ShowControls(BOOL status, BOOL percent, BOOL bar) = 0;
    // FALSE once a cancel has been confirmed; otherwise shows the text.
    virtual BOOL SetStatus(const char* text) = 0;
    virtual void SetRange(int lower, int upper) = 0;
    // FALSE once a cancel has been confirmed.
    virtual BOOL SetPos(int pos) = 0;
    virtual BOOL CheckCancel() = 0;
    virtual void Show(BOOL show) = 0;
    // Lets pending user-interface events through (throttled by the implementation).
    virtual void Pump() = 0;
    // Operations start with a clean cancel flag.
    virtual void ResetCancel() = 0;
};

class CNullProgress : public IProgress {
public:
    void ShowControls(BOOL, BOOL, BOOL) override {}
    BOOL SetStatus(const char*) override { return !m_bCancel; }
    void SetRange(int, int) override {}
    BOOL SetPos(int) override { return !m_bCancel; }
    BOOL CheckCancel() override { return m_bCancel; }
    void Show(BOOL) override {}
    void Pump() override {}
    void ResetCancel() override { m_bCancel = FALSE; }
    // Tests use this to simulate a confirmed cancel.
    void Cancel() { m_bCancel = TRUE; }

private:
    // An unattended retrieval saves on a thread of its own while the report clears and polls this.
    std::atomic<BOOL> m_bCancel{FALSE};
};

// The main window's progress dialog, which the site operations (folder search, installation,
// retrieval) report to. A CNullProgress until the shell or a test installs one.
IProgress& GetMainProgress();
// nullptr restores the null one. Not owned.
void SetMainProgress(IProgress* progress);

// Installs a progress for the lifetime of a scope (tests, unattended runs).
class CScopedMainProgress {
public:
    explicit CScopedMainProgress(IProgress* progress) : m_pPrevious(&GetMainProgress()) {
        SetMainProgress(progress);
    }
    ~CScopedMainProgress() { SetMainProgress(m_pPrevious); }
    CScopedMainProgress(const CScopedMainProgress&) = delete;
    CScopedMainProgress& operator=(const CScopedMainProgress&) = delete;

private:
    IProgress* m_pPrevious;
};
