#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// One row per value of a trait, in the enum's order: what Describe() says of it ("" for the
// honest value) and, where the value always answers the same, that reply in place of the honest
// one. The draw and Describe() read the rows, so a value without one does not compile.
template <class E>
struct FaultTrait {
    E value;
    const char* text;
    const char* reply = "";
};
// Whether the rows are the enum's values, each once, in order.
template <class E, size_t N>
constexpr bool Covers(const FaultTrait<E> (&rows)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (static_cast<size_t>(rows[i].value) != i) return false;
    return N == static_cast<size_t>(E::Count);
}

// An FTP server on 127.0.0.1:21 over a real folder, for runs of the built program under faults: it
// serves what the retrieval and the removal send (USER, PASS, TYPE, PASV, PORT, SIZE, REST, LIST,
// RETR, RNFR, RNTO, DELE, QUIT; anything else gets 502) in the manner of a character set per run,
// and breaks one chosen step of one control connection per run.
// Call after REQUIRE_PRIVATE_NETWORK(): port 21 must be ours. Paths are taken below the folder, as
// if it were the server's root.
class FaultyFtpServer {
public:
    enum class Phase {
        Before,  // the command has arrived, nothing of it is done (for "" the greeting is not sent)
        After,   // the command is done, its reply not sent
        Open,    // LIST, RETR: 150 sent and the data connection made, no data yet
        Mid,     // LIST, RETR: half of the data sent
        End,     // LIST, RETR: all data sent and the data connection closed, no final reply
    };
    enum class Action {
        Drop,       // close every connection of the session
        Stall,      // say nothing for stallMs (until the client goes when < 0), then drop
        Refuse,     // answer 450 instead (421 and close at the greeting), and carry on
        ResetData,  // reset the data connection, answer 426, and carry on
        CutShort,   // close the data connection in good order, answer 226 as if all was sent, carry on
    };
    struct Fault {
        int session = -1;     // control connection of the run, from 0; -1: none
        std::string command;  // the verb, "" for the greeting
        int occurrence = 0;   // which time the verb comes in that session, from 0
        Phase phase = Phase::Before;
        Action action = Action::Drop;
        int stallMs = 0;
    };
    // How the server answers, whatever breaks: the ways real servers differ, and refuse, in what the
    // program relies on. A default Character is an honest server in the manner of vsftpd.
    struct Character {
        enum class Size { Honest, NotImplemented, Unknown, RefusedInAscii, RefusedForSome, Count };
        static constexpr FaultTrait<Size> kSizes[] = {
            {Size::Honest, ""},
            {Size::NotImplemented, "SIZE 502", "502 SIZE not implemented."},
            {Size::Unknown, "SIZE 500", "500 Unknown command."},
            {Size::RefusedInAscii, "SIZE 550 in type A"},     // honest in type I
            {Size::RefusedForSome, "SIZE 550 for some files"},  // denied or locked; honest for the rest
        };
        enum class List { Honest, Refused, CutShort, Capped, Hidden, UpperCase, OneFileEmpty, Count };
        static constexpr FaultTrait<List> kLists[] = {
            {List::Honest, ""},
            {List::Refused, "LIST refused"},                 // with listRefusal (450 or 550)
            {List::CutShort, "LIST cut short at random"},    // each listing stops at a random line, 226
            {List::Capped, "LIST capped"},                   // at most listCap lines, 226
            {List::Hidden, "LIST hides names"},              // some names never shown (one file: empty)
            {List::UpperCase, "LIST upper-cases names"},
            {List::OneFileEmpty, "LIST of one file empty"},  // folders listed honestly
        };
        enum class Retr { Honest, RefusedForSome, Count };
        static constexpr FaultTrait<Retr> kRetrs[] = {
            {Retr::Honest, ""},
            // 550 for some renamed logs that are there (permissions changed, locked, a passing fault)
            {Retr::RefusedForSome, "RETR 550 for some renamed logs", "550 Failed to open file."},
        };
        enum class Dele { Honest, Refused, Busy, LostAfter, LostBefore, Count };
        static constexpr FaultTrait<Dele> kDeles[] = {
            {Dele::Honest, ""},
            {Dele::Refused, "DELE 550", "550 Permission denied."},  // the file stays
            {Dele::Busy, "DELE 450", "450 File busy."},             // the file stays
            {Dele::LostAfter, "DELE reply lost after deleting"},
            {Dele::LostBefore, "DELE reply lost before deleting"},  // the file stays
        };
        enum class Rest { Honoured, Refused, Ignored, Count };
        static constexpr FaultTrait<Rest> kRests[] = {
            {Rest::Honoured, ""},
            {Rest::Refused, "REST 502", "502 REST not implemented."},
            {Rest::Ignored, "REST ignored"},  // 350, then RETR sends from the start
        };
        static_assert(Covers(kSizes) && Covers(kLists) && Covers(kRetrs) && Covers(kDeles) && Covers(kRests));

