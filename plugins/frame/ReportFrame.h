#pragma once
// What every report plug-in shares: the result block, the option test, the progress messages and the
// Preparer wrapper that turns exceptions into the text handed back to the host.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "PluginApi.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

namespace kpv {

using BOOL = int;

// The body of a module's report: same arguments and result as Preparer.
using ReportBody = int (*)(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                           const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// A new result block holding a copy of text; nullptr when memory runs out.
HGLOBAL AllocGlobalString(std::string_view text);
// Stores a result block for text in *out, releasing any block stored there before.
void StoreResult(HGLOBAL* out, std::string_view text);

// A report text written straight into the block that becomes the result, so that tens of megabytes
// are not copied once more at the end. Blocks of huge-page size or more are asked for in huge pages.
class CReportText {
public:
    CReportText() = default;
    ~CReportText();
    CReportText(const CReportText&) = delete;
    CReportText& operator=(const CReportText&) = delete;

    // Room for `bytes` more, so that a text sized once never moves.
    void Reserve(size_t bytes) {
        if (static_cast<size_t>(m_pLimit - m_pEnd) < bytes) Grow(bytes);
    }
    // At least `bytes` writable bytes at the end of the text; Commit() the end of what was written.
    char* Room(size_t bytes) {
        Reserve(bytes);
        return m_pEnd;
    }
    void Commit(char* end) { m_pEnd = end; }
    void Append(std::string_view text) {
        char* p = Room(text.size());
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        m_pEnd = p + text.size();
    }
    CReportText& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    size_t Size() const { return static_cast<size_t>(m_pEnd - m_pBlock); }
    std::string_view View() const { return {m_pBlock, Size()}; }
    // The text as a result block of exactly its length + 1 bytes; the text is empty afterwards.
    HGLOBAL Release();

private:
    void Grow(size_t bytes);

    char* m_pBlock = nullptr;
    char* m_pEnd = nullptr;
    char* m_pLimit = nullptr;
};

// Stores the text's own block in *out, releasing any block stored there before.
void StoreResult(HGLOBAL* out, CReportText& text);

// TRUE when the option string names the option (case-insensitive, "name;" anywhere in it).
BOOL IsOptionSelected(const char* options, const char* name);

// Framework-style exceptions: the Preparer wrapper reports their description to the user.
class CException {
public:
    virtual ~CException() = default;
    // Copies the description, cut to maxLen - 1 characters; FALSE when there is none.
    virtual BOOL GetErrorMessage(char* buffer, unsigned maxLen) const;
    virtual std::string GetDescription() const { return {}; }
};

class CMemoryException : public CException {
public:
    std::string GetDescription() const override { return "Out of memory."; }
};

// An exception that carries its own text.
class CSimpleException : public CException {
public:
    explicit CSimpleException(std::string text) : m_strText(std::move(text)) {}
    std::string GetDescription() const override { return m_strText; }

private:
    std::string m_strText;
};

// Runs body and maps what it throws: a CException (by value or, framework-style, as a pointer that is
// then deleted) or std::bad_alloc gives its description cut to 511 characters, anything else
// "C++ General Exception"; the result is then 0.
int RunPreparer(ReportBody body, CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// The module's remembered progress window (nullptr forgets it).
void SetProgressWindow(HWND wnd);
// Sends one message to the remembered window; 0 without one.
intptr_t SendProgressMessage(unsigned msg, uintptr_t wParam = 0);

// The progress of one report body: SHOW and QUERYCANCEL when created, HIDE on every way out
// (return, cancel, exception). Without a remembered window it sends nothing and never cancels.
class CReportProgress {
public:
    CReportProgress();
    ~CReportProgress();
    CReportProgress(const CReportProgress&) = delete;
    CReportProgress& operator=(const CReportProgress&) = delete;

    // Before step k of n: SETPOS k*100/n, then QUERYCANCEL. TRUE when the user cancelled.
    BOOL Step(size_t k, size_t n);

private:
    HWND m_hWnd;
};

}  // namespace kpv
