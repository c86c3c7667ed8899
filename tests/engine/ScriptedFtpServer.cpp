/*
 * Plays a scripted FTP session on a background thread while the test drives its client from
 * another. The constructor opens the listener and starts Run, which takes one control connection
 * and walks the steps, carrying the data socket, the last PORT address and the last RNTO path from
 * one step to later ones. Lines and uploaded bytes are collected under mutex_, while atomic flags
 * tell the test how far the session has come. A test normally lets its client finish, then calls
 * Received, which blocks until Run has ended. The destructor stops and joins the thread.
 */
#include "ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "NetNamespace.h"

namespace {

// Bounds a single wait, not the session: ReadLine starts a new wait for each byte.
constexpr int kStepTimeoutMs = 10000;

}  // namespace

ScriptedFtpServer::ScriptedFtpServer(std::vector<Step> script) {
    listenFd_ = ListenOnLoopback(&port_, 5);
    // Started last, because Run reads listenFd_ without a lock. The port is already known when the
    // constructor returns, so a client may connect before Run reaches its accept.
    thread_ = std::thread(&ScriptedFtpServer::Run, this, std::move(script));
}

ScriptedFtpServer::~ScriptedFtpServer() {
    // Set before the join so that a wait in Run can end early. The listener is closed only after
    // the join, as Run still uses it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseFd(listenFd_);
}

