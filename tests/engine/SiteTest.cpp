/*
 * Checks the byte format of a CSite profile, its saving to and loading from files, the sealing of
 * its passwords, and its queries over hits. A test typically builds a site in memory, turns it
 * into bytes through one shared helper, compares those with bytes spelled out by hand, and loads
 * them into a second site to compare again. Damaged input is made by patching such bytes at
 * offsets worked out from the layout, so a change of the layout must be carried into those offsets
 * too. The fixture gives each test its own folder, configuration home, time zone and message
 * recorder, so key files and profiles of one test do not reach another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Archive.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DataProtection.h"
#include "EngineTestUtil.h"
#include "Notifier.h"
#include "Site.h"
#include "TestDirs.h"

namespace {
// Serialize works in both directions and so is not const, hence the cast. Storing also clears the
// site's modified flag, even though the parameter is const: a test that cares about the flag has
// to look at it before calling this.
std::string Store(const CSite& site) {
    std::string bytes;
    CArchive ar = CArchive::IntoString(bytes);
    const_cast<CSite&>(site).Serialize(ar);
    return bytes;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns one. After a failed parse the test goes on with whatever the hit then holds.
CStat Hit(const char* line) {
    CStat s;
    EXPECT_TRUE(s.ParseLogLine(line)) << line;
    return s;
}

// The length is passed explicitly because the text holds zero bytes; built from the literal alone,
// the string would end at the first of them.
const std::string kEmptyProfile("\n\n\n\n\n\n\n\n\n\0\0\0\0\x01\0\0\0\n\0\0", 20);

class SiteFileTest : public ::testing::Test {
protected:
    // Declared first because the configuration home below is a path inside it; members are built
    // in this order and destroyed in reverse, so the folder outlives its users.
    TempDir dir;
    ScopedConfigHome config{dir / "config"};
    // Profiles hold hit times as text without a zone. UTC has no summer time, so a text stands for
    // one moment and the tests that fill m_time with plain numbers get the same number back on any
    // machine.
    ScopedTimeZone tz{"UTC"};
    CRecordingNotifier boxes;
    // Holds a pointer to boxes, so it must stay below it: it is then destroyed first and never
    // points to a dead recorder.
    CScopedNotifier scope{&boxes};
};

TEST_F(SiteFileTest, NewSiteStoresAsTwentyBytes) {
    CSite site;
    site.SetModified(TRUE);
    EXPECT_EQ(Store(site), kEmptyProfile);
    EXPECT_FALSE(site.IsModified());
}

// Fixes the layout byte by byte: nine texts each ended by a line feed, the port and the passive
// flag as four-byte numbers with the low byte first, the insert code, a two-byte hit count, then
// the hits. With no content that makes 9 + 4 + 4 + 1 + 2 = 20 bytes. The fourth and eighth texts
// are the two passwords, left empty here so that nothing sealed enters the comparison.
TEST_F(SiteFileTest, TwoHitProfileBytes) {
    CSite site;
    site.m_strDomain = "example.test";
    site.m_strUser = "joe";
    site.m_strSiteName = "Example";
    site.m_strFolder = "/htdocs/stats";
    site.m_strFirewallHost = "fw";
    site.m_strFirewallUser = "fwuser";
    site.m_strAccount = "acct";
    site.m_nFirewallPort = 0x1234;
    site.m_bPassive = FALSE;
    site.m_strInsertCode = "<img src=\"x\">";
    site.m_arrStats.push_back(Hit("2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0"));
    site.m_arrStats.push_back(Hit("2004-10-21 13:01:02|10.0.0.2|/b.html|http://r/|"));
    // The first hit is preceded by FF FF for a new class, schema 1, name length 5 and the name;
    // the second by 01 80, which is 0x8001 and refers back to class 1. Keep the hex escapes in
    // literals of their own: a hex escape swallows every hex digit after it, so "\x80" joined
    // directly to "2004" would become a different, invalid character.
    std::string expected = "example.test\njoe\nExample\n\n/htdocs/stats\nfw\nfwuser\n\nacct\n" +
                           std::string("\x34\x12\0\0\0\0\0\0", 8) + "<img src=\"x\">\n" +
                           std::string("\x02\0\xFF\xFF\x01\0\x05\0", 8) + "CStat" +
                           "2004-10-20 00:17:57\n10.0.0.1\n/index.html\n\nMozilla/4.0\n" + "\x01\x80" +
                           "2004-10-21 13:01:02\n10.0.0.2\n/b.html\nhttp://r/\n\n";
    EXPECT_EQ(Store(site), expected);

    CSite loaded;
    CArchive ar = CArchive::FromBytes(expected);
    loaded.Serialize(ar);
    EXPECT_EQ(Store(loaded), expected);
    EXPECT_EQ(loaded.m_arrStats, site.m_arrStats);
}

TEST_F(SiteFileTest, CountBoundaryRoundTrips) {
    // The last count that fits the two-byte form, the value that doubles as the mark for the long
    // form, and the first count beyond 16 bits.
    for (uint32_t n : {0xFFFEu, 0xFFFFu, 0x10000u}) {
        CSite site;
        for (uint32_t i = 0; i < n; ++i) {
            CStat s;
            s.m_time = 1100000000 + i;
            s.m_strAddress = std::to_string(i);
            site.m_arrStats.push_back(std::move(s));
        }
        std::string bytes = Store(site);
        // The count is the last two bytes of an empty profile, so it starts at 20 - 2 = 18; the
        // texts before it are empty here as well. Six bytes cover the long form, a mark of two and
        // a number of four.
        std::string head = bytes.substr(kEmptyProfile.size() - 2, 6);
        // With 0xFFFE hits the count is FE FF, and the FF FF after it is already the new-class tag
        // of the first hit. From 0xFFFF on, FF FF is followed by the real count: 0x10000 gives 00
        // 00 01 00. Copying n from memory matches this on a little-endian machine.
        if (n < 0xFFFF)
            EXPECT_EQ(head.substr(0, 4), std::string("\xFE\xFF\xFF\xFF", 4));
        else
            EXPECT_EQ(head, std::string("\xFF\xFF", 2) + std::string(reinterpret_cast<const char*>(&n), 4));
        CSite loaded;
        CArchive ar = CArchive::FromBytes(bytes);
        loaded.Serialize(ar);
        ASSERT_EQ(loaded.m_arrStats.size(), n);
        EXPECT_EQ(loaded.m_arrStats, site.m_arrStats);
    }
}

TEST_F(SiteFileTest, RepeatedAddressesRoundTripInOrder) {
    // Addresses recur within and across a few hits, and long ones cross the archive's chunks.
    for (uint32_t n : {1u, 3u, 15u, 16u, 17u, 40u, 3000u}) {
        CSite site;
        for (uint32_t i = 0; i < n; ++i) {
            CStat s;
            s.m_time = 1100000000 + i;
            // Hits 0 and 5 both get "0", and hit 20 gets 0 + 1 = "1" like hit 1, so repeats occur
            // both close together and far apart while new addresses keep coming. Hit 3 is the
            // first with a hundred letters in front.
            s.m_strAddress = (i % 7 == 3 ? std::string(100, 'x') : "") + std::to_string(i % 5 + i / 20);
            // Built by hand: GCC's -O3 takes "/" + std::string(...) for an overlapping copy.
            const char page[] = {'/', static_cast<char>('0' + i % 3), 0};
            s.m_strPage = page;
            site.m_arrStats.push_back(std::move(s));
        }
        std::string bytes = Store(site);
        CSite loaded;
        CArchive ar = CArchive::FromBytes(bytes);
        loaded.Serialize(ar);
        EXPECT_EQ(loaded.m_arrStats, site.m_arrStats) << n;
        EXPECT_EQ(Store(loaded), bytes) << n;
    }
}

TEST_F(SiteFileTest, ManyHitsWithCrLfLoadAcrossEveryChunkPhase) {
    // Enough hits to be split in chunks while interned on other threads; the header's length moves
    // the chunk ends through every byte of a record, so some fall between a CR and its LF.
    CSite site;
    for (uint32_t i = 0; i < 70000; ++i) {
        CStat s;
        s.m_time = 1100000000 + i;
        s.m_strAddress = std::to_string(i % 977);
        // Formatted, not concatenated: GCC's -O3 takes "/" + std::to_string(...) for an overlapping copy.
        char page[8] = "";
        // Every third hit keeps an empty page, so empty texts are mixed with filled ones. The
        // longest result, "/10", fits the buffer with its end mark.
        if (i % 3) std::snprintf(page, sizeof page, "/%d", i % 11);
        s.m_strPage = page;
        site.m_arrStats.push_back(std::move(s));
    }
    const std::string bytes = Store(site);
    const size_t records = bytes.find("CStat");
    ASSERT_NE(records, std::string::npos);
    // Only what follows the class name gets CR LF; the header keeps bare line feeds, so one load
    // meets both kinds. Replacing bytes this way works because the tag between hits, 01 80,
    // contains no line feed byte.
    std::string crlf = bytes.substr(0, records);
    for (size_t i = records; i < bytes.size(); ++i)
        crlf += bytes[i] == '\n' ? std::string("\r\n") : std::string(1, bytes[i]);
    for (size_t pad = 0; pad < 36; ++pad) {
        // The domain is the first text of a profile, so letters put in front lengthen it and shift
        // everything behind by one byte per round, without touching count or tags.
        const std::string padded = std::string(pad, 'd') + crlf;
        CSite loaded;
        CArchive ar = CArchive::FromBytes(padded);
        loaded.Serialize(ar);
        EXPECT_EQ(loaded.m_strDomain.size(), pad);
        ASSERT_EQ(loaded.m_arrStats, site.m_arrStats) << pad;
    }
    // Damage near the end, or a cut inside the last record, still fails the whole load.
    std::string late = crlf;
    // The times start at 1100000000, which is 9 November 2004, and span less than a day, so the
    // last "2004-" in the data is the time of the last hit.
    late[late.rfind("2004-")] = 'x';
    CArchive lateAr = CArchive::FromBytes(late);
    EXPECT_THROW(CSite().Serialize(lateAr), CArchiveException);
    // The last hit ends in two empty texts, CR LF CR LF. Dropping three bytes leaves a lone CR, so
    // the load must not take a CR at the end of the data for a finished line.
    CArchive cutAr = CArchive::FromBytes(std::string_view(crlf).substr(0, crlf.size() - 3));
    EXPECT_THROW(CSite().Serialize(cutAr), CArchiveException);
}

// Each text takes one line, so a line end stored as is would push every later field down by one.
// Storing turns CR and LF into one space each, which is why CR LF comes back as two spaces. The
// hit is stored twice so that a shift in the first would show in the second.
TEST_F(SiteFileTest, LineEndsInTextsCannotShiftFields) {
    CSite site;
    site.m_strDomain = "a\nb";
    site.m_strInsertCode = "<script>\r\n</script>";
    CStat hit = Hit("2004-10-20 00:17:57|10.0.0.1|/p||");
    hit.m_strAgent = "x\ny";
    site.m_arrStats = {hit, hit};
    std::string bytes = Store(site);
    CSite loaded;
    CArchive ar = CArchive::FromBytes(bytes);
    loaded.Serialize(ar);
    EXPECT_EQ(loaded.m_strDomain, "a b");
    EXPECT_EQ(loaded.m_strInsertCode, "<script>  </script>");
    ASSERT_EQ(loaded.m_arrStats.size(), 2u);
    EXPECT_EQ(loaded.m_arrStats[1].m_strAgent, "x y");
}

// Loading replaces what the format contains, the hits included, rather than adding to it. The
// firewall type, folder list, preferred URL and response have no place in the format and must
// survive a load into a site already in use.
TEST_F(SiteFileTest, LoadKeepsMembersTheFileDoesNotHold) {
    CSite site;
    site.m_nFirewallType = 5;
    site.m_arrFolders = {"/a", "/b"};
    site.m_strPreferredUrl = "/cgi-bin";
    site.m_strResponse = "ok";
    site.m_strDomain = "old";
    site.m_arrStats.push_back(Hit("2004-10-20 00:17:57|x"));
    site.SetModified(TRUE);
    CArchive ar = CArchive::FromBytes(kEmptyProfile);
    site.Serialize(ar);
    EXPECT_EQ(site.m_nFirewallType, 5);
    EXPECT_EQ(site.m_arrFolders.size(), 2u);
    EXPECT_EQ(site.m_strPreferredUrl, "/cgi-bin");
    EXPECT_EQ(site.m_strResponse, "ok");
    EXPECT_EQ(site.m_strDomain, "");
    EXPECT_TRUE(site.m_arrStats.empty());
    EXPECT_EQ(site.m_bPassive, TRUE);
    EXPECT_FALSE(site.IsModified());
}

TEST_F(SiteFileTest, DamagedFilesLeaveTheSiteUnchanged) {
    CSite good;
    good.m_strDomain = "d";
    good.m_arrStats.push_back(Hit("2004-10-20 00:17:57|10.0.0.1|/a||"));
    good.m_arrStats.push_back(Hit("2004-10-20 00:17:58|10.0.0.2|/b||"));
    const std::string bytes = Store(good);
    // The nine texts take 10 bytes here, as only the domain has a letter, so the search starts
    // inside the port. The numbers end at 18, the insert code takes one byte and the count is
    // found at 19.
    const size_t count = bytes.find(std::string("\x02\0", 2), 12);
    ASSERT_NE(count, std::string::npos);
    const size_t secondTag = bytes.find(std::string("\x01\x80", 2));

    struct Damage {
        const char* name;
        std::string bytes;
    };
    std::string stax = bytes, schema = bytes, tag = bytes, nullTag = bytes, badTime = bytes;
    stax[count + 10] = 'x';  // "CStax"
    // Two bytes of count and two of new-class tag come first, which puts the schema number at
    // count + 4.
    schema[count + 4] = 2;
    tag[secondTag] = 0x02;  // class index 2 does not exist
    nullTag[secondTag] = 0;
    nullTag[secondTag + 1] = 0;
    badTime.replace(badTime.find("2004-10-20 00:17:58"), 19, "2004-13-20 00:17:58");
    // The cuts stop in different parts of the layout; the one that drops a single byte removes
    // just the final line feed, so a last text without its line end counts as damage too. The
    // wrong counts leave the records alone: 3 runs out of data, while 1 and 0 leave data over.
    const Damage cases[] = {
        {"Empty", ""},
        {"CutInsideCount", bytes.substr(0, count + 1)},
        {"CutBeforeCount", bytes.substr(0, count)},
        {"CutInsideClassRecord", bytes.substr(0, count + 7)},
        {"CutInsideRecord", bytes.substr(0, bytes.size() - 3)},
        {"CutInsideLastText", bytes.substr(0, bytes.size() - 1)},
        {"CStax", stax},
        {"Schema2", schema},
        {"UnknownTag", tag},
        {"NullTag", nullTag},
        {"ImpossibleHitTime", badTime},
        {"CountTooHigh", bytes.substr(0, count) + std::string("\x03\0", 2) + bytes.substr(count + 2)},
        // A save would keep only the counted hits: nothing may follow the last one.
        {"CountBelowRecords", bytes.substr(0, count) + std::string("\x01\0", 2) + bytes.substr(count + 2)},
        {"CountZeroBeforeRecords", bytes.substr(0, count) + std::string("\0\0", 2) + bytes.substr(count + 2)},
        {"ByteAfterLastHit", bytes + "\n"},
        {"ByteAfterNoHits", kEmptyProfile + std::string(1, '\0')},
    };
    for (const Damage& d : cases) {
        CSite site;
        site.m_strDomain = "keep";
        site.m_strSiteName = "mine";
        site.m_arrStats.push_back(Hit("2001-01-01 01:01:01|1.1.1.1|/keep||"));
        site.SetModified(TRUE);
        const CSite before = site;
        CArchive ar = CArchive::FromBytes(d.bytes);
        EXPECT_THROW(site.Serialize(ar), CArchiveException) << d.name;
        // Must come before the next check, as storing the site clears the flag.
        EXPECT_TRUE(site.IsModified()) << d.name;
        EXPECT_EQ(Store(site), Store(before)) << d.name;
    }
}

TEST_F(SiteFileTest, SaveAndLoadByPath) {
    CSite site;
    site.m_strDomain = "example.test";
    site.m_arrStats.push_back(Hit("2004-10-20 00:17:57|10.0.0.1|/index.html||"));
    site.SetModified(TRUE);
    const std::string path = dir / "site.kpv";
    std::string error;
    ASSERT_TRUE(site.SaveToFile(path, &error)) << error;
    EXPECT_FALSE(site.IsModified());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSite loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, error)) << error;
    EXPECT_EQ(loaded.m_strDomain, "example.test");
    EXPECT_EQ(loaded.m_arrStats, site.m_arrStats);

    // Forty hits counted as one: refused, with the reason, rather than saved back as one hit.
    for (int i = 0; i < 39; ++i) site.m_arrStats.push_back(Hit("2004-10-20 00:18:00|10.0.0.2|/b||"));
    std::string forty = Store(site);
    // The search finds the new-class record of the first hit; the count sits in the two bytes
    // before it. Forty is 0x28, and setting the low byte to 1 makes the count 1 while the forty
    // records stay.
    const size_t count = forty.find(std::string("\xFF\xFF\x01\0\x05\0CStat", 11)) - 2;
    ASSERT_EQ(forty.substr(count, 2), std::string("\x28\0", 2));
    forty[count] = 1;
    ASSERT_TRUE(WriteFileAtomic(dir / "forty.kpv", forty));
    EXPECT_FALSE(loaded.LoadFromFile(dir / "forty.kpv", error));
    EXPECT_EQ(error, dir / "forty.kpv" + ": The file goes on after its last hit record.");
    // The one hit from the earlier good load: a refused file must not replace it.
    EXPECT_EQ(loaded.m_arrStats.size(), 1u);

    // A damaged file is reported and changes nothing.
    ASSERT_TRUE(WriteFileAtomic(dir / "bad.kpv", kEmptyProfile.substr(0, 15)));
    EXPECT_FALSE(loaded.LoadFromFile(dir / "bad.kpv", error));
    EXPECT_NE(error.find("bad.kpv"), std::string::npos);
    EXPECT_EQ(loaded.m_strDomain, "example.test");
    EXPECT_FALSE(loaded.LoadFromFile(dir / "missing.kpv", error));
    EXPECT_FALSE(loaded.LoadFromFile(dir.path(), error));
}

TEST_F(SiteFileTest, FailedSaveKeepsOldFileAndModifiedFlag) {
    const std::string path = dir / "site.kpv";
    ASSERT_TRUE(WriteFileAtomic(path, kEmptyProfile));
    CSite site;
    site.m_strDomain = "new";
    site.SetModified(TRUE);
    // A time that cannot be stored fails the save half-way through.
    CStat bad;
    // Because the failure comes after writing has begun, the old content can only survive if the
    // target is not overwritten in place.
    bad.m_time = LocalTime(999, 1, 1, 0, 0, 0);
    site.m_arrStats.push_back(bad);
    std::string error;
    EXPECT_FALSE(site.SaveToFile(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(site.IsModified());
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, kEmptyProfile);
    // The order of a directory listing is unspecified, so this relies on site.kpv being alone in
    // the folder; a temporary file left by the failed save could turn up here instead.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "site.kpv");
    EXPECT_FALSE(site.SaveToFile((dir / "no-such-folder/site.kpv").c_str()));
}

// A site whose hits were freed for a report must never write a profile without them.
TEST_F(SiteFileTest, ReleasedHitsCannotBeSaved) {
    const std::string path = dir / "site.kpv";
    CSite site;
    site.m_arrStats.push_back(Hit("2026-12-16 10:00:00|10.0.0.1|/a.html||UA"));
    ASSERT_TRUE(site.SaveToFile(path, nullptr));
    std::string before;
    ASSERT_TRUE(ReadWholeFile(path, before));
    site.ReleaseHits();
    EXPECT_EQ(site.m_arrStats.size(), 0u);
    std::string error;
    // An empty hit list alone is no reason to refuse, as the plain password test saves a site
    // without hits. The site has to remember the release apart from the list.
    EXPECT_FALSE(site.SaveToFile(path, &error));
    EXPECT_FALSE(error.empty());
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, after));
    EXPECT_EQ(after, before);
}

TEST_F(SiteFileTest, PasswordsAreStoredProtected) {
    CSite site;
    site.m_strPassword = "s3cret|pw";
    site.m_strFirewallPassword = "fw-pass";
    std::string bytes = Store(site);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(bytes.find("fw-pass"), std::string::npos);
    EXPECT_NE(bytes.find(CDataProtection::kProtectedMarker), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(CDataProtection::KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSite loaded;
    CArchive ar = CArchive::FromBytes(bytes);
    loaded.Serialize(ar);
    EXPECT_EQ(loaded.m_strPassword, "s3cret|pw");
    EXPECT_EQ(loaded.m_strFirewallPassword, "fw-pass");
    EXPECT_FALSE(loaded.IsModified());
    EXPECT_TRUE(boxes.boxes.empty());
}

// A plain password counts as a change, so that whichever run loads the profile saves it sealed.
TEST_F(SiteFileTest, PlainPasswordLoadsAsItselfAndIsProtectedOnStore) {
    struct Case {
        const char* name;
        size_t at;  // offset of the empty password text in the empty profile
    };
    // In an empty profile each text is just its line feed, so the offset equals the number of
    // texts before it: three before the password, seven before the firewall password.
    for (const Case& c : {Case{"Password", 3}, Case{"FirewallPassword", 7}}) {
        std::string bytes = kEmptyProfile;
        bytes.insert(c.at, "plainpw");
        CSite site;
        CArchive ar = CArchive::FromBytes(bytes);
        site.Serialize(ar);
        EXPECT_EQ(c.at == 3 ? site.m_strPassword : site.m_strFirewallPassword, "plainpw") << c.name;
        EXPECT_TRUE(site.IsModified()) << c.name;
        EXPECT_TRUE(site.OnlyPasswordToSeal()) << c.name;
        // A save that fails keeps it to seal.
        EXPECT_FALSE(site.SaveToFile(dir / "no-such-folder/site.kpv", nullptr));
        EXPECT_TRUE(site.OnlyPasswordToSeal()) << c.name;
        ASSERT_TRUE(site.SaveToFile(dir / "site.kpv", nullptr)) << c.name;
        EXPECT_FALSE(site.IsModified()) << c.name;
        std::string stored;
        ASSERT_TRUE(ReadWholeFile(dir / "site.kpv", stored));
        EXPECT_EQ(stored.find("plainpw"), std::string::npos) << c.name;
        // The texts in front are still empty, so the sealed password begins at the same offset as
        // the plain one did.
        EXPECT_EQ(stored.compare(c.at, std::strlen(CDataProtection::kProtectedMarker),
                                 CDataProtection::kProtectedMarker),
                  0)
            << c.name;
        // Hits added too: a change of its own.
        CArchive again = CArchive::FromBytes(bytes);
        site.Serialize(again);
        // The load has already set the modified flag, so this call does not change it, yet it must
        // end the password-only state. That state therefore cannot be derived from the flag alone.
        site.SetModified(TRUE);
        EXPECT_FALSE(site.OnlyPasswordToSeal()) << c.name;
    }
}

TEST_F(SiteFileTest, PasswordUnderAnotherKeyLoadsEmptyAndIsKeptSealed) {
    CSite site;
    site.m_strPassword = "s3cret";
    std::string bytes = Store(site);
    CSite loaded;
    {
        // Another user's key: a fresh configuration folder.
        ScopedConfigHome other(dir / "other");
        // Shows that the rest of the profile is loaded although the password cannot be opened: the
        // stored empty domain replaces this one.
        loaded.m_strDomain = "x";
        CArchive ar = CArchive::FromBytes(bytes);
        loaded.Serialize(ar);
        EXPECT_EQ(loaded.m_strPassword, "");
        EXPECT_EQ(loaded.m_strDomain, "");
        EXPECT_FALSE(loaded.IsModified()) << "nothing to seal: it is sealed already";
        // Whoever loads the profile says it; every logon is refused with it meanwhile.
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_NE(loaded.m_strPasswordProblem.find(CDataProtection::KeyPath()), std::string::npos)
            << loaded.m_strPasswordProblem;
        std::string why;
        EXPECT_FALSE(loaded.OpenSealedPasswords(why));
        EXPECT_EQ(why, loaded.m_strPasswordProblem);
        EXPECT_EQ(loaded.m_strPassword, "");
        // Saving without a new password keeps the sealed one, so the right key can still open it.
        EXPECT_EQ(Store(loaded), bytes);
    }
    // With the right key back the next logon opens it.
    std::string why;
    // Leaving the block has put the first configuration home back. The sealed text was kept in the
    // loaded site, so it opens without reading the profile again, and the stored problem is
    // cleared.
    EXPECT_TRUE(loaded.OpenSealedPasswords(why)) << why;
    EXPECT_EQ(loaded.m_strPassword, "s3cret");
    EXPECT_EQ(loaded.m_strPasswordProblem, "");
    // A password set by the user takes the place of the sealed one at the next store.
    loaded.m_strPassword = "new";
    EXPECT_NE(Store(loaded), bytes);
}

TEST_F(SiteFileTest, HitQueries) {
    CSite site;
    // A fixed time makes the empty-site answer exact, since the earliest hit time of a site
    // without hits is the current time. It also places the 2011 hit in the future.
    CFixedClock clock(LocalTime(2010, 6, 1, 12, 0, 0));
    CScopedClock useClock(&clock);
    EXPECT_EQ(site.GetEarliestHitTime(), clock.Now());
    EXPECT_FALSE(site.HasStatsBetween(0, clock.Now()));
    // Deliberately out of order, so the queries cannot rely on the first or last element being the
    // earliest or latest.
    for (const char* line : {"2004-10-20 00:00:03|c", "2004-10-20 00:00:01|a", "2011-01-01 00:00:00|future",
                             "2004-10-20 00:00:02|b"})
        site.m_arrStats.push_back(Hit(line));
    const time_t t1 = LocalTime(2004, 10, 20, 0, 0, 1), t2 = t1 + 1;
    EXPECT_EQ(site.GetEarliestHitTime(), t1);
    // Both ends of the range count: from and to are the same second and the hit at that second is
    // found. The next check starts at 00:00:04, one second after the last 2004 hit.
    EXPECT_TRUE(site.HasStatsBetween(t2, t2));
    EXPECT_FALSE(site.HasStatsBetween(t2 + 2, t2 + 5));
    site.SetModified(FALSE);
    // Returns the number of hits removed and marks the site modified only when that is not zero.
    // The hits that stay keep their order.
    EXPECT_EQ(site.PurgeBefore(t1), 0);
    EXPECT_FALSE(site.IsModified());
    EXPECT_EQ(site.PurgeBefore(t2), 1);  // a hit exactly at the date stays
    EXPECT_TRUE(site.IsModified());
    ASSERT_EQ(site.m_arrStats.size(), 3u);
    EXPECT_EQ(site.m_arrStats[0].m_strAddress, "c");
    EXPECT_EQ(site.m_arrStats[1].m_strAddress, "future");
    EXPECT_EQ(site.m_arrStats[2].m_strAddress, "b");
    site.SetModified(FALSE);
    // Unlike PurgeBefore, this leaves the modified flag as it was, so a caller who wants the
    // deletion saved has to set it.
    site.DeleteAllStats();
    EXPECT_TRUE(site.m_arrStats.empty());
    EXPECT_FALSE(site.IsModified());
}
}  // namespace
