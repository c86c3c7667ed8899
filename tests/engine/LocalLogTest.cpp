// The local-file variant of the retrieval: parsing a large log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Notifier.h"
#include "RetrievalTestUtil.h"
#include "Site.h"
#include "TestDirs.h"

namespace {

using namespace retrieval_test;

TEST(LocalLog, LargeLogParsedInChunksEqualsItsPiecesParsedOneByOne) {
    // Over 4 MB, so split in chunks while other threads intern; CR LF and bare LF line ends, bad,
    // comment and short lines, CR and NUL inside fields, and a last line without its line end.
    TempDir dir;
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string log;
    std::vector<std::string> pieces(1);
    size_t bad = 0;
    for (int i = 0; i < 70000; ++i) {
        std::string line = "2004-10-2" + std::to_string(i % 7) + " 1" + std::to_string(i % 10) +
                           ":17:" + std::to_string(10 + i % 50) + "|10.0." + std::to_string(i % 13) + "." +
                           std::to_string(i % 211) + "|/page" + std::to_string(i % 97) + ".html|http://r/" +
                           std::to_string(i % 31) + "|Agent " + std::to_string(i % 5);
        if (i % 503 == 0) {
            line = i % 2 ? "#comment" : "abc";
        } else if (i % 101 == 7) {
            line[3] = 'x';
            ++bad;
        } else if (i % 89 == 5) {
            line.insert(30, std::string("\r\0", 2));
        }
        line += i % 2 ? "\r\n" : "\n";
        if (i == 69999) line.resize(line.size() - 2);
        log += line;
        pieces.back() += line;
        if (pieces.back().size() > 700000) pieces.emplace_back();
    }
    auto parse = [&](CSite& site, const std::string& text) {
        const std::string path = dir / "hits.txt";
        std::ofstream(path, std::ios::binary) << text;
        CSite::SetOpenFileChooser([&](const std::string&, std::string& chosen) {
            chosen = path;
            return TRUE;
        });
        std::string error;
        ASSERT_TRUE(site.RetrieveStats(error, TRUE)) << error;
    };
    ASSERT_GT(log.size(), 4u << 20);
    CSite whole, byPieces;
    parse(whole, log);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Incorrect log file format\n" + std::to_string(bad) + " lines of " +
                                       dir / "hits.txt" + " were left out: lines 8, 109, 210, 311, 412, ...");
    for (const std::string& piece : pieces) parse(byPieces, piece);
    // Lines are counted across the blocks the parser reads, a line cut by a block's end once.
    std::string late;
    for (int i = 0; i < 3000; ++i) late += Hit(i);
    CSite one;
    boxes.boxes.clear();
    parse(one, late + "2004-10-2x 00:17:57|10.0.0.1|/bad.html||UA\n" + Hit(1));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Incorrect log file format\nLine 3001 of " + dir / "hits.txt" + " was left out.");
    CSite::SetOpenFileChooser(nullptr);
    EXPECT_EQ(whole.m_arrStats.size(), 70000u - bad - 140);
    EXPECT_TRUE(whole.m_arrStats == byPieces.m_arrStats);
    EXPECT_TRUE(whole.IsModified());
}

}  // namespace
