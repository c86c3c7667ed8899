/*
 * Plays the server's side of SMTP from a script, to bring about refusals, split replies, silence
 * and broken connections at a chosen point. ScriptedServer listens, accepts one client in a thread
 * and runs the script on a Conn, while the test drives CSMTP in the main thread. The reads and
 * sends of a script have to match the client's commands one for one. Conn records what the client
 * sent, and the test gets that record from Join, which first waits for the script to end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "MIMEMessage.h"
#include "NetNamespace.h"
#include "SMTP.h"

namespace {

// One scripted connection on 127.0.0.1: for the faults a real server does not produce.
class Conn {
public:
    // Does not take ownership: the thread of ScriptedServer closes the descriptor after the
    // script.
    explicit Conn(int fd) : fd_(fd) {}
    // The (void)! drops the result of write, which the compiler may otherwise warn about.
    void Send(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
    // Sends in pieces, each once the client has read the one before: the client sees a reply arrive
    // in parts.
    void SendSlowly(const std::string& s, size_t piece) {
        // substr cuts the last piece short when the length is no multiple of piece. Waiting after
        // each one keeps TCP from joining the pieces into a single read.
        for (size_t k = 0; k < s.size(); k += piece) {
            Send(s.substr(k, piece));
            WaitUntilRead();
        }
    }
    // Waits until the client (in this process) has read all that was sent: its end has acknowledged
    // every byte and holds none unread. What is sent next then comes to it in a read of its own.
    void WaitUntilRead() {
        const int client = ClientEnd();
        ASSERT_GE(client, 0) << "the client's end of the connection is not in this process";
        // At least 5000 waits of 1 ms, so a client that stopped reading fails the test after some
        // five seconds instead of hanging it.
        for (int waited = 0; waited < 5000; ++waited) {
            int unacked = 0, unread = 0;
            // The order counts. No unacknowledged bytes means that all have reached the client's
            // receive queue; only then does an empty queue mean they were read. Asked the other
            // way round, the queue could look empty because the bytes were still on their way.
            if (ioctl(fd_, SIOCOUTQ, &unacked) == 0 && unacked == 0 && ioctl(client, FIONREAD, &unread) == 0 &&
                unread == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the client did not read what was sent";
    }
    // Reads up to and including the next occurrence of end; "" when the client closed first.
    std::string ReadUntil(const std::string& end) {
        for (;;) {
            // One read may bring several commands or half of one. What follows end stays in
            // pending_ for the next call, and a search that finds nothing waits for more bytes.
            const size_t at = pending_.find(end);
            if (at != std::string::npos) {
                std::string got = pending_.substr(0, at + end.size());
                pending_.erase(0, at + end.size());
                return got;
            }
            pollfd p{fd_, POLLIN, 0};
            // The limit of five seconds lets the thread end, and Join return, when the client
            // stays silent. A time-out gives "" just as a closed connection does.
            if (poll(&p, 1, 5000) <= 0) return "";
            char buf[65536];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return "";
            pending_.append(buf, static_cast<size_t>(n));
            // Unlike pending_, this is not shortened, so it holds the whole conversation from the
            // client's side.
            received += std::string(buf, static_cast<size_t>(n));
        }
    }
    std::string ReadLine() { return ReadUntil("\r\n"); }
    std::string received;

private:
    // The client's socket: the one of this process whose address is our peer's and whose peer is us.
    int ClientEnd() {
        // The search runs once per connection; later calls use the descriptor found.
        if (client_ >= 0) return client_;
        sockaddr_in peer{}, local{};
        socklen_t length = sizeof peer;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
        // The length is also an output of the calls, so it is set again before each use.
        length = sizeof local;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            sockaddr_in mine{}, theirs{};
            socklen_t a = sizeof mine, b = sizeof theirs;
            // Files and pipes drop out because getsockname fails on them, and the listening socket
            // because it has no peer. The server's own end is excluded by number. What remains
            // must mirror our connection: its local address is our peer, and its peer port is our
            // local port.
            if (fd != fd_ && getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) == 0 &&
                getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) == 0 && mine.sin_family == AF_INET &&
                mine.sin_port == peer.sin_port && mine.sin_addr.s_addr == peer.sin_addr.s_addr &&
                theirs.sin_port == local.sin_port)
                return client_ = fd;
        }
        return -1;
    }

    int fd_;
    int client_ = -1;
    std::string pending_;
};

class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(Conn&)> script) {
        int port = 0;
        // Listening starts before the thread does, so port() is valid and a client can connect as
        // soon as the constructor returns.
        listen_ = ListenOnLoopback(&port);
        port_ = static_cast<unsigned>(port);
        // The script is captured by copy, as the constructor's parameter is gone while the thread
        // still runs.
        thread_ = std::thread([this, script] {
            pollfd p{listen_, POLLIN, 0};
            // Without a client within five seconds the script is not run and the record stays
            // empty.
            if (poll(&p, 1, 5000) <= 0) return;
            const int fd = accept(listen_, nullptr, nullptr);
            Conn conn(fd);
            script(conn);
            received_ = conn.received;
            // The end of a script is thus the end of the connection. A script that must keep it
            // open finishes with a read, which waits for the client to close.
            close(fd);
        });
    }
    // Destroying a std::thread that is still joinable would terminate the program.
    ~ScriptedServer() { Join(); }
    // Waits for the script to end; what the client sent.
    const std::string& Join() {
        // Can be called again, also by the destructor after a test has done so: a joined thread is
        // no longer joinable and the socket is set to -1. The join also makes it valid to read
        // received_, which the thread wrote.
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
        return received_;
    }
    unsigned port() const { return port_; }

private:
    int listen_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    std::string received_;
};

// The usual conversation up to the reply to HELO.
void Greet(Conn& c) {
    // In SMTP the server speaks first, so the greeting goes out before anything is read.
    c.Send("220 test ESMTP\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
}

// MAIL, one RCPT and DATA accepted.
void StartData(Conn& c) {
    // Each reply answers one line, so this fits a message with exactly one recipient. With two,
    // the second RCPT would get the 354 meant for DATA.
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
        c.ReadLine();
        c.Send(reply);
    }
}

void UpToData(Conn& c) {
    Greet(c);
    StartData(c);
}

// Leaves out the greeting, so it can be repeated for several messages on one connection.
void AcceptMessage(Conn& c) {
    StartData(c);
    c.ReadUntil("\r\n.\r\n");
    c.Send("250 queued\r\n");
}

// The caller owns the result; the tests put it into a unique_ptr.
CMIMEMessage* NewMessage(const char* to = "a@x.org") {
    auto* m = new CMIMEMessage("me@x.org", "Subject");
    m->AddMultipleRecipients(to);
    return m;
}

// Cuts out the first message, with the line that ends it. 6 is the length of "DATA\r\n" and 5 that
// of "\r\n.\r\n": in "DATA\r\nhi\r\n.\r\n" the text starts at 6, the end is found at 8, and 8 + 5
// - 6 = 7 bytes are returned, "hi\r\n.\r\n". DATA must occur in the text.
std::string DataOf(const std::string& received) {
    const size_t start = received.find("DATA\r\n") + 6;
    return received.substr(start, received.find("\r\n.\r\n", start) + 5 - start);
}

}  // namespace

TEST(SMTPClient, GreetingAndHeloFailures) {
    {
        ScriptedServer server([](Conn& c) {
            c.Send("421 too busy\r\n");
            // Records a HELO if the client were to send one, and otherwise waits for it to close.
            c.ReadLine();
        });
        CSMTP smtp("127.0.0.1", server.port());
        EXPECT_FALSE(smtp.Connect());
        EXPECT_EQ("Server didn't respond.", smtp.GetLastError());
        EXPECT_EQ("", server.Join());  // no HELO after a refused greeting
    }
    {
        ScriptedServer server([](Conn& c) {
            c.Send("220 hi\r\n");
            c.ReadLine();
            c.Send("501 bad name\r\n");
            c.ReadLine();
        });
        CSMTP smtp("127.0.0.1", server.port());
        EXPECT_FALSE(smtp.Connect());
        EXPECT_EQ("501:SMTP server error", smtp.GetLastError());
        EXPECT_EQ(0u, server.Join().find("HELO "));
    }
    {
        // A line without a three-digit code is no valid greeting and is reported like a missing
        // one.
        ScriptedServer server([](Conn& c) { c.Send("hello there\r\n"); });
        CSMTP smtp("127.0.0.1", server.port());
        EXPECT_FALSE(smtp.Connect());
        EXPECT_EQ("Server didn't respond.", smtp.GetLastError());
    }
    CSMTP nobody("127.0.0.1", static_cast<unsigned>(FreePort()));
    EXPECT_FALSE(nobody.Connect());
    EXPECT_EQ("Unable to connect to server", nobody.GetLastError());
    CSMTP unnamed(nullptr, 25);
    EXPECT_FALSE(unnamed.Connect());
    EXPECT_EQ("Unable to connect to server", unnamed.GetLastError());
}

TEST(SMTPClient, MultiLineSplitAndEarlyRepliesAreReadWhole) {
    ScriptedServer server([](Conn& c) {
        // A hyphen after the code announces more lines and a blank marks the last. The client must
        // neither stop at the first line nor take a piece of 7 bytes for a whole reply.
        c.SendSlowly("220-first line\r\n220-second line\r\n220 ready\r\n", 7);
        c.ReadLine();
        c.Send("250-hello\r\n250-SIZE 1000\r\n250 HELP\r\n");
        c.ReadLine();
        // The reply to MAIL arrives in two pieces, together with the reply to the next command.
        c.SendSlowly("250 sender ok\r\n250 recipient ok\r\n", 3);
        c.ReadLine();
        c.ReadLine();
        // Splits the code 354 after its first digit, so it can be understood only once both reads
        // are put together.
        c.Send("3");
        c.WaitUntilRead();
        c.Send("54 go ahead\r\n");
        c.ReadUntil("\r\n.\r\n");
        c.Send("250 queued\r\n");
        c.ReadLine();
        c.Send("221 bye\r\n");
    });
    CSMTP smtp("127.0.0.1", server.port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetLastError();
    EXPECT_TRUE(smtp.Connect());  // connected already: nothing more is sent
    std::unique_ptr<CMIMEMessage> m(NewMessage());
    EXPECT_TRUE(smtp.SendMessageA(m.get())) << smtp.GetLastError();
    EXPECT_TRUE(smtp.Disconnect()) << smtp.GetLastError();
    // Nothing is connected any more, and this still counts as success. The record below ends with
    // a single QUIT.
    EXPECT_TRUE(smtp.Disconnect());
    const std::string& got = server.Join();
    EXPECT_EQ(0u, got.find("HELO "));
    EXPECT_NE(std::string::npos, got.find("\r\nMAIL From: <me@x.org>\r\nRCPT TO: <a@x.org>\r\nDATA\r\n"));
    // 11 bytes are the 5 of the message's end and the 6 of "QUIT\r\n".
    EXPECT_EQ("\r\n.\r\nQUIT\r\n", got.substr(got.size() - 11));
    EXPECT_EQ(std::string::npos, got.find("HELO ", 1));  // one HELO
}

TEST(SMTPClient, SilenceTimesOutAsSocketError) {
    {
        ScriptedServer server([](Conn& c) { c.ReadLine(); });
        CSMTP smtp("127.0.0.1", server.port());
        smtp.SetTimeoutOverride(300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(smtp.Connect());
        EXPECT_EQ("Server didn't respond.", smtp.GetLastError());
        // Far more than the 300 ms set, to allow for a slow machine, but less than the five
        // seconds after which the script itself would give up and close.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    ScriptedServer server([](Conn& c) {
        UpToData(c);
        c.ReadUntil("\r\n.\r\n");  // and no answer
        // Keeps the connection open, so the client meets silence here and not a closed socket.
        c.ReadLine();
    });
    CSMTP smtp("127.0.0.1", server.port());
    smtp.SetTimeoutOverride(300);
    ASSERT_TRUE(smtp.Connect());
    std::unique_ptr<CMIMEMessage> m(NewMessage());
    EXPECT_FALSE(smtp.SendMessageA(m.get()));
    EXPECT_EQ("Socket Error", smtp.GetLastError());
    // The conversation is out of step after a time-out: the connection is dropped, not reused.
    EXPECT_FALSE(smtp.SendMessageA(m.get()));
    EXPECT_EQ("Must be connected", smtp.GetLastError());
}

TEST(SMTPClient, CloseInMidDataIsASocketErrorNotACrash) {
    ScriptedServer server([](Conn& c) {
        UpToData(c);
        // Leaves most of the message unread when the script ends and the socket is closed.
        c.ReadUntil("Subject");
    });
    CSMTP smtp("127.0.0.1", server.port());
    ASSERT_TRUE(smtp.Connect());
    std::unique_ptr<CMIMEMessage> m(NewMessage());
    // More than the socket buffers take, so the client is still writing when the connection
    // breaks. Writing to a broken socket raises SIGPIPE by default, which would end the whole test
    // program.
    const std::string big(20 * 1024 * 1024, 'x');
    m->AddMIMEPart(big.c_str(), CMIMEMessage::TEXT_HTML);
    EXPECT_FALSE(smtp.SendMessageA(m.get()));
    EXPECT_EQ("Socket Error", smtp.GetLastError());
}

TEST(SMTPClient, RefusedRecipientIsReportedAndTheMessageStillSent) {
    // Written out in full because StartData answers just one RCPT, and here two come: the first is
    // refused, the second accepted.
    ScriptedServer server([](Conn& c) {
        Greet(c);
        c.ReadLine();
        c.Send("250 ok\r\n");
        c.ReadLine();
        c.Send("550 5.1.1 no such user\r\n");
        c.ReadLine();
        c.Send("250 ok\r\n");
        c.ReadLine();
        c.Send("354 go\r\n");
        c.ReadUntil("\r\n.\r\n");
        c.Send("250 queued\r\n");
    });
    CSMTP smtp("127.0.0.1", server.port());
    ASSERT_TRUE(smtp.Connect());
    std::unique_ptr<CMIMEMessage> m(NewMessage("nobody@x.org; b@x.org"));
    EXPECT_TRUE(smtp.SendMessageA(m.get()));
    EXPECT_EQ("550:SMTP server error", smtp.GetLastError());
    ASSERT_EQ(1u, smtp.GetRefusedRecipients().size());
    EXPECT_EQ("nobody@x.org", smtp.GetRefusedRecipients()[0].sAddress);
    // The reply is kept with its code and text but without CR LF.
    EXPECT_EQ("550 5.1.1 no such user", smtp.GetRefusedRecipients()[0].sReply);
}

TEST(SMTPClient, DotsAndLineEndsOfTheBody) {
    ScriptedServer server([](Conn& c) {
        Greet(c);
        AcceptMessage(c);
        AcceptMessage(c);
    });
    CSMTP smtp("127.0.0.1", server.port());
    ASSERT_TRUE(smtp.Connect());
    CMailMessage plain;
    plain.SetFrom("me@x.org");
    plain.AddRecipient("a@x.org");
    // Covers the rules for body lines: a dot at the start is doubled, also in the last line
    // without a line end, and a bare LF becomes CR LF. The single CR in "two\rx" stays, so the x
    // after it does not begin a line.
    plain.SetBody(".\r\nline\n.style { }\r\n..two\rx\n.");
    EXPECT_TRUE(smtp.SendMessageA(&plain));
    CMailMessage preformatted;
    preformatted.SetFrom("me@x.org");
    preformatted.AddRecipient("a@x.org");
    preformatted.SetHeader("X-Test: 1\r\n\r\n");
    preformatted.SetBody("as is");
    // With true as second argument header and body go out as set, with no X-Mailer line added. The
    // header text therefore has to bring its own blank line.
    EXPECT_TRUE(smtp.SendMessageA(&preformatted, true));
    const std::string& got = server.Join();
    const std::string first = DataOf(got);
    const std::string endOfHeader = "X-Mailer: QDX Mailer\r\n\r\n";
    EXPECT_EQ("..\r\nline\r\n..style { }\r\n...two\rx\r\n..\r\n\r\n.\r\n",
              first.substr(first.find(endOfHeader) + endOfHeader.size()));
    // Searches behind the first DATA command, so that DataOf finds the second message.
    EXPECT_EQ("X-Test: 1\r\n\r\nas is\r\n.\r\n", DataOf(got.substr(got.find("DATA\r\n") + 6)));
}

TEST(SMTPClient, UnsafeAddressesAndStateErrorsSendNothing) {
    CSMTP idle("127.0.0.1", 25);
    std::unique_ptr<CMIMEMessage> m(NewMessage());
    EXPECT_FALSE(idle.SendMessageA(m.get()));
    EXPECT_EQ("Must be connected", idle.GetLastError());
    EXPECT_TRUE(idle.Disconnect());
    // A null host name leaves the properties as they were: the port stays 25, not 99.
    idle.SetServerProperties(nullptr, 99);
    EXPECT_EQ(25u, idle.GetPort());
    idle.SetServerProperties("mail.example", 2525);
    EXPECT_EQ("mail.example", idle.GetServerHostName());
    EXPECT_EQ(2525u, idle.GetPort());

    ScriptedServer server([](Conn& c) {
        // After HELO the script expects QUIT at once. A MAIL command would be read in its place
        // and show up in the record.
        Greet(c);
        c.ReadLine();
        c.Send("221 bye\r\n");
    });
    CSMTP smtp("127.0.0.1", server.port());
    ASSERT_TRUE(smtp.Connect());
    std::unique_ptr<CMIMEMessage> bad(NewMessage());
    // CR LF inside the address would end the RCPT line and start a command of its own. The message
    // also has a good recipient, yet all of it is refused before MAIL is sent, and the connection
    // stays usable for QUIT.
    bad->AddRecipient("b@x.org>\r\nRCPT TO:<evil@z.org");
    EXPECT_FALSE(smtp.SendMessageA(bad.get()));
    EXPECT_EQ("The recipient address is not valid: b@x.org>??RCPT TO:<evil@z.org", smtp.GetLastError());
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_EQ(std::string::npos, server.Join().find("MAIL"));
}
