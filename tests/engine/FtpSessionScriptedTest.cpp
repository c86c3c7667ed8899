// FTP client behaviour that needs a server doing something a real one does not: the firewall logon
// sequences, odd reply framing, silence, broken transfers and hostile PASV/PORT peers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "FtpSession.h"
#include "NetNamespace.h"
#include "Notifier.h"
#include "Progress.h"
#include "QdxUtility.h"
#include "ScriptedFtpServer.h"
#include "TestDirs.h"
#include "TestFiles.h"

namespace {

using Step = ScriptedFtpServer::Step;
using Lines = std::vector<std::string>;

// A scripted server on the loopback address plays fixed steps while a real CFtpSession talks to
// it, and the tests check both ends: the client's result and m_strReply, and the command lines or
// data the server got. A script runs in order, so its Expect steps must match the sequence in
// which the client sends its commands. The fixture supplies the logon record, the opening steps
// and temporary folders for settings and transferred files.
class FtpScripted : public ::testing::Test {
protected:
    // Settings are looked up in a temporary folder, so the user's own cannot change a result. The
    // last argument of setenv replaces a value that is already there. The variable outlives the
    // test, and the next SetUp points it at its own folder.
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    // Logon record for a direct logon to the scripted server.
    static FtpLogonInfo Direct(int port) {
        // bPassive and the firewall fields keep their defaults, which gives active mode; tests
        // that need PASV set bPassive themselves. The account is sent only if the server asks for
        // it with 332.
        FtpLogonInfo info;
        info.strHost = "127.0.0.1";
        info.nPort = port;
        info.strUser = "bob";
        info.strPassword = "secret";
        info.strAccount = "acct";
        return info;
    }
    // A server that lets "bob" straight in, then plays the rest.
    static std::vector<Step> LoggedOn(std::vector<Step> rest) {
        // 230 straight after USER means that no PASS follows. The command lists in tests built on
        // this therefore go from "USER bob" directly to the command under test.
        std::vector<Step> script{ScriptedFtpServer::Reply("220 ready"), ScriptedFtpServer::Expect("USER"),
                                 ScriptedFtpServer::Reply("230 in")};
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    }
    TempDir config_;
    TempDir local_;
};

struct SequenceCase {
    // Copied to nFirewallType; 0 is a direct logon, for which serverPort is not used.
    int type;
    int serverPort;
    std::vector<std::pair<std::string, std::string>> exchange;  // expected command line, server's answer
    bool ok;
    std::string reply;  // reply text after the logon
};

TEST_F(FtpScripted, FirewallSequencesSendExactlyTheirCommandLines) {
    // The reply code picks the next step: 331 asks for PASS, 332 for ACCT, and 230 ends that logon
    // early. With type 1, for example, 230 after "USER fwuser" skips the firewall password and
    // goes on to SITE. An answer that does not fit the step gives "Login failed", as with a second
    // 332 after ACCT, or 230 where type 7 needs 331. A plain refusal such as 530 keeps the
    // server's own text.
    const std::vector<SequenceCase> cases = {
        {0,
         0,
         {{"USER bob", "331 pw"}, {"PASS secret", "332 acct"}, {"ACCT acct", "230 ok"}},
         true,
         "230 ok"},
        {0, 0, {{"USER bob", "230 ok"}}, true, "230 ok"},
        {0,
         0,
         {{"USER bob", "331 pw"}, {"PASS secret", "332 acct"}, {"ACCT acct", "332 more"}},
         false,
         "Login failed"},
        {0,
         0,
         {{"USER bob", "331 pw"}, {"PASS secret", "530 Login incorrect."}},
         false,
         "530 Login incorrect."},
        {1,
         21,
         {{"USER fwuser", "331 fw pw"},
          {"PASS fwpass", "230 fw ok"},
          {"SITE www.example.org", "331 connected"},
          {"USER bob", "331 pw"},
          {"PASS secret", "332 acct"},
          {"ACCT acct", "230 ok"}},
         true,
         "230 ok"},
        {1, 21, {{"USER fwuser", "230 fw ok"}, {"SITE www.example.org", "200 hmm"}}, false, "Login failed"},
        {2,
         21,
         {{"USER fwuser", "331 fw pw"},
          {"PASS fwpass", "230 fw ok"},
          {"USER bob@www.example.org", "331 pw"},
          {"PASS secret", "230 ok"}},
         true,
         "230 ok"},
        {3,
         21,
         {{"OPEN www.example.org", "220 open"}, {"USER bob", "331 pw"}, {"PASS secret", "230 ok"}},
         true,
         "230 ok"},
        {3, 21, {{"OPEN www.example.org", "350 open"}, {"USER bob", "230 ok"}}, true, "230 ok"},
        {4,
         21,
         {{"USER fwuser", "230 fw ok"}, {"USER bob", "331 pw"}, {"PASS secret", "230 ok"}},
         true,
         "230 ok"},
        {5, 2121, {{"USER bob@www.example.org:2121", "331 pw"}, {"PASS secret", "230 ok"}}, true, "230 ok"},
        {6,
         21,
         {{"USER fwuser@www.example.org", "331 fw pw"},
          {"PASS fwpass", "230 fw ok"},
          {"USER bob", "331 pw"},
          {"PASS secret", "230 ok"}},
         true,
         "230 ok"},
        {7, 21, {{"USER bob@www.example.org fwuser", "331 pw"}, {"PASS secret", "230 ok"}}, true, "230 ok"},
        {7, 21, {{"USER bob@www.example.org fwuser", "230 ok"}}, false, "Login failed"},
        {8,
         21,
         {{"USER bob@fwuser@www.example.org", "331 pw"},
          {"PASS secret@fwpass", "332 acct"},
          {"ACCT acct", "230 ok"}},
         true,
         "230 ok"},
    };
    for (const SequenceCase& c : cases) {
        std::vector<Step> script{ScriptedFtpServer::Reply("220 gateway ready")};
        Lines expected;
        for (const auto& [command, answer] : c.exchange) {
            // The script waits for the verb alone, "USER" for "USER bob". The full line is checked
            // at the end through Received(), so a wrong argument shows up as a readable difference
            // between two lists.
            script.push_back(ScriptedFtpServer::Expect(command.substr(0, command.find(' '))));
            script.push_back(ScriptedFtpServer::Reply(answer));
            expected.push_back(command);
        }
        ScriptedFtpServer server(script);
        FtpLogonInfo info = Direct(server.port());
        if (c.type != 0) {
            // The server itself is never contacted through a firewall: only the gateway is.
            info.strHost = "www.example.org";
            info.nPort = c.serverPort;
            info.strFirewallHost = "127.0.0.1";
            // The scripted server now plays the gateway, so its port moves to the firewall field
            // and nPort holds the port from the table.
            info.nFirewallPort = server.port();
            info.strFirewallUser = "fwuser";
            info.strFirewallPassword = "fwpass";
        }
        info.nFirewallType = c.type;
        {
            CFtpSession ftp;
            ftp.SetIdleTimeout(3000);
            // The expected value is spelled out as TRUE or FALSE because the result is compared
            // for equality, not just for being nonzero.
            EXPECT_EQ(ftp.LogOnToServer(info), c.ok ? TRUE : FALSE) << "type " << c.type << " " << c.reply;
            EXPECT_EQ(ftp.m_strReply, c.reply) << "type " << c.type;
            if (!c.ok) {
                // A failure is told with the command it answered; a password or account never shows.
                const std::string& last = c.exchange.back().first;
                // The verb is cut off because the expected text depends on it: "PASS secret"
                // answered by 530 must read "PASS: 530 Login incorrect.", while a USER line is
                // shown complete.
                const std::string verb = last.substr(0, last.find(' '));
                EXPECT_EQ(ftp.LastExchange(),
                          (verb == "PASS" || verb == "ACCT" ? verb : last) + ": " + c.reply);
            }
        }
        // The session's block has ended by now, so the exchange is over when the list is read. It
        // holds no QUIT, since LogOffServer is not called here.
        EXPECT_EQ(server.Received(), expected) << "type " << c.type;
    }
}

// The type has to be checked before a socket is opened; a check made after connecting would still
// fail the logon, but Connected() would be true.
TEST_F(FtpScripted, UnknownFirewallTypeFailsWithoutConnecting) {
    ScriptedFtpServer server({ScriptedFtpServer::Reply("220 ready")});
    FtpLogonInfo info = Direct(server.port());
    info.nFirewallType = 9;
    CFtpSession ftp;
    EXPECT_FALSE(ftp.LogOnToServer(info));
    EXPECT_FALSE(server.Connected());
}

// A CR LF inside a field would end the command line early, so the user name "x\r\nDELE important"
// would reach the server as two commands. The fields are therefore checked before the connection
// is made.
TEST_F(FtpScripted, LineBreaksInLogonFieldsAreRefusedBeforeConnecting) {
    ScriptedFtpServer server({ScriptedFtpServer::Reply("220 ready")});
    // Pointers to members let one loop spoil a different field each time. The firewall fields are
    // checked too, although nFirewallType is not set here.
    const std::vector<std::pair<std::string FtpLogonInfo::*, const char*>> fields = {
        {&FtpLogonInfo::strUser, "user name"},
        {&FtpLogonInfo::strPassword, "password"},
        {&FtpLogonInfo::strAccount, "account"},
        {&FtpLogonInfo::strHost, "host name"},
        {&FtpLogonInfo::strFirewallUser, "firewall"},
        {&FtpLogonInfo::strFirewallPassword, "firewall password"},
    };
    for (const auto& [field, name] : fields) {
        // A bare LF is refused as well as CR LF. The NUL case needs the explicit length 3, because
        // a string built from the literal alone would stop after "x".
        for (std::string bad :
             {std::string("x\r\nDELE important"), std::string("x\nQUIT"), std::string("x\0y", 3)}) {
            // A fresh record for each attempt keeps one bad field from hiding whether the next one
            // is checked.
            FtpLogonInfo info = Direct(server.port());
            info.*field = bad;
            CFtpSession ftp;
            EXPECT_FALSE(ftp.LogOnToServer(info));
            EXPECT_NE(ftp.m_strReply.find(name), std::string::npos) << ftp.m_strReply;
            EXPECT_NE(ftp.m_strReply.find("line break or NUL"), std::string::npos);
        }
    }
    // Checked once after all 18 attempts, six fields with three bad values each; a single
    // connection among them would fail it.
    EXPECT_FALSE(server.Connected());
}

// "220-" opens a reply that runs until a line starts with "220 ". The line " 220 indented" does
// not end it either, because the code must stand at the very start. Slow sending makes the client
// put lines together from several reads.
TEST_F(FtpScripted, MultiLineAndSplitRepliesAreReadWhole) {
    // Inside a multi-line reply neither "220x" (no space) nor "221 " (other code) ends it.
    ScriptedFtpServer server(
        {{Step::SendSlowly,
          "220-Welcome\r\n220x still going\r\n221 other code\r\n 220 indented\r\n220 ready\r\n"},
         ScriptedFtpServer::Expect("USER"),
         {Step::SendSlowly, "331-Password\r\n331 please\r\n"},
         ScriptedFtpServer::Expect("PASS"),
         ScriptedFtpServer::Reply("230 in"),
         ScriptedFtpServer::Expect("PWD"),
         {Step::SendSlowly, "257 \"/home/bob\" is current\r\n"}});
    CFtpSession ftp;
    ftp.SetIdleTimeout(3000);
    ASSERT_TRUE(ftp.LogOnToServer(Direct(server.port()))) << ftp.m_strReply;
    EXPECT_EQ(ftp.m_strReply, "230 in");
    std::string folder;
    // The path is taken from between the quotes of the 257 reply, and with TRUE it comes back with
    // a slash at the end.
    ASSERT_TRUE(ftp.GetCurrentDir(folder, TRUE));
    EXPECT_EQ(folder, "/home/bob/");
    // Logging off is what adds QUIT to the list checked next.
    ftp.LogOffServer();
    EXPECT_EQ(server.Received(), (Lines{"USER bob", "PASS secret", "PWD", "QUIT"}));
}

// A size is a fact only when the reply to SIZE is 213 with nothing but digits before any blank.
TEST_F(FtpScripted, SizeIsTakenOnlyFromADecimal213Reply) {
    struct Case {
        std::string reply;  // raw bytes, line ends included
        bool ok;
        uint64_t size;
    };
    // 18446744073709551615 is the largest value that fits in 64 bits; one more must fail instead
    // of wrapping round to 0. In "213  12" the second blank comes before any digit, so the number
    // is empty. "2131234" has no blank after the code and is not read as 213 followed by a size.
    const Case cases[] = {
        {"213 1234\r\n", true, 1234},
        {"213 1234 bytes\r\n", true, 1234},
        {"213 18446744073709551615\r\n", true, 18446744073709551615ull},
        {"213-File status\r\n213 77\r\n", true, 77},
        {"213 12ab\r\n", false, 0},
        {"213 18446744073709551616\r\n", false, 0},
        {"213  12\r\n", false, 0},
        {"213 \r\n", false, 0},
        {"2131234\r\n", false, 0},
        {"550 Could not get file size.\r\n", false, 0},
    };
    for (const Case& c : cases) {
        // GetRemoteSize sends TYPE before SIZE, so the script has to answer both. The size reply
        // is sent as raw bytes because some cases span two lines.
        ScriptedFtpServer server(LoggedOn({ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
                                           ScriptedFtpServer::Expect("SIZE"), {Step::Send, c.reply}}));
        CFtpSession ftp;
        ASSERT_TRUE(ftp.LogOnToServer(Direct(server.port()))) << ftp.m_strReply;
        // The 5 is a marker: a failed call must leave the caller's variable as it was, so 5 is
        // expected back and not 0.
        uint64_t size = 5;
        EXPECT_EQ(ftp.GetRemoteSize("trafalyx.log", size), c.ok) << c.reply;
        EXPECT_EQ(size, c.ok ? c.size : 5u) << c.reply;
        ftp.LogOffServer();
    }
}

TEST_F(FtpScripted, ProgressIsPumpedWhileDataTrickles) {
    // The counter is declared before the session that gets its address, so it is destroyed after
    // it.
    struct CountingProgress : CNullProgress {
        void Pump() override { ++pumps; }
        int pumps = 0;
    } progress;
    // About 300 bytes at a few milliseconds each: data never stops for a whole poll slice.
    std::string greeting;
    // These lines all belong to one multi-line reply, so the client stays inside a single read of
    // the greeting while the bytes trickle in. If it pumped only when a wait ran out, this steady
    // flow would starve it.
    for (int i = 0; i < 10; ++i) greeting += "220-line " + std::to_string(i) + " of a long welcome text\r\n";
    ScriptedFtpServer server({{Step::SendSlowly, greeting + "220 ready\r\n"},
                              ScriptedFtpServer::Expect("USER"),
                              ScriptedFtpServer::Reply("230 in")});
    CFtpSession ftp;
    ftp.SetProgress(&progress);
    // Started before the logon, so the measured time covers the same span as the pumps that are
    // counted.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ftp.LogOnToServer(Direct(server.port())));
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // At least one pump is required for each full 100 ms: a logon of 650 ms needs 6.
    EXPECT_GE(progress.pumps, static_cast<int>(elapsed.count() / 100)) << elapsed.count() << " ms";
    // In a very short run the line above would ask for 0 pumps and prove nothing; this sets a
    // floor.
    EXPECT_GE(progress.pumps, 4);
}

// Silence and a closed connection must end the same way, with a failed logon and "Network error".
// Half a line counts as silence: "220 rea" has no line end, so it is not yet a reply.
TEST_F(FtpScripted, SilentOrVanishingServerIsANetworkError) {
    struct Case {
        const char* what;
        std::vector<Step> script;
    };
    const std::vector<Case> cases = {
        {"no greeting", {{Step::Silent, ""}}},
        {"greeting then silence",
         {ScriptedFtpServer::Reply("220 ready"), ScriptedFtpServer::Expect("USER"), {Step::Silent, ""}}},
        {"half a line then silence", {{Step::Send, "220 rea"}, {Step::Silent, ""}}},
        {"closed after greeting",
         {ScriptedFtpServer::Reply("220 ready"), ScriptedFtpServer::Expect("USER"), {Step::Close, ""}}},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server(c.script);
        auto start = std::chrono::steady_clock::now();
        {
            CFtpSession ftp;
            // Set before the logon, because the wait for the greeting is already bound by it.
            ftp.SetIdleTimeout(300);
            EXPECT_FALSE(ftp.LogOnToServer(Direct(server.port()))) << c.what;
            EXPECT_EQ(ftp.m_strReply, "Network error") << c.what;
        }
        // Ten times the 300 ms timeout leaves room for a slow machine and still catches a wait
        // that ignores the setting. Destroying the session falls within the measured time, so it
        // must not hang either.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    }
}

// A download succeeds only if the data connection ends cleanly and the final reply agrees. A reset
// outweighs a later 226. After a clean close the control connection decides: 426 fails with the
// server's text, and a lost control connection is a network error.
TEST_F(FtpScripted, TransferCutShortIsAFailureWhateverTheServerSays) {
    struct Case {
        const char* what;
        std::vector<Step> tail;  // after the 150 reply and part of the data
        std::string reply;
        // Rows that leave this out get 5000 ms, so a slow machine does not turn their outcome into
        // a timeout; the stall row sets 300 to finish quickly.
        int idleTimeoutMs = 5000;  // only the stall waits for it
    };
    const std::vector<Case> cases = {
        {"reset data connection, then 226",
         {{Step::ResetData, ""}, ScriptedFtpServer::Reply("226 done")},
         "Network error"},
        {"data closed, control closed", {{Step::CloseData, ""}, {Step::Close, ""}}, "Network error"},
        {"data closed, 426",
         {{Step::CloseData, ""}, ScriptedFtpServer::Reply("426 Failure writing network stream.")},
         "426 Failure writing network stream."},
        {"data stalls", {{Step::Silent, ""}}, "Network error", 300},
    };
    for (const Case& c : cases) {
        std::vector<Step> script = LoggedOn({ScriptedFtpServer::Expect("TYPE"),
                                             ScriptedFtpServer::Reply("200 type"),
                                             ScriptedFtpServer::Expect("PASV"),
                                             {Step::Pasv, "127.0.0.1"},
                                             ScriptedFtpServer::Expect("RETR"),
                                             {Step::AcceptData, ""},
                                             ScriptedFtpServer::Reply("150 here it comes"),
                                             {Step::SendData, std::string(100000, 'x')}});
        // The common steps end with 100000 bytes sent and the data connection still open; the tail
        // decides how it goes on from there.
        script.insert(script.end(), c.tail.begin(), c.tail.end());
        ScriptedFtpServer server(script);
        FtpLogonInfo info = Direct(server.port());
        info.bPassive = TRUE;
        CFtpSession ftp;
        ftp.SetIdleTimeout(c.idleTimeoutMs);
        ASSERT_TRUE(ftp.LogOnToServer(info));
        EXPECT_FALSE(ftp.TransferFile("trafalyx.log", local_ / "copy", TRUE, TRUE)) << c.what;
        EXPECT_EQ(ftp.m_strReply, c.reply) << c.what;
    }
}

// The server accepts the data connection, resets it without reading the file, then claims success.
// The failed send must win over the 226, or a truncated upload would pass as stored.
TEST_F(FtpScripted, UploadCutShortIsAFailureEvenWhenTheServerSaysStored) {
    ScriptedFtpServer server(LoggedOn({ScriptedFtpServer::Expect("TYPE"),
                                       ScriptedFtpServer::Reply("200 type"),
                                       ScriptedFtpServer::Expect("PASV"),
                                       {Step::Pasv, "127.0.0.1"},
                                       ScriptedFtpServer::Expect("STOR"),
                                       {Step::AcceptData, ""},
                                       ScriptedFtpServer::Reply("150 send it"),
                                       {Step::ResetData, ""},
                                       ScriptedFtpServer::Reply("226 stored")}));
    // Larger than any socket buffer, so the reset meets the client while it is still sending.
    std::ofstream(local_ / "big", std::ios::binary) << std::string(64 << 20, 'u');
    FtpLogonInfo info = Direct(server.port());
    info.bPassive = TRUE;
    CFtpSession ftp;
    ftp.SetIdleTimeout(5000);
    ASSERT_TRUE(ftp.LogOnToServer(info));
    // The remote name comes first and the local path second, for uploads as well as downloads.
    EXPECT_FALSE(ftp.TransferFile("big", local_ / "big", FALSE, TRUE));
    EXPECT_EQ(ftp.m_strReply, "Network error");
}

TEST_F(FtpScripted, PassiveDataGoesToTheControlPeerWhateverHostThePasvReplyNames) {
    // The data listener is on 127.0.0.1 only; following the reply to 127.0.0.2 would be refused.
    ScriptedFtpServer server(LoggedOn({ScriptedFtpServer::Expect("TYPE"),
                                       ScriptedFtpServer::Reply("200 type"),
                                       ScriptedFtpServer::Expect("PASV"),
                                       {Step::Pasv, "127.0.0.2"},
                                       ScriptedFtpServer::Expect("RETR"),
                                       {Step::AcceptData, ""},
                                       ScriptedFtpServer::Reply("150 ok"),
                                       {Step::SendData, "hit\r\nhit\r"},
                                       {Step::SendData, "\nlone\rcr\r\r\nend\r"},
                                       {Step::CloseData, ""},
                                       ScriptedFtpServer::Reply("226 done")}));
    FtpLogonInfo info = Direct(server.port());
    info.bPassive = TRUE;
    CFtpSession ftp;
    ftp.SetIdleTimeout(3000);
    ASSERT_TRUE(ftp.LogOnToServer(info));
    // The first block ends in CR and the second starts with LF, so a CR at the end of a block
    // cannot be written until the next byte is known. "cr\r\r\n" loses one CR and becomes
    // "cr\r\n". The final CR has nothing after it and must still be written when the data ends.
    ASSERT_TRUE(ftp.TransferFile("trafalyx.log", local_ / "copy", TRUE, FALSE)) << ftp.m_strReply;
    // The address in use is the one the control connection went to, although the PASV reply said
    // 127.0.0.2.
    EXPECT_EQ(ftp.m_strDataHost, "127.0.0.1");
    // Only CR LF pairs lose their CR, also where a pair may be split between two blocks.
    EXPECT_EQ(ReadTextFile(local_ / "copy"), "hit\nhit\nlone\rcr\r\nend\r");
    ftp.LogOffServer();
    EXPECT_EQ(server.Received(), (Lines{"USER bob", "TYPE A", "PASV", "RETR trafalyx.log", "QUIT"}));
}

// In active mode the client listens and the server connects, so somebody else may get there first.
// The script lets an intruder in before the real peer; the client has to drop it and go on
// accepting, not fail the transfer or send it the file.
TEST_F(FtpScripted, ActiveModeAcceptsOnlyTheControlPeer) {
    ScriptedFtpServer server(LoggedOn({ScriptedFtpServer::Expect("TYPE"),
                                       ScriptedFtpServer::Reply("200 type"),
                                       ScriptedFtpServer::Expect("PORT"),
                                       ScriptedFtpServer::Reply("200 port"),
                                       ScriptedFtpServer::Expect("STOR"),
                                       ScriptedFtpServer::Reply("150 ok"),
                                       {Step::Intrude, ""},
                                       {Step::ConnectPort, ""},
                                       {Step::ReadData, ""},
                                       ScriptedFtpServer::Reply("226 stored")}));
    std::ofstream(local_ / "up") << "upload";
    CFtpSession ftp;
    ftp.SetIdleTimeout(3000);
    // bPassive is left alone here, which is why PORT is expected instead of PASV.
    ASSERT_TRUE(ftp.LogOnToServer(Direct(server.port())));
    ASSERT_TRUE(ftp.TransferFile("up.txt", local_ / "up", FALSE, TRUE)) << ftp.m_strReply;
    ftp.LogOffServer();
    Lines received = server.Received();
    // USER, TYPE, PORT, STOR and QUIT. This is an ASSERT because the next lines index into the
    // list.
    ASSERT_EQ(received.size(), 5u);
    // The first 15 characters end just after the address. The two numbers that follow encode the
    // listening port, which differs between runs.
    EXPECT_EQ(received[2].substr(0, 15), "PORT 127,0,0,1,");
    EXPECT_EQ(received[3], "STOR up.txt");
    EXPECT_TRUE(server.IntruderDropped());
    // The real peer got the complete file, so the dropped connection cost no data.
    EXPECT_EQ(server.DataReceived(), "upload");
}

TEST_F(FtpScripted, PasvRepliesWithoutParenthesesOrBadNumbersFail) {
    std::string host;
    int port = 0;
    // The last two numbers are the high and low byte of the port: 19 * 256 + 137 = 5001.
    EXPECT_TRUE(CFtpSession::ParsePasvReply("227 Entering Passive Mode (192,168,1,2,19,137)", host, port));
    EXPECT_EQ(host, "192.168.1.2");
    EXPECT_EQ(port, 5001);
    // Text before the parenthesis and blanks around the numbers are tolerated; 4 * 256 + 1 = 1025.
    EXPECT_TRUE(CFtpSession::ParsePasvReply("227 =( 10,0,0,1, 4, 1)", host, port));
    EXPECT_EQ(port, 1025);
    // In turn: no parentheses, none closing, five numbers instead of six, a value above 255, and a
    // letter where a number belongs.
    for (const char* bad : {"227 Entering Passive Mode 192,168,1,2,19,137", "227 (192,168,1,2,19,137",
                            "227 (1,2,3,4,5)", "227 (1,2,3,4,300,1)", "227 (1,2,3,4,x,1)"})
        EXPECT_FALSE(CFtpSession::ParsePasvReply(bad, host, port)) << bad;

    ScriptedFtpServer server(
        LoggedOn({ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
                  ScriptedFtpServer::Expect("PASV"), ScriptedFtpServer::Reply("227 no numbers here")}));
    FtpLogonInfo info = Direct(server.port());
    info.bPassive = TRUE;
    CFtpSession ftp;
    ASSERT_TRUE(ftp.LogOnToServer(info));
    // The transfer stops at the unusable reply. No RETR appears in the list below, and the control
    // connection still works for QUIT.
    EXPECT_FALSE(ftp.TransferFile("x", local_ / "x", TRUE, TRUE));
    ftp.LogOffServer();
    EXPECT_EQ(server.Received(), (Lines{"USER bob", "TYPE I", "PASV", "QUIT"}));
}

// With the verbose flag on, the session announces each step in a message box. A recording notifier
// catches the boxes, so their exact text can be compared.
TEST_F(FtpScripted, VerboseBoxesNeverShowThePassword) {
    // The flag is set through a static call and is not tied to a session, so it has to be switched
    // off again for the tests that follow.
    CQdxUtility::SetVerboseFlag(1);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    ScriptedFtpServer server(
        LoggedOn({ScriptedFtpServer::Expect("CWD"), ScriptedFtpServer::Reply("250 ok")}));
    CFtpSession ftp;
    FtpLogonInfo info = Direct(server.port());
    info.strPassword = "hunter2-very-long-password";
    info.nFirewallType = 0;
    ASSERT_TRUE(ftp.LogOnToServer(info));
    ASSERT_TRUE(ftp.ChangeDir("www"));
    // The local folder does not exist, so the transfer fails after its box has been raised and
    // before the server is needed; the script has no steps for it.
    EXPECT_FALSE(ftp.TransferFile("trafalyx.log", "/nonexistent/copy", TRUE, FALSE));
    EXPECT_FALSE(ftp.TransferFile("index.html", "/nonexistent/page", FALSE, TRUE));
    CQdxUtility::SetVerboseFlag(0);
    // One box each for connecting, changing folder, getting and putting. The count is asserted
    // first because the texts are read by index.
    ASSERT_EQ(boxes.boxes.size(), 4u);
    EXPECT_EQ(boxes.boxes[2].text,
              "About to get remote file trafalyx.log using local file /nonexistent/copy");
    EXPECT_EQ(boxes.boxes[3].text, "About to put remote file index.html using local file /nonexistent/page");
    for (const auto& box : boxes.boxes)
        EXPECT_EQ(box.type, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
    // Eight asterisks appear for a password of 26 characters, so the mask does not give away its
    // length.
    EXPECT_EQ(boxes.boxes[0].text,
              "About to connect to FTP server '127.0.0.1' using username 'bob' and password '********");
    EXPECT_EQ(boxes.boxes[1].text, "About to change the current directory to www");
    for (const auto& box : boxes.boxes) EXPECT_EQ(box.text.find("hunter2"), std::string::npos);

    // The box does not depend on the password in any way.
    CRecordingNotifier other;
    // The second notifier takes over from here, so the first recording stays at four boxes and can
    // still be compared.
    CScopedNotifier scope2(&other);
    CQdxUtility::SetVerboseFlag(1);
    CFtpSession ftp2;
    info.strPassword = "x";
    // Type 9 fails without connecting, but the box comes before that check. One box is therefore
    // expected, and no second server is needed; the port in the record is never used.
    info.nFirewallType = 9;
    ftp2.LogOnToServer(info);
    CQdxUtility::SetVerboseFlag(0);
    ASSERT_EQ(other.boxes.size(), 1u);
    // A password of one character gives the same text as the one of 26.
    EXPECT_EQ(other.boxes[0].text, boxes.boxes[0].text);
}

}  // namespace
