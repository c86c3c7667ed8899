/*
 * Checks CInternetSession against a lighttpd that runs small Perl scripts from a temporary
 * directory. For each test the fixture writes the scripts and then starts the server, so a request
 * path names the behaviour wanted: a plain answer, a redirect, a loop, a huge body or a slow one.
 * The tests share the fixture's session, reply and error, and judge Get by its return value and by
 * what it leaves in those strings. The timing test adds a bare listening socket, because it needs
 * a peer that accepts a connection and then stays silent.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "InternetSession.h"
#include "LighttpdServer.h"
#include "Progress.h"

namespace {

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds the source of a Perl script, not its output: the doubled backslashes leave \r\n as
// escapes inside Perl's quoted string, and Perl turns them into CR LF. Each extra header must end
// with its own \\r\\n, since Content-Type follows directly.
std::string Cgi(const std::string& headers, const std::string& body = "") {
    return "print \"" + headers + "Content-Type: text/plain\\r\\n\\r\\n\";\n" + body;
}

class CountingProgress : public CNullProgress {
public:
    void Pump() override {
        ++pumps;
        // Zero means no cancelling. With 3, the third call cancels, and so does each later one.
        if (cancelAfter && pumps >= cancelAfter) Cancel();
    }
    int pumps = 0;
    int cancelAfter = 0;
};

class InternetSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LIGHTTPD();
        Put(root / "ok.cgi", Cgi("", "print 'hello';\n"));
        Put(root / "to-ok.cgi", Cgi("Status: 302\\r\\nLocation: /ok.cgi\\r\\n"));
        Put(root / "to-ftp.cgi", Cgi("Status: 302\\r\\nLocation: ftp://127.0.0.1/secret\\r\\n"));
        Put(root / "to-file.cgi", Cgi("Status: 302\\r\\nLocation: file:///etc/passwd\\r\\n"));
        Put(root / "loop.cgi", Cgi("Status: 302\\r\\nLocation: /loop.cgi\\r\\n"));
        // The body must stay longer than kMaxReply, or the test of the cap would no longer show a
        // cut.
        Put(root / "big.cgi", Cgi("", "print 'x' x (2 * 1024 * 1024);\n"));
        // $| = 1 sends 'a' at once, so a client is left with a begun but unfinished reply during
        // the 3 second sleep.
        Put(root / "slow.cgi", Cgi("", "$| = 1; print 'a'; sleep 3; print 'b';\n"));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
    }

    TempDir root;
    // Declared after root because members are built in this order and the server needs the path;
    // on the way out the server is destroyed before its directory.
    LighttpdServer server{root.path()};
    CInternetSession session;
    std::string reply, error;
};

}  // namespace

TEST_F(InternetSessionTest, RepliesArriveWhateverTheirStatusAndFollowSafeRedirects) {
    EXPECT_TRUE(session.Get(server.Url("/ok.cgi"), reply));
    EXPECT_EQ(reply, "hello");
    EXPECT_TRUE(session.Get(server.Url("/to-ok.cgi"), reply));
    EXPECT_EQ(reply, "hello");
    // A missing script still answers; the caller judges the text.
    EXPECT_TRUE(session.Get(server.Url("/missing.cgi"), reply));
    EXPECT_NE(reply.find("404"), std::string::npos);
}

TEST_F(InternetSessionTest, RefusesOtherSchemesRedirectLoopsAndDeadEnds) {
    struct Case {
        std::string url;
        const char* why;
    } cases[] = {
        {server.Url("/to-ftp.cgi"), "redirect to ftp"},
        {server.Url("/to-file.cgi"), "redirect to a local file"},
        {server.Url("/loop.cgi"), "endless redirects"},
        {"file:///etc/passwd", "local file"},
        {"http://127.0.0.1:1/", "refused connection"},
        {"http://host.invalid/", "unknown host"},
        {"", "empty URL"},
    };
    for (const Case& c : cases) {
        // Old text goes in so that the empty check proves a failed Get clears the reply.
        reply = "old";
        EXPECT_FALSE(session.Get(c.url, reply, nullptr, &error)) << c.why;
        EXPECT_TRUE(reply.empty()) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

TEST_F(InternetSessionTest, LongRepliesAreCutAtTheCap) {
    EXPECT_TRUE(session.Get(server.Url("/big.cgi"), reply));
    EXPECT_EQ(reply.size(), CInternetSession::kMaxReply);
    EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
}

TEST_F(InternetSessionTest, WaitingPumpsTimesOutAndHonoursCancel) {
    // A server that accepts but never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is enough: the kernel completes connections from the backlog without accept, so
    // the client connects and then waits for an answer.
    ASSERT_EQ(listen(fd, 4), 0);

    CountingProgress progress;
    session.m_nTotalTimeoutMs = 400;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.Get("http://127.0.0.1:8081/", reply, &progress, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_GT(progress.pumps, 2);

    CountingProgress cancelling;
    cancelling.cancelAfter = 3;
    // Far above the time allowed below, so the timeout cannot be what ends this request.
    session.m_nTotalTimeoutMs = 20000;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.Get(server.Url("/slow.cgi"), reply, &cancelling, &error));
    // Less than the script's 3 second sleep, so an early return must come from the cancel and not
    // from the end of the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(error, "User cancelled operation");
    close(fd);
}
