#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "AtomicFile.h"
#include "DataProtection.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "TestDirs.h"
#include "UserFolder.h"

namespace {
const uid_t kOtherUser = 65534;  // nobody: the tests run as root and hand files to another user

std::string PasswdHome() {
    const passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_dir : "";
}

// Without an absolute HOME the home comes from the user database, never from a shared folder.
TEST(UserFolder, ConfigDirFromEnvironmentOrUserDatabase) {
    ASSERT_FALSE(PasswdHome().empty());
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, PasswdHome() + "/.config"},
        {nullptr, "", PasswdHome() + "/.config"},
        {nullptr, "relative", PasswdHome() + "/.config"},
        {"relative/xdg", nullptr, PasswdHome() + "/.config"},
        {nullptr, "/h/u/", "/h/u/.config"},
        {"/x/config/", "/h/u", "/x/config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserConfigDir(), c.expected);
        EXPECT_EQ(CSettingsStore::AppSettings().GetPath(), c.expected + "/Kestrine/Trafalyx.ini");
        EXPECT_EQ(CSettingsStore::QdxSettings().GetPath(), c.expected + "/QDX/qdx.ini");
        EXPECT_EQ(CDataProtection::KeyPath(), c.expected + "/Kestrine/Trafalyx.key");
    }
}

// A settings file and a key made by this user, then one thing on their way handed to another user or
// opened to others: what that thing guards is neither read nor written, and the refusal names it.
TEST(UserFolder, RefusesWhatAnotherUserControls) {
    enum Refused { kBoth, kSettings, kKey, kNone };
    using Damage = std::function<void(const std::string&)>;
    const Damage chownOther = [](const std::string& p) { ASSERT_EQ(lchown(p.c_str(), kOtherUser, -1), 0); };
    const auto mode = [](mode_t m) {
        return [m](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), m), 0); };
    };
    // The folder moved aside and a link to it left in its place, owned by `owner`.
    const auto link = [](uid_t owner) {
        return [owner](const std::string& p) {
            std::filesystem::rename(p, p + ".real");
            std::filesystem::create_directory_symlink(p + ".real", p);
            ASSERT_EQ(lchown(p.c_str(), owner, -1), 0);
        };
    };
    struct Case {
        const char* what;
        const char* culprit;  // below the config folder ("" the folder itself)
        Refused refused;
        Damage damage;
    };
    const Case cases[] = {
        {"config folder of another user", "", kBoth, chownOther},
        {"config folder writable by its group", "", kBoth, mode(0770)},
        {"config folder open to all though sticky", "", kBoth, mode(01777)},
        {"Kestrine of another user", "Kestrine", kBoth, chownOther},
        {"Kestrine writable by others", "Kestrine", kBoth, mode(0703)},
        {"Kestrine a link of another user", "Kestrine", kBoth, link(kOtherUser)},
        {"settings file of another user", "Kestrine/Trafalyx.ini", kSettings, chownOther},
        {"settings file mode 0666", "Kestrine/Trafalyx.ini", kSettings, mode(0666)},
        {"key file of another user", "Kestrine/Trafalyx.key", kKey, chownOther},
        {"key file mode 0666", "Kestrine/Trafalyx.key", kKey, mode(0666)},
        {"Kestrine a link of this user", "Kestrine", kNone, link(getuid())},
        {"config folder readable by all", "", kNone, mode(0755)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string config = dir / "config";
        ScopedConfigHome home(config);
        CSettingsStore settings = CSettingsStore::AppSettings();
        ASSERT_TRUE(settings.SetString("Settings", "HelpUrl", "file:///mine"));
        std::string sealed, plain, error;
        ASSERT_TRUE(CDataProtection::Protect("secret", sealed, &error)) << error;
        std::string key;
        ASSERT_TRUE(ReadWholeFile(CDataProtection::KeyPath(), key));
        const std::string culprit = *c.culprit ? config + "/" + c.culprit : config;
        c.damage(culprit);

        const bool settingsRefused = c.refused == kBoth || c.refused == kSettings;
        EXPECT_EQ(settings.GetString("Settings", "HelpUrl", "default"),
                  settingsRefused ? "default" : "file:///mine");
        EXPECT_EQ(settings.SetString("Settings", "HelpUrl", "file:///changed"), !settingsRefused);
        if (settingsRefused) {
            EXPECT_NE(settings.GetError().find(culprit + " "), std::string::npos) << settings.GetError();
            EXPECT_EQ(settings.Refusal(), settings.GetError());
        } else {
            EXPECT_EQ(settings.Refusal(), "");
        }

        const bool keyRefused = c.refused == kBoth || c.refused == kKey;
        error.clear();
        plain.clear();
        EXPECT_EQ(static_cast<bool>(CDataProtection::Unprotect(sealed, plain, &error)), !keyRefused);
        EXPECT_EQ(plain, keyRefused ? "" : "secret");
        std::string again;
        EXPECT_EQ(static_cast<bool>(CDataProtection::Protect("secret", again, &error)), !keyRefused);
        if (keyRefused) {
            EXPECT_NE(error.find(culprit + " "), std::string::npos) << error;
        }
        // The key is never replaced, whoever may have put something in its place.
        std::string after;
        EXPECT_TRUE(ReadWholeFile(CDataProtection::KeyPath(), after));
        EXPECT_EQ(after, key);
    }
}

// A missing folder is made private; one whose parent is shared (as /tmp is) is still this user's.
TEST(UserFolder, CreatesPrivateFoldersBelowASharedOne) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    ScopedConfigHome home(dir / "config");
    std::string why;
    EXPECT_EQ(CheckPrivateFolder(UserConfigPath("Kestrine/Jobs"), false, why), 0);
    EXPECT_EQ(CheckPrivateFolder(UserConfigPath("Kestrine/Jobs"), true, why), 1) << why;
    for (const char* made : {"config", "config/Kestrine", "config/Kestrine/Jobs"}) {
        struct stat st;
        ASSERT_EQ(stat((dir / made).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(CheckPrivateFolder("", true, why), -1);
    EXPECT_NE(why.find("no home folder"), std::string::npos);
}
}  // namespace
