/*
 * Binds a report module's exported functions, splits and checks its option texts, and runs reports
 * through it. A run turns the site's hits into an array of text lines, passes them to the module's
 * preparer and brings back a block the host then owns. Load has to succeed first; while unbound,
 * the forwarding calls give null or FALSE or do nothing. The line buffer, progress window and
 * error text belong to the object and are reused by each run, so runs on one object must not
 * overlap.
 */
#include "ReportPlugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "AsciiCase.h"
#include "CivilTime.h"
#include "Progress.h"
#include "Site.h"

BOOL CReportPlugin::Load(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        // A bare name would make the loader search the library path.
        m_strError = "not an absolute path";
        return FALSE;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // The text belongs to the loader and a later dl call may replace it, so it is copied at
        // once. It can also be null.
        const char* why = dlerror();
        m_strError = why ? why : "cannot be loaded";
        return FALSE;
    }
    auto getName = reinterpret_cast<PFN_GETPLUGINNAME>(dlsym(module, "GetPluginName"));
    auto getOptions = reinterpret_cast<PFN_GETOPTIONS>(dlsym(module, "GetOptions"));
    auto preparer = reinterpret_cast<PFN_PREPARER>(dlsym(module, "Preparer"));
    auto getSize = reinterpret_cast<PFN_GETSIZE>(dlsym(module, "GetSize"));
    auto setProgressWnd = reinterpret_cast<PFN_SETPROGRESSWND>(dlsym(module, "SetProgressWnd"));
    // SetProgressWnd is left out of this test: a module without it still loads, and Prepare then
    // hands over no window.
    if (!getName || !getOptions || !preparer || !getSize) {
        m_strError = "a required entry point is missing";
        dlclose(module);
        return FALSE;
    }
    // The old module goes only after the new one has passed the test. Unload also clears the
    // pointers and the path, so it has to run before the new ones are stored.
    if (m_hModule && m_hModule != module) Unload();
    m_hModule = module;
    m_pfnGetPluginName = getName;
    m_pfnGetOptions = getOptions;
    m_pfnPreparer = preparer;
    m_pfnGetSize = getSize;
    m_pfnSetProgressWnd = setProgressWnd;
    m_strPath = path;
    m_strError.clear();
    return TRUE;
}

// The pointers lead into the module's code and are cleared with it, so a later call finds null
// instead of an unmapped address. The error text stays.
void CReportPlugin::Unload() {
    if (m_hModule) dlclose(m_hModule);
    m_hModule = nullptr;
    m_pfnGetPluginName = nullptr;
    m_pfnGetOptions = nullptr;
    m_pfnPreparer = nullptr;
    m_pfnGetSize = nullptr;
    m_pfnSetProgressWnd = nullptr;
    m_strPath.clear();
}

const char* CReportPlugin::GetPluginName() const {
    return m_pfnGetPluginName ? m_pfnGetPluginName() : nullptr;
}

const char* CReportPlugin::GetOptions() const {
    return m_pfnGetOptions ? m_pfnGetOptions() : nullptr;
}

std::vector<CReportPlugin::Option> CReportPlugin::ParseOptions(const char* list) {
    std::vector<Option> options;
    std::string_view rest = list ? list : "";
    // "*Hits[Show];Bytes;" gives a checked "Hits" in group "[Show]", then "Bytes"; after the last
    // ";" nothing is left, so the loop ends without a third item.
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        Option option;
        if (!item.empty() && item.front() == '*') {
            item.remove_prefix(1);
            option.checked = true;
        }
        const size_t bracket = item.find('[');
        option.text = item.substr(0, bracket);
        if (bracket != std::string_view::npos) option.group = item.substr(bracket);
        options.push_back(std::move(option));
    }
    return options;
}

