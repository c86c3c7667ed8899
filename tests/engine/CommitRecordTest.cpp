// The commit record beside a profile: which logs each profile file holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Notifier.h"
#include "ProfileFile.h"
#include "Progress.h"
#include "RemoteLogs.h"
#include "RetrievalTestUtil.h"
#include "Site.h"
#include "TestDirs.h"
#include "TestFiles.h"
#include "VsftpdServer.h"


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

const char kHeader[] = "# Trafalyx: server hit logs held by the profile file with the digest in front\n";

// The hash of a mark, in the record's form.
std::string Hex16(uint64_t hash) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// What a record gave, in short.
std::string Summary(const CFetchedLogs& logs) {
    // Appended piece by piece: GCC's -O3 takes " " + std::to_string(...) for an overlapping copy.
    std::string text = "held " + std::to_string(logs.held.size()) + ", gone " + std::to_string(logs.gone.size()) +
                       ", live " + std::to_string(logs.live.bytes) + " with " +
                       std::to_string(logs.live.lines.size()) + " lines, earlier";
    for (const CLogMark& mark : logs.earlier) {
        text += ' ';
        text += std::to_string(mark.bytes) + " with " + std::to_string(mark.lines.size()) + " lines";
    }
    return text;
}

// The reader takes exactly the lines the writer writes, old forms included, and refuses every other
// one as untrusted, naming the record: a log twice for one profile file, a folder in another form, byte
// counts the program cannot have written.
TEST(CommitRecord, ReaderRefusesEveryLineTheWriterWouldNotWrite) {
    TempDir dir;
    const std::string profile = dir / "a.kpv", record = profile + ".fetched";
    CSite site;
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string d = site.m_strFileDigest + " ";
    const std::string name = "trafalyx.log.20260101000000-1-abcd", other = "trafalyx.log.20260101000001-1-abcd";
    const std::string log = "/cgi-bin/" + name, h = " 00c0ffee12345678 ", empty = Hex16(XXH3_64bits(nullptr, 0));
    std::string marks33;
    for (int i = 0; i < 33; ++i) marks33 += " 1:0000abcd";

    struct Row {
        const char* name;
        std::string lines;  // under the profile's digest unless they carry their own
        std::string why;    // when the record is refused; else what it gives
    };
    const std::string twice = "names the log " + log + " twice for one profile file (line 3)";
    const Row rows[] = {
        {"old forms", d + "delete " + log + "\n" + d + "delete 30" + h + "/cgi-bin/" + other + "\n" + d +
                          "skip 30" + h.substr(0, 17) + "\n" + d + "earlier 12" + h.substr(0, 17) + "\n" + d + "saved\n",
         "held 2, gone 0, live 30 with 0 lines, earlier 12 with 0 lines"},
        {"new forms", d + "gone 30" + h + log + "\n" + d + "skip 30" + h.substr(0, 17) + " 10:0000abcd 20:ffffffff\n" +
                          d + "earlier 40" + h.substr(0, 17) + marks33.substr(0, 32 * 11) + "\n",
         "held 0, gone 1, live 30 with 2 lines, earlier 40 with 32 lines"},
        {"an empty log read", d + "delete 0 " + empty + " " + log + "\n", "held 1, gone 0, live 0 with 0 lines, earlier"},
        {"the same log under two profile files", d + "delete 30" + h + log + "\n" +
                                                     std::string(32, 'f') + " delete 30" + h + log + "\n",
         "held 1, gone 0, live 0 with 0 lines, earlier"},
        // Lines a user could leave when editing the record by hand.
        {"the same delete line twice", d + "delete 30" + h + log + "\n" + d + "delete 30" + h + log + "\n", twice},
        {"the same log in an old and a new line", d + "delete " + log + "\n" + d + "delete 30" + h + log + "\n", twice},
        {"the same log held and gone", d + "delete 30" + h + log + "\n" + d + "gone 30" + h + log + "\n", twice},
        {"the same log gone twice", d + "gone 30" + h + log + "\n" + d + "gone 35" + h + log + "\n", twice},
        {"the same log in two folders", d + "delete 30" + h + "/www/" + name + "\n" + d + "delete 30" + h + log + "\n",
         twice},
        {"the live log's part twice", d + "skip 30" + h.substr(0, 17) + "\n" + d + "skip 40" + h.substr(0, 17) + "\n",
         "has a second line for the part of the live log read in place by one profile file (line 3)"},
        {"a count of 0", d + "delete 0" + h + log + "\n",
         "says that 0 bytes of " + log + " were read, but gives the hash of some bytes (line 2)"},
        {"a gone count of 0", d + "gone 0" + h + log + "\n",
         "says that 0 bytes of " + log + " were read, but gives the hash of some bytes (line 2)"},
        {"a part of 0 bytes", d + "skip 0 " + empty + "\n", "has a line that this program does not write (line 2)"},
        {"a path with //", d + "delete 30" + h + "//cgi-bin/" + name + "\n",
         "names //cgi-bin/" + name + ", whose folder this program writes as /cgi-bin/ (line 2)"},
        {"a path with // inside", d + "delete /cgi-bin//" + name + "\n",
         "names /cgi-bin//" + name + ", whose folder this program writes as /cgi-bin/ (line 2)"},
        {"a path with /./", d + "delete 30" + h + "/cgi-bin/./" + name + "\n",
         "names /cgi-bin/./" + name + ", whose folder this program writes as /cgi-bin/ (line 2)"},
        {"a gone path with /./", d + "gone 30" + h + "/./cgi-bin/" + name + "\n",
         "names /./cgi-bin/" + name + ", whose folder this program writes as /cgi-bin/ (line 2)"},
        {"a path with ..", d + "delete 30" + h + "/www/../cgi-bin/" + name + "\n",
         "names /www/../cgi-bin/" + name + ", which is not a hit log this program renamed (line 2)"},
        {"a gone log without its mark", d + "gone " + log + "\n", "has a line that this program does not write (line 2)"},
        {"line marks longer than the part", d + "skip 30" + h.substr(0, 17) + " 10:0000abcd 21:0000abcd\n",
         "has a line that this program does not write (line 2)"},
        {"a line mark of no bytes", d + "earlier 30" + h.substr(0, 17) + " 0:0000abcd\n",
         "has a line that this program does not write (line 2)"},
        {"33 line marks", d + "skip 40" + h.substr(0, 17) + marks33 + "\n",
         "has a line that this program does not write (line 2)"},
        {"a line mark's hash in 7 digits", d + "skip 30" + h.substr(0, 17) + " 10:000abcd\n",
         "has a line that this program does not write (line 2)"},
        {"line marks on a renamed log", d + "delete 30" + h.substr(0, 17) + " 10:0000abcd " + log + "\n",
         "names 10:0000abcd " + log + ", which is not a hit log this program renamed (line 2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteTextFile(record, kHeader + row.lines);
        CSite loaded;
        std::string why;
        ASSERT_TRUE(loaded.LoadFromFile(profile, why)) << why;
        if (row.why.rfind("held ", 0) == 0) {
            EXPECT_EQ(loaded.m_strRecordProblem, "");
            EXPECT_EQ(Summary(loaded.m_fetched), row.why);
            continue;
        }
        EXPECT_EQ(loaded.m_strRecordProblem.rfind("The record of fetched hit logs " + record + " " + row.why + ". ", 0),
                  0u)
            << loaded.m_strRecordProblem;
        EXPECT_TRUE(loaded.m_fetched.Empty());
        std::string error;
        EXPECT_FALSE(loaded.RetrieveStats(error, FALSE)) << "nothing on the server is touched";
        EXPECT_EQ(error, loaded.m_strRecordProblem);
    }
}

// Whatever the site holds is written in the record's forms and read back the same, gone logs and the
// marks of a part's last lines included; the message of a record that cannot be trusted lists every
// log it names once, gone ones too, as its removal would read them again.
TEST(CommitRecord, NewFormsReadBackAndNameWhatRemovalReadsAgain) {
    TempDir dir;
    const std::string profile = dir / "a.kpv", record = profile + ".fetched";
    CSite site;
    const std::string held = "/cgi-bin/trafalyx.log.20260101000000-1-abcd",
                      gone = "/www/trafalyx.log.20260101000001-1-abcd";
    site.m_fetched.held = {{held, CLogMark{0, XXH3_64bits(nullptr, 0), {}}}};
    site.m_fetched.gone = {{gone, CLogMark{300, 0x1234, {}}}};
    site.m_fetched.live = {500, 0xabcdef, {{70, 0x0000abcd}, {69, 0xffffffff}}};
    site.m_fetched.earlier = {{900, 0x42, {{900, 7}}}, {69, 0x43, {}}};
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    CSite loaded;
    std::string why;
    ASSERT_TRUE(loaded.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(loaded.m_strRecordProblem, "");
    EXPECT_TRUE(loaded.m_fetched == site.m_fetched);
    EXPECT_NE(ReadTextFile(record).find(" skip 500 0000000000abcdef 70:0000abcd 69:ffffffff\n"), std::string::npos);
    EXPECT_NE(ReadTextFile(record).find(" gone 300 0000000000001234 " + gone + "\n"), std::string::npos);

    // A log named twice is never written: the save fails and the file stays as it was.
    const std::string saved = ReadTextFile(profile);
    site.m_fetched.gone.push_back({held, CLogMark{30, 1, {}}});
    site.m_strSiteName = "changed";
    EXPECT_FALSE(site.SaveToFile(profile, &why));
    EXPECT_NE(why.find("twice for one profile file"), std::string::npos) << why;
    EXPECT_EQ(ReadTextFile(profile), saved);

    WriteTextFile(record, ReadTextFile(record) + loaded.m_strFileDigest + " delete 30 0000000000000001 " + held + "\n");
    ASSERT_TRUE(loaded.LoadFromFile(profile, why)) << why;
    EXPECT_NE(loaded.m_strRecordProblem.find("counted twice: " + held + ", " + gone +
                                             ", the part of the live log read in place."),
              std::string::npos)
        << loaded.m_strRecordProblem;
}

// Every form of a folder setting gives one folder, and the renamed logs in it are those the record
// takes: a setting with ".." never makes a name the program then refuses (before, it tripped the
// fetch's own check and its record line was refused).
TEST(RemoteFolder, OneFormForEveryWayOfWritingTheFolder) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "/"},          {"/", "/"},         {".", "/"},           {"//", "/"},
        {"/site", "/site/"}, {"/site/", "/site/"}, {"/site/.", "/site/"}, {"//site", "/site/"},
        {"site", "/site/"},  {"./site", "/site/"}, {"/site//", "/site/"}, {"/a/./b//c/", "/a/b/c/"},
        {"/www/../site", "/site/"}, {"..", "/"}, {"/site/..", "/"}, {"/a/b/../../c/..", "/"},
        {"a/../../b", "/b/"}, {"/a/.../b", "/a/.../b/"}, {"/a/..b/", "/a/..b/"},
    };
    for (const auto& [setting, folder] : rows) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(RemoteFolder(setting), folder);
        EXPECT_TRUE(IsRemoteFolder(folder));
        EXPECT_TRUE(IsFetchPath(RemoteFolder(setting) + FetchName()));
        EXPECT_EQ(IsRemoteFolder(setting), std::string(setting) == folder);
    }
}

