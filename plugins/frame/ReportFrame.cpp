/*
 * Carries a report from a plug-in's body to the host. RunPreparer calls the body and turns what it
 * throws into a result text; StoreResult puts a text into the host's slot, by copy or by handing
 * over a CReportText's own block. Result blocks are null-terminated and live on the C heap, so
 * free() and realloc() apply to them. Progress messages go to one remembered window.
 */
#include "ReportFrame.h"

#include "AsciiCase.h"
#include "BigBlockAllocator.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kpv {

namespace {
HWND g_hProgressWnd = nullptr;

}  // namespace

HGLOBAL AllocGlobalString(std::string_view text) {
    auto* block = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    return block;
}

void StoreResult(HGLOBAL* out, std::string_view text) {
    if (!out) return;
    // The slot must hold null or a heap block on entry. The new text is read after this, so it
    // must not point into the old block.
    std::free(*out);
    *out = AllocGlobalString(text);
}

CReportText::~CReportText() {
    std::free(m_pBlock);
}

void CReportText::Grow(size_t bytes) {
    const size_t size = Size();
    const size_t capacity = static_cast<size_t>(m_pLimit - m_pBlock);
    // Growing by at least half keeps repeated appends cheap: with 990 of 1000 bytes used, 20 more
    // ask for 1500, not 1010.
    size_t wanted = std::max(size + bytes, capacity + capacity / 2);
    if (wanted < size || wanted > SIZE_MAX - kHugePage) throw std::bad_alloc();
    // A text sized large at once comes in huge pages. A growing one is left to realloc(): a large
    // block is a mapping of its own, which it moves by remapping the pages instead of copying them;
    // advice on part of the block would split that mapping and make every growth a copy.
    const bool grown = m_pBlock != nullptr;
    if (!grown && wanted >= kHugePage) wanted = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    void* block = grown ? std::realloc(m_pBlock, wanted) : AllocateBigBlock(wanted);
    // A failed realloc() leaves the old block valid, and the members still describe it, so the
    // destructor can free it.
    if (!block) throw std::bad_alloc();
    m_pBlock = static_cast<char*>(block);
    // The block may have moved, so pointers obtained from Room() before a growth are no longer
    // valid.
    m_pEnd = m_pBlock + size;
    m_pLimit = m_pBlock + wanted;
}

HGLOBAL CReportText::Release() {
    // Makes room for the terminator, and gives a text that was never written to a block as well.
    Reserve(1);
    *m_pEnd = '\0';
    const size_t bytes = Size() + 1;
    // Shrinking a large block unmaps its unused tail in place.
    void* block = std::realloc(m_pBlock, bytes);
    // If shrinking fails, the old block is still complete, merely larger than needed.
    if (!block) block = m_pBlock;
    m_pBlock = m_pEnd = m_pLimit = nullptr;
    return block;
}

void StoreResult(HGLOBAL* out, CReportText& text) {
    if (!out) return;
    std::free(*out);
    *out = text.Release();
}

BOOL IsOptionSelected(const char* options, const char* name) {
    const std::string haystack = AsciiLower(options ? options : "");
    // The semicolon keeps "Page" from matching "PageViews;", and means the last option in the
    // string needs one too.
    const std::string needle = AsciiLower(name ? name : "") + ";";
    return haystack.find(needle) != std::string::npos ? 1 : 0;
}

BOOL CException::GetErrorMessage(char* buffer, unsigned maxLen) const {
    if (!buffer || maxLen == 0) return 0;
    const std::string text = GetDescription();
    // One byte is kept for the terminator; the test for 0 above keeps maxLen - 1 from wrapping
    // round.
    const size_t n = std::min<size_t>(text.size(), maxLen - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return text.empty() ? 0 : 1;
}

namespace {
constexpr unsigned kDescriptionBuffer = 512;

std::string Describe(const CException& e) {
    char buffer[kDescriptionBuffer] = {};
    e.GetErrorMessage(buffer, sizeof buffer);
    return buffer;
}
}  // namespace

int RunPreparer(ReportBody body, CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    try {
        return body(chart, out, siteName, hitLines, options, from, to);
    } catch (CException* e) {
        // The description is copied out before the exception is deleted; a null pointer gives an
        // empty text.
        const std::string text = e ? Describe(*e) : std::string();
        delete e;
        StoreResult(out, text);
    } catch (const CException& e) {
        StoreResult(out, Describe(e));
    } catch (const std::bad_alloc&) {
        StoreResult(out, Describe(CMemoryException()));
    } catch (...) {
        StoreResult(out, "C++ General Exception");
    }
    return 0;
}

void SetProgressWindow(HWND wnd) {
    g_hProgressWnd = wnd;
}

namespace {
intptr_t Send(HWND wnd, unsigned msg, uintptr_t wParam) {
    if (!wnd || !wnd->send) return 0;
    return wnd->send(wnd->ctx, msg, wParam, 0);
}
}  // namespace

intptr_t SendProgressMessage(unsigned msg, uintptr_t wParam) {
    return Send(g_hProgressWnd, msg, wParam);
}

// Keeps its own copy of the window, so SHOW and HIDE reach the same one even if the remembered
// window changes meanwhile.
CReportProgress::CReportProgress() : m_hWnd(g_hProgressWnd) {
    if (!m_hWnd) return;
    Send(m_hWnd, WM_PROGRESS_SHOW, 0);
    Send(m_hWnd, WM_PROGRESS_QUERYCANCEL, 0);
}

CReportProgress::~CReportProgress() {
    if (m_hWnd) Send(m_hWnd, WM_PROGRESS_HIDE, 0);
}

BOOL CReportProgress::Step(size_t k, size_t n) {
    if (!m_hWnd || n == 0) return 0;
    // Widened before multiplying and rounded down: step 1 of 3 gives 33.
    const auto pos = static_cast<uintptr_t>((static_cast<unsigned long long>(k) * 100) / n);
    Send(m_hWnd, WM_PROGRESS_SETPOS, pos);
    return Send(m_hWnd, WM_PROGRESS_QUERYCANCEL, 0) != 0 ? 1 : 0;
}

}  // namespace kpv
