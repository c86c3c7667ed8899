#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextIndex.h"

using kpv::CTextIndex;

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
        EXPECT_EQ(index.Add(first[i], added), i);
        EXPECT_TRUE(added);
    }
    for (size_t i = again.size(); i-- > 0;) {
        bool added = true;
        EXPECT_EQ(index.Add(again[i], added), i);
        EXPECT_FALSE(added);
    }
    ASSERT_EQ(index.Size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(index.Texts()[i], first[i]);
}
