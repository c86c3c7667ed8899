/*
 * Sends MIME messages through CSMTP to a real server and checks what it stored. A test starts the
 * sink, connects, builds a tree of parts, sends it and then compares the arrived mail and its
 * envelope with the source texts and files. The comparison is left to Python, so the messages are
 * read by a parser that shares no code with the one that wrote them. Pages and pictures are
 * written to the folder that the sink also gets, and messages are numbered from 1 in the order
 * sent.
 */
#include <gtest/gtest.h>

#include "MIMEMessage.h"
#include "MailTestSupport.h"
#include "SMTP.h"
#include "TestDirs.h"

namespace {

using M = CMIMEMessage;

// A real server on 127.0.0.1: port 25 of a private network when we may make one, else a free port.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunAndWait({mailtest::SystemPython(), "-c", "import aiosmtpd"}) != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        // When no private network can be made, the port is one that was free a moment ago. The
        // tests pass the same number to the sink and to CSMTP.
        port_ = EnterPrivateNetwork() ? 25 : FreePort();
    }
    bool StartSink(const std::vector<std::string>& refused = {}) {
        return sink_.Start(port_, dir_.path(), refused);
    }

    // Runs the mail checker on message n; "" when it passes, else its complaints.
    std::string Check(int n, const std::string& page, const std::string& header,
                      const std::string& chart = "", const std::string& chartName = "") {
        const std::string mail = sink_.WaitForMessage(n);
        // An empty path means that nothing arrived in time. The server's log is returned instead,
        // as it can tell why.
        if (mail.empty()) return "no message arrived; server log:\n" + sink_.Log();
        std::vector<std::string> argv{mailtest::SystemPython(), mailtest::ScriptPath("check_report_mail.py"),
                                      mail, page, header};
        if (!chart.empty()) argv.insert(argv.end(), {chart, chartName});
        std::string errors;
        return RunAndWait(argv, &errors) == 0 ? "" : errors;
    }

    int port_ = 0;
    // Declared before the sink, so the folder is destroyed after it.
    TempDir dir_;
    mailtest::SmtpSink sink_;
};

// A page with what breaks naive mailers: lines starting with ".", a lone ".", "=" signs, 8-bit bytes,
// a line of 5000 bytes without a blank, a would-be boundary, and the image references.
std::string AwkwardPage(const std::string& chartName) {
    // All line ends are CR LF already, so the page can be compared with the arrived text without
    // conversion.
    std::string page =
        "<HTML><HEAD><STYLE>\r\n.title { color: #123; }\r\n.\r\n..x { a: b }\r\n</STYLE></HEAD>\r\n";
    page += "<BODY><IMG SRC='cid:trafalyxheader.gif'>\r\n";
    if (!chartName.empty()) page += "<CENTER><IMG SRC='cid:" + chartName + "'></CENTER>\r\n";
    page += "<TABLE WIDTH=\"100%\"><TR><TD>caf\xc3\xa9 M\xc3\xbcnchen</TD></TR>\r\n";
    // SMTP allows 998 bytes in a line besides CR LF, so this row can travel only if the encoding
    // breaks it up and the reader joins it again.
    page += "<TR><TD>" + std::string(5000, 'q') + "</TD></TR>\r\n";
    page += "<TR><TD>--_0_.__.__KVR__Mailer__Part_Boundary_--</TD></TR>\r\n";
    // The blank before CR LF is significant: quoted-printable must encode it, because a decoder
    // drops plain blanks at the end of a line.
    page += "<TR><TD>trailing blank </TD></TR> \r\n</TABLE></BODY></HTML>\r\n";
    return page;
}

// Every 256 bytes run through all byte values, as 31 is odd, and the seed moves the start: 1, 32,
// 63 for the chart and 2, 33, 64 for the header picture.
std::string Picture(size_t size, int seed) {
    std::string data;
    for (size_t k = 0; k < size; ++k) data.push_back(static_cast<char>((k * 31 + seed) & 0xFF));
    return data;
}

// The report mail's tree: mixed → related → (alternative → plain, HTML), chart, header picture.
void AddReportParts(M& m, const std::string& page, const std::string& chartPath, const std::string& chartName,
                    const std::string& headerPath) {
    M::CMIMEPart* related = m.AddMIMEPart(M::MULTIPART_MIXED)->AddMIMEPart(M::MULTIPART_RELATED);
    M::CMIMEPart* alternative = related->AddMIMEPart(M::MULTIPART_ALTERNATIVE);
    // In multipart/alternative the last part a client can show is preferred, so the plain text has
    // to come before the HTML.
    alternative->AddMIMEPart(M::TEXT_PLAIN, "Your client does not support HTML. Sorry.\r\n\r\n");
    alternative->AddMIMEPart(M::TEXT_HTML, page.c_str());
    if (!chartName.empty())
        related->AddMIMEPart(M::INLINE_GIF, chartPath.c_str(), 0x10000, chartName.c_str());
    // This name has to equal the one in the page's cid: link, or the link would point to no part.
    related->AddMIMEPart(M::INLINE_GIF, headerPath.c_str(), 0x10000, "trafalyxheader.gif");
}

}  // namespace

