#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Archive.h"
#include "AtomicFile.h"
#include "EngineTestUtil.h"
#include "HitLogGenerator.h"
#include "LocalTime.h"
#include "Site.h"
#include "StatArray.h"
#include "TestDirs.h"
#include "TextInterner.h"

namespace {
CStat Hit(time_t t, const char* address, const char* page = "/", const char* referrer = "",
          const char* agent = "") {
    return CStat{t, address, page, referrer, agent};
}

std::string Store(const CSite& site) {
    std::string bytes;
    CArchive ar = CArchive::IntoString(bytes);
    const_cast<CSite&>(site).Serialize(ar);
    return bytes;
}

// The profile written field by field through the archive's texts: the site's fields from a copy
// without hits, then the count, the class record and each record's five texts.
std::string RecordByRecord(const CSite& site, const std::vector<CStat>& hits) {
    CSite head = site;
    head.m_arrStats.clear();
    std::string bytes = Store(head);
    bytes.resize(bytes.size() - 2);  // the empty count
    CArchive ar = CArchive::IntoString(bytes);
    if (hits.size() < 0xFFFF) {
        ar.WriteUInt16(static_cast<uint16_t>(hits.size()));
    } else {
        ar.WriteUInt16(0xFFFF);
        ar.WriteUInt32(static_cast<uint32_t>(hits.size()));
    }
    CLocalTimeConverter times;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i == 0) {
            ar.WriteUInt16(0xFFFF);
            ar.WriteUInt16(1);
            ar.WriteUInt16(5);
            ar.WriteBytes("CStat", 5);
        } else {
            ar.WriteUInt16(0x8001);
        }
        ar.WriteString(times.Format(hits[i].m_time));
        for (const std::string* text :
             {&hits[i].m_strAddress, &hits[i].m_strPage, &hits[i].m_strReferrer, &hits[i].m_strAgent})
            ar.WriteString(*text);
    }
    ar.Flush();
    return bytes;
}
}  // namespace

TEST(TextPool, SameTextSameIdAcrossGrowth) {
    CTextInterner pool;
    EXPECT_EQ(pool.Intern(""), 0u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 20000; ++i) ids.push_back(pool.Intern("text-" + std::to_string(i)));
    EXPECT_EQ(pool.Size(), 20001u);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(pool.Intern("text-" + std::to_string(i)), ids[i]) << i;
        ASSERT_EQ(pool.Get(ids[i]), "text-" + std::to_string(i));
    }
    // Lengths that need more than one byte in front of the text.
    for (size_t length : {127u, 128u, 300u, 70000u}) {
        const std::string text(length, 'x');
        uint32_t id = pool.Intern(text);
        EXPECT_EQ(pool.Get(id), text) << length;
        EXPECT_EQ(pool.Intern(text), id) << length;
    }
    // A new text cut out of the pool's own arena survives the arena moving under it.
    uint32_t tail = pool.Intern(pool.Get(ids[19999]).substr(5));
    EXPECT_EQ(pool.Get(tail), "19999");
    CTextInterner copy = pool;
    EXPECT_EQ(copy.Intern("text-123"), ids[123]);
    EXPECT_EQ(copy.Get(tail), "19999");
}

TEST(StatArray, EqualityComparesTextsNotIds) {
    CStatArray a{Hit(1, "x", "/a"), Hit(2, "y", "/b", "r", "ua")};
    // The same hits with the texts met in another order get other ids.
    CStatArray b;
    b.Append(0, "y", "/b", "r", "ua");
    b.Append(1, "x", "/a", "", "");
    b.Append(2, "y", "/b", "r", "ua");
    EXPECT_NE(a, b);
    EXPECT_EQ(b.EraseBefore(1), 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b[1].m_strAgent, "ua");
    b.push_back(Hit(3, "y"));
    EXPECT_NE(a, b);
    CStatArray c{Hit(1, "x", "/a"), Hit(2, "y", "/b", "r", "ub")};
    EXPECT_NE(a, c);
}

TEST(StatArray, EraseBeforeKeepsOrderAndTexts) {
    const std::vector<CStat> hits = {Hit(30, "c", "/3", "r3", "u"), Hit(10, "a", "/1", "r1", "u"),
                                     Hit(20, "b", "/2", "", "u"), Hit(40, "d", "/1", "r1", "v")};
    struct Case {
        time_t date;
        size_t removed;
        std::vector<CStat> left;
    };
    const Case cases[] = {
        {10, 0, hits},
        {11, 1, {hits[0], hits[2], hits[3]}},
        {30, 2, {hits[0], hits[3]}},
        {41, 4, {}},
    };
    for (const Case& c : cases) {
        CStatArray array = hits;
        EXPECT_EQ(array.EraseBefore(c.date), c.removed) << c.date;
        EXPECT_EQ(array, CStatArray(c.left)) << c.date;
        // The rebuilt pools take new texts and find the kept ones.
        array.push_back(Hit(50, "d", "/new", "r1", "w"));
        EXPECT_EQ(array.back(), Hit(50, "d", "/new", "r1", "w")) << c.date;
        for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(array[i], c.left[i]) << c.date << " " << i;
    }
}

