/*
 * Checks how a mail message collects recipients, builds its header block and refuses unfit
 * addresses. Lists go through AddMultipleRecipients, and the outcome is read from m_Recipients or
 * from m_sHeader after FormatMessageA. FormatMessageA takes the date from the current clock and
 * time zone, so tests that look at dates install a CFixedClock, and a ScopedTimeZone where the
 * offset matters. Names and subjects with special characters are also written to a file and read
 * back by an outside parser through mailtest::CheckHeaders.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "Clock.h"
#include "MIMEMessage.h"
#include "MailMessage.h"
#include "MailTestSupport.h"
#include "ScopedEnv.h"
#include "TestDirs.h"

namespace {

// Name and address without the recipient kind, with a defaulted comparison so that whole lists can
// go into EXPECT_EQ.
struct Rcpt {
    std::string name, address;
    bool operator==(const Rcpt&) const = default;
};

std::vector<Rcpt> Recipients(const CMailMessage& m) {
    std::vector<Rcpt> out;
    for (const auto& r : m.m_Recipients) out.push_back({r.sFriendlyName, r.sEmailAddress});
    return out;
}

// Matches the name only at the start of a line: at the very beginning of the header or right after
// CR LF. Returns the line without its CR LF, or "" when there is none.
std::string HeaderLine(const std::string& header, const std::string& name) {
    const size_t at = header.find("\r\n" + name);
    const size_t start =
        header.compare(0, name.size(), name) == 0 ? 0 : (at == std::string::npos ? at : at + 2);
    if (start == std::string::npos) return "";
    return header.substr(start, header.find("\r\n", start) - start);
}

}  // namespace

TEST(AddMultipleRecipients, TrimsItemsSkipsEmptyOnesAndSplitsNames) {
    // Items are trimmed and so is the address inside <>, but the name keeps its blank before the
    // <. Text after the > is dropped. An item with unpaired or reversed brackets ends the parsing:
    // recipients before it stay, and c@z after it is not added.
    struct Case {
        const char* list;
        BOOL result;
        std::vector<Rcpt> recipients;
    } cases[] = {
        {"", TRUE, {}},
        {";", TRUE, {}},
        {"a@x", TRUE, {{"", "a@x"}}},
        {"a@x; b@y", TRUE, {{"", "a@x"}, {"", "b@y"}}},
        {" a@x ;; b@y ; ", TRUE, {{"", "a@x"}, {"", "b@y"}}},
        {"Ann <a@x>;<b@y>", TRUE, {{"Ann ", "a@x"}, {"", "b@y"}}},
        {"  Ann < a@x > ", TRUE, {{"Ann ", "a@x"}}},
        {"Ann <a@x> ignored", TRUE, {{"Ann ", "a@x"}}},
        {"a@x;Bob <b@y;c@z", FALSE, {{"", "a@x"}}},
        {"a@x;Bob >b@y<", FALSE, {{"", "a@x"}}},
    };
    for (const Case& c : cases) {
        CMailMessage m;
        EXPECT_EQ(c.result, m.AddMultipleRecipients(c.list, CMailMessage::CC)) << c.list;
        EXPECT_EQ(c.recipients, Recipients(m)) << c.list;
        for (const auto& r : m.m_Recipients) EXPECT_EQ(CMailMessage::CC, r.eType);
    }
}

TEST(MailMessage, GetRecipientOutOfRangeLeavesOutputs) {
    CMailMessage m;
    m.AddRecipient("a@x", "Ann", CMailMessage::CC);
    std::string address = "keep", name = "keep";
    // Starts as TO, so that the CC read at the end shows the output was really written.
    CMailMessage::typeRecipient kind = CMailMessage::TO;
    EXPECT_FALSE(m.GetRecipient(address, name, kind, 1));
    EXPECT_FALSE(m.GetRecipient(address, name, kind, -1));
    EXPECT_EQ("keep", address);
    EXPECT_TRUE(m.GetRecipient(address, name, kind, 0));
    EXPECT_EQ("a@x", address);
    EXPECT_EQ("Ann", name);
    EXPECT_EQ(CMailMessage::CC, kind);
}

TEST(MailMessage, HeaderBlockAndBodyEnd) {
    ScopedTimeZone tz("UTC");
    CFixedClock clock(1792236896);
    CScopedClock scoped(&clock);
    // Recipients of one kind share one line, separated by commas, and a kind without recipients
    // gets no line. The recipient of kind 2 does not show in the header at all.
    struct Case {
        std::vector<std::pair<std::string, int>> recipients;  // "name|address", kind
        std::string lines;                                    // between From and Date
    } cases[] = {
        {{}, ""},
        {{{"Ann |a", 0}, {"|b", 0}, {"|c", 1}, {"|d", 2}}, "To: Ann <a>, <b>\r\nCc: <c>\r\n"},
        {{{"|c", 1}}, "Cc: <c>\r\n"},
    };
    for (const Case& c : cases) {
        CMailMessage m;
        m.SetFrom("me@x");
        m.SetSender("Me ");
        m.SetSubject("Hello");
        for (const auto& [r, kind] : c.recipients) {
            const size_t bar = r.find('|');
            m.AddRecipient(r.substr(bar + 1).c_str(), r.substr(0, bar).c_str(),
                           static_cast<CMailMessage::typeRecipient>(kind));
        }
        m.FormatMessageA();
        // This header closes itself with an empty line. A CMIMEMessage instead stops after
        // MIME-Version, because the Content-Type lines at the start of its body still belong to
        // the header.
        EXPECT_EQ("From: Me <me@x>\r\n" + c.lines +
                      "Date: Sat, 17 Oct 2026 11:34:56 +0000\r\n"
                      "Subject: Hello\r\nX-Mailer: QDX Mailer\r\n\r\n",
                  m.m_sHeader);
        EXPECT_EQ("\r\n", m.m_sBody);
        EXPECT_EQ(clock.Now(), m.m_tDateTime);
    }
}

// Display names with specials, quotes and 8-bit text, and 8-bit subjects, as Python's email package
// reads them: no defects, each recipient with its own name and address.
TEST(MailMessage, DisplayNamesAndSubjectsMakeValidHeaders) {
    std::string many, manyJson;
    for (int k = 0; k < 60; ++k) {
        const std::string n = std::to_string(k);
        // The 60 recipients make a list of more than 2000 characters. The semicolon after the last
        // one leaves an empty item, which is skipped.
        many += "Person Number " + n + " <person" + n + "@example.test>;";
        manyJson +=
            std::string(k ? ", " : "") + "[\"Person Number " + n + "\", \"person" + n + "@example.test\"]";
    }
    const std::string longName(120, 'x');
    // é, past one encoded word: in the subject only, as Python keeps the blank between two encoded
    // words of a display name, which RFC 2047 has readers drop.
    std::string accents;
    for (int k = 0; k < 60; ++k) accents += "\xc3\xa9";
    // The keys in expected are the headers to compare; null means the header must be absent. A
    // comma or quote in a name must not split it into two recipients, and a subject that merely
    // looks like an encoded word must come back literally. The literal before "denscheidt" is
    // split because d and e would otherwise be read as part of the hex escape.
    struct Case {
        std::string sender, to, cc, subject, expected;
    } cases[] = {
        {"", "Doe, John <john@x.test>; Jos\xc3\xa9 P\xc3\xa9rez <jose@x.test>", "", "Report",
         R"j({"From": [["", "reports@x.test"]],
             "To": [["Doe, John", "john@x.test"], ["José Pérez", "jose@x.test"]], "Cc": null,
             "Subject": "Report"})j"},
        {"Reports, Daily",
         "Say \"Hi\" <hi@x.test>;Back\\slash (x) <b@x.test>; plain@x.test; John Q. Public <q@x.test>",
         "Ann <ann@x.test>; J\xc3\xbcrgen M\xc3\xbcller-L\xc3\xbc" "denscheidt <j@x.test>",
         "Caf\xc3\xa9 \xe2\x80\x93 =?utf-8?q?not?= a word " + accents,
         R"j({"From": [["Reports, Daily", "reports@x.test"]],
             "To": [["Say \"Hi\"", "hi@x.test"], ["Back\\slash (x)", "b@x.test"], ["", "plain@x.test"],
                    ["John Q. Public", "q@x.test"]],
             "Cc": [["Ann", "ann@x.test"], ["Jürgen Müller-Lüdenscheidt", "j@x.test"]],
             "Subject": "Café – =?utf-8?q?not?= a word )j" +
             accents + R"j("})j"},
        // Bytes that are not UTF-8 are Windows-1252 text, beside UTF-8 in the same text too.
        {"", "Caf\xe9 <c@x.test>", "", "caf\xe9 \x80 \xc3\xa9",
         R"j({"To": [["Café", "c@x.test"]], "Subject": "café € é"})j"},
        {"", many, "", longName, R"j({"To": [)j" + manyJson + R"j(], "Subject": ")j" + longName + R"j("})j"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        CMIMEMessage m("reports@x.test", c.subject.c_str());
        m.SetSender(c.sender.c_str());
        ASSERT_TRUE(m.AddMultipleRecipients(c.to.c_str(), CMailMessage::TO));
        ASSERT_TRUE(m.AddMultipleRecipients(c.cc.c_str(), CMailMessage::CC));
        std::string error;
        ASSERT_TRUE(m.CheckAddresses(error)) << error;
        m.SetBody("text");
        m.FormatMessageA();
        // Header and body are joined directly, as in a sent mail; each case overwrites the file of
        // the one before.
        WriteTextFile(dir / "mail.eml", m.m_sHeader + m.m_sBody);
        EXPECT_EQ("", mailtest::CheckHeaders(dir / "mail.eml", c.expected)) << m.m_sHeader;
    }
}

TEST(MailMessage, BodyGetsOneLineEndAndFormattingAgainRebuildsTheHeader) {
    CFixedClock clock(1000000000);
    CScopedClock scoped(&clock);
    CMailMessage m;
    m.SetBody("text");
    m.FormatMessageA();
    EXPECT_EQ("text\r\n", m.m_sBody);
    // Moving the clock by 60 seconds shows that the second call takes the time anew. The body
    // already ends in CR LF and gets no second one, and the header is replaced rather than
    // extended.
    clock.Set(1000000060);
    m.FormatMessageA();
    EXPECT_EQ("text\r\n", m.m_sBody);
    EXPECT_EQ(m.m_sHeader.find("X-Mailer"), m.m_sHeader.rfind("X-Mailer"));
    EXPECT_EQ(1000000060, m.m_tDateTime);
}

TEST(MailMessage, DateUsesTheZoneOffsetInForceAndEnglishNames) {
    // 15 July and 15 January 2026, 12:00:00 UTC.
    const time_t summer = 1784116800, winter = 1768478400;
    // The sign covers hours and minutes together: St. John's in winter is 3 h 30 min behind, so
    // 12:00 UTC becomes 08:30 -0330. Day and weekday come from local time too: at +1400 the same
    // noon is already 02:00 on Friday the 16th.
    struct Case {
        const char* tz;
        time_t t;
        const char* date;
    } cases[] = {
        {"UTC", summer, "Wed, 15 Jul 2026 12:00:00 +0000"},
        {"Asia/Kolkata", summer, "Wed, 15 Jul 2026 17:30:00 +0530"},
        {"Asia/Kolkata", winter, "Thu, 15 Jan 2026 17:30:00 +0530"},
        {"America/St_Johns", winter, "Thu, 15 Jan 2026 08:30:00 -0330"},
        {"America/St_Johns", summer, "Wed, 15 Jul 2026 09:30:00 -0230"},
        {"Europe/Berlin", summer, "Wed, 15 Jul 2026 14:00:00 +0200"},
        {"Europe/Berlin", winter, "Thu, 15 Jan 2026 13:00:00 +0100"},
        {"America/New_York", winter, "Thu, 15 Jan 2026 07:00:00 -0500"},
        {"Pacific/Kiritimati", winter, "Fri, 16 Jan 2026 02:00:00 +1400"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone tz(c.tz);
        CFixedClock clock(c.t);
        CScopedClock scoped(&clock);
        CMailMessage m;
        m.FormatMessageA();
        EXPECT_EQ(std::string("Date: ") + c.date, HeaderLine(m.m_sHeader, "Date: ")) << c.tz;
    }
}

TEST(MailMessage, CheckAddressesRefusesWhatCouldInjectCommandsOrHeaders) {
    struct Case {
        const char* from;
        const char* to;
        const char* name;
        const char* subject;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"me@x.org", "you@y.org", "You", "Report", nullptr},
        {"", "you@y.org", "", "", "The sender address is missing."},
        {"me", "you@y.org", "", "", "The sender address is not valid: me"},
        {"me@", "you@y.org", "", "", "The sender address is not valid: me@"},
        {"me@x>\r\nRCPT TO:<evil@z", "you@y.org", "", "",
         "The sender address is not valid: me@x>??RCPT TO:<evil@z"},
        {"me@x.org", "you@y>\r\nDATA", "", "", "The recipient address is not valid: you@y>??DATA"},
        {"me@x.org", "you<@y", "", "", "The recipient address is not valid: you<@y"},
        {"me@x.org", "you@y.org", "You\r\nBcc: evil@z", "",
         "The recipient name is not valid: You??Bcc: evil@z"},
        {"me@x.org", "you@y.org", "", "Hi\nBcc: evil@z", "The mail subject is not valid: Hi?Bcc: evil@z"},
        {"me@x.org", nullptr, "", "", "No mail recipient given."},
    };
    for (const Case& c : cases) {
        CMIMEMessage m(c.from, c.subject);
        // A null recipient means none is added, which gives the error for a mail without
        // recipients.
        if (c.to) m.AddRecipient(c.to, c.name);
        std::string error;
        EXPECT_EQ(c.error == nullptr, m.CheckAddresses(error)) << c.from << " " << (c.to ? c.to : "");
        if (c.error) {
            EXPECT_EQ(c.error, error);
        }
    }
    CMailMessage nul;
    nul.SetFrom("me@x.org");
    nul.AddRecipient(std::string("a@x\0b", 5).c_str());  // cut at the NUL by the text interface
    // Written straight into the field, since a NUL cannot pass through a C string. The explicit
    // length 5 keeps the NUL and the b behind it.
    nul.m_Recipients[0].sEmailAddress = std::string("a@x\0b", 5);
    std::string error;
    EXPECT_FALSE(nul.CheckAddresses(error));
}
