#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TextInterner.h"

// The index keeps copies of its texts when the originals are gone, long ones included, and
// still finds them by their bytes.
TEST(TextIndexTest, CopiedTextsOutliveTheirOriginals) {
    std::vector<std::string> texts = {"10.0.0.1", "", std::string(300000, 'r'), "http://a.test/?q=1"};
    for (int i = 0; i < 20000; ++i)
        texts.push_back("visitor-" + std::to_string(i) + std::string(i % 90, 'x'));
    const std::vector<std::string> kept = texts;
    CTextIndex index;
    for (const std::string& text : texts) index.Intern(text);
    // A new text that views the index's own arena is copied before the arena can move.
    const uint32_t tail = index.Intern(index.Get(index.Size() - 1).substr(8));
    EXPECT_EQ(index.Get(tail), kept.back().substr(8));
    for (std::string& text : texts) std::fill(text.begin(), text.end(), '#');
    texts.clear();
    texts.shrink_to_fit();
    ASSERT_EQ(index.Size(), kept.size() + 1);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(index.Get(i), kept[i]);
        bool added = true;
        EXPECT_EQ(index.Intern(kept[i], added), i);
        EXPECT_FALSE(added);
    }
}

// Numbers follow first appearance and equal bytes at other addresses find the same number, also
// after the table has grown many times; texts differing only in case or length stay apart.
TEST(TextIndexTest, NumbersDistinctTextsInFirstOrderThroughGrowth) {
    std::vector<std::string> first, again;
    for (int i = 0; i < 5000; ++i)
        first.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    first.push_back("");
    first.push_back("ABCDEFGHIJ");
    first.push_back("abcdefghij");
    first.push_back("abcdefghi");
    again = first;  // same bytes, other storage
    CTextIndex index;
    for (size_t i = 0; i < first.size(); ++i) {
        bool added = false;
        EXPECT_EQ(index.Intern(first[i], added), i);
        EXPECT_TRUE(added);
    }
    for (size_t i = again.size(); i-- > 0;) {
        bool added = true;
        EXPECT_EQ(index.Intern(again[i], added), i);
        EXPECT_FALSE(added);
    }
    ASSERT_EQ(index.Size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(index.Get(i), first[i]);
}

// A run of look-ups begun ahead gives each text the number and the news that single Adds give, in
// line order, through growth and with texts repeated near and far.
TEST(TextIndexTest, AddAllAgreesWithAdd) {
    std::vector<std::string> texts;
    for (int i = 0; i < 40000; ++i) {
        const int k = i % 3 == 0 ? i / 3 : (i * 7919) % 9000;  // new texts among repeats
        texts.push_back((k % 5 == 0 ? "HOST-" : "host-") + std::to_string(k) + std::string(k % 40, 'z'));
        if (i % 1000 == 0) texts.push_back("");
    }
    CTextIndex single;
    std::vector<std::pair<uint32_t, bool>> expected;
    for (const std::string& text : texts) {
        bool added;
        const uint32_t id = single.Intern(text, added);
        expected.emplace_back(id, added);
    }
    const auto check = [&](auto& index) {
        size_t next = 0;
        index.InternAll(
            texts.size(), [&](size_t i) { return std::string_view(texts[i]); },
            [&](size_t i, uint32_t id, bool added) {
                ASSERT_EQ(i, next++);
                EXPECT_EQ(id, expected[i].first) << texts[i];
                EXPECT_EQ(added, expected[i].second) << texts[i];
            });
        EXPECT_EQ(next, texts.size());
        ASSERT_EQ(index.Size(), single.Size());
        for (size_t t = 0; t < single.Size(); ++t) EXPECT_EQ(index.Get(t), single.Get(t));
    };
    CTextIndex index;
    check(index);
}

// What a caller fetches ahead by a guess must exist: a known text's guess is its number (or none,
// past a few probes), and any other's is none or a number the index has.
TEST(TextIndexTest, ProbableIdNamesKnownTextsAndNothingBeyond) {
    CTextIndex index;
    EXPECT_EQ(index.ProbableId(CTextIndex::Hash("a")), CTextIndex::kNoId);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back("192.168." + std::to_string(i / 200) + "." + std::to_string(i));
    for (const std::string& text : texts) index.Intern(text);
    size_t found = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const uint32_t id = index.ProbableId(CTextIndex::Hash(texts[i]));
        EXPECT_TRUE(id == i || id == CTextIndex::kNoId) << texts[i] << " " << id;
        found += id == i;
    }
    EXPECT_GT(found, texts.size() / 2);  // a table at most three quarters full has short probe runs
    for (int i = 0; i < 3000; ++i) {
        const uint32_t id = index.ProbableId(CTextIndex::Hash("other-" + std::to_string(i)));
        EXPECT_TRUE(id == CTextIndex::kNoId || id < index.Size()) << id;
    }
}

// The viewing index keeps the caller's texts where they lie, through many growths, and finds them by
// their bytes from other storage; the empty text is numbered too.
TEST(TextIndexTest, ViewIndexKeepsTheCallersTextsThroughGrowth) {
    std::vector<std::string> texts = {""};
    for (int i = 0; i < 20000; ++i) texts.push_back("/page/" + std::to_string(i) + std::string(i % 70, 'p'));
    const std::vector<std::string> again = texts;
    CTextViewIndex index;
    for (size_t i = 0; i < texts.size(); ++i) {
        bool added = false;
        ASSERT_EQ(index.Intern(texts[i], CTextViewIndex::Hash(texts[i]), added), i);
        ASSERT_TRUE(added);
    }
    ASSERT_EQ(index.Size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(index.Get(i).data(), texts[i].data());
        EXPECT_EQ(index.Find(again[i]), i);
        bool added = true;
        EXPECT_EQ(index.Intern(again[i], added), i);
        EXPECT_FALSE(added);
    }
    EXPECT_EQ(index.Find("/page/20000"), CTextViewIndex::kNoId);
}
