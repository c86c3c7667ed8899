// Retrieval and removal against a scripted server: the answers no real server gives on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Notifier.h"
#include "RetrievalTestUtil.h"
#include "ScriptedFtpServer.h"
#include "Site.h"
#include "TestDirs.h"

namespace {

using namespace retrieval_test;
using Step = ScriptedFtpServer::Step;

// The retrieval's logon and listing on a scripted server; the listing's data is sent whole and
// answered 226, the data connection closed after `listing` (a listing cut short when it lacks lines).
std::vector<Step> LoggedOnAndListed(const std::string& listing) {
    return {ScriptedFtpServer::Reply("220 ready"),
            ScriptedFtpServer::Expect("USER"),
            ScriptedFtpServer::Reply("230 in"),
            ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 list"),
            {Step::SendData, listing},
            {Step::CloseData, ""},
            ScriptedFtpServer::Reply("226 done")};
}
// TYPE, PASV, RETR, the data, its close and the final reply.
std::vector<Step> Download(const std::string& data, Step::Kind close) {
    return {ScriptedFtpServer::Expect("TYPE"),
            ScriptedFtpServer::Reply("200 type"),
            ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("RETR"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 here"),
            {Step::SendData, data},
            {close, ""},
            ScriptedFtpServer::Reply("226 done")};
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
CSite ScriptedSite(const ScriptedFtpServer& server) {
    CSite site;
    site.m_strDomain = "127.0.0.1";
    site.m_strUser = "bob";
    site.m_strFirewallHost = "127.0.0.1";
    site.m_nFirewallPort = server.port();
    site.m_nFirewallType = 5;  // USER user@host through the firewall's port
    site.m_strFolder = "cgi-bin";
    return site;
}

// A download that ends before the whole log has come leaves the site as it was and deletes nothing,
// also when the server answers 226: the log is fetched whole by the next retrieval. The listing
// gives the log's size; read in place, the log holds at least that much.
TEST(RetrievalFault, DownloadCutShortChangesNothing) {
    struct Case {
        const char* name;
        bool renamed;
        Step::Kind close;
    };
    const Case cases[] = {
        {"renamed, connection reset", true, Step::ResetData},
        {"renamed, closed early and answered 226", true, Step::CloseData},
        {"read in place, closed early and answered 226", false, Step::CloseData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        const std::vector<Step> rename = c.renamed
                                             ? std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                                                 ScriptedFtpServer::Reply("350 ready"),
                                                                 ScriptedFtpServer::Expect("RNTO"),
                                                                 ScriptedFtpServer::Reply("250 renamed"),
                                                                 ScriptedFtpServer::Expect("TYPE"),
                                                                 ScriptedFtpServer::Reply("200 type"),
                                                                 ScriptedFtpServer::Expect("SIZE"),
                                                                 ScriptedFtpServer::Reply("213 90")}
                                             : std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                                                 ScriptedFtpServer::Reply("550 denied")};
        ScriptedFtpServer server(LoggedOnAndListed("-rw-r--r-- 1 u g 90 Jan 06 10:00 trafalyx.log\r\n") +
                                 rename + Download(Hit(1) + "2004-10-22 09:30", c.close));
        CSite site = ScriptedSite(server);
        std::string error;
        EXPECT_FALSE(site.RetrieveStats(error, FALSE));
        EXPECT_EQ(FirstLine(error), kNoStats);
        EXPECT_TRUE(site.m_arrStats.empty());
        EXPECT_FALSE(site.IsModified());
        EXPECT_TRUE(site.m_fetched.held.empty());
        EXPECT_EQ(site.m_fetched.live.bytes, 0u);
        const std::vector<std::string> lines = server.Received();
        const auto retr = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.rfind("RETR ", 0) == 0; });
        ASSERT_NE(retr, lines.end());
        if (c.renamed)
            EXPECT_EQ(retr->rfind("RETR /cgi-bin/trafalyx.log.2", 0), 0u) << *retr;
        else
            EXPECT_EQ(*retr, "RETR /cgi-bin/trafalyx.log");
        for (const std::string& line : lines) EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
        EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "no copy left behind";
    }
}

// A listing cut short (answered 226) that does not show a log the profile holds, whose deletion
// failed before, keeps it held: it is never fetched again.
TEST(RetrievalFault, HeldLogStaysHeldWhenAShortListingLacksIt) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    ScriptedFtpServer server(
        LoggedOnAndListed("") +
        std::vector<Step>{ScriptedFtpServer::Expect("RNFR"), ScriptedFtpServer::Reply("350 ready"),
                          ScriptedFtpServer::Expect("RNTO"), ScriptedFtpServer::Reply("250 renamed"),
                          ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
                          ScriptedFtpServer::Expect("SIZE"),
                          ScriptedFtpServer::Reply("213 " + std::to_string(Hit(2).size()))} +
        Download(Hit(2), Step::CloseData));
    CSite site = ScriptedSite(server);
    const std::string held = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    site.m_fetched.held = Held({held});
    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    ASSERT_EQ(site.m_arrStats.size(), 1u);
    EXPECT_EQ(site.m_arrStats[0].m_strPage, "/page2.html");
    ASSERT_EQ(site.m_fetched.held.size(), 2u);
    EXPECT_EQ(site.m_fetched.held[0].path, held);
    const std::vector<std::string> lines = server.Received();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6].rfind("SIZE /cgi-bin/trafalyx.log.2", 0), 0u) << lines[6];
}

