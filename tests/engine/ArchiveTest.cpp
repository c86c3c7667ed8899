/*
 * Tests CArchive on in-memory bytes: text lines read as copies and as views, integers, and the
 * exceptions for missing bytes and refused writes. The text cases run through both readers, which
 * must agree. A text read returns whether it met a line end, so an unterminated last text arrives
 * together with FALSE.
 */
#include <gtest/gtest.h>

#include "Archive.h"

namespace {
// Both lists need one entry per read, since the test indexes ended by the positions of texts.
struct TextCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;  // read in order
    std::vector<bool> ended;         // whether each ended at a line end
};

// Keeps the test names short.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ArchiveTextTest, Reads) {
    const TextCase& c = GetParam();
    CArchive ar = CArchive::FromBytes(c.bytes);
    CArchive views = CArchive::FromBytes(c.bytes);
    for (size_t i = 0; i < c.texts.size(); ++i) {
        // The old content must be replaced even when the read returns FALSE with an empty text.
        std::string text = "junk";
        EXPECT_EQ(ar.ReadString(text), c.ended[i] ? TRUE : FALSE) << i;
        EXPECT_EQ(text, c.texts[i]) << i;
        std::string_view view = "junk";
        EXPECT_EQ(views.ReadView(view), c.ended[i] ? TRUE : FALSE) << i;
        EXPECT_EQ(view, c.texts[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTextTest,
    ::testing::Values(TextCase{"Lf", "ab\ncd\n", {"ab", "cd", ""}, {true, true, false}},
                      TextCase{"CrLf", "ab\r\ncd\r\n", {"ab", "cd", ""}, {true, true, false}},
                      // The byte after a CR is part of the line end, whatever it is.
                      TextCase{"CrThenOtherByte", "ab\rXcd\n", {"ab", "cd"}, {true, true}},
                      TextCase{"CrAtEnd", "ab\r", {"ab", ""}, {true, false}},
                      TextCase{"EmptyTexts", "\n\n", {"", "", ""}, {true, true, false}},
                      TextCase{"EndWithoutLf", "abc", {"abc", ""}, {false, false}},
                      TextCase{"NoData", "", {"", ""}, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Archive, LongTextsCrossBufferChunks) {
    // Texts longer than the 64 KiB chunk, and a CR LF split over a chunk boundary.
    std::string a(70000, 'a'), b(65536 - 70001 % 65536 - 1, 'b');
    // a and its LF take 70001 bytes, 4465 past the first chunk, so b is 65536 - 4465 - 1 = 61070
    // long. The CR is then at offset 131071, the last byte of the second chunk, and its LF opens
    // the third.
    std::string bytes = a + "\n" + b + "\r\n" + "c\n";
    for (bool views : {false, true}) {
        CArchive ar = CArchive::FromBytes(bytes);
        for (const std::string& expected : {a, b, std::string("c")}) {
            std::string text;
            std::string_view view;
            if (views) {
                ASSERT_TRUE(ar.ReadView(view));
                text = view;
            } else {
                ASSERT_TRUE(ar.ReadString(text));
            }
            EXPECT_EQ(text, expected) << views;
        }
        EXPECT_TRUE(ar.AtEnd());
    }
}

TEST(Archive, IntegersAreLittleEndianAndMissingBytesThrow) {
    std::string bytes;
    {
        CArchive ar = CArchive::IntoString(bytes);
        ar.WriteUInt16(0xFFFE);
        ar.WriteInt32(-2);
        ar.WriteUInt32(0x01020304);
        ar.WriteString(std::string(100000, 'x'));
        ar.Flush();
    }
    EXPECT_EQ(bytes.substr(0, 10), std::string("\xFE\xFF\xFE\xFF\xFF\xFF\x04\x03\x02\x01", 10));
    EXPECT_EQ(bytes.size(), 10u + 100001u);
    // The first two integers take 2 + 4 of these 9 bytes, which leaves 3 for the last one, and it
    // needs 4.
    const std::string cut = bytes.substr(0, 9);
    CArchive ar = CArchive::FromBytes(cut);
    EXPECT_EQ(ar.ReadUInt16(), 0xFFFE);
    EXPECT_EQ(ar.ReadInt32(), -2);
    EXPECT_THROW(ar.ReadUInt32(), CArchiveException);
}

TEST(Archive, RefusedWriteThrows) {
    CArchive ar = CArchive::ForStoring([](const char*, size_t) { return false; });
    ar.WriteString("abc");
    // The refusal must surface here: an exception from WriteString itself would fail the test.
    EXPECT_THROW(ar.Flush(), CArchiveException);
}
}  // namespace
