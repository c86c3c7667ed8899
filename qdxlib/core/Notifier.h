#pragma once
#include <deque>
#include <string>
#include <vector>

#include "QdxTypes.h"

// Core code never shows a window: it hands message boxes (text, caption, MB_* style) to the current
// notifier. The desktop shell installs one that shows real boxes; the default writes to stderr.
class QDX_API INotifier {
public:
    virtual ~INotifier() = default;
    // Returns the answer (IDOK, IDCANCEL, IDYES, IDNO).
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
};

// Unattended form: prints "caption: text" to stderr and never waits. Questions get the cautious answer
// (No, or Cancel where offered).
class QDX_API CStderrNotifier : public INotifier {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
};

// For tests: records every box and answers from a queue (IDOK / IDYES when it is empty).
class QDX_API CRecordingNotifier : public INotifier {
public:
    struct Box {
        std::string text, caption;
        unsigned type;
    };
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    std::vector<Box> boxes;
    std::deque<int> answers;
};

// The notifier in force; nullptr restores the stderr one.
QDX_API INotifier& GetNotifier();
QDX_API void SetNotifier(INotifier* notifier);

// Caption of every box that names none: "Trafalyx" unless set otherwise.
QDX_API const std::string& GetAppTitle();
QDX_API void SetAppTitle(const std::string& title);

// The application box: application title as caption, exclamation icon unless the style names one.
QDX_API int AppMessageBox(const std::string& text, unsigned type = MB_OK);
// A box with an explicit caption ("" means the application title).
QDX_API int ShowMessage(const std::string& text, const std::string& caption, unsigned type = MB_OK);

// Installs a notifier for the lifetime of a scope (tests, unattended runs).
class QDX_API CScopedNotifier {
public:
    explicit CScopedNotifier(INotifier* notifier);
    ~CScopedNotifier();
    CScopedNotifier(const CScopedNotifier&) = delete;
    CScopedNotifier& operator=(const CScopedNotifier&) = delete;

private:
    INotifier* m_pPrevious;
};
