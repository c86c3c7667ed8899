/*
 * Runs three generators side by side, two with the same seed and one with another, and checks that
 * the lines repeat, parse, keep time order and show a believable mix.
 */
#include <gtest/gtest.h>

#include <set>

#include "HitLogGenerator.h"
#include "Notifier.h"

namespace {
TEST(HitLogGenerator, SeededRealisticAndParseable) {
    HitLogOptions options;
    options.hits = 5000;
    options.seed = 7;
    CHitLogGenerator a(options), b(options);
    options.seed = 8;
    CHitLogGenerator c(options);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    time_t last = 0;
    size_t engines = 0, internal = 0, robots = 0, differs = 0;
    std::set<std::string> addresses, pages;
    for (size_t i = 0; i < options.hits; ++i) {
        std::string line = a.NextLine();
        ASSERT_EQ(line, b.NextLine());
        differs += line != c.NextLine();
        CStat hit;
        ASSERT_TRUE(hit.ParseLogLine(line)) << line;
        ASSERT_GE(hit.m_time, last);
        last = hit.m_time;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // Expect at least about 106 of these: some 1250 new visitors, 92 percent of them people,
        // 40 percent of those from engines, 3 in 13 of them Google. The limits below are loose
        // floors.
        engines += hit.m_strReferrer.find("www.google.com/search?") != std::string::npos;
        internal += hit.m_strReferrer.rfind("http://www.example-site.test/", 0) == 0;
        robots += hit.m_strAgent.find("Googlebot") != std::string::npos;
        addresses.insert(hit.m_strAddress);
        pages.insert(hit.m_strPage);
    }
    EXPECT_GT(differs, options.hits / 2);
    EXPECT_GT(engines, 50u);
    EXPECT_GT(internal, 500u);
    EXPECT_GT(robots, 5u);
    EXPECT_GT(addresses.size(), 500u);
    EXPECT_GT(pages.size(), 100u);
    // Parsing generated lines must not raise a message through the notifier.
    EXPECT_TRUE(boxes.boxes.empty());
}
}  // namespace
