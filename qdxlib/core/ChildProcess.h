#pragma once
// Starting another program from an argument list, never through a shell.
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
};
