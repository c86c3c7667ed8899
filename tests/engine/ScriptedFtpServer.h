#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny FTP server that plays a fixed script on the first connection, for what a real server never
// does: odd reply framing, silence, broken data connections, PASV replies naming other hosts.
// Every command line it receives is recorded (without CR LF). A line whose verb is not the one its step
// names is a test failure naming both, and ends the session. After the script it keeps recording lines
// until the client closes.
class ScriptedFtpServer {
public:
    struct Step {
        enum Kind {
            Send,         // raw bytes on the control connection
            SendSlowly,   // the same, one byte per send with a short pause (split replies)
            Recv,         // read one command line; `text`, when set, is the verb it must start with
            Pasv,         // open a data listener on 127.0.0.1 and send a 227 reply naming `text` as host
            ConnectPort,  // active mode: connect to the address of the last PORT command
            Intrude,      // active mode: connect to it from 127.0.0.2 first (must be refused by the client)
            AcceptData,   // passive mode: accept the data connection
            SendData,     // bytes on the data connection ("{RNTO}", "{RNTO/}": the last RNTO's path, name)
            ReadData,     // read the data connection to its end (uploads)
            CloseData,    // orderly close of the data connection
            ResetData,    // abortive close (RST) of the data connection
            Silent,       // stop talking, keep the connection open until the client closes
            Close,        // close the control connection
        } kind;
        std::string text;
    };

    explicit ScriptedFtpServer(std::vector<Step> script);
    ~ScriptedFtpServer();

    int port() const { return port_; }
    // Every line received; waits for the session to end first (the client closes, or a step's
    // 10 s wait runs out).
    std::vector<std::string> Received();
    // Whether a connection was accepted at all.
    bool Connected() const { return connected_; }
    // Data received on the data connection (uploads), and whether the intruder's connection was dropped.
    std::string DataReceived();
    bool IntruderDropped() const { return intruderDropped_; }

    // Shorthands for scripts.
    static Step Reply(const std::string& line) { return {Step::Send, line + "\r\n"}; }
    // A command line with the given verb ("RETR"), or with any verb when none is given.
    static Step Expect(const std::string& verb = "") { return {Step::Recv, verb}; }

private:
    void Run(std::vector<Step> script);
    bool ReadLine(int fd, std::string& line);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::string data_;
    std::string renamedTo_;  // argument of the last RNTO
    std::atomic<bool> connected_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> intruderDropped_{false};
    std::atomic<bool> stop_{false};
};
