#pragma once
#include <cstdio>
#include <string>

// Runs a shell command of the test's own making and gives its standard output; a failing command
// adds "<exit N>" so that comparisons show it.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (status != 0) out += "\n<exit " + std::to_string(status) + ">";
    return out;
}