// The remedies the README and docs/stored-files.md give for a record, followed as a user would: with
// a text editor or a file manager, then a retrieval.
class RecordRemedy : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        server_.AddConfig("cmds_denied=DELE");  // an account that may not delete files
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        ASSERT_TRUE(server_.MakeDir("cgi-bin"));
    }
    // The profile as a run loads it; a new one the first time.
    CSite Load() {
        CSite site;
        std::string why;
        if (std::filesystem::exists(profile_)) {
            EXPECT_TRUE(site.LoadFromFile(profile_, why)) << why;
        }
        site.m_strDomain = server_.host();
        site.m_strUser = server_.user();
        site.m_strPassword = server_.password();
        site.m_strFolder = server_.home() + "/cgi-bin";
        return site;
    }
    // A retrieval, the save and the removal, as the program's Retrieve does; the pages it fetched.
    std::vector<std::string> Retrieve(CSite& site) {
        std::string error;
        const size_t before = site.m_arrStats.size();
        EXPECT_TRUE(site.RetrieveStats(error, FALSE)) << error;
        EXPECT_TRUE(site.SaveToFile(profile_, &error)) << error;
        site.RemoveStatsFile(error);
        std::vector<std::string> pages;
        for (size_t i = before; i < site.m_arrStats.size(); ++i) pages.push_back(site.m_arrStats[i].m_strPage);
        return pages;
    }
    std::vector<std::string> RenamedLogs() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(server_.PathOf("cgi-bin")))
            if (IsFetchName(e.path().filename().string())) names.push_back(e.path().filename());
        return names;
    }

    TempDir config_, work_;
    VsftpdServer server_;
    CRecordingNotifier boxes_;
    CScopedNotifier notifierScope_{&boxes_};
    CNullProgress progress_;
    CScopedMainProgress progressScope_{&progress_};
    std::string profile_ = work_ / "site.kpv", record_ = profile_ + ".fetched";
};

