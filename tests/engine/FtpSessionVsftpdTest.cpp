// The FTP client against a real vsftpd on loopback: logon, folders, transfers in both modes, listings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "FtpSession.h"
#include "TestFiles.h"
#include "VsftpdServer.h"

namespace {

// The fixed seed gives the same bytes on each run, so a failed comparison can be repeated. Each
// byte is the low eight bits of one draw, so control characters and values above 127 occur too.
std::string RandomBytes(size_t size) {
    std::mt19937 random(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

class FtpVsftpd : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is overwritten before any session exists, so a lookup through it lands in
    // this test's scratch folder and not in the user's own settings.
    void SetUp() override {
        REQUIRE_VSFTPD();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
    }
    // Host, port and account are read from the running server, so this may be called only after
    // SetUp has started it. Tests for refused logons take the result and spoil one field.
    FtpLogonInfo Logon(BOOL passive = TRUE) const {
        FtpLogonInfo info;
        info.strHost = server_.host();
        info.nPort = server_.port();
        info.strUser = server_.user();
        info.strPassword = server_.password();
        info.bPassive = passive;
        return info;
    }
    VsftpdServer server_;
    TempDir config_;
    TempDir local_;
};

TEST_F(FtpVsftpd, LogonFoldersAndRefusals) {
    CFtpSession ftp;
    ASSERT_TRUE(ftp.LogOnToServer(Logon())) << ftp.m_strReply;
    ASSERT_TRUE(server_.MakeDir("www/cgi-bin"));

    std::string folder;
    // The second argument decides about the closing slash: FALSE gives the bare folder, TRUE a
    // form to which a file name can be added directly.
    ASSERT_TRUE(ftp.GetCurrentDir(folder, FALSE));
    EXPECT_EQ(folder, server_.home());
    ASSERT_TRUE(ftp.GetCurrentDir(folder, TRUE));
    EXPECT_EQ(folder, server_.home() + "/");
    EXPECT_TRUE(ftp.ChangeDir("www/cgi-bin"));
    ASSERT_TRUE(ftp.GetCurrentDir(folder, TRUE));
    EXPECT_EQ(folder, server_.home() + "/www/cgi-bin/");
    EXPECT_FALSE(ftp.ChangeDir("missing"));
    // Only the reply code and the blank after it are compared; the wording behind them is left
    // open.
    EXPECT_EQ(ftp.m_strReply.substr(0, 4), "550 ");
    ftp.LogOffServer();

    FtpLogonInfo wrong = Logon();
    wrong.strPassword += "x";
    CFtpSession refused;
    EXPECT_FALSE(refused.LogOnToServer(wrong));
    EXPECT_EQ(refused.m_strReply, "530 Login incorrect.");

    // With nobody listening on the port there is no server reply to keep, so m_strReply has to
    // carry the client's own text.
    FtpLogonInfo nobody = Logon();
    nobody.nPort = 2;
    CFtpSession unreachable;
    EXPECT_FALSE(unreachable.LogOnToServer(nobody));
    EXPECT_EQ(unreachable.m_strReply, "Unable to connect to server");
}

TEST_F(FtpVsftpd, TransfersInPassiveAndActiveMode) {
    // The length 5 is needed because the literal starts with NUL and would otherwise count as
    // empty. The tail puts a NUL, a CR LF pair and a lone CR at the end of 700005 bytes, where a
    // text conversion or a string function would damage them.
    const std::string binary = RandomBytes(700000) + std::string("\0\r\n\r\0", 5);
    // The lines are 41 to 43 bytes long, as the last address part has one to three digits, which
    // moves the line ends about within the transfer blocks. The whole is about 1.7 MB, and its
    // last line has no line end, so an added one would show.
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += "2004-10-20 00:17:57|10.0.0." + std::to_string(i % 250) + "|/p.html||UA\n";
    text += "last line without end";

    // Both rounds use the same server and local folders, so the second one also has to replace
    // files that the first left behind.
    for (BOOL passive : {TRUE, FALSE}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CFtpSession ftp;
        ASSERT_TRUE(ftp.LogOnToServer(Logon(passive))) << ftp.m_strReply;

        // Binary: every byte both ways, NUL and CR LF included.
        WriteTextFile(local_ / "bin", binary);
        // The third argument is the direction, FALSE for up and TRUE for down; the fourth is TRUE
        // for binary and FALSE for ASCII.
        ASSERT_TRUE(ftp.TransferFile("up.bin", local_ / "bin", FALSE, TRUE)) << ftp.m_strReply;
        EXPECT_EQ(server_.ReadFile("up.bin"), binary);
        ASSERT_TRUE(ftp.TransferFile("up.bin", local_ / "bin.back", TRUE, TRUE)) << ftp.m_strReply;
        EXPECT_EQ(ReadTextFile(local_ / "bin.back"), binary);

        // ASCII: the server sends CR LF line ends; the local copy has LF again, also where a CR LF
        // pair is split between two blocks.
        ASSERT_TRUE(server_.WriteFile("hits.log", text));
        ASSERT_TRUE(ftp.TransferFile("hits.log", local_ / "hits", TRUE, FALSE)) << ftp.m_strReply;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both large texts.
        EXPECT_TRUE(ReadTextFile(local_ / "hits") == text);
        // Uploads arrive with the server's own line ends whatever the local file has.
        WriteTextFile(local_ / "crlf", "a\r\nb\r\n");
        ASSERT_TRUE(ftp.TransferFile("crlf.txt", local_ / "crlf", FALSE, FALSE));
        EXPECT_EQ(server_.ReadFile("crlf.txt"), "a\nb\n");
        WriteTextFile(local_ / "lf", "#!/usr/bin/perl\nprint 1;\n");
        ASSERT_TRUE(ftp.TransferFile("script.pl", local_ / "lf", FALSE, FALSE));
        // A CR left behind the first line would become part of the interpreter's path, and the
        // script would not start on the server.
        EXPECT_EQ(server_.ReadFile("script.pl"), "#!/usr/bin/perl\nprint 1;\n");

        // Appending downloads add to the local file.
        ASSERT_TRUE(ftp.TransferFile("crlf.txt", local_ / "lf", TRUE, FALSE, TRUE));
        EXPECT_EQ(ReadTextFile(local_ / "lf"), "#!/usr/bin/perl\nprint 1;\na\nb\n");

        // Missing file and DELE.
        EXPECT_FALSE(ftp.TransferFile("missing.log", local_ / "missing", TRUE, FALSE));
        EXPECT_EQ(ftp.m_strReply, "550 Failed to open file.");
        EXPECT_TRUE(ftp.DeleteRemoteFile("up.bin"));
        EXPECT_FALSE(server_.Exists("up.bin"));
        // Deleting the same file again must fail, which shows that the refusal is passed on and
        // not just the success.
        EXPECT_FALSE(ftp.DeleteRemoteFile("up.bin"));
        EXPECT_EQ(ftp.m_strReply.substr(0, 4), "550 ");

        // The session is still in step after all that.
        std::string folder;
        // An unread reply from one of the refused commands would be taken for the answer to this
        // one.
        EXPECT_TRUE(ftp.GetCurrentDir(folder, FALSE));
        ftp.LogOffServer();
    }
}

TEST_F(FtpVsftpd, LocalFileProblemsFailBeforeAnyCommand) {
    CFtpSession ftp;
    ASSERT_TRUE(ftp.LogOnToServer(Logon())) << ftp.m_strReply;
    // The parent folders do not exist, so the local copy cannot be created.
    std::string cannot = local_ / "no/such/folder/copy";
    EXPECT_FALSE(ftp.TransferFile("hits.log", cannot, TRUE, FALSE));
    EXPECT_EQ(ftp.m_strReply, "Unable to open local file " + cannot);
    EXPECT_FALSE(ftp.TransferFile("up", local_ / "absent", FALSE, TRUE));
    EXPECT_EQ(ftp.m_strReply, "Unable to open local file " + (local_ / "absent"));
    // Sent as it stands, the line break in the name would end one command and begin a second. Both
    // calls must refuse such a name.
    EXPECT_FALSE(ftp.TransferFile("bad\r\nDELE x", local_ / "copy", TRUE, FALSE));
    EXPECT_FALSE(ftp.DeleteRemoteFile("x\nDELE y"));
    ftp.LogOffServer();
    // A transfer sets its type first, so a log without TYPE shows that none of the three attempts
    // got as far as the server.
    EXPECT_EQ(server_.Log().find("TYPE"), std::string::npos);
    EXPECT_EQ(server_.Log().find("DELE"), std::string::npos);
}

TEST_F(FtpVsftpd, ListingsOfTheRealServerAreParsed) {
    ASSERT_TRUE(server_.MakeDir("www"));
    ASSERT_TRUE(server_.WriteFile("data.bin", std::string(1234, 'd')));
    ASSERT_TRUE(server_.WriteFile("two words.txt", "x"));
    ASSERT_TRUE(server_.WriteFile("old.txt", "x"));
    ASSERT_EQ(symlink("data.bin", server_.PathOf("link").c_str()), 0);
    // tm_year counts from 1900 and tm_mon from 0, so this is 15 January 2004. Noon keeps the day
    // the same under a shift of less than twelve hours, and -1 leaves daylight saving to mktime.
    std::tm old{};
    old.tm_year = 2004 - 1900;
    old.tm_mon = 0;
    old.tm_mday = 15;
    old.tm_hour = 12;
    old.tm_isdst = -1;
    utimbuf times{std::mktime(&old), std::mktime(&old)};
    ASSERT_EQ(utime(server_.PathOf("old.txt").c_str(), &times), 0);
    struct stat st {};
    stat(server_.PathOf("www").c_str(), &st);
    // A recent file shows its time of day in place of the year; the day has no leading zero.
    char buffer[16];
    std::tm* made = std::localtime(&st.st_mtime);
    // Nine characters and the NUL fit into the buffer. A folder made on 7 March at 09:05 gives
    // "09:05-03-7".
    std::strftime(buffer, sizeof buffer, "%H:%M-%m-", made);
    std::string recent = buffer + std::to_string(made->tm_mday);

    for (BOOL passive : {TRUE, FALSE}) {
        // The cast gives both list elements one type; a bare nullptr beside a string literal would
        // not compile here.
        for (const char* argument : {static_cast<const char*>(nullptr), "*"}) {
            SCOPED_TRACE(std::string(passive ? "passive " : "active ") + (argument ? argument : "(none)"));
            CFtpSession ftp;
            ASSERT_TRUE(ftp.LogOnToServer(Logon(passive))) << ftp.m_strReply;
            ASSERT_TRUE(ftp.List(argument)) << ftp.m_strReply;
            std::map<std::string, int> byName;
            // Looking entries up by name keeps the checks independent of the order in which the
            // server lists them.
            for (int i = 0; i < ftp.GetEntryCount(); ++i) byName[ftp.GetEntryName(i)] = i;
            ASSERT_EQ(byName.size(), 5u) << ftp.m_strListing;
            int www = byName.at("www"), data = byName.at("data.bin"), link = byName.at("link");
            // The fields are separated by tabs: name, kind, size, date and link target. The target
            // is empty here, so the entry ends with a tab.
            EXPECT_EQ(ftp.m_Entries[www], std::string("www\tDir\t4096\t") + recent + "\t");
            EXPECT_TRUE(ftp.IsDirectoryEntry(www));
            EXPECT_EQ(ftp.GetEntryField(data, 1), "File");
            EXPECT_EQ(ftp.GetEntryField(data, 2), "1234");
            EXPECT_FALSE(ftp.IsDirectoryEntry(data));
            EXPECT_EQ(ftp.GetEntryField(link, 1), "Link");
            EXPECT_EQ(ftp.GetEntryField(link, 4), "data.bin");
            // A link counts as a folder even when, as here, it points to a file.
            EXPECT_TRUE(ftp.IsDirectoryEntry(link));
            EXPECT_EQ(ftp.GetEntryField(byName.at("old.txt"), 3), "2004-01-15");
            EXPECT_EQ(byName.count("two"), 1u) << "a name with spaces keeps its first word";
            ftp.LogOffServer();
        }
    }
}

}  // namespace
