// The real FTP servers the tests start: the throw-away user logs on, and how each server answers the
// refusals and absences the retrieval has to tell apart (its decisions are designed against these).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "ProftpdServer.h"
#include "VsftpdServer.h"

namespace {

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Bare control-connection talk, so the harness is checked without the program's own FTP client.
class RawControl {
public:
    explicit RawControl(int port) : fd_(ConnectTo(port)) {}
    ~RawControl() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Reads one reply line (without CR LF).
    std::string Line() {
        std::string line;
        char c;
        while (recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    std::string Command(const std::string& text) {
        std::string wire = text + "\r\n";
        send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
        return Line();
    }
    // A command over a passive data connection: its first reply, the data, and the final reply
    // (empty when the first already ended it).
    struct Transfer {
        std::string first, data, last;
    };
    Transfer Data(const std::string& text) {
        Transfer t;
        const std::string pasv = Command("PASV");
        unsigned h1, h2, h3, h4, p1, p2;
        const size_t open = pasv.find('(');
        if (open == std::string::npos ||
            sscanf(pasv.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
            t.first = pasv;
            return t;
        }
        const int data = ConnectTo(static_cast<int>(p1 * 256 + p2));
        t.first = Command(text);
        if (t.first[0] == '1') {
            char buffer[4096];
            for (ssize_t n; data >= 0 && (n = recv(data, buffer, sizeof buffer, 0)) > 0;)
                t.data.append(buffer, n);
        }
        // proftpd sends its final reply only once we have closed our end.
        if (data >= 0) close(data);
        if (t.first[0] == '1') t.last = Line();
        return t;
    }

private:
    int fd_ = -1;
};

std::string Code(const std::string& reply) {
    return reply.substr(0, 3);
}

// One server program: how to make it, how to refuse a command in its configuration, its answers.
struct Kind {
    const char* name;
    std::function<std::string()> whyNot;
    std::function<std::unique_ptr<LocalFtpServer>()> make;
    std::function<std::string(const std::string& commands)> deny;  // commands: "DELE RNTO"
    // Replies (code, or the whole reply where its text is the point).
    std::string sizeAsciiPresent, sizeAsciiMissing, sizeBinaryMissing, mdtmMissing, deleMissing, deleDenied,
        deleDeniedMissing, rnfrMissing, rntoDenied, listMissingFirst, listMissingLast, retrFirst;
};

const Kind kKinds[] = {
    {"vsftpd", VsftpdServer::WhyUnavailable, [] { return std::make_unique<VsftpdServer>(); },
     [](std::string commands) {
         for (char& c : commands) c = c == ' ' ? ',' : c;
         return "cmds_denied=" + commands;
     },
     // SIZE in ASCII mode gives the bytes on disk, not the length the ASCII download has.
     "213 8", "550", "550", "550", "550", "550", "550", "550", "550", "150", "226", "150"},
    {"proftpd", ProftpdServer::WhyUnavailable, [] { return std::make_unique<ProftpdServer>(); },
     [](const std::string& commands) { return "<Limit " + commands + ">\n  DenyAll\n</Limit>"; }, "550",
     "550", "550", "550", "550", "550", "550", "550", "550", "150", "450", "150"},
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

class FtpServerHarness : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        const std::string whyNot = GetParam().whyNot();
        if (!whyNot.empty()) GTEST_SKIP() << GetParam().name << ": " << whyNot;
        server = GetParam().make();
    }
    // Logged on, in the home folder.
    std::unique_ptr<RawControl> LogOn() {
        auto ftp = std::make_unique<RawControl>(server->port());
        EXPECT_TRUE(ftp->ok());
        EXPECT_EQ(Code(ftp->Line()), "220");
        EXPECT_EQ(Code(ftp->Command("USER " + server->user())), "331");
        EXPECT_EQ(Code(ftp->Command("PASS " + server->password())), "230");
        return ftp;
    }
    std::unique_ptr<LocalFtpServer> server;
};

TEST_P(FtpServerHarness, LocalUserLogsOnIntoWritableHomeAndWrongPasswordIsRefused) {
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
    ASSERT_TRUE(server->WriteFile("sub/hello.txt", "hi\n"));
    {
        auto ftp = LogOn();
        EXPECT_EQ(ftp->Command("PWD"), "257 \"" + server->home() + "\" is the current directory");
        EXPECT_EQ(Code(ftp->Command("MKD made")), "257");
        EXPECT_EQ(Code(ftp->Command("CWD sub")), "250");
        EXPECT_EQ(Code(ftp->Command("DELE hello.txt")), "250");
    }
    EXPECT_TRUE(server->Exists("made"));
    EXPECT_FALSE(server->Exists("sub/hello.txt"));

    RawControl wrong(server->port());
    ASSERT_TRUE(wrong.ok());
    wrong.Line();
    wrong.Command("USER " + server->user());
    EXPECT_EQ(Code(wrong.Command("PASS not-" + server->password())), "530");
    EXPECT_NE(server->Log().find("USER " + server->user()), std::string::npos);
}

// What the retrieval has to read: a refusal and an absence give the same code on both servers, and
// a SIZE in ASCII mode says nothing about whether the file is there.
TEST_P(FtpServerHarness, RefusalsAndAbsences) {
    const Kind& kind = GetParam();
    server->AddConfig(kind.deny("DELE RNTO"));
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
    ASSERT_TRUE(server->WriteFile("logs/present", "one\ntwo\n"));
    const std::string present = server->PathOf("logs/present"), missing = server->PathOf("logs/missing");
    auto ftp = LogOn();

    EXPECT_EQ(Code(ftp->Command("TYPE A")), "200");
    const std::string sizeAscii = ftp->Command("SIZE " + present);
    EXPECT_EQ(sizeAscii.substr(0, kind.sizeAsciiPresent.size()), kind.sizeAsciiPresent) << sizeAscii;
    EXPECT_EQ(Code(ftp->Command("SIZE " + missing)), kind.sizeAsciiMissing);
    const RawControl::Transfer ascii = ftp->Data("RETR " + present);
    EXPECT_EQ(Code(ascii.first), kind.retrFirst) << ascii.first;
    EXPECT_EQ(ascii.data, "one\r\ntwo\r\n") << "real ASCII conversion";
    EXPECT_EQ(Code(ascii.last), "226");
    const RawControl::Transfer list = ftp->Data("LIST " + missing);
    EXPECT_EQ(Code(list.first), kind.listMissingFirst) << list.first;
    EXPECT_EQ(list.data, "");
    EXPECT_EQ(Code(list.last), kind.listMissingLast) << list.last;

    EXPECT_EQ(Code(ftp->Command("TYPE I")), "200");
    EXPECT_EQ(ftp->Command("SIZE " + present), "213 8");
    EXPECT_EQ(Code(ftp->Command("SIZE " + missing)), kind.sizeBinaryMissing);
    EXPECT_EQ(Code(ftp->Command("MDTM " + present)), "213");
    EXPECT_EQ(Code(ftp->Command("MDTM " + missing)), kind.mdtmMissing);
    EXPECT_EQ(Code(ftp->Command("RNFR " + missing)), kind.rnfrMissing);
    EXPECT_EQ(Code(ftp->Command("RNFR " + present)), "350");
    EXPECT_EQ(Code(ftp->Command("RNTO " + present + ".renamed")), kind.rntoDenied);
    EXPECT_EQ(Code(ftp->Command("DELE " + present)), kind.deleDenied);
    EXPECT_EQ(Code(ftp->Command("DELE " + missing)), kind.deleDeniedMissing);
    EXPECT_TRUE(server->Exists("logs/present"));
    EXPECT_FALSE(server->Exists("logs/present.renamed"));

    // Without the denial, a DELE of a missing file gives the same code as a refused one.
    server->ClearConfig();
    ASSERT_TRUE(server->Start(&error)) << error;
    ftp = LogOn();
    EXPECT_EQ(Code(ftp->Command("DELE " + missing)), kind.deleMissing);
    EXPECT_EQ(Code(ftp->Command("DELE " + present)), "250");
    EXPECT_FALSE(server->Exists("logs/present"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerHarness, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