std::vector<CReportPlugin::UnreadOption> CReportPlugin::UnreadOptions(const std::string& chosen,
                                                                      const std::vector<Option>& offered) {
    std::vector<UnreadOption> unread;
    std::string_view rest = chosen;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view text = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;  // blank: nothing was meant
        const bool unended = semi == std::string_view::npos;
        const Option* end = nullptr;  // the longest offered option the text ends with
        // With "Hits" and "Unique Hits" offered, "unique hits;" ends with both. The longest must
        // win: measured against "Hits" alone, the text would wrongly count as unread.
        for (const Option& o : offered)
            if (!o.text.empty() && o.text.size() <= text.size() &&
                (!end || o.text.size() > end->text.size()) &&
                EqualNoCase(text.substr(text.size() - o.text.size()), o.text))
                end = &o;
        // Only a match that covers the text from its first non-blank character counts as read.
        // "Top Hits;" ends with "Hits" but is longer, so it is reported with readAs "Hits".
        if (!unended && end && end->text.size() == text.size() - start) continue;
        unread.push_back({std::string(text), unended, end && !unended ? end->text : std::string()});
    }
    return unread;
}

void CReportPlugin::GetSize(const char* options, int* width, int* height) const {
    if (m_pfnGetSize) m_pfnGetSize(options ? options : "", width, height);
}

int CReportPlugin::Prepare(CFlpGrf* chart, std::string& result, const CSite& site, const std::string& options,
                           time_t from, time_t to, IProgress* progress) {
    if (!m_pfnPreparer) return FALSE;
    CResultBlock block;
    const int ret = Prepare(chart, block, site, options, from, to, progress);
    // No block and FALSE with an error text means the hit lines could not be built, so the
    // caller's string stays as it was. In the other cases the module ran and left nothing, which
    // gives an empty string.
    if (block)
        result = block.get();
    else if (ret || m_strError.empty())
        result.clear();
    return ret;
}

int CReportPlugin::Prepare(CFlpGrf* chart, CResultBlock& result, const CSite& site,
                           const std::string& options, time_t from, time_t to, IProgress* progress,
                           const std::function<void()>& linesBuilt) {
    if (!m_pfnPreparer) return FALSE;
    if (!progress) progress = &GetMainProgress();
    progress->ResetCancel();
    const SYSTEMTIME stFrom = LocalSystemTime(from), stTo = LocalSystemTime(to);
    m_strError.clear();
    if (!m_lines.Build(site.m_arrStats, from, to)) {
        m_strError = "Insufficient memory";
        return FALSE;
    }
    // The callback may drop the hits but not the site itself, whose name is still read for the
    // call below.
    if (linesBuilt) linesBuilt();

    if (m_pfnSetProgressWnd) {
        m_progressWindow.SetProgress(progress);
        m_pfnSetProgressWnd(m_progressWindow.GetHandle());
    }
    // What a plug-in may rely on: GetCount() lines, then NULL, each "YYYY-MM-DD HH:MM:SS|" first.
    assert([this] {
        const char** lines = m_lines.GetLines();
        for (size_t i = 0; i < m_lines.GetCount(); ++i) {
            const char* line = lines[i];
            if (!line) return false;
            // A line that is too short fails at its terminating NUL, which matches no expected
            // character, so the check does not read past the end.
            for (int k = 0; k < 19; ++k)
                if (!(k == 4 || k == 7     ? line[k] == '-'
                      : k == 10            ? line[k] == ' '
                      : k == 13 || k == 16 ? line[k] == ':'
                                           : isdigit(static_cast<unsigned char>(line[k])) != 0))
                    return false;
            if (line[19] != '|') return false;
        }
        return lines[m_lines.GetCount()] == nullptr;
    }());
    HGLOBAL out = nullptr;
    const int ret = m_pfnPreparer(chart, &out, site.m_strSiteName.c_str(), m_lines.GetLines(),
                                  options.c_str(), &stFrom, &stTo);
    // The lines are needed only during the call; freeing them here keeps a large report from
    // holding both them and its result.
    m_lines.Clear();
    // The block is taken over whatever the module returned, so one left by a failed run is
    // released too.
    result.reset(static_cast<char*>(out));
    return ret;
}
