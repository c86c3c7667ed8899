#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "PluginModule.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* p = popen(("readelf --dyn-syms -W '" + path + "'").c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (num.empty() || num.back() != ':' || ndx == "UND" || ndx == "Ndx") continue;
        names.insert(name.substr(0, name.find('@')));
    }
    pclose(p);
    return names;
}

// The demangled names a built file or archive defines, local symbols included (clones folded into
// their function).
std::set<std::string> DefinedSymbols(const fs::path& path) {
    static const std::regex symbol("^[0-9a-f]+ [A-Za-z] (.*?)( \\[clone [^\\]]*\\])*$");
    std::set<std::string> names;
    FILE* p = popen(("nm -C --defined-only '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (!p) return names;
    char line[4096];
    std::smatch m;
    while (fgets(line, sizeof line, p)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (std::regex_match(text, m, symbol)) names.insert(m[1]);
    }
    pclose(p);
    return names;
}

std::vector<fs::path> BuiltModules() {
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_APP_DIR) / "Plugins"))
        if (e.path().extension() == ".so") modules.push_back(e.path());
    return modules;
}

TEST(PluginModules, ExportOnlyTheEntryPoints) {
    const std::set<std::string> allowed = {"GetPluginName", "GetOptions", "GetSize", "Preparer",
                                           "SetProgressWnd"};
    const auto modules = BuiltModules();
    ASSERT_FALSE(modules.empty());
    for (const fs::path& m : modules) {
        EXPECT_EQ(m.filename().string().rfind("KPV", 0), 0u) << m;
        const auto names = DefinedDynamicSymbols(m.string());
        EXPECT_TRUE(names.count("Preparer")) << m;
        for (const std::string& n : names) EXPECT_TRUE(allowed.count(n)) << m << " exports " << n;
    }
}

TEST(PluginModules, LoadStandaloneWithTheRequiredEntryPoints) {
    for (const fs::path& m : BuiltModules()) {
        PluginModule module(m.filename().string());
        ASSERT_TRUE(module.Complete()) << m << ": " << (module.handle ? "" : dlerror());
        EXPECT_NE(module.getPluginName()[0], '\0');
    }
}

// The host's hit record ::CStat and the plug-ins' kpv::CStat share a name by design; no built file may
// hold both. So the program and its modules hold no frame code (what they share with the plug-ins
// comes from the base library), and a plug-in holds no host record.
TEST(PluginModules, EachSideHoldsOnlyItsOwnHitRecord) {
    const std::regex hostRecord("(^|[^:A-Za-z0-9_])CStat(Array)?\\b");
    const auto hostNames = [&](const std::set<std::string>& names) {
        size_t n = 0;
        for (const std::string& name : names) n += std::regex_search(name, hostRecord) ? 1 : 0;
        return n;
    };
    const std::set<std::string> base = DefinedSymbols(VANTREL_BASE_LIBRARY);
    ASSERT_TRUE(std::any_of(base.begin(), base.end(),
                            [](const std::string& name) { return name.starts_with("kpv::HtmlEscape"); }));
    // Names of the plug-ins' namespace that the base library does not define.
    const auto frameNames = [&](const std::set<std::string>& names) {
        std::vector<std::string> frame;
        for (const std::string& name : names)
            if (name.find("kpv::") != std::string::npos && !base.count(name)) frame.push_back(name);
        return frame;
    };

    const fs::path app(VANTREL_APP_DIR);
    const auto program = DefinedSymbols(app / "vantrel");
    ASSERT_GT(hostNames(program), 0u) << "the program's symbol table lists its hit record";
    for (const char* file : {"vantrel", "libvantrel_gui.so", "libvantrel_chart.so"}) {
        if (!fs::exists(app / file)) continue;
        for (const std::string& name : frameNames(DefinedSymbols(app / file)))
            ADD_FAILURE() << file << " holds frame code: " << name;
    }
    for (const fs::path& m : BuiltModules()) {
        const auto names = DefinedSymbols(m);
        EXPECT_GT(frameNames(names).size(), 0u) << m;
        EXPECT_EQ(hostNames(names), 0u) << m;
    }
}

}  // namespace