// A server that refuses REST has its log read whole, and only what is new is taken.
TEST(RetrievalFault, LogReadInPlaceWithoutRestIsReadWhole) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    ASSERT_GT(before.size(), 512u);
    const std::string log = before + Hit(21);
    ScriptedFtpServer server(LoggedOnAndListed("-rw-r--r-- 1 u g " + std::to_string(log.size()) +
                                               " Jan 06 10:00 trafalyx.log\r\n") +
                             std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                               ScriptedFtpServer::Reply("550 denied"),
                                               ScriptedFtpServer::Expect("TYPE"),
                                               ScriptedFtpServer::Reply("200 type"),
                                               ScriptedFtpServer::Expect("PASV"),
                                               {Step::Pasv, "127.0.0.1"},
                                               ScriptedFtpServer::Expect("REST"),
                                               ScriptedFtpServer::Reply("502 REST not implemented")} +
                             Download(log, Step::CloseData));
    CSite site = ScriptedSite(server);
    site.m_fetched.live.bytes = before.size();
    site.m_fetched.live.hash = XXH3_64bits(before.data() + before.size() - 512, 512);
    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    ASSERT_EQ(site.m_arrStats.size(), 1u);
    EXPECT_EQ(site.m_arrStats[0].m_strPage, "/page21.html");
    EXPECT_EQ(site.m_fetched.live.bytes, log.size());
    EXPECT_EQ(site.m_fetched.live.hash, XXH3_64bits(log.data() + log.size() - 512, 512));
    const std::vector<std::string> lines = server.Received();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[6], "REST " + std::to_string(before.size() - 512));
    EXPECT_EQ(lines[9], "RETR /cgi-bin/trafalyx.log");
}

// Scripted pieces of a session: SIZE (after its TYPE I), one reply to one command, a listing.
std::vector<Step> Size(const std::string& reply) {
    return {ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
            ScriptedFtpServer::Expect("SIZE"), ScriptedFtpServer::Reply(reply)};
}
std::vector<Step> Answer(const std::string& verb, const std::string& reply) {
    return {ScriptedFtpServer::Expect(verb), ScriptedFtpServer::Reply(reply)};
}
std::vector<Step> Listing(const std::string& data) {
    return {ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 list"),
            {Step::SendData, data},
            {Step::CloseData, ""},
            ScriptedFtpServer::Reply("226 done")};
}
std::vector<Step> ListingRefused() {
    return {ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            ScriptedFtpServer::Reply("550 Permission denied.")};
}
std::vector<Step> LoggedOn() {
    return {ScriptedFtpServer::Reply("220 ready"), ScriptedFtpServer::Expect("USER"),
            ScriptedFtpServer::Reply("230 in")};
}
std::string Entry(const std::string& name, size_t size = 90) {
    return "-rw-r--r-- 1 u g " + std::to_string(size) + " Jan 06 10:00 " + name + "\r\n";
}
// A RETR answered before any data.
std::vector<Step> RetrAnswered(const std::string& reply) {
    return {ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
            ScriptedFtpServer::Expect("PASV"), {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("RETR"), ScriptedFtpServer::Reply(reply)};
}
size_t Count(const std::vector<std::string>& lines, const std::string& verb) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(verb, 0) == 0; });
}
size_t Count(const std::vector<Step>& steps, const std::string& verb) {
    return std::count_if(steps.begin(), steps.end(),
                         [&](const Step& step) { return step.kind == Step::Recv && step.text == verb; });
}

