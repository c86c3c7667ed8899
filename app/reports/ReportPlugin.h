#pragma once
// The program's wrapper of one report plug-in module (Plugins/KPV<Name>.so).
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HitLines.h"
#include "PluginApi.h"
#include "ProgressWindow.h"
#include "QdxTypes.h"

class CSite;
class IProgress;

// A plug-in's result block, taken over by the host and released with free().
struct CFreeBlock {
    void operator()(char* p) const { std::free(p); }
};
using CResultBlock = std::unique_ptr<char, CFreeBlock>;

class CReportPlugin {
public:
    CReportPlugin() = default;
    // Leaves the module loaded: modules stay until the program ends.
    virtual ~CReportPlugin() = default;
    CReportPlugin(const CReportPlugin&) = delete;
    CReportPlugin& operator=(const CReportPlugin&) = delete;

    // Loads the module at an absolute path (RTLD_NOW | RTLD_LOCAL) and binds its entry points. All
    // are looked up before anything is stored: a module that cannot be loaded or lacks one of
    // GetPluginName, GetOptions, Preparer or GetSize is released again and FALSE returned, with the
    // wrapper left exactly as it was. GetLastError tells why.
    BOOL Load(const std::string& path);
    // Releases the module and clears the entry points.
    void Unload();
    BOOL IsBound() const { return m_hModule != nullptr; }
    const std::string& GetLastError() const { return m_strError; }
    const std::string& GetPath() const { return m_strPath; }

    // The export's text, or nullptr when unbound.
    const char* GetPluginName() const;
    const char* GetOptions() const;

    // One item of an option list "*Text[Group];Text;...": a leading "*" checks it at first, "[Group]"
    // names its group (with the brackets); neither is part of the text.
    struct Option {
        std::string text, group;
        bool checked = false;
    };
    // Splits an option list at ";"; empty items are kept, a ";" at the very end starts none.
    static std::vector<Option> ParseOptions(const char* list);
    // A text of `chosen` that is not an offered option (letter case and leading blanks aside). Plug-ins
    // read an option where they find its text followed by ";" (IsOptionSelected): the last text, which
    // lacks its ";" (unended), is not read at all; of any other only an offered option it ends with
    // (readAs; empty for none).
    struct UnreadOption {
        std::string text;
        bool unended = false;
        std::string readAs;
    };
    static std::vector<UnreadOption> UnreadOptions(const std::string& chosen,
                                                   const std::vector<Option>& offered);

    void GetSize(const char* options, int* width, int* height) const;
    BOOL HasProgress() const { return m_pfnSetProgressWnd != nullptr; }

    // Runs a report over the site's hits from <= t <= to: clears the progress's cancel flag, builds
    // the hit lines, hands the progress window to a module that takes one, calls Preparer and takes
    // over its text (empty when it left none). Returns the plug-in's result; FALSE without calling
    // it when unbound or out of memory (result untouched then).
    int Prepare(CFlpGrf* chart, std::string& result, const CSite& site, const std::string& options,
                time_t from, time_t to, IProgress* progress = nullptr);
    // The same, handing over the plug-in's block itself (null when it left none; untouched on FALSE
    // without a call): a report of a million hits is not copied once more. linesBuilt is called once
    // the hit lines are built, before the plug-in runs: the caller may free the site's hits then.
    int Prepare(CFlpGrf* chart, CResultBlock& result, const CSite& site, const std::string& options,
                time_t from, time_t to, IProgress* progress = nullptr,
                const std::function<void()>& linesBuilt = nullptr);

private:
    void* m_hModule = nullptr;
    PFN_GETPLUGINNAME m_pfnGetPluginName = nullptr;
    PFN_GETOPTIONS m_pfnGetOptions = nullptr;
    PFN_PREPARER m_pfnPreparer = nullptr;
    PFN_GETSIZE m_pfnGetSize = nullptr;
    PFN_SETPROGRESSWND m_pfnSetProgressWnd = nullptr;
    std::string m_strPath;
    std::string m_strError;
    CProgressWindow m_progressWindow;  // outlives every Preparer call that may use it
    CHitLines m_lines;
};
