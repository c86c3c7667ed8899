/*
 * Checks the vsftpd test server over a plain loopback socket: the right password opens a session
 * that can create, enter and delete in the home folder, and a wrong one is refused. Each command
 * sends one line and reads one reply line, so the greeting must be read before the first command
 * or the replies would be off by one. The effects on files are then checked through the server
 * object.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VsftpdServer.h"

namespace {

// Bare control-connection talk, so the harness is checked without the program's own FTP client.
class RawControl {
public:
    explicit RawControl(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawControl() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Reads one reply line (without CR LF).
    std::string Line() {
        std::string line;
        char c;
        // Reads one byte at a time, so nothing after the LF is taken from the next reply. A closed
        // connection, an error or the 5 second timeout also ends the loop, and the text so far,
        // perhaps empty, is returned.
        while (recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    std::string Command(const std::string& text) {
        std::string wire = text + "\r\n";
        // With MSG_NOSIGNAL a connection the server has closed gives an error here, not a SIGPIPE
        // that would end the test run.
        send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
        return Line();
    }

private:
    int fd_ = -1;
};

}  // namespace

TEST(VsftpdHarness, LocalUserLogsOnIntoWritableHomeAndWrongPasswordIsRefused) {
    REQUIRE_VSFTPD();
    VsftpdServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_TRUE(server.WriteFile("sub/hello.txt", "hi\n"));

    {
        RawControl ftp(server.port());
        ASSERT_TRUE(ftp.ok());
        EXPECT_EQ(ftp.Line().substr(0, 3), "220");
        EXPECT_EQ(ftp.Command("USER " + server.user()).substr(0, 3), "331");
        EXPECT_EQ(ftp.Command("PASS " + server.password()).substr(0, 3), "230");
        EXPECT_EQ(ftp.Command("PWD"), "257 \"" + server.home() + "\" is the current directory");
        EXPECT_EQ(ftp.Command("MKD made").substr(0, 3), "257");
        EXPECT_EQ(ftp.Command("CWD sub").substr(0, 3), "250");
        // The name is relative to the folder entered just before, so this removes sub/hello.txt.
        EXPECT_EQ(ftp.Command("DELE hello.txt").substr(0, 3), "250");
    }
    EXPECT_TRUE(server.Exists("made"));
    EXPECT_FALSE(server.Exists("sub/hello.txt"));

    RawControl wrong(server.port());
    ASSERT_TRUE(wrong.ok());
    wrong.Line();
    wrong.Command("USER " + server.user());
    EXPECT_EQ(wrong.Command("PASS not-" + server.password()).substr(0, 3), "530");
    EXPECT_NE(server.Log().find("USER " + server.user()), std::string::npos);
}
