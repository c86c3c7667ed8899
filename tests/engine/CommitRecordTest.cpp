// The commit record beside a profile: which logs each profile file holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Notifier.h"
#include "Progress.h"
#include "ScriptedFtpServer.h"
#include "RetrievalTestUtil.h"
#include "Site.h"
#include "TestDirs.h"
#include "TestFiles.h"


namespace {

using namespace retrieval_test;


// Logs still to delete go with the profile: through a purge and a save under a new name, and to a
// profile renamed within its folder without its record.
TEST(CommitRecord, FollowsTheProfile) {
    TempDir dir;
    const std::string log = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    CSite site;
    site.m_strFolder = "cgi-bin";
    for (time_t t : {100, 200}) {
        CStat hit;
        hit.m_time = t;
        site.m_arrStats.push_back(hit);
    }
    site.m_fetched.held = Held({log});
    ASSERT_TRUE(site.SaveToFile(dir / "a.kpv", nullptr));
    ASSERT_EQ(site.PurgeBefore(150), 1);
    ASSERT_TRUE(site.SaveToFile(dir / "b.kpv", nullptr));  // Save As
    std::filesystem::rename(dir / "b.kpv", dir / "c.kpv");
    for (const char* name : {"a.kpv", "c.kpv"}) {
        SCOPED_TRACE(name);
        CSite loaded;
        std::string why;
        ASSERT_TRUE(loaded.LoadFromFile(dir / name, why)) << why;
        EXPECT_EQ(Paths(loaded.m_fetched.held), std::vector<std::string>{log});
    }
    // A file whose contents no record names holds none of them.
    CSite other;
    other.m_strSiteName = "other";
    ASSERT_TRUE(other.SaveToFile(dir / "a.kpv", nullptr));
    CSite loaded;
    std::string why;
    ASSERT_TRUE(loaded.LoadFromFile(dir / "a.kpv", why)) << why;
    EXPECT_TRUE(loaded.m_fetched.held.empty());
}

// Every profile file a save (or a run killed inside it) can leave is named by the record, lines or
// not; a file put in place by other means (an older copy) is not, and stops retrievals until the
// record is restored or removed. Meanwhile saves leave the record alone and never copy the profile.
TEST(CommitRecord, NamesEveryFileASaveCanLeaveAndNoOther) {
    TempDir dir;
    const std::string profile = dir / "a.kpv", record = profile + ".fetched";
    const std::string log = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    CSite site;
    site.m_strFolder = "cgi-bin";
    std::string why;
    auto problemOf = [&](const std::string& bytes) {
        WriteTextFile(profile, bytes);
        CSite loaded;
        EXPECT_TRUE(loaded.LoadFromFile(profile, why)) << why;
        return loaded.m_strRecordProblem;
    };
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string first = ReadTextFile(profile);  // no logs, no record
    site.m_fetched.held = Held({log});
    site.m_strSiteName = "second";
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string second = ReadTextFile(profile);
    EXPECT_EQ(problemOf(first), "") << "a run killed before the rename";
    EXPECT_EQ(problemOf(second), "");
    site.m_fetched.held.clear();  // its deletion confirmed while unsaved hits were held
    site.m_strSiteName = "third";
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string third = ReadTextFile(profile);
    EXPECT_EQ(problemOf(second), "") << "a run killed before the rename";
    EXPECT_EQ(problemOf(third), "");
    const std::string older = problemOf(first);
    EXPECT_NE(older.find(record + " does not name this profile file"), std::string::npos) << older;
    EXPECT_NE(older.find("counted twice: " + log + "."), std::string::npos) << "what removal reads again";

    // While the record cannot be trusted it stays as it is; removed, it no longer stops anything.
    CSite restored;
    ASSERT_TRUE(restored.LoadFromFile(profile, why)) << why;
    const std::string kept = ReadTextFile(record);
    std::string error;
    EXPECT_FALSE(restored.RetrieveStats(error, FALSE));
    EXPECT_EQ(error, older);
    EXPECT_FALSE(restored.RemoveStatsFile(error));
    restored.m_strSiteName = "edited";
    ASSERT_TRUE(restored.SaveToFile(profile, &why)) << why;
    EXPECT_EQ(ReadTextFile(record), kept);
    EXPECT_FALSE(restored.SaveToFile(dir / "copy.kpv", &why)) << "a copy would escape the record";
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.kpv"));
    std::filesystem::remove(record);
    EXPECT_TRUE(restored.CheckCommitRecord(error));
    EXPECT_TRUE(restored.SaveToFile(dir / "copy.kpv", &why)) << why;
}

}  // namespace