// README: a log the server will never delete stays named; once it is deleted by other means, "delete
// that one line from the record with a text editor". Also when it is the record's only line.
TEST_F(RecordRemedy, DeletingTheLineOfALogDeletedByOtherMeans) {
    {
        CSite site = Load();
        ASSERT_TRUE(site.SaveToFile(profile_, nullptr));
    }
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(1)));
    CSite first = Load();
    EXPECT_EQ(Retrieve(first), std::vector<std::string>{"/page1.html"});
    const std::vector<std::string> kept = RenamedLogs();
    ASSERT_EQ(kept.size(), 1u) << "DELE refused";

    std::filesystem::remove(server_.PathOf("cgi-bin/" + kept[0]));  // the host's file manager
    std::string text = ReadTextFile(record_), edited;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at) + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find(kept[0]) == std::string::npos) edited += line;
        at = end;
    }
    ASSERT_EQ(edited, kHeader) << "that line was the record's only one";
    WriteTextFile(record_, edited);

    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(2)));
    CSite next = Load();
    EXPECT_EQ(next.m_strRecordProblem, "");
    EXPECT_EQ(Retrieve(next), std::vector<std::string>{"/page2.html"});
    ASSERT_EQ(RenamedLogs().size(), 1u);
    EXPECT_NE(ReadTextFile(record_).find(RenamedLogs()[0]), std::string::npos) << "the new log is named";
}

