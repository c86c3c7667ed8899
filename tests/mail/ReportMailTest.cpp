/*
 * Sends report mails through CReportMail to a real SMTP server and compares what arrives with what
 * was sent. A test starts the sink, calls SendReportMail, and then Check hands the stored message,
 * the page as MailPage rewrites it and the pictures to a Python script. Clock, settings and
 * message boxes are replaced by controlled ones, so that subjects and error texts can be compared
 * exactly. A table of cases covers the failures, and the last test takes the longer way through
 * CReportGenerator, which does the mailing itself. Messages are numbered from 1, so the numbers
 * follow the order of the sends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "Clock.h"
#include "MIMEMessage.h"
#include "MailTestSupport.h"
#include "Notifier.h"
#include "PictureSrc.h"
#include "PluginArray.h"
#include "PrivateMounts.h"
#include "ReportGenerator.h"
#include "ReportMail.h"
#include "SettingsStore.h"
#include "Site.h"
#include "SynthDns.h"
#include "TestDirs.h"

namespace fs = std::filesystem;

namespace {

// As 13 is odd, 256 bytes in a row hold every byte value once, CR, LF and NUL among them, so a
// transfer that alters binary data shows up. The seed shifts the sequence: 5 gives 5, 18, 31 and 1
// gives 1, 14, 27, which tells the header picture from the chart.
std::string Picture(size_t size, int seed) {
    std::string data;
    for (size_t k = 0; k < size; ++k) data.push_back(static_cast<char>((k * 13 + seed) & 0xFF));
    return data;
}

// Mail text has CR LF line ends: a page written with LF arrives with CR LF.
std::string CanonicalLines(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        // Looks at the character before so that an existing CR LF is not doubled: "a\nb\r\n"
        // becomes "a\r\nb\r\n". At k == 0 there is none before, and text[k - 1] would be out of
        // range.
        if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) out += '\r';
        out += text[k];
    }
    return out;
}

// An application folder with its header picture, settings of our own, and a real SMTP server on
// 127.0.0.1 (port 25 of a private network when possible).
class ReportMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (config / "").c_str(), 1);
        // The subject carries the time as text, which would differ from machine to machine without
        // a fixed zone. tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        WriteTextFile(app / "trafalyxheader.gif", Picture(3000, 5));
        fs::create_directories(app / "Reports");
        // A child process tries the import the sink depends on. The skip returns from SetUp, so
        // neither the lines below nor the test body run.
        if (RunAndWait({mailtest::SystemPython(), "-c", "import aiosmtpd"}) != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        privateNetwork = EnterPrivateNetwork();
        port = privateNetwork ? 25 : FreePort();
        mail.SetPort(static_cast<unsigned>(port));
        mail.SetSender("reports@example.org");
    }
    // The seed is static, so it would outlive the test that set it and fix the boundaries of later
    // tests in the same process.
    void TearDown() override { CMIMEMessage::SetBoundarySeed(std::nullopt); }

    // Returns "" when the checker exits with 0, else its error output, so that EXPECT_EQ("",
    // Check(...)) prints the reason of a failure. The page must be given as mailed, with its cid:
    // links, not as passed to SendReportMail.
    std::string Check(int n, const std::string& page, const std::string& chart = "",
                      const std::string& id = "") {
        const std::string received = sink.WaitForMessage(n);
        if (received.empty()) return "no message arrived; server log:\n" + sink.Log();
        WriteTextFile(server / "expected.html", page);
        std::vector<std::string> argv{mailtest::SystemPython(), mailtest::ScriptPath("check_report_mail.py"),
                                      received, server / "expected.html", app / "trafalyxheader.gif"};
        // Chart path and content id go together: without a chart the script gets neither, and id
        // is ignored.
        if (!chart.empty()) argv.insert(argv.end(), {chart, id});
        std::string errors;
        return RunAndWait(argv, &errors) == 0 ? "" : errors;
    }

    // The order of these members matters. Each scope object and the mail are built from a member
    // declared above them, and destruction runs backwards, so a scope ends before the clock or
    // notifier it points to, and the sink ends before the folder it is started with.
    TempDir app, config, server;
    CFixedClock clock{1792236896};  // Sat Oct 17 11:34:56 2026 UTC
    CScopedClock clockScope{&clock};
    CRecordingNotifier notifier;
    CScopedNotifier notifierScope{&notifier};
    CReportMail mail{app.path()};
    mailtest::SmtpSink sink;
    bool privateNetwork = false;
    int port = 0;
};

}  // namespace

TEST_F(ReportMailTest, PageArrivesWithItsPicturesInlineToEveryRecipient) {
    ASSERT_TRUE(sink.Start(port, server.path())) << sink.Log();
    // A fixed seed repeats the MIME boundaries. Together with the fixed clock this lets the whole
    // mail be compared with a stored one at the end.
    CMIMEMessage::SetBoundarySeed(7);
    const std::string chartName = "Shop_041020_01.gif";
    WriteTextFile(app / ("Reports/" + chartName), Picture(12345, 1));
    // Holds what transport encoding can spoil: a line starting with a dot, a line of over 3000
    // bytes, "=" signs and a two-byte UTF-8 character.
    const std::string page =
        "<HTML><STYLE>\r\n.head { width: 100% }\r\n</STYLE>\r\n<IMG SRC='trafalyxheader.gif'>\r\n"
        "<CENTER><IMG SRC='" +
        chartName + "'></CENTER>\r\n<TD>" + std::string(3000, 'w') +
        "</TD>\r\n"
        "<A HREF=\"/p?a=1&b=2\">caf\xc3\xa9</A>\r\n</HTML>\r\n";
    ASSERT_TRUE(mail.SendReportMail(page, app / ("Reports/" + chartName), chartName,
                                    "ann@example.org;bob@example.org", "127.0.0.1"));
    EXPECT_TRUE(notifier.boxes.empty());
    // MailPage turns the picture names into cid: links, which refer to parts of the same mail. Its
    // result serves as the expected page, so the two finds first check that result by itself.
    const std::string mailed = CReportMail::MailPage(page, chartName);
    EXPECT_NE(std::string::npos, mailed.find("<IMG SRC='cid:trafalyxheader.gif'>"));
    EXPECT_NE(std::string::npos, mailed.find("<CENTER><IMG SRC='cid:Shop_041020_01.gif'></CENTER>"));
    EXPECT_EQ("", Check(1, mailed, app / ("Reports/" + chartName), chartName));
    const std::string received = ReadTextFile(sink.WaitForMessage(1));
    // The HTML part travels as quoted-printable, where "=" is written "=3D". The raw mail
    // therefore holds SRC=3D where the page has SRC=.
    EXPECT_NE(std::string::npos, received.find("SRC=3D'cid:Shop_041020_01.gif'"));
    EXPECT_NE(std::string::npos,
              received.find("Subject: Trafalyx report generated on Sat Oct 17 11:34:56 2026\r\n"));
    const std::string envelope = sink.Envelope(1);
    EXPECT_NE(std::string::npos, envelope.find("\"rcpt_tos\": [\"ann@example.org\", \"bob@example.org\"]"));
    EXPECT_NE(std::string::npos, envelope.find("\"mail_from\": \"reports@example.org\""));
    EXPECT_TRUE(sink.WaitForMessage(2, 0).empty());  // one transaction for both

    const std::string golden = std::string(VANTREL_TEST_DATA) + "/mail/report_mail.eml";
    // With this variable set, the mail just received replaces the stored one, and the comparison
    // below then reads back the same bytes.
    if (std::getenv("VANTREL_WRITE_GOLDEN")) WriteTextFile(golden, received);
    EXPECT_EQ(ReadTextFile(golden), received);
}

TEST_F(ReportMailTest, WithoutChartAndWithoutHeaderPicture) {
    ASSERT_TRUE(sink.Start(port, server.path())) << sink.Log();
    const std::string page = "<IMG SRC='trafalyxheader.gif'>\r\n<P>no chart</P>\r\n";
    ASSERT_TRUE(mail.SendReportMail(page, "", "", "ann@example.org", "127.0.0.1"));
    EXPECT_EQ("", Check(1, CReportMail::MailPage(page, "")));

    // The second send finds no picture file. The mail still goes out and keeps the part, but with
    // an empty body: after the Content-ID line and the blank line the next boundary follows at
    // once. Check is not used here, as it passes the path of the removed file.
    fs::remove(app / "trafalyxheader.gif");
    ASSERT_TRUE(mail.SendReportMail(page, "", "", "ann@example.org", "127.0.0.1"));
    const std::string received = ReadTextFile(sink.WaitForMessage(2));
    EXPECT_NE(std::string::npos, received.find("Content-ID: <trafalyxheader.gif>\r\n\r\n--_1"));
    EXPECT_TRUE(notifier.boxes.empty());
}

// The name appears in three forms: as it is for SendReportMail, through PictureSrc in the page,
// and through ContentId in the mail. A raw apostrophe would end the single-quoted SRC attribute.
TEST_F(ReportMailTest, SiteNamesWithBlanksAndQuotesKeepTheirChart) {
    ASSERT_TRUE(sink.Start(port, server.path())) << sink.Log();
    const std::string chartName = "Bob's Shop & Co_041020_01.gif";
    // The apostrophe, the blanks and the "&" each become "_", so " & " gives three in a row, while
    // dots, digits and letters stay.
    const std::string id = "Bob_s_Shop___Co_041020_01.gif";
    EXPECT_EQ(id, CReportMail::ContentId(chartName));
    // This file's name differs from chartName, so the content id can come only from the name
    // passed, not from the path.
    WriteTextFile(server / "chart.gif", Picture(500, 3));
    const std::string page =
        "<IMG SRC='trafalyxheader.gif'><CENTER><IMG SRC='" + PictureSrc(chartName) + "'></CENTER>\r\n";
    ASSERT_TRUE(mail.SendReportMail(page, server / "chart.gif", chartName, "ann@example.org", "127.0.0.1"));
    const std::string mailed = CReportMail::MailPage(page, chartName);
    EXPECT_EQ("<IMG SRC='cid:trafalyxheader.gif'><CENTER><IMG SRC='cid:" + id + "'></CENTER>\r\n", mailed);
    EXPECT_EQ("", Check(1, mailed, server / "chart.gif", id));
}

// Each failure's message, with its cause on the next line: the system's reason why no connection
// came about (refused, no such name, no greeting), or the step and the server's own reply.
TEST_F(ReportMailTest, FailuresAreShownWithTheirReason) {
    ASSERT_TRUE(sink.Start(port, server.path(), {"nobody@example.org", "gone@example.org"})) << sink.Log();
    const int closedPort = FreePort();
    int silentPort = 0;  // accepts connections and never says a word
    // The kernel completes connections to a listening socket even when accept is not called. The
    // client therefore connects and then waits for a greeting in vain.
    const int silent = ListenOnLoopback(&silentPort);
    ASSERT_GE(silent, 0);
    // Names are looked up at a dnsmasq of our own that knows none under .invalid.
    std::string noResolver;
    ChildProcess dns;
    const std::string dnsmasq = FindProgram("dnsmasq");
    if (!privateNetwork)
        noResolver = "needs a private network";
    else if (dnsmasq.empty())
        noResolver = "dnsmasq is not installed";
    else if (EnterLoopbackResolver(server.path(), &noResolver)) {
        std::vector<std::string> argv = DnsmasqArguments(dnsmasq, 53);
        argv.push_back("--address=/invalid/");
        // A started process may not listen yet, so the port is awaited before any lookup. An empty
        // noResolver means from here on that the resolver is ready.
        if (!dns.Start(argv) || !WaitForPort(53, &dns)) noResolver = "dnsmasq did not start";
    }
    const std::string refusing = "127.0.0.1 port " + std::to_string(closedPort);
    // One send and the exact box it must show. Rows about bad addresses use the working port, so
    // that nothing but the address can fail. CR and LF in an address appear as one "?" each, which
    // keeps the box text on its line.
    struct Case {
        const char* sender;  // "": none set, the settings have none
        const char* recipients;
        int port;
        std::string server;
        BOOL result;
        std::string box;
        const char* page = "<P>x</P>";
    } cases[] = {
        {"", "ann@example.org", port, "127.0.0.1", FALSE,
         "No sender address is set for report mail: set MailSender in the [Settings] section of " +
             CSettingsStore::AppSettings().GetPath()},
        {"reports", "ann@example.org", port, "127.0.0.1", FALSE, "The sender address is not valid: reports"},
        {"reports@example.org", "ann@example.org>\r\nDATA", port, "127.0.0.1", FALSE,
         "The recipient address is not valid: ann@example.org>??DATA"},
        {"reports@example.org", "Ann <ann@example.org", port, "127.0.0.1", FALSE,
         "The recipient list is not valid: Ann <ann@example.org"},
        {"reports@example.org", " ; ", port, "127.0.0.1", FALSE, "No mail recipient given."},
        {"reports@example.org", "ann@example.org", closedPort, "127.0.0.1", FALSE,
         "Unable to connect to SMTP server 127.0.0.1\n" + refusing + ": Connection refused"},
        {"reports@example.org", "ann@example.org", port, "mail.nosuch.invalid", FALSE,
         "Unable to connect to SMTP server mail.nosuch.invalid\nmail.nosuch.invalid: Name or service not known"},
        {"reports@example.org", "ann@example.org", silentPort, "127.0.0.1", FALSE,
         "Unable to connect to SMTP server 127.0.0.1\ngreeting: no reply within 300 ms"},
        {"reports@example.org", "ann@example.org", port, "127.0.0.1", FALSE,
         "Unable to send message. Server responded with an error:\n554:SMTP server error\n"
         "end of data: 554 5.7.1 Message refused by content policy",
         "<P>refuse-this-message</P>"},
        {"reports@example.org", "nobody@example.org; gone@example.org", port, "127.0.0.1", FALSE,
         "Unable to send message. The server refused every recipient:\n"
         "nobody@example.org: 550 5.1.1 No such user here\n"
         "gone@example.org: 550 5.1.1 No such user here"},
        {"reports@example.org", "nobody@example.org; ann@example.org", port, "127.0.0.1", TRUE,
         "The report mail was sent, but the server refused these recipients:\n"
         "nobody@example.org: 550 5.1.1 No such user here"},
    };
    for (const Case& c : cases) {
        // Only the row that needs the resolver is left out; the others run without a private
        // network too.
        if (c.server.ends_with(".invalid") && !noResolver.empty()) {
            std::cout << "[  SKIPPED ] the row of " << c.server << ": " << noResolver << "\n";
            continue;
        }
        notifier.boxes.clear();
        // A new object for each row, since a sender set for one row would otherwise still be there
        // in the next. The fixture's own mail object already has a sender.
        CReportMail sender(app.path());
        sender.SetPort(static_cast<unsigned>(c.port));
        // The row for silentPort quotes this number in its text, so both have to change together.
        sender.SetTimeoutOverride(300);
        if (*c.sender) sender.SetSender(c.sender);
        EXPECT_EQ(c.result, sender.SendReportMail(c.page, "", "", c.recipients, c.server)) << c.box;
        ASSERT_EQ(1u, notifier.boxes.size()) << c.box;
        EXPECT_EQ(c.box, notifier.boxes[0].text);
    }
    close(silent);
    // Only the last case got a message through.
    EXPECT_FALSE(sink.WaitForMessage(1).empty());
    // Waits 200 ms for a message that must not come. The one refused at the end of its data does
    // not count as received.
    EXPECT_TRUE(sink.WaitForMessage(2, 200).empty());
}

TEST_F(ReportMailTest, UnattendedReportGoesOutAsMail) {
    if (!privateNetwork) GTEST_SKIP() << "the report mail uses port 25: needs a private network";
    ASSERT_TRUE(sink.Start(port, server.path())) << sink.Log();
    // GenerateReport is given recipients and a server but no sender, so the sender has to come
    // from the settings.
    ASSERT_TRUE(CSettingsStore::AppSettings().SetString("Settings", "MailSender", "reports@example.org"));
    fs::create_directories(app / "Plugins");
    for (const char* f : {"Plugins/KPVDump.so", "Plugins/template.html", "Plugins/nographtemplate.html"})
        fs::copy_file(std::string(VANTREL_APP_DIR) + "/" + f, app / f);
    CPluginArray plugins;
    ASSERT_TRUE(plugins.LoadPlugins(app / "Plugins"));
    CReportTemplates templates;
    ASSERT_TRUE(templates.LoadTemplates(app.path()));
    CSite site;
    site.m_strSiteName = "Caf\xc3\xa9 Shop";
    CStat hit;
    // One hour before the fixed time, which lies inside the reported range of 86400 seconds up to
    // now.
    hit.m_time = clock.Now() - 3600;
    hit.m_strAddress = "10.0.0.1";
    hit.m_strPage = "/a?x=1&y=2";
    hit.m_strAgent = "Mozilla/5.0 (X11; Linux) =rare=";
    site.m_arrStats.push_back(hit);
    CReportGenerator generator(plugins, templates, app.path());
    generator.SetSite(&site);
    ASSERT_TRUE(generator.GenerateReport(TRUE, plugins.FindByName("Debug Log Contents"), "",
                                         clock.Now() - 86400, clock.Now(), TRUE, "ann@example.org",
                                         "127.0.0.1"));
    // The streamed text is evaluated only when the check fails, that is when boxes is not empty,
    // so boxes[0] exists whenever it is read.
    EXPECT_TRUE(notifier.boxes.empty()) << notifier.boxes[0].text;
    // The mail, read by its declared charset, gives the page on disk (with the pictures as cid: links).
    const std::string page = ReadTextFile(generator.GetPagePath());
    EXPECT_NE(std::string::npos, page.find("<title>Caf\xc3\xa9 Shop")) << page.substr(0, 400);
    // The file on disk goes through the same two changes as the mail: picture names become cid:
    // links and line ends become CR LF. Without them the comparison would fail on a correct mail.
    const std::string mailed = CanonicalLines(CReportMail::MailPage(page, generator.GetPictureName()));
    EXPECT_NE(std::string::npos, mailed.find("cid:trafalyxheader.gif"));
    EXPECT_EQ(
        "", Check(1, mailed, generator.GetPicturePath(), CReportMail::ContentId(generator.GetPictureName())));
}