std::vector<std::string> ScriptedFtpServer::Received() {
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ScriptedFtpServer::Connected() const {
    // The queue first: the server sets connected_ before it takes a connection off the queue.
    pollfd p{listenFd_, POLLIN, 0};
    return (listenFd_ >= 0 && poll(&p, 1, 0) > 0) || connected_;
}

// Does not wait for the session: during an upload it returns what has come so far. Call Received
// first to get the whole.
std::string ScriptedFtpServer::DataReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

// Reads byte by byte so that nothing after the LF is taken from the socket. Returns false on
// timeout, stop, close or error; an unfinished line is then not recorded by the callers.
bool ScriptedFtpServer::ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        if (!WaitReadable(fd, kStepTimeoutMs, stop_)) return false;
        char c;
        if (recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void ScriptedFtpServer::Run(std::vector<Step> script) {
    if (listenFd_ < 0 || !WaitReadable(listenFd_, kStepTimeoutMs, stop_)) {
        // Set on this path too, or Received would wait forever when no client connects.
        done_ = true;
        return;
    }
    connected_ = true;
    int control = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    int dataListen = -1, data = -1;
    sockaddr_in portTarget{};

    for (const Step& step : script) {
        if (control < 0 || stop_) break;
        switch (step.kind) {
            case Step::Send:
                SendAll(control, step.text);
                break;
            case Step::SendSlowly:
                for (char c : step.text) {
                    SendAll(control, std::string(1, c));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                break;
            case Step::Recv: {
                std::string line;
                if (!ReadLine(control, line)) {
                    // The break leaves only the switch; the test of control at the top of the loop
                    // is what ends the script.
                    CloseFd(control);
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(line);
                // Without a space, find gives npos and the whole line is compared, so "PASV"
                // matches as well as the verb of "RETR /a.log".
                if (!step.text.empty() && line.substr(0, line.find(' ')) != step.text) {
                    // Replying by position now would fail far from the cause.
                    ADD_FAILURE() << "scripted FTP server: expected " << step.text << ", got \"" << line
                                  << "\"";
                    CloseFd(control);
                    break;
                }
                if (line.rfind("RNTO ", 0) == 0) renamedTo_ = line.substr(5);
                unsigned h1, h2, h3, h4, p1, p2;
                // The port comes as two bytes, high one first: "PORT 127,0,0,1,4,210" gives 4 *
                // 256 + 210 = 1234. Other commands fail to match and leave portTarget as it was.
                if (std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                    std::string host = std::to_string(h1) + "." + std::to_string(h2) + "." +
                                       std::to_string(h3) + "." + std::to_string(h4);
                    portTarget = LoopbackAddress(host.c_str(), static_cast<int>(p1 * 256 + p2));
                }
                break;
            }
            case Step::Pasv: {
                int dataPort = 0;
                CloseFd(dataListen);
                dataListen = ListenOnLoopback(&dataPort, 5);
                std::string host = step.text;
                for (char& c : host)
                    if (c == '.') c = ',';
                // The reverse of the PORT arithmetic: port 50000 is sent as 195,80. The host is
                // the script's text, so it can differ from where the listener really is.
                SendAll(control, "227 Entering Passive Mode (" + host + "," + std::to_string(dataPort / 256) +
                                     "," + std::to_string(dataPort % 256) + ").\r\n");
                break;
            }
            case Step::AcceptData:
                if (dataListen >= 0 && WaitReadable(dataListen, kStepTimeoutMs, stop_))
                    data = accept4(dataListen, nullptr, nullptr, SOCK_CLOEXEC);
                break;
            case Step::ConnectPort:
            case Step::Intrude: {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (step.kind == Step::Intrude) {
                    sockaddr_in from = LoopbackAddress("127.0.0.2", 0);
                    // Port 0 lets the system choose; only the source address matters, as it sets
                    // this connection apart from one made by the server's own 127.0.0.1.
                    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                }
                if (connect(fd, reinterpret_cast<sockaddr*>(&portTarget), sizeof portTarget) != 0) {
                    close(fd);
                    break;
                }
                if (step.kind == Step::ConnectPort) {
                    data = fd;
                    break;
                }
                // The client must close the stranger's connection without reading from it.
                char c;
                // Only an orderly close counts as dropped: recv returns 0 then. A byte received, a
                // reset or 3 s without either leaves the flag false.
                intruderDropped_ = WaitReadable(fd, 3000, stop_) && recv(fd, &c, 1, 0) == 0;
                close(fd);
                break;
            }
            case Step::SendData: {
                // The name the client renamed to, which it makes itself: "{RNTO}" as sent, "{RNTO/}" its
                // last part.
                std::string text = step.text;
                for (const bool last : {false, true}) {
                    const std::string token = last ? "{RNTO/}" : "{RNTO}";
                    std::string value = renamedTo_;
                    // For "/cgi-bin/a.log" this gives "a.log"; without a slash, npos + 1 wraps to
                    // 0 and the whole name is kept.
                    if (last) value = value.substr(value.rfind('/') + 1);
                    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
                }
                SendAll(data, text);
                break;
            }
            case Step::ReadData: {
                char buffer[65536];
                while (WaitReadable(data, kStepTimeoutMs, stop_)) {
                    ssize_t n = recv(data, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    // Locked per chunk, not across the wait, so DataReceived is not held up by a
                    // slow upload.
                    std::lock_guard<std::mutex> lock(mutex_);
                    data_.append(buffer, static_cast<size_t>(n));
                }
                break;
            }
            case Step::CloseData:
                CloseFd(data);
                break;
            case Step::ResetData: {
                // Linger on with a zero timeout makes the close send RST instead of FIN, so the
                // client sees an error rather than a normal end of data.
                linger l{1, 0};
                setsockopt(data, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                CloseFd(data);
                break;
            }
            case Step::Silent:
            case Step::Close:
                break;
        }
        if (step.kind == Step::Close) CloseFd(control);
        if (step.kind == Step::Silent) {
            // Say nothing more; wait for the client to give up.
            while (control >= 0 && WaitReadable(control, kStepTimeoutMs, stop_)) {
                char c;
                // Bytes read here are discarded, so commands sent during the silence do not show
                // up in Received.
                if (recv(control, &c, 1, 0) <= 0) break;
            }
            CloseFd(control);
        }
    }
    std::string line;
    // Ends when the client closes or sends nothing for the step timeout, so a test whose client
    // stays connected makes Received wait that long.
    while (control >= 0 && ReadLine(control, line)) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
    }
    CloseFd(control);
    CloseFd(data);
    CloseFd(dataListen);
    // Set last, so that received_ is complete once Received stops waiting.
    done_ = true;
}