// docs/stored-files.md: a record that cannot be trusted names the logs its removal would read again;
// "Restore the record from a backup, or remove it" once those logs are deleted on the server.
TEST_F(RecordRemedy, RestoringOrRemovingARecordThatCannotBeTrusted) {
    {
        CSite site = Load();
        ASSERT_TRUE(site.SaveToFile(profile_, nullptr));
    }
    const std::string older = ReadTextFile(profile_);
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(1)));
    CSite first = Load();
    EXPECT_EQ(Retrieve(first), std::vector<std::string>{"/page1.html"});
    const std::string backup = ReadTextFile(record_);
    const std::vector<std::string> kept = RenamedLogs();
    ASSERT_EQ(kept.size(), 1u);
    const std::string named = "counted twice: " + server_.home() + "/cgi-bin/" + kept[0] + ".";

    // A slip in an editor that doubled the line: restored from the backup.
    WriteTextFile(record_, backup + backup.substr(backup.find('\n') + 1));
    CSite damaged = Load();
    EXPECT_NE(damaged.m_strRecordProblem.find(named), std::string::npos) << damaged.m_strRecordProblem;
    WriteTextFile(record_, backup);
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(2)));
    CSite restored = Load();
    EXPECT_EQ(Retrieve(restored), std::vector<std::string>{"/page2.html"}) << "the kept log is not read again";
    EXPECT_EQ(restored.m_arrStats.size(), 2u);

    // An older copy of the profile put in place: the logs named deleted on the server, then the record
    // removed.
    WriteTextFile(profile_, older);
    CSite copy = Load();
    EXPECT_NE(copy.m_strRecordProblem.find("does not name this profile file"), std::string::npos);
    for (const std::string& name : RenamedLogs()) {
        EXPECT_NE(copy.m_strRecordProblem.find(name), std::string::npos) << copy.m_strRecordProblem;
        std::filesystem::remove(server_.PathOf("cgi-bin/" + name));
    }
    std::filesystem::remove(record_);
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(3)));
    CSite next = Load();
    EXPECT_EQ(Retrieve(next), std::vector<std::string>{"/page3.html"});
    EXPECT_EQ(next.m_arrStats.size(), 1u) << "the older copy had no hits; none read twice";
}

}  // namespace
