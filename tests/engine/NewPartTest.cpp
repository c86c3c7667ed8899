// Where the new part of a downloaded hit log begins: every branch of the decision as a row.
#include "NewPart.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Hit lines of 69 bytes each, all different, as a tracking script writes them.
std::string Line(int n) {
    // The zero-padded fields keep each line at 69 bytes, which the offsets in the tables below
    // rely on. The time repeats after 3600 lines and the page after 1000, so a whole line first
    // repeats after 18000; the longest log here ends at 16000.
    char text[80];
    snprintf(text, sizeof text, "2026-01-06 10:%02d:%02d|10.0.0.%03d|/page%03d.html||Mozilla/5.0 (Linux xy)\n", n / 60 % 60,
             n % 60, n % 1000, n % 1000);
    return text;
}
// Both ends are included: Lines(1, 20) is 20 lines, or 1380 bytes.
std::string Lines(int first, int last) {
    std::string lines;
    for (int n = first; n <= last; ++n) lines += Line(n);
    return lines;
}
// A robot loading one page many times in one second: the same line each time.
const std::string kRobot = "2026-01-06 10:59:59|10.0.0.250|/robots.txt||Mozilla/5.0 (compatible)\n";

// What the program keeps of a part read: its size, the hash of its last 512 bytes, and its last
// lines (those within the last 512 bytes and the one reaching into them, at most 32, oldest first).
CLogMark MarkOf(const std::string& part, bool withLines = true) {
    // Computed here apart from the code under test, so that the marks NewPart returns can be
    // compared with it. Without lines it gives the kind of mark an older record holds.
    CLogMark mark;
    mark.bytes = part.size();
    const size_t tail = std::min<size_t>(part.size(), 512);
    mark.hash = XXH3_64bits(part.data() + part.size() - tail, tail);
    std::vector<CLineMark> newest;
    size_t covered = 0;
    // Walks back from the end one line at a time. The 512 is tested before a line is added, so the
    // line that crosses it is still taken: seven lines of 69 bytes cover 483, the eighth brings
    // 552 and ends the loop.
    for (size_t end = part.size(); withLines && end > 0 && covered < 512 && newest.size() < 32;) {
        // Position end - 1 holds this line's own LF, so the search starts one byte earlier to find
        // the LF of the line before. With end below 2 the subtraction would wrap around.
        const size_t lf = end >= 2 ? part.rfind('\n', end - 2) : std::string::npos;
        const size_t start = lf == std::string::npos ? 0 : lf + 1;
        // A line's mark keeps its length with the LF, and the low 32 bits of its hash.
        newest.push_back({static_cast<uint32_t>(end - start),
                          static_cast<uint32_t>(XXH3_64bits(part.data() + start, end - start))});
        covered += end - start;
        end = start;
    }
    // The lines were gathered newest first; the mark wants the oldest first.
    mark.lines.assign(newest.rbegin(), newest.rend());
    return mark;
}

