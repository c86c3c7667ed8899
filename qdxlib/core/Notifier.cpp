/*
 * Routes message boxes from code that has no window to the notifier in force. AppMessageBox and
 * ShowMessage settle caption and style, then GetNotifier picks the installed object or the stderr
 * fallback. Pointer and title are process-wide, and an installed notifier is not owned here, so it
 * must outlive its installation.
 */
#include "Notifier.h"

#include <cstdio>

namespace {
CStderrNotifier g_stderrNotifier;
INotifier* g_pNotifier = nullptr;
std::string g_strAppTitle = "Trafalyx";
}  // namespace

int CStderrNotifier::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    // The low four bits name the buttons: 0x24 (question icon, Yes/No) masks to 0x4 and gives
    // IDNO.
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

int CRecordingNotifier::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    boxes.push_back({text, caption, type});
    if (!answers.empty()) {
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    unsigned kind = type & MB_TYPEMASK;
    return kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES : IDOK;
}

INotifier& GetNotifier() { return g_pNotifier ? *g_pNotifier : g_stderrNotifier; }

void SetNotifier(INotifier* notifier) { g_pNotifier = notifier; }

const std::string& GetAppTitle() { return g_strAppTitle; }

void SetAppTitle(const std::string& title) { g_strAppTitle = title; }

int AppMessageBox(const std::string& text, unsigned type) {
    // MB_YESNO alone (0x4) becomes 0x34; a style with its own icon passes unchanged.
    if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
    return GetNotifier().MessageBox(text, g_strAppTitle, type);
}

int ShowMessage(const std::string& text, const std::string& caption, unsigned type) {
    return GetNotifier().MessageBox(text, caption.empty() ? g_strAppTitle : caption, type);
}

// Scopes must end in reverse order of creation, since each puts back the pointer it found.
CScopedNotifier::CScopedNotifier(INotifier* notifier) : m_pPrevious(g_pNotifier) { g_pNotifier = notifier; }

CScopedNotifier::~CScopedNotifier() { g_pNotifier = m_pPrevious; }
