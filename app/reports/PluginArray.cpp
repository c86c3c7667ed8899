/*
 * Builds the ordered list of plug-ins and reads the two page templates. LoadPlugins resolves the
 * folder, collects and sorts the module names, then checks and loads them one at a time; a
 * position in the resulting list is the index that FindByName returns and GetAt takes. Loading
 * appends, so entries already present keep their index.
 */
#include "PluginArray.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "QdxUtility.h"

namespace fs = std::filesystem;

namespace {
// Absolute path with links resolved; empty when it cannot be resolved, which the callers take as a
// failure.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}
}  // namespace

CReportPlugin* CPluginArray::GetAt(int index) const {
    return index >= 0 && index < GetSize() ? m_plugins[static_cast<size_t>(index)].get() : nullptr;
}

int CPluginArray::FindByName(const std::string& name) const {
    const std::string wanted = AsciiLower(name);
    for (int i = 0; i < GetSize(); ++i) {
        // A plug-in without a display name counts as "", so an empty name finds it.
        const char* display = m_plugins[static_cast<size_t>(i)]->GetPluginName();
        if (AsciiLower(display ? display : "") == wanted) return i;
    }
    return -1;
}

BOOL CPluginArray::LoadPlugins(const std::string& pluginDir) {
    const std::string dir = RealPath(pluginDir);
    if (dir.empty()) return FALSE;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    // The directory is listed in no set order; sorting gives the same files the same indexes on
    // each run. Bytes are compared, so "B.so" comes before "a.so".
    std::sort(names.begin(), names.end());

    BOOL any = FALSE;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        // A link that leads out of the folder would load code from elsewhere.
        const std::string target = RealPath(path);
        std::error_code typeEc;
        // dir is resolved too, so two real paths are compared; a link to another file directly in
        // the folder passes.
        const bool inside = !target.empty() && fs::path(target).parent_path() == fs::path(dir) &&
                            fs::is_regular_file(target, typeEc);
        auto plugin = std::make_unique<CReportPlugin>();
        if (!inside || !plugin->Load(path)) {
            ShowMessage("Error loading plugin: " + path, "", MB_OK);
            continue;
        }
        m_plugins.push_back(std::move(plugin));
        any = TRUE;
    }
    return any;
}

BOOL CPluginArray::LoadPlugins() {
    return LoadPlugins(std::string(CQdxUtility::GetAppDir()) + "/Plugins");
}

BOOL CReportTemplates::LoadTemplates() {
    return LoadTemplates(CQdxUtility::GetAppDir());
}

BOOL CReportTemplates::LoadTemplates(const std::string& appDir) {
    const std::string folder = appDir + "/Plugins/";
    // The second template is read only after the first succeeded.
    if (!ReadWholeFile(folder + "template.html", m_strTemplate)) return FALSE;
    return ReadWholeFile(folder + "nographtemplate.html", m_strNoGraphTemplate) ? TRUE : FALSE;
}
