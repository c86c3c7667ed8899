// The README's words that describe something else must stay true to it: the table of report plug-ins
// and their options (read from the built modules, as the viewer reads them) and the command that sets
// the sender of report mail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PluginModule.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "TestDirs.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

const std::string kReadme = std::string(VANTREL_SOURCE_DIR) + "/README.md";

struct PluginRow {
    std::string module, name;
    std::vector<std::string> options, ticked;
    bool operator==(const PluginRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PluginRow& r) {
    out << r.module << " | " << r.name << " |";
    for (const std::string& o : r.options) out << " " << o << ";";
    out << " | ticked:";
    for (const std::string& o : r.ticked) out << " " << o << ";";
    return out;
}

// The texts in backquotes of a table cell, in order ("none" has none).
std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> texts;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        texts.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return texts;
}

// The rows of the README's plug-in table, found by its header line.
std::vector<PluginRow> ReadmeTable() {
    std::istringstream lines(ReadTextFile(kReadme));
    std::vector<PluginRow> rows;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inTable) {
            inTable = line.rfind("| module | `-plugin` name |", 0) == 0;
            continue;
        }
        if (line.empty() || line[0] != '|') break;
        if (line.rfind("|---", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream in(line.substr(1));
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
        if (cells.size() < 4) {
            ADD_FAILURE() << "short row: " << line;
            continue;
        }
        const auto module = Quoted(cells[0]), name = Quoted(cells[1]);
        rows.push_back({module.empty() ? "" : module[0], name.empty() ? "" : name[0], Quoted(cells[2]),
                        Quoted(cells[3])});
    }
    return rows;
}

// A module's row as the viewer shows it: items split at ";", a leading "*" ticks the box and is not
// shown, a "[group]" tag is cut off.
PluginRow RowOf(const fs::path& module) {
    PluginModule plugin(module.filename().string());
    PluginRow row{module.filename().string(), {}, {}, {}};
    if (!plugin.Complete()) {
        ADD_FAILURE() << module << ": " << dlerror();
        return row;
    }
    row.name = plugin.getPluginName();
    std::istringstream items(plugin.getOptions());
    for (std::string item; std::getline(items, item, ';');) {
        if (item.empty()) continue;
        const bool ticked = item[0] == '*';
        if (ticked) item.erase(0, 1);
        item = item.substr(0, item.find('['));
        row.options.push_back(item);
        if (ticked) row.ticked.push_back(item);
    }
    return row;
}

TEST(Readme, PluginTableListsEveryPluginWithItsOptions) {
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_APP_DIR) / "Plugins"))
        if (e.path().extension() == ".so") modules.push_back(e.path());
    std::sort(modules.begin(), modules.end());  // the program's loading order
    ASSERT_FALSE(modules.empty());
    std::vector<PluginRow> expected;
    for (const fs::path& m : modules) expected.push_back(RowOf(m));
    EXPECT_EQ(ReadmeTable(), expected);
}

// The first sh block of the README that sets MailSender.
std::string SenderCommand() {
    std::istringstream lines(ReadTextFile(kReadme));
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inBlock) {
            inBlock = line == "```sh";
            block.clear();
        } else if (line == "```") {
            if (block.find("MailSender=") != std::string::npos) return block;
            inBlock = false;
        } else {
            block += line + "\n";
        }
    }
    return "";
}

TEST(Readme, SenderCommandSetsMailSenderForTheProgram) {
    const std::string command = SenderCommand();
    ASSERT_NE(command.find("reports@example.org"), std::string::npos) << command;
    TempDir home, script;
    WriteTextFile(script / "set-sender.sh", command);
    const std::string ini =
        "[Other]\nRecent=owner@example.org\n\n[Settings]\nHelpUrl=http://help.example/\n"
        "MailSender=old@example.org\n\n";
    struct Case {
        const char* what;
        bool xdg;            // XDG_CONFIG_HOME set, else ~/.config
        std::string before;  // the settings file before, "" for none
    };
    const Case cases[] = {
        {"no settings file yet", true, ""},
        {"a sender set before, among other settings", true, ini},
        {"the default folder under HOME", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        const std::string config = c.xdg ? home / "xdg" : home / ".config";
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? config.c_str() : nullptr);
        ScopedEnv homeEnv("HOME", home.path().c_str());
        const std::string file = config + "/Kestrine/Trafalyx.ini";
        if (!c.before.empty()) {
            fs::create_directories(config + "/Kestrine");
            WriteTextFile(file, c.before);
        }
        // Twice: once more must change nothing.
        for (int run = 0; run < 2; ++run)
            ASSERT_EQ(std::system(("sh '" + script / "set-sender.sh" + "'").c_str()), 0);
        CSettingsStore settings = CSettingsStore::AppSettings();
        ASSERT_EQ(settings.GetPath(), file);
        EXPECT_EQ(settings.GetString("Settings", "MailSender", ""), "reports@example.org");
        if (!c.before.empty()) {
            EXPECT_EQ(settings.GetString("Settings", "HelpUrl", ""), "http://help.example/");
            EXPECT_EQ(settings.GetString("Other", "Recent", ""), "owner@example.org");
        }
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

}  // namespace