        Size size = Size::Honest;
        List list = List::Honest;
        int listRefusal = 550;
        int listCap = 1;
        // LIST of one file names it as the path given, as proftpd and pure-ftpd do (else by its name,
        // as vsftpd does; a file not there is then an empty listing rather than 450).
        bool listWithPath = false;
        bool refuseRnfr = false;
        bool refuseRnto = false;
        Retr retr = Retr::Honest;
        Dele dele = Dele::Honest;
        Rest rest = Rest::Honoured;
        bool preliminary125 = false;  // "125" before data, else "150"
        bool multiLine = false;       // every reply as "nnn-" lines ended by its "nnn " line
        unsigned salt = 0;            // which files SIZE and RETR refuse and names hide; where listings stop

        bool Honest() const;
        std::string Describe() const;
    };

    // Called on the server's threads, outside the folder lock, at every point of every session:
    // "greeting", each verb as it arrives, and "RETR>open", "RETR>mid", "RETR>end" (LIST alike), and
    // "<verb>>reply" once its last reply is sent.
    using Hook = std::function<void(int session, const std::string& point)>;

    FaultyFtpServer(std::string root, std::string user, std::string password);
    ~FaultyFtpServer();
    FaultyFtpServer(const FaultyFtpServer&) = delete;
    FaultyFtpServer& operator=(const FaultyFtpServer&) = delete;

    static const char* Name(Phase phase);
    static const char* Name(Action action);

    bool Start(std::string* error = nullptr);
    // The fault, hook and character of the next run; sessions count from 0 again and the transcript
    // starts anew.
    void Arm(const Fault& fault, Hook hook, const Character& character);
    void Arm(const Fault& fault, Hook hook = nullptr);
    // Waits until every session has ended.
    bool WaitIdle(int timeoutMs);
    bool FaultFired() const { return fired_; }
    // What the sessions of this run received, did and answered, one line each.
    std::string Transcript();
    // The verbs of this run that the character or a fault refused while their file or folder was
    // there (a 550 for a file that is not there is no refusal).
    std::set<std::string> Refused();
    // Held while a command reads or changes the folder: whoever writes there (the tracking script)
    // takes it too, so each command sees the folder between two whole writes.
    std::mutex& FolderLock() { return folderMutex_; }

private:
    struct Session;
    enum class Outcome { NotHere, Continue, End };

    void AcceptLoop();
    void Serve(int fd, int index);
    void Command(Session& s, const std::string& verb, const std::string& argument);
    void Transfer(Session& s, const std::string& verb, const std::string& bytes);
    bool OpenData(Session& s);
    Outcome Break(Session& s, const std::string& verb, Phase phase, int dataFd = -1);
    void Note(const Session& s, const std::string& line);
    void Send(Session& s, const std::string& reply);
    void ListCommand(Session& s, const std::string& argument);
    void SizeCommand(Session& s, const std::string& argument);
    void DeleCommand(Session& s, const std::string& argument);
    void Answer(Session& s, const std::string& reply);
    void Refusing(const Session& s);
    bool Exists(const std::string& path);
    void Call(const Session& s, const std::string& point);
    std::string Local(const std::string& path) const;

    std::string root_, user_, password_;
    int listenFd_ = -1;
    std::thread acceptThread_;
    std::mutex mutex_;  // guards what follows
    std::vector<std::thread> sessions_;
    std::vector<std::string> transcript_;
    Fault fault_;
    Hook hook_;
    Character character_;
    std::mt19937 cuts_;  // where listings cut short stop
    std::set<std::string> refused_;
    int nextSession_ = 0;
    int active_ = 0;
    std::mutex folderMutex_;
    std::atomic<bool> fired_{false};
    std::atomic<bool> stop_{false};
};
