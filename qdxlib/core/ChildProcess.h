#pragma once
// Starting another program from an argument list, never through a shell.
#include <functional>
#include <string>
#include <vector>

#include "QdxTypes.h"

class QDX_API CChildProcess {
public:
    // The program as the shell would find it, but only in absolute folders of PATH (never one from the
    // current folder); a name with a "/" is taken as it is. "" when there is no such executable file.
    static std::string Find(const std::string& name);

    // Runs argv[0] with the arguments argv and waits for it. With input, its standard input is a
    // socket that gets input and then end of file (a program that stops reading cannot raise SIGPIPE
    // here); without, it shares ours. Standard output and error go to out and err when given, else
    // they are shared. The exit status, or -1 when the program did not run or was killed.
    static int Run(const std::vector<std::string>& argv, const std::string* input, std::string* out = nullptr,
                   std::string* err = nullptr);

    // What Launch gives besides an exit status.
    enum { kNotStarted = -1, kKilled = -2, kStillRunning = -3 };
    // Starts argv[0] with the arguments argv in a session of its own (standard input from /dev/null,
    // output shared, default signal handling) and waits at most limitMs for it to end, calling pause
    // between looks (or sleeping 10 ms). Its exit status; kStillRunning when it runs on: it is left
    // running and reaped once it ends; kNotStarted with errno set; kKilled with the signal in *signal.
    static int Launch(const std::vector<std::string>& argv, int limitMs, const std::function<void()>& pause,
                      int* signal = nullptr);
};