TEST_F(RealServer, ReportMailArrivesWholeAndParsesCleanly) {
    ASSERT_TRUE(StartSink()) << sink_.Log();
    const std::string chartName = "Shop_261017_01.gif";
    const std::string page = AwkwardPage(chartName);
    WriteTextFile(dir_ / "page.html", page);
    // 20000 bytes are 370 chunks of 54 and a rest of 20, so the chart covers the short last chunk,
    // and the header picture, 100 full chunks, covers the end without one.
    WriteTextFile(dir_ / chartName, Picture(20000, 1));
    WriteTextFile(dir_ / "trafalyxheader.gif", Picture(5400, 2));  // a multiple of the 54-byte chunk

    CSMTP smtp("127.0.0.1", static_cast<unsigned>(port_));
    ASSERT_TRUE(smtp.Connect()) << smtp.GetLastError();
    // Both mails use one connection, which shows that a finished message leaves it ready for the
    // next. The page keeps its chart link in the second mail, where only the part is left out.
    for (bool withChart : {true, false}) {
        M m("reports@example.org", "Trafalyx report generated on Sat Oct 17 11:34:56 2026");
        // The display name and the closing ";" must not reach the envelope, which is checked below
        // to hold just the two bare addresses.
        m.AddMultipleRecipients("ann@example.org; Bob <bob@example.org>;");
        AddReportParts(m, page, dir_ / chartName, withChart ? chartName : "", dir_ / "trafalyxheader.gif");
        EXPECT_TRUE(smtp.SendMessageA(&m)) << smtp.GetLastError();
    }
    EXPECT_TRUE(smtp.Disconnect()) << smtp.GetLastError();

    EXPECT_EQ("", Check(1, dir_ / "page.html", dir_ / "trafalyxheader.gif", dir_ / chartName, chartName));
    EXPECT_EQ("", Check(2, dir_ / "page.html", dir_ / "trafalyxheader.gif"));
    const std::string envelope = sink_.Envelope(1);
    EXPECT_NE(std::string::npos, envelope.find("\"mail_from\": \"reports@example.org\"")) << envelope;
    EXPECT_NE(std::string::npos, envelope.find("\"rcpt_tos\": [\"ann@example.org\", \"bob@example.org\"]"))
        << envelope;
}

// 7Bit texts with a line of 3000 bytes and no blank to break it at: the real server, which refuses
// lines past 998 bytes, takes the mail, and each text arrives whole.
TEST_F(RealServer, LongSevenBitLinesAreAccepted) {
    ASSERT_TRUE(StartSink()) << sink_.Log();
    // The lone dot in the middle would end the message early if it were sent without a second dot;
    // "end" would then be missing from the text.
    const std::string plain = "Hits: " + std::string(3000, '7') + "\r\n.\r\nend\r\n";
    const std::string html = "<p>\r\n" + std::string(3000, 'h') + "\r\n</p>\r\n";
    M m("reports@example.org", "long lines");
    m.AddRecipient("ann@example.org");
    M::CMIMEPart* root = m.AddMIMEPart(M::MULTIPART_MIXED);
    root->AddMIMEPart(M::TEXT_PLAIN, plain.c_str(), M::ENCODING_7BIT);
    root->AddMIMEPart(M::TEXT_HTML, html.c_str(), M::ENCODING_7BIT);
    CSMTP smtp("127.0.0.1", static_cast<unsigned>(port_));
    ASSERT_TRUE(smtp.Connect()) << smtp.GetLastError();
    EXPECT_TRUE(smtp.SendMessageA(&m)) << smtp.GetLastError();
    smtp.Disconnect();
    const std::string mail = sink_.WaitForMessage(1);
    ASSERT_FALSE(mail.empty()) << sink_.Log();
    // The script pairs these files with the parts by position, plain first and HTML second, in the
    // order they were added.
    WriteTextFile(dir_ / "plain", plain);
    WriteTextFile(dir_ / "html", html);
    std::string errors;
    // The script decodes each part by whatever transfer encoding it declares, so the test demands
    // equal bytes and not a certain encoding. The count is checked first because zip stops at the
    // shorter list. A failed assert ends Python with a status other than 0 and leaves its text in
    // errors.
    EXPECT_EQ(
        0, RunAndWait({mailtest::SystemPython(), "-c",
                       "import sys\n"
                       "from email import policy\n"
                       "from email.parser import BytesParser\n"
                       "m = BytesParser(policy=policy.default).parsebytes(open(sys.argv[1], 'rb').read())\n"
                       "parts = list(m.iter_parts())\n"
                       "assert len(parts) == 2, parts\n"
                       "for part, name in zip(parts, sys.argv[2:]):\n"
                       "    assert not part.defects, part.defects\n"
                       "    got = part.get_payload(decode=True)\n"
                       "    assert got == open(name, 'rb').read(), (name, len(got), got[-40:])\n",
                       mail, dir_ / "plain", dir_ / "html"},
                      &errors))
        << errors;
}

// A partial refusal counts as success: SendMessageA returns true as long as a recipient is
// accepted, yet GetLastError keeps the refusal, so the return value alone does not tell that
// everyone was reached.
TEST_F(RealServer, RefusedRecipientIsReportedAfterTheSend) {
    ASSERT_TRUE(StartSink({"nobody@example.org"})) << sink_.Log();
    CSMTP smtp("127.0.0.1", static_cast<unsigned>(port_));
    ASSERT_TRUE(smtp.Connect()) << smtp.GetLastError();
    M m("reports@example.org", "s");
    m.AddMultipleRecipients("nobody@example.org;ann@example.org");
    m.AddMIMEPart("<p>hi</p>", M::TEXT_HTML);
    EXPECT_TRUE(smtp.SendMessageA(&m)) << smtp.GetLastError();
    EXPECT_EQ("550:SMTP server error", smtp.GetLastError());
    // ASSERT ends the test on a wrong size, so the index below is in range.
    ASSERT_EQ(1u, smtp.GetRefusedRecipients().size());
    EXPECT_EQ("nobody@example.org", smtp.GetRefusedRecipients()[0].sAddress);
    EXPECT_FALSE(sink_.WaitForMessage(1).empty());
    EXPECT_NE(std::string::npos, sink_.Envelope(1).find("\"rcpt_tos\": [\"ann@example.org\"]"));
}
