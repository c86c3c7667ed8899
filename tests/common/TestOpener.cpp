/*
 * Writes a shell script named xdg-open that appends its first argument to a file, which Opened()
 * reads back. The kinds differ in what the script does afterwards.
 */
#include "TestOpener.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestFiles.h"

namespace fs = std::filesystem;

TestOpener::TestOpener(Kind kind) : kind_(kind) {
    if (kind == kNone) return;
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + bin_ / "opened" + "'\n";
    if (kind == kFails) script += "exit 3\n";
    if (kind == kKeepsRunning)  // until released, at most a minute
        script += "touch '" + bin_ / "running" + "'\nn=0\nwhile [ ! -e '" + bin_ / "release" +
                  "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done\nrm -f '" + bin_ / "running" +
                  "'\n";
    WriteTextFile(bin_ / "xdg-open", script);
    // A newly written file is not executable; without this the script could not be started.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all, fs::perm_options::replace);
}

TestOpener::~TestOpener() {
    if (kind_ != kKeepsRunning) return;
    // This file ends the script's loop, and the script then removes "running". Waiting up to two
    // seconds for that keeps bin_, destroyed after this body, from vanishing under a live script.
    WriteTextFile(bin_ / "release", "");
    for (int i = 0; i < 100 && fs::exists(bin_ / "running"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string TestOpener::Path() const {
    if (kind_ == kNone) return bin_.path();
    const char* path = std::getenv("PATH");
    return bin_.path() + ":" + (path ? path : "/usr/bin:/bin");
}

std::string TestOpener::Opened() const {
    return ReadTextFile(bin_ / "opened");
}