// A log the profile holds leaves it on a DELE that succeeds, or when RETR of it, downloaded before,
// is answered 550 with no data: the DELE of an earlier run was done and its reply lost. Nothing else
// does: servers answer 550 to a DELE they do not allow, and 550 to SIZE where it is denied, in ASCII
// mode or for a file they will not size; listings may be cut short, capped, or leave names out. A log
// the server shows larger than what was read of it is not deleted: a request that opened it before
// its rename wrote into it after the download, and the next retrieval reads the rest.
//
// A held log goes to `gone`, with its mark, on that RETR 550 alone: a server answers so also for a file
// it will not send for now, and should it show the log again only what was added is read. A size is a
// fact only when the server tells it: a download that brings less than was read was cut short, and a
// size told below what was read is not the log read (renamed logs never shrink); either keeps the log,
// neither read nor deleted, and the run says which and why. Each DELE sent is one the row expects.
TEST(DeletionEvidence, RefusalsKeepTheLogHeldAndOnlyEvidenceLetsItGo) {
    const std::string a = "trafalyx.log.20260101000000-1-abcd", folder = "/cgi-bin/";
    const std::string live = Entry("trafalyx.log");
    auto retr = RetrAnswered;
    const std::vector<Step> noSize = Size("502 SIZE not implemented");
    enum Left { kHeld, kGone, kForgotten };
    struct Case {
        const char* name;
        std::vector<Step> session;  // after the logon
        Left left;
        bool reported;          // the run says it could not delete
        bool older = false;     // named by a record of an older version: how much was read unknown
        uint64_t read = 90;     // bytes read of it
        std::string says = "";  // in the report
    };
    const std::string read(90, 'x'), grown(180, 'x');
    // 300 bytes read; a late writer added 3 hits; the download that sizes it is cut at half, 226.
    const std::string late = std::string(300, 'x') + Hit(1) + Hit(2) + Hit(3);
    const Case cases[] = {
        {"SIZE as read, DELE 250", Size("213 90") + Answer("DELE", "250 deleted"), kForgotten, false},
        {"SIZE larger than read: not deleted", Size("213 180"), kHeld, false},
        {"SIZE 500, listed alone as read, DELE 250",
         Size("500 Unknown command.") + Listing(Entry(a, 90)) + Answer("DELE", "250 deleted"), kForgotten,
         false},
        {"no SIZE, listed alone larger (vsftpd's form)", noSize + Listing(Entry(a, 180)), kHeld, false},
        {"no SIZE, listed alone with its path, as read; DELE 550",
         noSize + Listing(Entry(folder + a, 90)) + Answer("DELE", "550 Permission denied."), kHeld, true},
        {"SIZE 213, DELE 450", Size("213 90") + Answer("DELE", "450 busy"), kHeld, true},
        {"SIZE 213, DELE unanswered",
         Size("213 90") + std::vector<Step>{ScriptedFtpServer::Expect("DELE"), {Step::Close, ""}}, kHeld,
         true},
        {"SIZE 550 for this file, the listing capped at the live log, RETR brings more",
         Size("550 Could not get file size.") + Listing(live) + Download(grown, Step::CloseData), kHeld,
         false},
        {"SIZE 550 for this file, the listing capped at the live log, RETR brings it, DELE 550",
         Size("550 Could not get file size.") + Listing(live) + Download(read, Step::CloseData) +
             Answer("DELE", "550 Permission denied."),
         kHeld, true},
        {"no SIZE, listed empty, RETR brings it, DELE 250",
         noSize + Listing("") + Download(read, Step::CloseData) + Answer("DELE", "250 deleted"), kForgotten,
         false},
        {"no SIZE, listing refused, RETR 450", noSize + ListingRefused() + retr("450 busy"), kHeld, true},
        {"no SIZE, listed empty, RETR unanswered",
         noSize + Listing("") + std::vector<Step>{ScriptedFtpServer::Expect("TYPE"), {Step::Close, ""}},
         kHeld, true},
        // The DELE of an earlier run was done but its reply lost, or the file cannot be read for now.
        {"no SIZE, listed empty, RETR 550", noSize + Listing("") + retr("550 Failed to open file."), kGone,
         false},
        {"SIZE 550, one-file listing 550, RETR 550",
         Size("550 Could not get file size.") + ListingRefused() + retr("550 Failed to open file."), kGone,
         false},
        {"no SIZE, listed with another name, RETR 550",
         noSize + Listing(Entry("trafalyx.log.20260101000000-1-beef")) + retr("550 Failed to open file."),
         kGone, false},
        {"no SIZE, listed empty, RETR dropped",
         noSize + Listing("") + RetrAnswered("150 here") + std::vector<Step>{{Step::Close, ""}}, kHeld, true},
        // Its hits were read whole by an older version: never read again, never forgotten unseen.
        {"an older record's log: DELE 550, RETR 550",
         Answer("DELE", "550 No such file.") + retr("550 Failed to open file."), kHeld, false, true},
        {"an older record's log: DELE 550, RETR sends it",
         Answer("DELE", "550 Permission denied.") + Download(read, Step::CloseData), kHeld, true, true},
        {"an older record's log: DELE 250", Answer("DELE", "250 deleted"), kForgotten, false, true},
        {"an older record's log: DELE unanswered",
         std::vector<Step>{ScriptedFtpServer::Expect("DELE"), {Step::Close, ""}}, kHeld, true, true},
        // Sizes not told.
        {"no SIZE, listed empty, the download cut at half and answered 226",
         noSize + Listing("") + Download(late.substr(0, late.size() / 2), Step::CloseData), kHeld, true,
         false, 300,
         "The size of " + folder + a + " is not told: a download of it brought " +
             std::to_string(late.size() / 2) + " bytes, fewer than the 300 read of it (RETR " + folder + a +
             ": 226 done)."},
        {"no SIZE, listed empty, the download cut above what was read, 226: read on by the next retrieval",
         noSize + Listing("") + Download(late.substr(0, 320), Step::CloseData), kHeld, false, false, 300},
        {"SIZE told below what was read", Size("213 45"), kHeld, true, false, 90,
         "The server tells 45 bytes of " + folder + a + ", fewer than the 90 read of it"},
        {"no SIZE, listed alone below what was read", noSize + Listing(Entry(a, 45)), kHeld, true, false, 90,
         "The server tells 45 bytes of " + folder + a + ", fewer than the 90 read of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(LoggedOn() + c.session);
        CSite site = ScriptedSite(server);
        const CHeldLog log = {folder + a,
                              c.older ? std::nullopt : std::optional<CLogMark>(CLogMark{c.read, 1})};
        site.m_fetched.held = {log};
        std::string error;
        EXPECT_EQ(site.RemoveStatsFile(error), !c.reported) << error;
        EXPECT_EQ(site.m_fetched.held,
                  c.left == kHeld ? std::vector<CHeldLog>{log} : std::vector<CHeldLog>{});
        EXPECT_EQ(site.m_fetched.gone,
                  c.left == kGone ? std::vector<CHeldLog>{log} : std::vector<CHeldLog>{});
        EXPECT_EQ(FirstLine(error), c.reported ? kCannotDelete : "");
        if (c.reported) {
            EXPECT_NE(error.find("\nKept on the server: " + folder + a + "\n"), std::string::npos) << error;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(Count(server.Received(), "DELE"), Count(c.session, "DELE"));
    }
}

// Hits logged between the listing and the rename make the log longer than listed: a transfer cut short
// in that tail and answered 226 is found by the renamed log's own size, whether SIZE tells it or a
// listing of the log alone, which vsftpd answers with its name and proftpd and pure-ftpd with its path.
TEST(RetrievalFault, GrowthAfterTheListingThenACutTransferChangesNothing) {
    const std::string listed = Hit(1) + Hit(2), grown = listed + Hit(3) + Hit(4);
    const std::vector<Step> noSize = Size("502 SIZE not implemented");
    const std::vector<Step> sizings[] = {
        Size("213 " + std::to_string(grown.size())),
        noSize + Listing(Entry("{RNTO/}", grown.size())),
        noSize + Listing(Entry("{RNTO}", grown.size())),
    };
    for (const std::vector<Step>& sizing : sizings) {
        SCOPED_TRACE(sizing.size() == 4 ? "SIZE" : sizing[7].text);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        ScriptedFtpServer server(LoggedOnAndListed(Entry("trafalyx.log", listed.size())) +
                                 Answer("RNFR", "350 ready") + Answer("RNTO", "250 renamed") + sizing +
                                 Download(grown.substr(0, listed.size() + 10), Step::CloseData));
        CSite site = ScriptedSite(server);
        std::string error;
        EXPECT_FALSE(site.RetrieveStats(error, FALSE));
        EXPECT_EQ(FirstLine(error), kNoStats);
        EXPECT_NE(error.find("\nThe download of /cgi-bin/trafalyx.log."), std::string::npos) << error;
        EXPECT_NE(error.find(" ended after " + std::to_string(listed.size() + 10) + " of its " +
                             std::to_string(grown.size()) + " bytes, though the server answered RETR "),
                  std::string::npos)
            << error;
        EXPECT_TRUE(site.m_arrStats.empty());
        EXPECT_TRUE(site.m_fetched.held.empty());
    }
}

// A part read in place that a later log no longer starts with stays known while a renamed log that
// may begin with it is unseen: a run renamed the log and failed to fetch it, the next read a new live
// log in place while its listing failed, and the renamed log is found later.
TEST(RetrievalFault, PartReadInPlaceIsKnownUntilTheLogRenamedWithItIsRead) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const std::string left = "trafalyx.log.20260101000000-1-abcd", old = before + Hit(21);
    const std::vector<Step> renameRefused = Answer("RNFR", "550 Permission denied.");
    CSite site;
    site.m_strFolder = "cgi-bin";
    site.m_fetched.live.bytes = before.size();
    site.m_fetched.live.hash = XXH3_64bits(before.data() + before.size() - 512, 512);
    auto run = [&](const std::vector<Step>& session) {
        ScriptedFtpServer server(session);
        CSite next = ScriptedSite(server);
        next.m_arrStats = site.m_arrStats;
        next.m_fetched.held = site.m_fetched.held;
        next.m_fetched.live.bytes = site.m_fetched.live.bytes;
        next.m_fetched.live.hash = site.m_fetched.live.hash;
        next.m_fetched.earlier = site.m_fetched.earlier;
        std::string error;
        EXPECT_TRUE(next.RetrieveStats(error, FALSE)) << error;
        site = next;
    };
    // A new live log, its size told.
    run(LoggedOn() + ListingRefused() + renameRefused + Size("213 " + std::to_string(Hit(30).size())) +
        Download(Hit(30), Step::CloseData));
    // The log renamed with the part read in it, listed at last.
    run(LoggedOnAndListed(Entry(left, old.size()) + Entry("trafalyx.log", Hit(30).size() + Hit(31).size())) +
        renameRefused + Download(old, Step::CloseData) + Download(Hit(30) + Hit(31), Step::CloseData));
    std::vector<std::string> pages;
    for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
    EXPECT_EQ(pages, (std::vector<std::string>{"/page30.html", "/page21.html", "/page31.html"}));
    EXPECT_TRUE(site.m_fetched.earlier.empty()) << "the part read was found";
    EXPECT_EQ(site.m_fetched.live.bytes, Hit(30).size() + Hit(31).size());
}

// The mark of a log read in place stays until a whole log shows its bytes: a run whose rename works
// but whose listing fails has not seen the log an earlier run renamed and could not fetch.
TEST(RetrievalFault, MarkOutlivesAFailedListingAndSkipsItsLogLater) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const uint64_t mark = before.size(), markHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    const std::string left = "trafalyx.log.20260101000000-1-abcd";  // renamed by a run that then failed
    CSite site;
    {
        ScriptedFtpServer server(
            LoggedOn() + ListingRefused() + Answer("RNFR", "350 ready") + Answer("RNTO", "250 renamed") +
            Size("213 " + std::to_string(Hit(30).size())) + Download(Hit(30), Step::CloseData));
        site = ScriptedSite(server);
        site.m_fetched.live.bytes = mark;
        site.m_fetched.live.hash = markHash;
        std::string error;
        ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
        EXPECT_EQ(site.m_fetched.live.bytes, mark);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.rfind(
                      "Unable to list the server folder /cgi-bin/ (550 Permission denied.)", 0),
                  0u);
    }
    {
        const std::string old = before + Hit(21);
        ScriptedFtpServer server(LoggedOnAndListed(Entry(left, old.size())) + Answer("RNFR", "350 ready") +
                                 Answer("RNTO", "250 renamed") +
                                 Size("213 " + std::to_string(Hit(31).size())) +
                                 Download(old, Step::CloseData) + Download(Hit(31), Step::CloseData));
        CSite next = ScriptedSite(server);
        next.m_arrStats = site.m_arrStats;
        next.m_fetched.live.bytes = site.m_fetched.live.bytes;
        next.m_fetched.live.hash = site.m_fetched.live.hash;
        std::string error;
        ASSERT_TRUE(next.RetrieveStats(error, FALSE)) << error;
        std::vector<std::string> pages;
        for (const CStat& hit : next.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, (std::vector<std::string>{"/page30.html", "/page21.html", "/page31.html"}));
        EXPECT_EQ(next.m_fetched.live.bytes, 0u);
    }
}

