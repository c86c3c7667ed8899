/*
 * Checks how text is wrapped and quoted-printable encoded, and how a tree of MIME parts becomes
 * the bytes of a mail. Text results are compared with fixed pairs and, on seeded random input,
 * with the small reference routines LiteralWrap and DecodeQP. The message tests build parts with
 * AddMIMEPart, call FormatMessageA and then read m_sHeader and m_sBody, which are complete only
 * after that call. Expected texts write the random boundary as B, which FormatBody puts in. The
 * boundary seed and level are shared by all messages, so a test that sets the seed also releases
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Clock.h"
#include "MIMEContainer.h"
#include "MIMEMessage.h"
#include "MailTestSupport.h"
#include "MailText.h"
#include "TestDirs.h"

namespace {

using M = CMIMEMessage;

// The wrapping rule exactly as stated, rebuilding the text at each break (quadratic): the reference the
// library's linear version must match.
std::string LiteralWrap(std::string s, unsigned width) {
    // CR and LF count as white, so a second break at the same b first removes the line end put
    // there earlier: 200 letters without a space still get just one CR LF in front.
    auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    // i is the scan position, n the characters counted since the last break or line end, b the
    // last space seen. b starts at 0, so a text with no space yet breaks in front of its first
    // character.
    size_t i = 0, n = 0, b = 0;
    while (i < s.size()) {
        if (s[i] == ' ') b = i;
        // The CR and LF count toward the line they start: its first character is seen with n = 2,
        // so at width 76 the break comes at its 76th character, against the 78th on the first line
        // of the text.
        if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') n = 0;
        if (n > width) {
            std::string head = s.substr(0, b);
            while (!head.empty() && white(head.back())) head.pop_back();
            std::string tail = s.substr(b);
            size_t k = 0;
            while (k < tail.size() && white(tail[k])) ++k;
            s = head + "\r\n" + tail.substr(k);
            // Counting restarts at the scan position, not at the start of the new line. With 40 a,
            // a space and 37 b, 36 of the b's already stand on the new line uncounted.
            n = 0;
        } else {
            ++n;
        }
        ++i;
    }
    return s;
}

// Quoted-printable decoding as a mail reader does it (soft breaks removed, =XX decoded).
std::string DecodeQP(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '=') {
            out.push_back(text[k]);
        } else if (k + 1 == text.size()) {
            // A lone = at the end is a soft break with no line after it, which is how the encoder
            // ends its output.
            break;
        } else if (text.compare(k + 1, 2, "\r\n") == 0) {
            k += 2;
        } else {
            // An escape such as =zz makes std::stoi throw, which fails the test.
            out.push_back(static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16)));
            k += 2;
        }
    }
    return out;
}

// Formats and returns the body; the boundary is replaced by "B" to keep expectations short.
std::string FormatBody(M& m) {
    m.FormatMessageA();
    std::string body = m.m_sBody;
    // Only the random part is replaced, so the level prefix stays and delimiters read --_0B. The
    // boundary must not be empty: find would then return 0 each time and the loop would not end.
    for (size_t at; (at = body.find(m.m_sBoundary)) != std::string::npos;)
        body.replace(at, m.m_sBoundary.size(), 1, 'B');  // a char: a text trips GCC's -Wrestrict
    return body;
}

// Keeps the numbers in call order and drops the texts, so a test can compare the whole sequence.
class ProgressLog : public CMIMEMessage {
public:
    std::vector<int> values;
    void NotifyProgress(int value, const char* text) override { values.push_back(value); }
};

}  // namespace

TEST(WrapText, BreaksAtTheLastBlankPastTheWidth) {
    // n is tested before the current character is counted, so 77 letters still fit and the 78th
    // triggers the break. blank40 has 78 characters: n is 77 at its last b, and the space at index
    // 40 gives way to the line end.
    const std::string a76(76, 'a'), a100(100, 'a');
    const std::string blank40 = std::string(40, 'a') + " " + std::string(37, 'b');
    struct Case {
        std::string in, out;
    } cases[] = {
        {a76, a76},
        {a76 + "a", a76 + "a"},
        {blank40, std::string(40, 'a') + "\r\n" + std::string(37, 'b')},
        {a100, "\r\n" + a100},  // no blank before the first break
        {"x\r\n" + blank40, "x\r\n" + std::string(40, 'a') + "\r\n" + std::string(37, 'b')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, MailText::WrapText(c.in, 76)) << c.in;
}

TEST(WrapText, MatchesTheLiteralRuleOnRandomTexts) {
    // Covers what the rule treats specially: a run longer than the widths, runs of spaces, white
    // characters that are no break place, and CR or LF on their own, which do not reset the count.
    const std::vector<std::string> pieces = {
        "word", "a", "longer-word", std::string(90, 'z'), " ", "  ", "   ", "\t", "\r\n", "\n", " \r\n ",
        "\r",   ".", "\v"};
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 300);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        for (unsigned width : {76u, 10u, 1u})
            ASSERT_EQ(LiteralWrap(text, width), MailText::WrapText(text, width)) << text;
    }
}

TEST(QuotedPrintable, EncodesLinesAndBytesSoTheyDecodeToTheText) {
    // The output ends with a soft break, even for an empty text. A space or tab is encoded only
    // before a line end or the end of the text, a bare LF becomes CR LF, a lone CR becomes =0D,
    // and leading dots are not doubled here.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a=b", "a=3Db="},
        {"x \r\ny\t\nz ", "x=20\r\ny=09\r\nz=20="},
        {"caf\xe9\x01", "caf=E9=01="},
        {"a\rb", "a=0Db="},
        {"line\r\n", "line\r\n="},
        {"", "="},
        {".dot\r\n..two", ".dot\r\n..two="},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, MailText::EncodeQuotedPrintable(c.in)) << c.in;

    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 3000);
        for (int k = 0; k < len; ++k) {
            const unsigned r = rng() % 100;
            // About 3 percent line ends, 7 percent spaces and otherwise random bytes, so that
            // spaces before line ends and bare CR or LF turn up too.
            text += r < 3    ? std::string("\r\n")
                    : r < 10 ? std::string(" ")
                             : std::string(1, static_cast<char>(rng()));
        }
        const std::string encoded = MailText::EncodeQuotedPrintable(text);
        std::string canonical = text;  // a bare LF is a line end too, written as CR LF
        // After an insert the LF sits at at + 1, so the step of 2 lands behind it. Otherwise --at
        // makes the step 1 in effect; at is at least 1 there, as 0 takes the first branch.
        for (size_t at = 0; (at = canonical.find('\n', at)) != std::string::npos; at += 2)
            if (at == 0 || canonical[at - 1] != '\r')
                canonical.insert(at, 1, '\r');  // a char: a text trips GCC's -Wrestrict
            else
                --at;
        ASSERT_EQ(canonical, DecodeQP(encoded));
        size_t start = 0;
        // The length leaves out the CR LF but includes the = of a soft break. The last line has no
        // CR LF and is checked after the loop.
        for (size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2)
            ASSERT_LE(end - start, 76u);
        ASSERT_LE(encoded.size() - start, 76u);
    }
}

TEST(MIMEMessage, PartTreeOrder) {
    {
        M m;
        // Content added to an empty message gets a multipart/mixed root made for it; the returned
        // pointer is the child, not the root.
        M::CMIMEPart* html = m.AddMIMEPart("<p>", M::TEXT_HTML);
        ASSERT_TRUE(m.m_pRootPart);
        EXPECT_EQ(M::MULTIPART_MIXED, m.m_pRootPart->m_nType);
        ASSERT_EQ(1u, m.m_pRootPart->m_ChildParts.size());
        EXPECT_EQ(html, m.m_pRootPart->m_ChildParts.front().get());
    }
    {
        M m;
        m.AddMIMEPart("one", M::TEXT_PLAIN);
        m.AddMIMEPart("a", M::APPLICATION_OCTETSTREAM, "", M::CONTENT_IN_MEMORY);
        m.AddMIMEPart("two", M::TEXT_PLAIN);
        m.AddMIMEPart("b", M::APPLICATION_OCTETSTREAM, "", M::CONTENT_IN_MEMORY);
        std::vector<std::string> order;
        // A later text part goes in front of an earlier one, while attachments stay behind the
        // texts in the order they were added.
        for (const auto& p : m.m_pRootPart->m_ChildParts) order.push_back(p->m_sContent);
        EXPECT_EQ((std::vector<std::string>{"two", "one", "a", "b"}), order);
    }
    {
        M m;
        // A multipart type added first becomes the root itself, with no multipart/mixed around it;
        // the next one goes below it.
        M::CMIMEPart* root = m.AddMIMEPart("", M::MULTIPART_RELATED);
        EXPECT_EQ(root, m.m_pRootPart.get());
        M::CMIMEPart* inner = m.AddMIMEPart("", M::MULTIPART_ALTERNATIVE);
        EXPECT_EQ(inner, m.m_pRootPart->m_ChildParts.front().get());
    }
}

TEST(MIMEMessage, BodyWithoutPartsIsOneSevenBitTextPart) {
    M m("me@x", "s");
    m.SetBody("hello");
    m.FormatMessageA();
    EXPECT_EQ("Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nhello\r\n", m.m_sBody);
    EXPECT_EQ("MIME-Version: 1.0\r\n", m.m_sHeader.substr(m.m_sHeader.size() - 19));

    M empty;
    empty.FormatMessageA();
    EXPECT_EQ("\r\n", empty.m_sBody);
    EXPECT_EQ("MIME-Version: 1.0\r\n", empty.m_sHeader.substr(empty.m_sHeader.size() - 19));
}

TEST(MIMEMessage, ContainersNestBoundariesAndSkipUnknownTypes) {
    M m;
    M::CMIMEPart* root = m.AddMIMEPart(M::MULTIPART_MIXED);
    M::CMIMEPart* related = root->AddMIMEPart(M::MULTIPART_RELATED, nullptr, 0, " type=x;");
    related->AddMIMEPart(M::MULTIPART_ALTERNATIVE)->AddMIMEPart(M::TEXT_PLAIN, "in");
    // A type with no writer leaves out the whole part, its delimiter included.
    related->AddMIMEPart(static_cast<M::eMIMETypeCode>(5), "never");
    root->AddMIMEPart(M::MULTIPART_ALTERNATIVE)->AddMIMEPart(M::TEXT_PLAIN, "sibling");
    // The digit before B is the nesting depth, so the second multipart/alternative gets _1 again
    // once the first branch is closed. Opening delimiters bring their own CR LF in front; closing
    // ones rely on the line end of what precedes them.
    EXPECT_EQ(
        "Content-Type: multipart/mixed;\r\n\tboundary=_0B\r\n\r\n"
        "This is a multi-part message in MIME format.\r\n\r\n"
        "\r\n--_0B\r\n"
        "Content-Type: multipart/related; type=x;\r\n\tboundary=_1B\r\n\r\n"
        "\r\n--_1B\r\n"
        "Content-Type: multipart/alternative;\r\n\tboundary=_2B\r\n\r\n"
        "\r\n--_2B\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nin\r\n"
        "--_2B--\r\n"
        "--_1B--\r\n"
        "\r\n--_0B\r\n"
        "Content-Type: multipart/alternative;\r\n\tboundary=_1B\r\n\r\n"
        "\r\n--_1B\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nsibling\r\n"
        "--_1B--\r\n"
        "--_0B--\r\n",
        FormatBody(m));
    // Pointers that AddMIMEPart returned for these children must not be used after FormatMessageA.
    EXPECT_TRUE(m.m_pRootPart->m_ChildParts.empty());  // written children are freed
    // The level must return to its start, or the next message would number its boundaries from a
    // deeper one.
    EXPECT_EQ('0', CMIMEContainer::m_BoundaryLevel);
}

TEST(MIMEMessage, FormattingAgainWrapsThePreviousOutput) {
    M m;
    m.AddMIMEPart("x", M::TEXT_HTML, "", M::ENCODING_7BIT);
    m.FormatMessageA();
    const std::string first = m.m_sBody;
    const std::string firstBoundary = m.m_sBoundary;
    m.FormatMessageA();
    EXPECT_NE(std::string::npos,
              m.m_sBody.find("Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit"));
    // The preamble is written once: what there is of it is in the earlier output.
    EXPECT_EQ(m.m_sBody.find("This is a multi-part"), m.m_sBody.rfind("This is a multi-part"));
    // The final CR LF is left out, so the check does not depend on how the end of the old text is
    // carried over.
    EXPECT_NE(std::string::npos, m.m_sBody.find(first.substr(0, first.size() - 2)));
    // The old boundary now stands inside a part, so using it again would end that part early.
    EXPECT_NE(firstBoundary, m.m_sBoundary);
}

TEST(MIMEWriters, TextEncodingDeclarations) {
    // With encoding 0, HTML defaults to quoted-printable. The extra bit 0x10000 does not hide the
    // quoted-printable flag, and the value 5 falls back to 7Bit.
    struct Case {
        M::eMIMETypeCode type;
        int encoding;
        const char* header;
        const char* text;
    } cases[] = {
        {M::TEXT_HTML, 0, "text/html;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable",
         "a=3Db="},
        {M::TEXT_HTML, M::ENCODING_7BIT,
         "text/html;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: 7Bit", "a=b"},
        {M::TEXT_PLAIN, M::ENCODING_QUOTED_PRINTABLE | 0x10000,
         "text/plain\r\nContent-Transfer-Encoding: quoted-printable", "a=3Db="},
        {M::TEXT_PLAIN, 5, "text/plain\r\nContent-Transfer-Encoding: 7Bit", "a=b"},
    };
    for (const Case& c : cases) {
        M m;
        m.AddMIMEPart(M::TEXT_PLAIN)->m_nType = c.type;  // the text part as root
        m.m_pRootPart->m_nEncoding = c.encoding;
        m.m_pRootPart->m_sContent = "a=b";
        m.FormatMessageA();
        EXPECT_EQ(std::string("Content-Type: ") + c.header + "\r\n\r\n" + c.text + "\r\n", m.m_sBody);
    }
    M wide;
    // By the rule in LiteralWrap, width 40 would break in front of the a's and leave the space
    // alone. Width 76 breaks at the space, since n reaches 77 within these 81 characters.
    wide.SetCharsPerLine(40);  // the writers keep the width they were made with
    wide.SetBody((std::string(50, 'a') + " " + std::string(30, 'b')).c_str());
    wide.FormatMessageA();
    EXPECT_NE(std::string::npos, wide.m_sBody.find(std::string(50, 'a') + "\r\n" + std::string(30, 'b')));
}

// Wrapping cannot break a run without blanks: a 7Bit part with a line past 998 bytes goes out
// quoted-printable instead, whole; up to 998 bytes it stays 7Bit.
TEST(MIMEWriters, SevenBitLinesPastTheMailLimitAreQuotedPrintable) {
    struct Case {
        M::eMIMETypeCode type;
        std::string text;
        bool quoted;
    } cases[] = {
        {M::TEXT_PLAIN, std::string(998, 'a'), false},
        {M::TEXT_PLAIN, std::string(999, 'a'), true},
        {M::TEXT_PLAIN, "first words " + std::string(2000, 'z') + " last", true},
        {M::TEXT_HTML, "<p>\n" + std::string(1500, 'y') + "\n</p>", true},
        {M::TEXT_HTML, "<p>\n" + std::string(900, 'y') + "\n</p>", false},
    };
    for (const Case& c : cases) {
        M m;
        m.AddMIMEPart(c.text.c_str(), c.type, "", M::ENCODING_7BIT);
        const std::string body = FormatBody(m);
        const std::string declared = c.quoted ? "quoted-printable" : "7Bit";
        const size_t start = body.find("Content-Transfer-Encoding: " + declared + "\r\n\r\n");
        ASSERT_NE(std::string::npos, start) << c.text.size();
        size_t longest = 0;
        for (size_t at = 0, nl; (nl = body.find("\r\n", at)) != std::string::npos; at = nl + 2)
            longest = std::max(longest, nl - at);
        EXPECT_LE(longest, 998u);
        if (c.quoted) {
            // The text starts after the empty line that ends the part header and stops before the
            // CR LF that belongs to the closing delimiter.
            const size_t text = body.find("\r\n\r\n", start) + 4;
            const std::string encoded = body.substr(text, body.find("\r\n--_0B--") - text);
            std::string expected;  // the texts have LF line ends, which mail turns into CR LF
            for (char ch : c.text) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            EXPECT_EQ(expected, DecodeQP(encoded));
        }
    }
}

TEST(MIMEWriters, AttachmentsFromMemoryAndFiles) {
    TempDir dir;
    std::string data55;
    // The first byte is 0, so the length 55 has to be passed along with the pointer. 54 bytes make
    // one full line of 72 base64 characters; the 55th adds a short line ending in ==.
    for (int k = 0; k < 55; ++k) data55.push_back(static_cast<char>(k * 7));
    WriteTextFile(dir / "pic.gif", data55.substr(0, 54));
    WriteTextFile(dir / "empty.bin", "");
    M m;
    M::CMIMEPart* root = m.AddMIMEPart(M::MULTIPART_MIXED);
    root->AddMIMEPart(M::APPLICATION_OCTETSTREAM, data55.data(), M::CONTENT_IN_MEMORY | M::ADD_FILE_PARAMETER,
                      "C:\\dir\\name.dat", 55);
    root->AddMIMEPart(M::APPLICATION_OCTETSTREAM, (dir / "pic.gif").c_str(), 0, "ignored");
    root->AddMIMEPart(M::INLINE_GIF, (dir / "empty.bin").c_str(), 0x10000, "id.gif");
    root->AddMIMEPart(M::INLINE_GIF, (dir / "missing.gif").c_str(), 0, "gone.gif");
    const std::string body = FormatBody(m);
    const size_t first = body.find(
        "Content-Type: application/octet-stream; file=name.dat\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=name.dat\r\n\r\n");
    ASSERT_NE(std::string::npos, first);
    const size_t data1 = body.find("\r\n\r\n", first) + 4;
    const std::string lines1 = body.substr(data1, body.find("\r\n--_0B", data1) - data1);
    ASSERT_EQ(72u + 2 + 4 + 2 + 2, lines1.size()) << lines1;  // 72 characters, "xx==" and the extra line end
    EXPECT_EQ("==\r\n\r\n", lines1.substr(76));
    EXPECT_NE(std::string::npos, body.find("Content-Disposition: attachment; filename=pic.gif\r\n\r\n"));
    const size_t data2 = body.find("filename=pic.gif\r\n\r\n") + 20;
    EXPECT_EQ(std::string::npos, body.substr(data2, 72).find('\r'));
    EXPECT_EQ("\r\n\r\n\r\n",
              body.substr(data2 + 72, 6));  // a whole chunk ends with an empty line, then one more
    // An empty file ends like the full chunk above, only without the chunk: an empty line, then
    // one more line end.
    EXPECT_NE(
        std::string::npos,
        body.find(
            "Content-Type: Image/Gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <id.gif>\r\n\r\n"
            "\r\n\r\n"));
    // A file that does not open leaves its sub-header alone.
    EXPECT_NE(std::string::npos, body.find("Content-ID: <gone.gif>\r\n\r\n--_0B--"));
}

TEST(MIMEWriters, ProgressOncePerTenThousandBytes) {
    ProgressLog m;
    const std::string data(25000, 'x');
    m.AddMIMEPart(M::MULTIPART_MIXED)
        ->AddMIMEPart(M::APPLICATION_OCTETSTREAM, data.data(), M::CONTENT_IN_MEMORY, "a.bin", 25000);
    m.FormatMessageA();
    // 10 and 20 stand for the two times 25000 bytes pass a multiple of 10000; the last 5000 add no
    // such value.
    EXPECT_EQ((std::vector<int>{0, 1, 1, 10, 20, 2}), m.values);
}

TEST(MIMEBoundary, RandomPerMessageAndNeverInTheContent) {
    M::SetBoundarySeed(99);
    std::string first;
    {
        M m;
        m.AddMIMEPart("x", M::TEXT_HTML);
        m.FormatMessageA();
        first = m.m_sBoundary;
    }
    EXPECT_EQ(0u, first.find(CMIMEContainer::m_pPartBoundary));
    EXPECT_EQ(std::string(CMIMEContainer::m_pPartBoundary).size() + 16, first.size());
    // Hit data that carries the boundary this message would get does not get to end a part.
    M::SetBoundarySeed(99);
    // Setting the same seed restarts the sequence, so this message would get the value in first
    // again if its content did not hold it.
    M m;
    m.AddMIMEPart(("<p>\r\n--_1" + first + "--\r\n").c_str(), M::TEXT_HTML, "", M::ENCODING_7BIT);
    m.FormatMessageA();
    EXPECT_NE(first, m.m_sBoundary);
    int uses = 0;
    for (size_t at = 0; (at = m.m_sBody.find(m.m_sBoundary, at)) != std::string::npos; ++at) ++uses;
    EXPECT_EQ(3, uses);  // the boundary parameter, one delimiter and the close delimiter
    M::SetBoundarySeed(std::nullopt);
    M a, b;
    a.AddMIMEPart("x", M::TEXT_HTML);
    b.AddMIMEPart("x", M::TEXT_HTML);
    a.FormatMessageA();
    b.FormatMessageA();
    EXPECT_NE(a.m_sBoundary, b.m_sBoundary);
}

TEST(MIMEMessage, ReportLayoutGoldenBytes) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The golden bytes contain a Date line, so both zone and time are fixed. The clock is declared
    // before its scope object and therefore outlives it.
    CFixedClock clock(1792236896);
    CScopedClock scoped(&clock);
    M::SetBoundarySeed(42);
    TempDir dir;
    std::string chart, header;
    // 100 and 60 bytes both fill one 54-byte line and start a second; the remaining 46 bytes need
    // == padding, the remaining 6 need none.
    for (int k = 0; k < 100; ++k) chart.push_back(static_cast<char>(255 - k));
    for (int k = 0; k < 60; ++k) header.push_back(static_cast<char>(k * 3));
    WriteTextFile(dir / "Shop_261017_01.gif", chart);
    WriteTextFile(dir / "trafalyxheader.gif", header);

    M m("reports@example.org", "Trafalyx report generated on Sat Oct 17 11:34:56 2026");
    m.AddMultipleRecipients("ann@example.org; bob@example.org");
    M::CMIMEPart* root = m.AddMIMEPart(M::MULTIPART_MIXED);
    M::CMIMEPart* related = root->AddMIMEPart(M::MULTIPART_RELATED);
    M::CMIMEPart* alternative = related->AddMIMEPart(M::MULTIPART_ALTERNATIVE);
    alternative->AddMIMEPart(M::TEXT_PLAIN, "Your client does not support HTML. Sorry.\r\n\r\n");
    alternative->AddMIMEPart(M::TEXT_HTML,
                             "<HTML>\r\n<IMG SRC='cid:trafalyxheader.gif'>\r\n"
                             "<CENTER><IMG SRC='cid:Shop_261017_01.gif'></CENTER>\r\n"
                             ".dot { color: red }\r\n</HTML>\r\n");
    related->AddMIMEPart(M::INLINE_GIF, (dir / "Shop_261017_01.gif").c_str(), 0x10000, "Shop_261017_01.gif");
    related->AddMIMEPart(M::INLINE_GIF, (dir / "trafalyxheader.gif").c_str(), 0x10000, "trafalyxheader.gif");
    m.FormatMessageA();
    M::SetBoundarySeed(std::nullopt);

    const std::string golden = std::string(VANTREL_TEST_DATA) + "/mail/report_layout.eml";
    const std::string got = m.m_sHeader + m.m_sBody;
    // With this variable set, the file is rewritten from the current output and the comparison
    // below passes, so set it only after an intended layout change.
    if (std::getenv("VANTREL_WRITE_GOLDEN")) WriteTextFile(golden, got);
    EXPECT_EQ(ReadTextFile(golden), got);
}
