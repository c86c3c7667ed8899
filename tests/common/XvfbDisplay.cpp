#include "XvfbDisplay.h"

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestFiles.h"

namespace {

// A client's whole connection setup: a server that has made its socket may not answer yet.
bool Answers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

}  // namespace

std::string StartXvfb(ChildProcess& xvfb, int first, const std::string& screen, std::string* why) {
    const std::string program = FindProgram("Xvfb");
    *why = program.empty() ? "Xvfb is not installed"
                           : "every display number from " + std::to_string(first) + " is taken";
    if (program.empty()) return "";
    for (int n = first; n < first + 60; ++n) {
        const std::string number = std::to_string(n), name = ":" + number;
        const std::string lock = "/tmp/.X" + number + "-lock";
        if (std::filesystem::exists(lock) || std::filesystem::exists("/tmp/.X11-unix/X" + number)) continue;
        // -noreset: a server resets when its last client leaves, so without it the probe's own
        // connection below would leave the display resetting just as the test connects.
        if (!xvfb.Start({program, name, "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, "/dev/null",
                        "/dev/null"))
            continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool answered = false;
        while (xvfb.IsRunning() && !(answered = Answers(name)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Another server may have taken the number in the meantime: the lock file names the owner.
        if (answered && xvfb.IsRunning() &&
            std::strtol(ReadTextFile(lock).c_str(), nullptr, 10) == long(xvfb.pid()))
            return name;
        const bool stillStarting = xvfb.IsRunning() && !answered;
        xvfb.Stop();
        if (stillStarting) {
            *why = "Xvfb on " + name + " did not answer a client within 30 s";
            return "";
        }
    }
    return "";
}
