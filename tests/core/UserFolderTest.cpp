#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "AtomicFile.h"
#include "DataProtection.h"
#include "PrivateMounts.h"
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

// Groups of a private user database: one this user alone is in (listed or not), one another account
// is listed in, and one that is another account's primary group.
const gid_t kOwnGroup = 64001, kEmptyGroup = 64002, kSharedGroup = 64003, kPeerGroup = 64004;

// A settings file and a key made by this user, then one thing on their way handed to another user or
// opened to others: what that thing guards is neither read nor written, and the refusal names it
// (and, where a mode is at fault, the chmod that mends it). A group no other account uses is the user.
TEST(UserFolder, RefusesWhatAnotherUserControls) {
    TempDir db;
    std::string why;
    if (!EnterPrivateUserDatabase(db.path(), "vantrel-peer:x:64100:64004::/nonexistent:/usr/sbin/nologin\n",
                                  "vantrel-own:x:64001:" + std::string(getpwuid(geteuid())->pw_name) +
                                      "\nvantrel-empty:x:64002:\nvantrel-shared:x:64003:vantrel-peer\n"
                                      "vantrel-peer:x:64004:\n",
                                  &why))
        GTEST_SKIP() << "private user database: " << why;
    enum Refused { kBoth, kSettings, kKey, kNone };
    using Damage = std::function<void(const std::string&)>;
    const Damage chownOther = [](const std::string& p) { ASSERT_EQ(lchown(p.c_str(), kOtherUser, -1), 0); };
    const auto mode = [](mode_t m) {
        return [m](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), m), 0); };
    };
    const auto group = [](gid_t g, mode_t m) {
        return [g, m](const std::string& p) {
            ASSERT_EQ(lchown(p.c_str(), -1, g), 0);
            ASSERT_EQ(chmod(p.c_str(), m), 0);
        };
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
        {"config folder writable by a group with another member", "", kBoth, group(kSharedGroup, 0775)},
        {"config folder writable by another user's primary group", "", kBoth, group(kPeerGroup, 0770)},
        {"config folder writable by others in a private group", "", kBoth, group(kOwnGroup, 0777)},
        {"Kestrine writable by a shared group", "Kestrine", kBoth, group(kSharedGroup, 0770)},
        {"settings file writable by a shared group", "Kestrine/Trafalyx.ini", kSettings,
         group(kSharedGroup, 0660)},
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
        {"config folder of umask 002 in the user's group", "", kNone, group(kOwnGroup, 0775)},
        {"Kestrine in a group with no member", "Kestrine", kNone, group(kEmptyGroup, 0770)},
        {"settings file of umask 002", "Kestrine/Trafalyx.ini", kNone, group(kOwnGroup, 0664)},
        {"key file in the user's group", "Kestrine/Trafalyx.key", kNone, group(kOwnGroup, 0660)},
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
        struct stat st;
        ASSERT_EQ(lstat(culprit.c_str(), &st), 0);
        const std::string remedy =
            S_ISLNK(st.st_mode) || st.st_uid != geteuid() ? "" : "chmod go-w " + culprit;
        if (settingsRefused) {
            EXPECT_NE(settings.GetError().find(culprit + " "), std::string::npos) << settings.GetError();
            EXPECT_NE(settings.GetError().find(remedy), std::string::npos) << settings.GetError();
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
            EXPECT_NE(error.find(remedy), std::string::npos) << error;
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