// A download copy holding junk of an earlier log before the bytes that came, as the real copy does.
class Copy {
public:
    // The file lives in memory and has no name, so it is gone once its descriptor is closed.
    explicit Copy(const std::string& data) : fd_(memfd_create("copy", MFD_CLOEXEC)) {
        const std::string bytes = kBefore + data;
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~Copy() { close(fd_); }
    // The descriptor is lent, not handed over: the Copy must outlive each use of the CDownload.
    // The fields not set here keep their defaults until a test changes them.
    CDownload Got(const std::string& data) const {
        CDownload got;
        got.fd = fd_;
        // A start above zero makes offsets in the file differ from offsets in the data, so code
        // that mixes them up gives a wrong result.
        got.start = static_cast<off_t>(kBefore.size());
        got.end = got.start + static_cast<off_t>(data.size());
        got.answer = "RETR /cgi-bin/trafalyx.log: 226 Transfer complete.";
        return got;
    }
    // A well-formed hit line, so code that read from the file's beginning instead of from start
    // would take it for a real hit.
    static inline const std::string kBefore = "2026-01-05 09:00:00|10.0.0.1|/before.html||UA\n";

private:
    int fd_;
};

using Verdict = CNewPart::Verdict;

// Each row fails when the branch it names is changed.
TEST(NewPart, EachFactDecidesWhereTheNewPartBegins) {
    const std::string part = Lines(1, 20), log = part + Lines(21, 22);  // 1380 bytes read, 2 lines added
    ASSERT_EQ(part.size(), 1380u);
    ASSERT_EQ(kRobot.size(), 69u);
    // 1380 - 512 = 868. A download continued there holds 650 of the log's 1518 bytes: the 512
    // already known, then the 138 new ones.
    const uint64_t rest = part.size() - 512;  // REST to the checked tail
    const CLogMark mark = MarkOf(part);
    CLogMark legacy = mark;  // hash of the whole part, as older versions kept it
    legacy.hash = XXH3_64bits(part.data(), part.size());
    legacy.lines.clear();
    // Also 20 lines and 1380 bytes, but its last 512 bytes lie wholly within identical lines, so
    // they can match a log at more than one place.
    const std::string robotPart = Lines(1, 8) + [] {
        std::string twelve;
        for (int i = 0; i < 12; ++i) twelve += kRobot;
        return twelve;
    }();
    const CLogMark robotMark = MarkOf(robotPart);
    std::string nineRobots, threeRobots;
    // Nine lines are 621 bytes. The 512-byte tail fits with its end at 552 or at 621, hence the 2
    // places expected below; the earlier is taken, so a hit may be counted twice rather than lost.
    for (int i = 0; i < 9; ++i) nineRobots += kRobot;
    // Three lines are 207 bytes, too few for the tail, so the marked lines must decide. The part
    // could end after the first, second or third line, and again the earliest, 69, is expected.
    for (int i = 0; i < 3; ++i) threeRobots += kRobot;
    const CLogMark shortMark = MarkOf(Lines(1, 3));  // a part read shorter than the checked tail
    // The second line has no LF. A row that expects 69 leaves it for a later read; a row that
    // expects the full size takes it as finished.
    const std::string unended = Line(1) + "2026-01-06 10:00:02|10.0.0.2|/ha";

    struct Row {
        const char* name;
        LogKind kind;
        CLogMark mark;
        std::string data;  // the bytes that came
        uint64_t from = 0;
        bool completed = true;
        int code = 226;
        // The size of the whole log, not of the bytes that came: with 1518 told and a start at
        // 868, a complete download has 650 bytes.
        std::optional<uint64_t> size;
        bool exact = false;
        Verdict verdict;
        // For a new part, begin is the first byte not read before and lines is the end of the last
        // line to be taken.
        off_t begin = -1, lines = -1;  // within data; -1: not a new part
        // found says the part read before was located in the log; decided says it fitted at
        // several places and one of them was picked.
        bool found = false, decided = false;
        const char* why = "";  // a part of the cause, "" when none is given
    };
    const Row rows[] = {
        // Continued from the checked tail (REST).
        {"REST honoured, tail same", LogKind::kLive, mark, log.substr(rest), rest, true, 226, log.size(), false,
         Verdict::kNew, 512, 512 + 138, true},
        {"REST honoured, tail other: a log replaced", LogKind::kLive, mark, Lines(101, 130).substr(rest), rest,
         true, 226, {}, false, Verdict::kWhole},
        {"REST ignored: the log from its start", LogKind::kLive, mark, log, rest, true, 226, log.size(), false,
         Verdict::kWhole},
        {"REST refused", LogKind::kHeld, mark, "", rest, false, 502, {}, false, Verdict::kWhole},
        {"fewer bytes than the tail", LogKind::kLive, mark, log.substr(rest, 100), rest, true, 226, {}, false,
         Verdict::kWhole},
        {"REST honoured, RETR 550 after some data", LogKind::kLive, mark, log.substr(rest, 100), rest, false, 550, {}, false,
         Verdict::kFailed},
        {"cut short of the told size, answered 226", LogKind::kHeld, mark, log.substr(rest, 600), rest, true, 226,
         log.size(), true, Verdict::kFailed, -1, -1, false, false, "ended after 600 of its 650 bytes"},
        // Whole.
        {"RETR 550, no data", LogKind::kLive, mark, "", 0, false, 550, {}, false, Verdict::kNoLog},
        {"RETR 550 after some data", LogKind::kHeld, mark, Line(1), 0, false, 550, {}, false, Verdict::kFailed},
        {"RETR 426 after some data", LogKind::kRenamed, {}, Line(1), 0, false, 426, {}, false, Verdict::kFailed},
        {"live, begins with the part", LogKind::kLive, mark, log, 0, true, 226, {}, false, Verdict::kNew, 1380,
         1518, true},
        {"live, an older record's hash of the whole part", LogKind::kLive, legacy, log, 0, true, 226, {}, false,
         Verdict::kNew, 1380, 1518, true},
        {"held, begins with the part", LogKind::kHeld, mark, log, 0, true, 226, {}, false, Verdict::kNew, 1380, 1518,
         true},
        {"held, no longer begins with the part", LogKind::kHeld, mark, Lines(6, 22), 0, true, 226, {}, false,
         Verdict::kFailed, -1, -1, false, false, "no longer begins with the part of it read before"},
        {"live, trimmed, the tail once", LogKind::kLive, mark, Lines(6, 22), 0, true, 226, {}, false, Verdict::kNew,
         15 * 69, 17 * 69, true},
        {"live, trimmed, the part's end just after the first MiB read", LogKind::kLive, MarkOf(Lines(1, 15198)),
         Lines(2, 16000), 0, true, 226, {}, false, Verdict::kNew, 15197 * 69, 15999 * 69, true},
        {"live, trimmed, the tail twice", LogKind::kLive, robotMark, nineRobots + Lines(30, 31), 0, true, 226, {},
         false, Verdict::kNew, 8 * 69, 11 * 69, true, true, "stands at 2 places in /cgi-bin/trafalyx.log"},
        {"live, a trim keeps 3 lines (207 bytes) of the part", LogKind::kLive, mark, Lines(18, 22), 0, true, 226,
         345, false, Verdict::kNew, 207, 345, true},
        {"live, a trim keeps 6 lines of the part", LogKind::kLive, mark, Lines(15, 22), 0, true, 226, {}, false,
         Verdict::kNew, 414, 552, true},
        {"live, a trim keeps 1 line of the part", LogKind::kLive, mark, Lines(20, 21), 0, true, 226, 138, false,
         Verdict::kNew, 69, 138, true},
        {"live, a part shorter than the tail, trimmed", LogKind::kLive, shortMark, Lines(2, 5), 0, true, 226, {},
         false, Verdict::kNew, 138, 276, true},
        {"live, a trim keeps 3 of the same lines", LogKind::kLive, robotMark, threeRobots + Lines(30, 31), 0, true,
         226, {}, false, Verdict::kNew, 69, 5 * 69, true, true, "stands at 3 places"},
        {"live, shorter, not found, size not told", LogKind::kLive, mark, Lines(1, 5), 0, true, 226, {}, false,
         Verdict::kFailed, -1, -1, false, false,
         "came 345 bytes long, shorter than the 1380 bytes of it read before"},
        {"live, shorter as the server says: a new log", LogKind::kLive, mark, Lines(101, 103), 0, true, 226, 207,
         false, Verdict::kNew, 0, 207},
        {"live, longer, not found: a new log", LogKind::kLive, mark, Lines(101, 130), 0, true, 226, {}, false,
         Verdict::kNew, 0, 30 * 69},
        {"live, a mark without lines: a trim into the tail reads the log whole", LogKind::kLive, MarkOf(part, false),
         Lines(18, 22), 0, true, 226, 345, false, Verdict::kNew, 0, 345},
        {"renamed, holds the part read in place", LogKind::kRenamed, mark, log, 0, true, 226, log.size(), true,
         Verdict::kNew, 1380, 1518, true},
        {"renamed, the part read in place twice", LogKind::kRenamed, robotMark, nineRobots + Lines(30, 31), 0, true,
         226, {}, false, Verdict::kNew, 8 * 69, 11 * 69, true, true, "stands at 2 places"},
        {"renamed, no mark", LogKind::kRenamed, {}, log, 0, true, 226, {}, false, Verdict::kNew, 0, 1518},
        {"renamed, its own size ends it within a line", LogKind::kRenamed, {}, unended, 0, true, 226, unended.size(),
         true, Verdict::kNew, 0, static_cast<off_t>(unended.size())},
        {"renamed, a size that is not its own", LogKind::kRenamed, {}, unended, 0, true, 226, unended.size(), false,
         Verdict::kNew, 0, 69},
        {"live, its size ends it within a line its script writes", LogKind::kLive, {}, unended, 0, true, 226,
         unended.size(), true, Verdict::kNew, 0, 69},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Must live until NewPart has returned, since got borrows its descriptor.
        const Copy copy(row.data);
        CDownload got = copy.Got(row.data);
        got.from = row.from;
        got.completed = row.completed;
        got.code = row.code;
        got.size = row.size;
        got.exact = row.exact;
        const CNewPart part = NewPart(row.kind, "/cgi-bin/trafalyx.log", row.mark, got);
        EXPECT_EQ(part.verdict, row.verdict);
        // An empty text is found in any string, so a row without a cause passes here whatever why
        // holds; the check after it demands that why is empty.
        EXPECT_NE(part.why.find(row.why), std::string::npos) << part.why;
        if (*row.why == '\0') {
            EXPECT_EQ(part.why, "");
        }
        // The offsets and flags are compared just for a new part; the other verdicts leave the
        // row's defaults unused.
        if (row.verdict != Verdict::kNew) continue;
        // NewPart answers in offsets of the file, and the rows count from the first byte that
        // came.
        EXPECT_EQ(part.begin - got.start, row.begin);
        EXPECT_EQ(part.lines - got.start, row.lines);
        EXPECT_EQ(part.found, row.found);
        EXPECT_EQ(part.decided, row.decided);
    }
}

// The mark made of what was read is the one a whole read of the log gives, also when it was continued
// from the checked tail and its oldest marked line began before the download.
TEST(NewPart, TheNextMarkIsTheLogsOwnHoweverItWasRead) {
    // 5042 bytes with its LF, so the 512-byte tail lies wholly inside it, and a continued download
    // starts in the middle of this line.
    std::string longLine = "2026-01-06 10:00:00|10.0.0.9|/long.html||" + std::string(5000, 'u') + "\n";
    std::string shortLines;
    // Lines of 3 bytes: the limit of 32 lines is reached after 96 bytes, long before 512 are
    // covered.
    for (int i = 0; i < 40; ++i) shortLines += std::string{'#', static_cast<char>('0' + i % 10), '\n'};  // comments
    struct Case {
        const char* name;
        std::string part, added;
    };
    const Case cases[] = {
        {"lines of 69 bytes", Lines(1, 20), Lines(21, 22)},
        {"lines not aligned with the checked tail", Lines(1, 19) + Line(2).substr(0, 50) + "\n",
         Line(30)},
        {"a line longer than 4 KiB reaches into the tail", Lines(1, 3) + longLine, Line(31)},
        {"more than 32 lines within the tail", Lines(1, 10) + shortLines, shortLines},
        {"a part shorter than the tail", Lines(1, 3), Line(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = c.part + c.added;
        const CLogMark mark = MarkOf(c.part);
        {
            const Copy copy(log);
            const CNewPart whole = NewPart(LogKind::kLive, "/cgi-bin/trafalyx.log", mark, copy.Got(log));
            ASSERT_EQ(whole.verdict, Verdict::kNew);
            // Compares size, tail hash and lines with a mark made directly from the full log.
            EXPECT_EQ(whole.next, MarkOf(log));
        }
        // There is nothing to skip for so short a part, and below 512 the unsigned subtraction
        // after this would wrap around.
        if (c.part.size() <= 512) continue;
        const uint64_t rest = c.part.size() - 512;
        const std::string data = log.substr(rest);
        const Copy copy(data);
        CDownload got = copy.Got(data);
        // Tells NewPart that the data starts within the log; without it the bytes would be taken
        // for a log read from its start.
        got.from = rest;
        const CNewPart resumed = NewPart(LogKind::kLive, "/cgi-bin/trafalyx.log", mark, got);
        ASSERT_EQ(resumed.verdict, Verdict::kNew);
        EXPECT_EQ(resumed.next, MarkOf(log));
        // A mark of an older record has no lines: a line that began before the download is left out.
        const CNewPart older = NewPart(LogKind::kLive, "/cgi-bin/trafalyx.log", MarkOf(c.part, false), got);
        // The tail hash alone is enough to accept the continued download; the missing lines affect
        // just the next mark.
        ASSERT_EQ(older.verdict, Verdict::kNew);
        std::vector<CLineMark> known = MarkOf(log).lines;
        uint64_t after = 0;
        for (const CLineMark& line : known) after += line.bytes;
        // The download holds 512 bytes plus what was added. With the long line that is 581, but
        // the marked lines come to 5111 bytes, so the oldest began before the download and is
        // dropped. An equal count drops it too: the line would then start at the very first byte
        // that came.
        if (after >= log.size() - rest) known.erase(known.begin());
        EXPECT_EQ(older.next.lines, known);
    }
}

}  // namespace
