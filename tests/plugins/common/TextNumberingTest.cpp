/*
 * Checks a numbering that gives each distinct text an exact number and a caseless number, both
 * counted from 0 in order of first appearance. Spellings that differ only in case get their own
 * exact numbers but share the caseless one. A large run repeats this while the indexes grow.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "TextNumbering.h"

using namespace kpv;

TEST(TextNumbering, ExactAndCaselessNumbersInFirstAppearanceOrder) {
    CTextNumbering numbers;
    // "Host.A" takes 1 and 1; "HOST.A" later takes exact 4 but caseless 1. The flag isNew follows
    // the exact number.
    struct Step {
        const char* text;
        uint32_t exact, caseless;
        bool isNew;
    } steps[] = {
        {"1.2.3.4", 0, 0, true},
        {"Host.A", 1, 1, true},
        {"", 2, 2, true},
        {"host.a", 3, 1, true},
        {"1.2.3.4", 0, 0, false},
        {"HOST.A", 4, 1, true},
        {"host.a", 3, 1, false},
        {"", 2, 2, false},
        {"1.2.3.4 ", 5, 3, true},
        {"a\xAD"
         "B",
         6, 4, true},
        {"A\xAD"
         "b",
         7, 4, true},
    };
    for (const Step& s : steps) {
        // No step expects 99, so a call that leaves the output unset is noticed.
        uint32_t caseless = 99;
        bool isNew = false;
        EXPECT_EQ(numbers.Add(s.text, caseless, isNew), s.exact) << s.text;
        EXPECT_EQ(caseless, s.caseless) << s.text;
        EXPECT_EQ(isNew, s.isNew) << s.text;
    }
    EXPECT_EQ(numbers.ExactCount(), 8u);
    EXPECT_EQ(numbers.CaselessCount(), 5u);
    EXPECT_EQ(numbers.Text(4), "HOST.A");
    EXPECT_EQ(numbers.CaselessOf(4), 1u);
}

TEST(TextNumbering, KeepsNumbersAcrossGrowthAndTextLengths) {
    // Lengths around the hash's 4-, 8- and 16-byte steps; the index grows many times.
    CTextNumbering numbers(1);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i)
        texts.push_back(std::string(static_cast<size_t>(i % 40), 'x') + std::to_string(i));
    // The second round must return the numbers of the first and add nothing.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
            uint32_t caseless = 0;
            ASSERT_EQ(numbers.Add(texts[i], caseless), i);
            ASSERT_EQ(caseless, i);
        }
    EXPECT_EQ(numbers.ExactCount(), texts.size());
    // Their capitalised spellings, long after the folded index has grown: new exact numbers, the
    // caseless number of the first spelling.
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string upper = texts[i];
        // The cast matters because toupper is undefined for negative char values.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        uint32_t caseless = 0;
        bool isNew = false;
        const uint32_t exact = numbers.Add(upper, caseless, isNew);
        ASSERT_EQ(caseless, i) << upper;
        // When i is a multiple of 40 the text is digits only, so its upper-case form is the same
        // text and not new.
        ASSERT_EQ(isNew, upper != texts[i]) << upper;
        ASSERT_EQ(numbers.Text(exact), upper);
    }
    EXPECT_EQ(numbers.CaselessCount(), texts.size());
}