TEST(HitBatches, ThreadedAppendsAsHitByHit) {
    // Thousands of tiny batches, empty ones among them: the loading thread runs far ahead of the
    // interning threads and interns whatever batch they have not begun.
    std::vector<std::string> texts[4];
    const size_t distinct[4] = {997, 13, 101, 7};
    for (int f = 0; f < 4; ++f)
        for (size_t k = 0; k < distinct[f]; ++k)
            texts[f].push_back(std::to_string(f) + "/" + std::to_string(k));
    CStatArray expected, got;
    {
        CHitBatches batches(got, true);
        size_t i = 0;
        for (int b = 0; b < 3000; ++b) {
            CHitBatches::Batch& batch = batches.Next();
            for (int k = 0; k < b % 6; ++k, ++i) {
                const std::string_view t[4] = {texts[0][i * 7 % 997], texts[1][i % 13], texts[2][i * 3 % 101],
                                               texts[3][i % 7]};
                batch.push_back(static_cast<time_t>(i), t[0], t[1], t[2], t[3]);
                expected.Append(static_cast<time_t>(i), t[0], t[1], t[2], t[3]);
            }
            batches.Submit();
        }
        batches.Finish();
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
}

class ProfileBytesTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedTimeZone tz{"UTC"};
};

TEST_F(ProfileBytesTest, GeneratedProfileRoundTripsByteForByte) {
    HitLogOptions options;
    options.hits = 70000;  // past the 16-bit count, over many archive chunks
    std::vector<CStat> hits = CHitLogGenerator::Generate(options);
    CSite site;
    site.m_strDomain = options.siteHost;
    site.m_strSiteName = "Bench";
    site.m_strInsertCode = "<img src=\"x\">";
    site.m_arrStats = hits;

    const std::string expected = RecordByRecord(site, hits);
    EXPECT_EQ(Store(site), expected);

    const std::string path = dir / "generated.kpv";
    std::string error;
    ASSERT_TRUE(site.SaveToFile(path, &error)) << error;
    CSite loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, error)) << error;
    ASSERT_EQ(loaded.m_arrStats.size(), hits.size());
    EXPECT_EQ(loaded.m_arrStats, site.m_arrStats);
    EXPECT_EQ(std::vector<CStat>(loaded.m_arrStats.begin(), loaded.m_arrStats.end()), hits);
    EXPECT_EQ(Store(loaded), expected);
}

TEST_F(ProfileBytesTest, LineEndsInTextsOfAFewHitsAreBlankedWhereverTheyFall) {
    // Enough hits for the records to be formatted in blocks on several threads; the damaged hits
    // lie in the first, a middle and the last block, each field and line end in turn.
    HitLogOptions options;
    options.hits = 70000;
    std::vector<CStat> hits = CHitLogGenerator::Generate(options);
    const size_t damaged[] = {0, 1, 2047, 2048, 35001, 35002, 69998, 69999};
    for (size_t k = 0; k < std::size(damaged); ++k) {
        CStat& hit = hits[damaged[k]];
        std::string* fields[] = {&hit.m_strAddress, &hit.m_strPage, &hit.m_strReferrer, &hit.m_strAgent};
        fields[k % 4]->insert(fields[k % 4]->size() / 2, k % 2 ? "\r\n" : "\n");
    }
    CSite site;
    site.m_arrStats = hits;
    const std::string bytes = Store(site);
    EXPECT_EQ(bytes, RecordByRecord(site, hits));
    CSite loaded;
    CArchive ar = CArchive::FromBytes(bytes);
    loaded.Serialize(ar);
    ASSERT_EQ(loaded.m_arrStats.size(), hits.size());
    std::string page = hits[35002].m_strPage;  // its CR LF as two blanks
    page.replace(page.find('\r'), 2, "  ");
    EXPECT_EQ(loaded.m_arrStats[35002].m_strPage, page);
}

TEST_F(ProfileBytesTest, ForgedHitCountAllocatesNothing) {
    // A count of four billion hits followed by one record: the loader must fail on the missing
    // records, not try to make room for them. The child runs with a small address-space limit.
    CSite site;
    site.m_arrStats = {Hit(1100000000, "10.0.0.1", "/a")};
    std::string bytes = Store(site);
    const size_t count = bytes.find(std::string("\x01\0\xFF\xFF", 4));
    ASSERT_NE(count, std::string::npos);
    bytes.replace(count, 2, std::string("\xFF\xFF\xFE\xFF\xFF\xFF", 6));
    const std::string path = dir / "forged.kpv";
    ASSERT_TRUE(WriteFileAtomic(path, bytes));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // their shadow memory needs the address space
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 1024ul << 20;
        setrlimit(RLIMIT_AS, &limit);
#endif
        CSite loaded;
        std::string error;
        bool failed = !loaded.LoadFromFile(path, error);
        _exit(failed && error.find("ends") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
