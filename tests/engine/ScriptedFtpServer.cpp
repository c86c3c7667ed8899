#include "ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kStepTimeoutMs = 10000;

sockaddr_in Loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int ListenOn(const char* address, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(address, 0);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 5) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

bool Readable(int fd, int timeoutMs, const std::atomic<bool>& stop) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ScriptedFtpServer::ScriptedFtpServer(std::vector<Step> script) {
    listenFd_ = ListenOn("127.0.0.1", port_);
    thread_ = std::thread(&ScriptedFtpServer::Run, this, std::move(script));
}

ScriptedFtpServer::~ScriptedFtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseFd(listenFd_);
}

std::vector<std::string> ScriptedFtpServer::Received() {
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptedFtpServer::DataReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

bool ScriptedFtpServer::ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        if (!Readable(fd, kStepTimeoutMs, stop_)) return false;
        char c;
        if (recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void ScriptedFtpServer::Run(std::vector<Step> script) {
    if (listenFd_ < 0 || !Readable(listenFd_, kStepTimeoutMs, stop_)) {
        done_ = true;
        return;
    }
    int control = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    connected_ = control >= 0;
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
                    CloseFd(control);
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(line);
                if (!step.text.empty() && line.substr(0, line.find(' ')) != step.text) {
                    // Replying by position now would fail far from the cause.
                    ADD_FAILURE() << "scripted FTP server: expected " << step.text << ", got \"" << line
                                  << "\"";
                    CloseFd(control);
                    break;
                }
                if (line.rfind("RNTO ", 0) == 0) renamedTo_ = line.substr(5);
                unsigned h1, h2, h3, h4, p1, p2;
                if (std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                    std::string host = std::to_string(h1) + "." + std::to_string(h2) + "." +
                                       std::to_string(h3) + "." + std::to_string(h4);
                    portTarget = Loopback(host.c_str(), static_cast<int>(p1 * 256 + p2));
                }
                break;
            }
            case Step::Pasv: {
                int dataPort = 0;
                CloseFd(dataListen);
                dataListen = ListenOn("127.0.0.1", dataPort);
                std::string host = step.text;
                for (char& c : host)
                    if (c == '.') c = ',';
                SendAll(control, "227 Entering Passive Mode (" + host + "," + std::to_string(dataPort / 256) +
                                     "," + std::to_string(dataPort % 256) + ").\r\n");
                break;
            }
            case Step::AcceptData:
                if (dataListen >= 0 && Readable(dataListen, kStepTimeoutMs, stop_))
                    data = accept4(dataListen, nullptr, nullptr, SOCK_CLOEXEC);
                break;
            case Step::ConnectPort:
            case Step::Intrude: {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (step.kind == Step::Intrude) {
                    sockaddr_in from = Loopback("127.0.0.2", 0);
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
                intruderDropped_ = Readable(fd, 3000, stop_) && recv(fd, &c, 1, 0) == 0;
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
                    if (last) value = value.substr(value.rfind('/') + 1);
                    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
                }
                SendAll(data, text);
                break;
            }
            case Step::ReadData: {
                char buffer[65536];
                while (Readable(data, kStepTimeoutMs, stop_)) {
                    ssize_t n = recv(data, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    std::lock_guard<std::mutex> lock(mutex_);
                    data_.append(buffer, static_cast<size_t>(n));
                }
                break;
            }
            case Step::CloseData:
                CloseFd(data);
                break;
            case Step::ResetData: {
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
            while (control >= 0 && Readable(control, kStepTimeoutMs, stop_)) {
                char c;
                if (recv(control, &c, 1, 0) <= 0) break;
            }
            CloseFd(control);
        }
    }
    std::string line;
    while (control >= 0 && ReadLine(control, line)) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
    }
    CloseFd(control);
    CloseFd(data);
    CloseFd(dataListen);
    done_ = true;
}
