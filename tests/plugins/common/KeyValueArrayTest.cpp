/*
 * Checks a list of "key=value" texts that finds keys without regard to letter case, keeps integer
 * values at a fixed width, and stays searchable through rewrites, growth and sorting. Positions,
 * returned indexes and the exact stored text are compared, because callers can see all three. The
 * last test runs a counter beside the list and demands the same entries in the same order. Each
 * test builds its own lists, so no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "KeyValueArray.h"

using kpv::CKeyValueArray;

namespace {
// Copies the entries out in list order, so that one comparison covers both the texts and their
// positions.
std::vector<std::string> Entries(const CKeyValueArray& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.GetSize(); ++i) v.emplace_back(a.GetAt(i));
    return v;
}
}  // namespace

TEST(KeyValueArray, KeysMatchWithoutCaseAndKeepLatestSpelling) {
    CKeyValueArray a;
    // "zzz" takes index 0 so that the key under test sits at 1, where a lookup that wrongly
    // answers 0 would show.
    a.AddToValue("zzz", 1);
    a.AddToValue("Abc", 1);
    a.AddToValue("aBC", 1);
    // "Abc" and "aBC" share one entry: 1 + 1 gives 2, written with ten digits, and the spelling
    // becomes that of the later call while the position stays.
    EXPECT_EQ(Entries(a), (std::vector<std::string>{"zzz=0000000001", "aBC=0000000002"}));
    EXPECT_EQ(a.FindKey("ABC"), 1);
    // "ab" is only the beginning of "aBC"; a lookup must compare whole keys.
    EXPECT_EQ(a.FindKey("ab"), -1);
    int v = 0;
    EXPECT_TRUE(a.GetIntValue("abc", v, 7));
    EXPECT_EQ(v, 2);
    // A missing key overwrites the output with the caller's default, so the 2 read before becomes
    // 7.
    EXPECT_FALSE(a.GetIntValue("absent", v, 7));
    EXPECT_EQ(v, 7);
}

TEST(KeyValueArray, SetValueReplacesInPlaceOrAppends) {
    CKeyValueArray a;
    // The setters return -1 when they append and otherwise the index of the entry they replaced,
    // which is why "K" further down returns 0.
    EXPECT_EQ(a.SetIntValue("k", 5), -1);
    EXPECT_EQ(a.GetAt(0), "k=0000000005");
    EXPECT_EQ(a.SetValue("x", "abc"), -1);
    EXPECT_EQ(a.SetIntValue("K", -5), 0);
    // The minus sign stands in front of the ten digits and takes none of them, so this value is
    // eleven characters long.
    EXPECT_EQ(a.GetAt(0), "K=-0000000005");
    int v = 0;
    EXPECT_TRUE(a.GetIntValue("k", v, 0));
    EXPECT_EQ(v, -5);
    // The key exists, so the call reports success and yields 0 for "abc"; the default 9 is for
    // missing keys only.
    EXPECT_TRUE(a.GetIntValue("x", v, 9));
    EXPECT_EQ(v, 0);  // no digits
    // The largest 32-bit int fills the ten digits exactly and gets no padding.
    a.SetIntValue("big", 2147483647);
    EXPECT_EQ(a.GetAt(2), "big=2147483647");
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    // Emptying the list must also empty the lookup, or "k" would still lead to an entry that is
    // gone.
    EXPECT_EQ(a.FindKey("k"), -1);
}

TEST(KeyValueArray, KeysMayHoldEqualsSigns) {
    CKeyValueArray a;
    // This is stored as "/a?x=1=0000000001". Only the last "=" ends the key; cutting at the first
    // would give "/a?x" and merge it with the next entry.
    a.AddToValue("/a?x=1", 1);
    a.AddToValue("/a?x", 1);
    a.AddToValue("/A?X=1", 1);
    ASSERT_EQ(a.GetSize(), 2);
    std::string key, value;
    EXPECT_TRUE(CKeyValueArray::SplitEntry(a.GetAt(0), key, value));
    EXPECT_EQ(key, "/A?X=1");
    EXPECT_EQ(value, "0000000002");
    // A text without "=" fails and clears both outputs, so the key and value of the previous split
    // do not linger.
    EXPECT_FALSE(CKeyValueArray::SplitEntry("no equals", key, value));
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "");
}

TEST(KeyValueArray, SortsByValueAndByEntryText) {
    CKeyValueArray a;
    a.SetIntValue("two", 2);
    a.SetIntValue("twelve", 12);
    a.SetIntValue("nine", 9);
    a.SetIntValue("other2", 2);
    // The arguments are ascending, case-sensitive and by value, in that order. This call therefore
    // ranks 12, 9, 2, 2.
    a.Sort(false, false, true);
    EXPECT_EQ(Entries(a), (std::vector<std::string>{"twelve=0000000012", "nine=0000000009", "two=0000000002",
                                                    "other2=0000000002"}));  // equal counts keep their order
    // Ascending order gives 2, 2, 9, 12. The two entries of value 2 still keep their order, so
    // ties are not simply reversed along with the direction.
    a.Sort(true, true, true);
    EXPECT_EQ(a.GetAt(0), "two=0000000002");
    EXPECT_EQ(a.GetAt(1), "other2=0000000002");
    EXPECT_EQ(a.FindKey("NINE"), 2);  // the index follows the new order

    // Whole entries: "=" (61) meets the other key's next character.
    CKeyValueArray b;
    for (const char* k : {"aa", "a", "a b", "a-b", "B"}) b.AddToValue(k, 1);
    // Space is 32 and "-" is 45, both below 61, so "a b" and "a-b" come before the shorter "a",
    // while "aa" meets 61 with 97 and follows it.
    b.Sort(true, false, false);
    EXPECT_EQ(Entries(b), (std::vector<std::string>{"a b=0000000001", "a-b=0000000001", "a=0000000001",
                                                    "aa=0000000001", "B=0000000001"}));
    b.Sort(true, true, false);  // case-sensitive: capitals first
    EXPECT_EQ(b.GetAt(0), "B=0000000001");
    // Descending caseless order is the exact reverse of the first sort: "B" leads and "a b" comes
    // last.
    b.Sort(false, false, false);
    EXPECT_EQ(b.GetAt(0), "B=0000000001");
    EXPECT_EQ(b.GetAt(4), "a b=0000000001");
}

TEST(KeyValueArray, RewritesOfOtherLengthsAndOwnTexts) {
    CKeyValueArray a;
    a.SetValue("k", "short");
    a.SetValue("other", "x");
    // The new value is longer than "short", so the entry cannot simply be overwritten where it
    // stands; its neighbour must survive the change.
    a.SetValue("K", "a much longer value text");
    // Entry 1 grows from a one-character value to 24 characters taken from entry 0, so the sources
    // must be read before a move of the list's texts could spoil them.
    a.SetValue(a.GetKeyAt(1), a.GetValueAt(0));  // texts of the list itself
    EXPECT_EQ(a.GetAt(0), "K=a much longer value text");
    EXPECT_EQ(a.GetAt(1), "other=a much longer value text");
    a.Sort(true, true, false);
    EXPECT_EQ(a.GetAt(0), "K=a much longer value text");
    EXPECT_EQ(a.FindKey("OTHER"), 1);
}

TEST(KeyValueArray, ManyKeysStayFindable) {
    CKeyValueArray a;
    // 5000 additions over 1000 names give each name a count of 5, and first appearance puts "Host"
    // + i at index i.
    for (int i = 0; i < 5000; ++i) a.AddToValue("Host" + std::to_string(i % 1000), 1);
    ASSERT_EQ(a.GetSize(), 1000);
    for (int i = 0; i < 1000; i += 97) {
        int v = 0;
        EXPECT_TRUE(a.GetIntValue("HOST" + std::to_string(i), v, 0));
        EXPECT_EQ(v, 5);
        EXPECT_EQ(a.FindKey("host" + std::to_string(i)), i);
    }
}

// Rewrites at other lengths move the entries' texts while the index grows; each key is still found
// under any letter case and reads back as last written.
TEST(KeyValueArray, KeysRewrittenAtOtherLengthsStayFindable) {
    CKeyValueArray a;
    for (int i = 0; i < 3000; ++i) a.SetValue("Key" + std::to_string(i), "v");
    // The values run from 0 to 39 characters, so entries shrink to nothing as well as grow. The
    // returned i shows that the differently spelt key found its old entry instead of appending.
    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(a.SetValue("KEY" + std::to_string(i), std::string(static_cast<size_t>(i % 40), 'x')), i);
    ASSERT_EQ(a.GetSize(), 3000);
    // A step of 7 shares no factor with 40, so the sample meets each of the 40 value lengths.
    for (int i = 0; i < 3000; i += 7) {
        EXPECT_EQ(a.FindKey("key" + std::to_string(i)), i);
        EXPECT_EQ(a.GetAt(i),
                  "KEY" + std::to_string(i) + "=" + std::string(static_cast<size_t>(i % 40), 'x'));
    }
    // Positions change here, so the check below reads the key at the index found instead of
    // expecting a particular index.
    a.Sort(false, false, false);
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(a.GetKeyAt(a.FindKey("kEy" + std::to_string(i))), "KEY" + std::to_string(i));
}

// A value holding "=" moves the key's end: the key found is the text before the last "=", and of
// keys that became equal but for case the first entry's is found, the later one once the first moves on.
TEST(KeyValueArray, ValuesHoldingEqualsMoveTheKey) {
    CKeyValueArray a;
    EXPECT_EQ(a.SetValue("x", "1"), -1);
    EXPECT_EQ(a.SetValue("X=y", "2"), -1);
    // Entry 0 becomes "x=Y=3", whose key is "x=Y". Entry 1 is "X=y=2" with key "X=y", so both now
    // answer to the same caseless key and "x" alone finds nothing.
    EXPECT_EQ(a.SetValue("x", "Y=3"), 0);
    EXPECT_EQ(a.GetKeyAt(0), "x=Y");
    EXPECT_EQ(a.FindKey("x"), -1);
    EXPECT_EQ(a.FindKey("X=Y"), 0);
    EXPECT_EQ(a.SetValue("x=y", "4"), 0);
    EXPECT_EQ(a.GetAt(0), "x=y=4");
    // Entry 0 becomes "x=y=5=6" with key "x=y=5", which leaves entry 1 as the only holder of
    // "x=y".
    EXPECT_EQ(a.SetValue("x=y", "5=6"), 0);
    EXPECT_EQ(a.FindKey("x=Y"), 1);
    EXPECT_EQ(a.FindKey("X=y=5"), 0);
    EXPECT_EQ(a.SetValue("new", "a=b"), -1);
    EXPECT_EQ(a.FindKey("NEW=A"), 2);
    // The stored value "b" has no digits and counts as 0, so adding 1 leaves 1.
    EXPECT_EQ(a.AddToValue("new=a", 1), 2);
    EXPECT_EQ(a.GetAt(2), "new=a=0000000001");
}

// The counter must leave exactly what one AddToValue per text leaves: order of first sight, the
// spelling of the last text of each case-folded key, and keys that only meet after the transform; its
// sorted form what the list's caseless sort of whole entries leaves, also past the first sixteen bytes.
TEST(KeyCounter, MatchesOneAddToValuePerText) {
    const std::vector<std::string> texts = {"b",
                                            "A=1",
                                            "a",
                                            "B",
                                            "a<->1",
                                            "",
                                            "a=1",
                                            "zz=x",
                                            "b",
                                            "A<->1",
                                            "",
                                            "ZZ=X",
                                            "a",
                                            "10.20.30.40",
                                            "10.20.30.4",
                                            "10.20.30.40",
                                            "www.example.com/Long",
                                            "www.example.com/long",
                                            "www.example.com/lonG",
                                            "www.example.com/LONGER",
                                            "www.example.com/",
                                            std::string("a\0b", 3),
                                            std::string("a", 1),
                                            "\xE9t\xE9",
                                            "\xC9T\xC9"};
    // Turns "A=1" into "A<->1", which makes it meet the text "a<->1"; without the transform the
    // two stay separate keys.
    const auto transform = [](std::string_view t) {
        std::string s;
        for (char c : t) s += c == '=' ? std::string("<->") : std::string(1, c);
        return s;
    };
    for (bool transformed : {false, true}) {
        // A filled list checks merging: the three spellings of "b" add 3 to the 5 already there,
        // giving 8 at index 0.
        for (bool startFilled : {false, true}) {
            CKeyValueArray expected, counted, sorted;
            if (startFilled)
                for (CKeyValueArray* list : {&expected, &counted, &sorted}) {
                    list->AddToValue("B", 5);
                    list->AddToValue("0.0.0.0", 1);
                }
            kpv::CKeyCounter counter(transformed ? kpv::CKeyCounter::Transform(transform) : nullptr);
            for (const std::string& t : texts) {
                // The list is given the transformed text, while the counter takes the raw one and
                // must apply the transform itself.
                expected.AddToValue(transformed ? transform(t) : t, 1);
                counter.Add(t);
            }
            counter.AddTo(counted);
            EXPECT_EQ(Entries(counted), Entries(expected)) << transformed << startFilled;
            EXPECT_EQ(counted.FindKey("ZZ<->x") >= 0, transformed);
            EXPECT_EQ(counted.FindKey("WWW.example.com/long"), expected.FindKey("www.example.com/long"));
            // The same counter is written out a second time, so AddTo must leave its counts
            // intact.
            counter.AddSortedTo(sorted);
            // Fed all at once, with the look-ups run ahead of the counting: the same.
            for (const size_t n : {size_t{3}, texts.size()}) {
                kpv::CKeyCounter each(transformed ? kpv::CKeyCounter::Transform(transform) : nullptr);
                kpv::CKeyCounter one(transformed ? kpv::CKeyCounter::Transform(transform) : nullptr);
                // The views point into texts, which outlives both counters.
                each.AddEach(n, [&](size_t i) { return std::string_view(texts[i]); });
                for (size_t i = 0; i < n; ++i) one.Add(texts[i]);
                CKeyValueArray fromEach, fromOne;
                each.AddTo(fromEach);
                one.AddTo(fromOne);
                EXPECT_EQ(Entries(fromEach), Entries(fromOne)) << n;
            }
            expected.Sort(true, false, false);
            EXPECT_EQ(Entries(sorted), Entries(expected)) << transformed << startFilled;
            EXPECT_EQ(sorted.FindKey("A"), expected.FindKey("a"));
        }
    }
}