// A read in place that comes back shorter than the mark is read from the log's start only when the
// server's size says the log is shorter (a new log); otherwise the transfer may have been cut short
// unseen, and the run fails to try again.
TEST(RetrievalFault, ShortReadInPlaceIsANewLogOnlyWhenTheServerSaysSo) {
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const uint64_t mark = before.size(), markHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    const std::vector<Step> refused = Answer("RNFR", "550 RNFR denied");
    const std::vector<Step> rest = {
        ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
        ScriptedFtpServer::Expect("PASV"), {Step::Pasv, "127.0.0.1"},
        ScriptedFtpServer::Expect("REST"), ScriptedFtpServer::Reply("350 restarting")};
    const std::vector<Step> sent = {ScriptedFtpServer::Expect("RETR"),
                                    {Step::AcceptData, ""},
                                    ScriptedFtpServer::Reply("150 here"),
                                    {Step::SendData, before.substr(0, 100)},
                                    {Step::CloseData, ""},
                                    ScriptedFtpServer::Reply("226 done")};
    struct Case {
        const char* name;
        std::vector<Step> session;
        std::vector<std::string> pages;  // none: the run fails
        std::string cause = "";          // the line after the failure's message begins so
    };
    const Case cases[] = {
        {"SIZE lower than the file but not than the mark, a short REST transfer",
         LoggedOnAndListed("") + refused + Size("213 " + std::to_string(mark + 10)) + rest + sent,
         {},
         "The download of /cgi-bin/trafalyx.log ended after 100 of its 522 bytes"},
        {"no sizes, no REST, a short whole transfer",
         LoggedOnAndListed("") + refused + Size("502 SIZE not implemented") +
             std::vector<Step>{ScriptedFtpServer::Expect("TYPE"),
                               ScriptedFtpServer::Reply("200 type"),
                               ScriptedFtpServer::Expect("PASV"),
                               {Step::Pasv, "127.0.0.1"},
                               ScriptedFtpServer::Expect("REST"),
                               ScriptedFtpServer::Reply("502 REST not implemented")} +
             Download(before.substr(0, 300), Step::CloseData),
         {},
         "The hit log /cgi-bin/trafalyx.log on the server came 300 bytes long, shorter than the " +
             std::to_string(mark) +
             " bytes of it read before, without the end of that part, and the server did "
             "not tell its size"},
        {"a new log, shorter as the server says",
         LoggedOnAndListed(Entry("trafalyx.log", Hit(40).size())) + refused +
             Download(Hit(40), Step::CloseData),
         {"/page40.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        ScriptedFtpServer server(c.session);
        CSite site = ScriptedSite(server);
        site.m_fetched.live.bytes = mark;
        site.m_fetched.live.hash = markHash;
        std::string error;
        EXPECT_EQ(site.RetrieveStats(error, FALSE), !c.pages.empty()) << error;
        std::vector<std::string> pages;
        for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, c.pages);
        if (c.pages.empty()) {
            EXPECT_EQ(FirstLine(error), kNoStats);
            EXPECT_EQ(error.rfind(std::string(kNoStats) + "\n" + c.cause, 0), 0u) << error;
            EXPECT_EQ(site.m_fetched.live.bytes, mark);
        } else {
            EXPECT_EQ(site.m_fetched.live.bytes, Hit(40).size());
        }
    }
}

// Held and gone logs in a retrieval. A log is known by its name within the site's folder, whatever form
// the folder setting takes, so a held log is never read whole again as a log left by a failed run. A
// held log refused with 550 while no size is told goes to `gone` with its mark; one the server shows
// again is read only from its mark on, and is held again. A held log that grew but is refused stays
// held, and the run says which and what the server answered (a box: an unattended run ends 1).
TEST(HeldLogs, KnownByNameAndReadOnlyFromTheirMark) {
    const std::string a = "trafalyx.log.20260101000000-1-abcd";
    const std::string read = Hit(1) + Hit(2) + Hit(3), grown = read + Hit(4);
    const CLogMark mark = {read.size(), XXH3_64bits(read.data(), read.size())};
    const CLogMark grownMark = {grown.size(), XXH3_64bits(grown.data(), grown.size())};
    const std::string live = Entry("trafalyx.log", Hit(5).size());
    const std::vector<Step> renameRefused = Answer("RNFR", "550 Permission denied.");
    const std::vector<Step> readLive = renameRefused + Download(Hit(5), Step::CloseData);
    const std::vector<Step> noSize = Size("502 SIZE not implemented");
    struct Case {
        const char* name;
        std::string folder;                // the folder setting
        std::vector<CHeldLog> held, gone;  // before
        std::vector<Step> session;
        std::vector<std::string> pages;
        std::vector<CHeldLog> heldAfter, goneAfter;
        std::string says = "";  // a box that says it
    };
    // The held log's growth, then the live log: read in place, as the rename is refused.
    const std::vector<Step> thenGrowth =
        renameRefused + Download(grown, Step::CloseData) + Download(Hit(5), Step::CloseData);
    const std::vector<Step> refused550 =
        RetrAnswered("550 Permission denied.");  // a resumed read, then a whole one
    const Case cases[] = {
        {"the folder named /site/.",
         "/site/.",
         {{"/site/" + a, mark}},
         {},
         LoggedOnAndListed(Entry(a, grown.size()) + live) + thenGrowth,
         {"/page4.html", "/page5.html"},
         {{"/site/" + a, grownMark}},
         {}},
        {"the folder named //site",
         "//site",
         {{"/site/" + a, mark}},
         {},
         LoggedOnAndListed(Entry(a, grown.size()) + live) + thenGrowth,
         {"/page4.html", "/page5.html"},
         {{"/site/" + a, grownMark}},
         {}},
        {"the folder named by its link's target",
         "/site",
         {{"/www/" + a, mark}},
         {},
         LoggedOnAndListed(Entry(a, read.size()) + live) + readLive,
         {"/page5.html"},
         {{"/www/" + a, mark}},
         {}},
        {"a gone log listed again, grown",
         "/cgi-bin",
         {},
         {{"/cgi-bin/" + a, mark}},
         LoggedOnAndListed(Entry(a, grown.size()) + live) + thenGrowth,
         {"/page4.html", "/page5.html"},
         {{"/cgi-bin/" + a, grownMark}},
         {}},
        {"a gone log listed again, as read",
         "/cgi-bin",
         {},
         {{"/cgi-bin/" + a, mark}},
         LoggedOnAndListed(Entry(a, read.size()) + live) + readLive,
         {"/page5.html"},
         {{"/cgi-bin/" + a, mark}},
         {}},
        {"a gone log, the listing refused, SIZE tells it grown",
         "/cgi-bin",
         {},
         {{"/cgi-bin/" + a, mark}},
         LoggedOn() + ListingRefused() + Size("213 " + std::to_string(grown.size())) + renameRefused +
             Download(grown, Step::CloseData) + Size("213 " + std::to_string(Hit(5).size())) +
             Download(Hit(5), Step::CloseData),
         {"/page4.html", "/page5.html"},
         {{"/cgi-bin/" + a, grownMark}},
         {},
         "Unable to list the server folder /cgi-bin/ (550 Permission denied.)"},
        {"an older record's log listed in another form of the folder: never read",
         "/cgi-bin/.",
         {{"/cgi-bin/" + a, std::nullopt}},
         {},
         LoggedOnAndListed(Entry(a, grown.size()) + live) + readLive,
         {"/page5.html"},
         {{"/cgi-bin/" + a, std::nullopt}},
         {}},
        {"a gone log not listed stays gone",
         "/cgi-bin",
         {},
         {{"/cgi-bin/" + a, mark}},
         LoggedOnAndListed(live) + readLive,
         {"/page5.html"},
         {},
         {{"/cgi-bin/" + a, mark}}},
        {"a held log, its size not told, RETR 550: gone with its mark",
         "/cgi-bin",
         {{"/cgi-bin/" + a, mark}},
         {},
         LoggedOnAndListed(live) + noSize + Listing("") + renameRefused + refused550 +
             Download(Hit(5), Step::CloseData),
         {"/page5.html"},
         {},
         {{"/cgi-bin/" + a, mark}}},
        {"a held log, its size not told, RETR 450: held, and said",
         "/cgi-bin",
         {{"/cgi-bin/" + a, mark}},
         {},
         LoggedOnAndListed(live) + noSize + Listing("") + renameRefused + RetrAnswered("450 busy") +
             Download(Hit(5), Step::CloseData),
         {"/page5.html"},
         {{"/cgi-bin/" + a, mark}},
         {},
         std::string(kNoStats) + "\nThe hit log /cgi-bin/" + a +
             ", whose size the server does not tell, stays there unread until the server sends it:\nRETR "
             "/cgi-bin/" +
             a + ": 450 busy\n"},
        {"a held log grown by its listing, RETR 550: held, and said",
         "/cgi-bin",
         {{"/cgi-bin/" + a, mark}},
         {},
         LoggedOnAndListed(Entry(a, grown.size()) + live) + renameRefused + refused550 +
             Download(Hit(5), Step::CloseData),
         {"/page5.html"},
         {{"/cgi-bin/" + a, mark}},
         {},
         std::string(kNoStats) + "\nThe hit log /cgi-bin/" + a + " (" + std::to_string(grown.size()) +
             " bytes on the server, " + std::to_string(read.size()) +
             " of them read) stays there unread until the server sends it:\nRETR /cgi-bin/" + a +
             ": 550 Permission denied.\n"},
        {"a held log grown by SIZE, RETR 550: held, and said",
         "/cgi-bin",
         {{"/cgi-bin/" + a, mark}},
         {},
         LoggedOnAndListed(live) + Size("213 " + std::to_string(grown.size())) + renameRefused + refused550 +
             Download(Hit(5), Step::CloseData),
         {"/page5.html"},
         {{"/cgi-bin/" + a, mark}},
         {},
         std::string(kNoStats) + "\nThe hit log /cgi-bin/" + a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        ScriptedFtpServer server(c.session);
        CSite site = ScriptedSite(server);
        site.m_strFolder = c.folder;
        site.m_fetched.held = c.held;
        site.m_fetched.gone = c.gone;
        std::string error;
        EXPECT_TRUE(site.RetrieveStats(error, FALSE)) << error;
        std::vector<std::string> pages;
        for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(site.m_fetched.held, c.heldAfter);
        EXPECT_EQ(site.m_fetched.gone, c.goneAfter);
        std::string said;
        for (const auto& box : boxes.boxes) said += box.text + "\n";
        if (c.says.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(Count(server.Received(), "RETR"), Count(c.session, "RETR"));
    }
}

// Runs of one site on scripted servers, one after the other, each on a site that holds what the one
// before left.
class ScriptedRuns {
public:
    ScriptedRuns() { EXPECT_EQ(chdir(work_.path().c_str()), 0); }
    bool Run(const std::vector<Step>& session) {
        ScriptedFtpServer server(session);
        CSite next = ScriptedSite(server);
        next.m_arrStats = site.m_arrStats;
        next.m_fetched = site.m_fetched;
        const bool done = next.RetrieveStats(error, FALSE);
        site = next;
        return done;
    }
    std::vector<std::string> Pages() const {
        std::vector<std::string> pages;
        for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
        return pages;
    }
    std::vector<std::string> Pages(int first, int last) const {
        std::vector<std::string> pages;
        for (int n = first; n <= last; ++n) pages.push_back("/page" + std::to_string(n) + ".html");
        return pages;
    }
    std::string Dir() const { return work_.path(); }
    CSite site;
    std::string error;
    CRecordingNotifier boxes;

private:
    TempDir work_;
    CScopedNotifier scope_{&boxes};
};
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::string Hits(int first, int last) {
    std::string hits;
    for (int n = first; n <= last; ++n) hits += Hit(n);
    return hits;
}
// The log read in place, whole: the listing tells its size, the rename is refused.
std::vector<Step> ReadWholeInPlace(const std::string& log) {
    return LoggedOnAndListed(Entry("trafalyx.log", log.size())) + Answer("RNFR", "550 Permission denied.") +
           Download(log, Step::CloseData);
}

// The owner trims the log read in place (the rename refused) inside the part read, keeping fewer of its
// bytes than the fingerprint of its end covers: what was read is found by its last lines, and only what
// follows it is new.
TEST(TrimmedInPlace, WhatWasReadIsFoundByItsLastLines) {
    struct Case {
        const char* name;
        int read, kept;  // hits 1..read were read; the trim keeps the last `kept` of them
    };
    const Case cases[] = {
        {"3 lines kept", 20, 3},
        {"6 lines kept", 20, 6},
        {"a part read shorter than the fingerprinted tail, 1 line kept", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuns runs;
        ASSERT_TRUE(runs.Run(ReadWholeInPlace(Hits(1, c.read)))) << runs.error;
        ASSERT_EQ(runs.site.m_arrStats.size(), static_cast<size_t>(c.read));
        const std::string trimmed = Hits(c.read - c.kept + 1, c.read) + Hits(50, 51);
        ASSERT_TRUE(runs.Run(ReadWholeInPlace(trimmed))) << runs.error;
        EXPECT_EQ(runs.Pages(), runs.Pages(1, c.read) + runs.Pages(50, 51));
        EXPECT_EQ(runs.site.m_fetched.live.bytes, trimmed.size());
        EXPECT_TRUE(runs.boxes.boxes.empty());
    }
}

// A log read in place that was replaced by a new one: all of the new log is read, the part read before
// stays known as an earlier part, and the profile with it saves.
TEST(TrimmedInPlace, ANewLogKeepsThePartReadAsAnEarlierOne) {
    ScriptedRuns runs;
    ASSERT_TRUE(runs.Run(ReadWholeInPlace(Hits(1, 20)))) << runs.error;
    const CLogMark read = runs.site.m_fetched.live;
    ASSERT_FALSE(read.lines.empty());
    ASSERT_TRUE(runs.Run(ReadWholeInPlace(Hits(60, 61)))) << runs.error;
    EXPECT_EQ(runs.Pages(), runs.Pages(1, 20) + runs.Pages(60, 61));
    ASSERT_EQ(runs.site.m_fetched.earlier.size(), 1u);
    EXPECT_EQ(runs.site.m_fetched.earlier[0].bytes, read.bytes);
    EXPECT_EQ(runs.site.m_fetched.earlier[0].hash, read.hash);
    std::string error;
    EXPECT_TRUE(runs.site.SaveToFile(runs.Dir() + "/site.kpv", &error)) << error;
}

// A log whose part read ends in the same line many times (a robot loading one page again and again in
// one second), then trimmed: the end of that part stands at two places. The run reads on from the
// first, so that nothing is lost (one hit is stored twice), says so, and later runs go on from the new
// mark, whether the log was read in place or renamed.
TEST(TrimmedInPlace, SameLinesTwiceAreDecidedOnceAndLaterRunsGoOn) {
    const std::string robot = "2004-10-22 00:17:57|10.0.0.99|/robots.txt||bot\n";
    std::string fifteen, twelve;
    for (int i = 0; i < 15; ++i) fifteen += robot;
    for (int i = 0; i < 12; ++i) twelve += robot;
    const std::string trimmed = twelve + Hit(30);
    ASSERT_LT(trimmed.size(), Hits(1, 8).size() + fifteen.size());
    const std::vector<std::string> read = [] {
        std::vector<std::string> pages;
        for (int n = 1; n <= 8; ++n) pages.push_back("/page" + std::to_string(n) + ".html");
        for (int i = 0; i < 15; ++i) pages.push_back("/robots.txt");
        return pages;
    }();
    struct Case {
        const char* name;
        std::vector<Step> second, third;
        const char* log;  // the one named in the box
    };
    const std::string after = trimmed + Hit(31);
    const Case cases[] = {
        {"read in place", ReadWholeInPlace(trimmed),
         LoggedOnAndListed(Entry("trafalyx.log", after.size())) + Answer("RNFR", "550 Permission denied.") +
             std::vector<Step>{ScriptedFtpServer::Expect("TYPE"),
                               ScriptedFtpServer::Reply("200 type"),
                               ScriptedFtpServer::Expect("PASV"),
                               {Step::Pasv, "127.0.0.1"},
                               ScriptedFtpServer::Expect("REST"),
                               ScriptedFtpServer::Reply("350 restarting"),
                               ScriptedFtpServer::Expect("RETR"),
                               {Step::AcceptData, ""},
                               ScriptedFtpServer::Reply("150 here"),
                               {Step::SendData, after.substr(trimmed.size() - 512)},
                               {Step::CloseData, ""},
                               ScriptedFtpServer::Reply("226 done")},
         "/cgi-bin/trafalyx.log on the server"},
        {"renamed",
         LoggedOnAndListed(Entry("trafalyx.log", trimmed.size())) + Answer("RNFR", "350 ready") +
             Answer("RNTO", "250 renamed") + Size("213 " + std::to_string(trimmed.size())) +
             Download(trimmed, Step::CloseData),
         ReadWholeInPlace(Hit(31)), "/cgi-bin/trafalyx.log.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuns runs;
        ASSERT_TRUE(runs.Run(ReadWholeInPlace(Hits(1, 8) + fifteen))) << runs.error;
        if (!runs.Run(c.second)) {
            ADD_FAILURE() << runs.error;
            continue;
        }
        EXPECT_EQ(runs.Pages(), read + std::vector<std::string>({"/robots.txt", "/page30.html"}));
        ASSERT_EQ(runs.boxes.boxes.size(), 1u);
        EXPECT_EQ(runs.boxes.boxes[0].text.rfind(
                      "The end of the part of the hit log read before stands at 2 places in ", 0),
                  0u)
            << runs.boxes.boxes[0].text;
        EXPECT_NE(runs.boxes.boxes[0].text.find(c.log), std::string::npos) << runs.boxes.boxes[0].text;
        runs.site.m_fetched.held.clear();  // the renamed log deleted
        ASSERT_TRUE(runs.Run(c.third)) << runs.error;
        EXPECT_EQ(runs.Pages(),
                  read + std::vector<std::string>({"/robots.txt", "/page30.html", "/page31.html"}));
        EXPECT_EQ(runs.boxes.boxes.size(), 1u) << "decided once";
    }
}

}  // namespace
