// One reading of visitors' bytes for the report page, the mail header and the chart: the same bytes
// give the same characters in all three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base64.h"
#include "ChartRenderer.h"
#include "HtmlEscape.h"
#include "MailText.h"

namespace {

// The text that the encoded words of a header carry, read back.
std::string DecodeHeaderText(const std::string& header) {
    const std::string open = "=?UTF-8?B?";
    std::string text;
    for (size_t pos = 0; (pos = header.find(open, pos)) != std::string::npos;) {
        pos += open.size();
        const size_t end = header.find("?=", pos);
        if (end == std::string::npos) return "unterminated word in " + header;
        const std::string word = header.substr(pos, end - pos);
        std::vector<char> bytes(word.size() + 1);
        CBase64 coder;
        text.append(bytes.data(), static_cast<size_t>(coder.Decode(word.c_str(), bytes.data())));
        pos = end + 2;
    }
    return text;
}

// Valid UTF-8 stays; every other byte is the Windows-1252 character it spells; the text around it
// (an ASCII run past the sixteen-byte steps) stays in place.
TEST(TextReading, SameBytesGiveTheSameCharactersOnPageMailAndChart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"M\xfcller", "M\xc3\xbcller"},                                                        // Latin-1 ü
        {"\x80", "\xe2\x82\xac"},                                                              // €
        {"Mozilla/5.0 (Windows; \x80 \x9f)", "Mozilla/5.0 (Windows; \xe2\x82\xac \xc5\xb8)"},  // € Ÿ
        {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},  // unassigned: C1 controls
        {"\xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9", "\xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9"},  // valid, kept
        {"caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xc3\xa9"},  // valid and not, in one text
        {"\xc3x", "\xc3\x83x"},                        // lead byte without its continuation
        {"\xe2\x82", "\xc3\xa2\xe2\x80\x9a"},          // sequence cut at the end
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // overlong "/"
        {"\xe0\x80\x80", "\xc3\xa0\xe2\x82\xac\xe2\x82\xac"},               // overlong NUL
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},                   // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // beyond U+10FFFF
        {"0123456789abcdef\xff", "0123456789abcdef\xc3\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string page = kpv::HtmlEscape(c.in);
        EXPECT_EQ(page, c.out) << "page";
        EXPECT_EQ(kpv::HtmlEscape(page), page) << "valid UTF-8 is copied";
        EXPECT_EQ(kpv::HtmlEscapedSize(c.in), page.size());
        EXPECT_EQ(DecodeHeaderText(MailText::EncodeHeaderText(c.in)), c.out) << "mail subject";
        EXPECT_EQ(CChartRenderer::ToDrawableText(c.in), c.out) << "chart";
    }
}

}  // namespace
