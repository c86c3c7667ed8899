#pragma once
// A page opener ("xdg-open") of the test's own, so that a test that opens pages decides the same on a
// machine with or without a browser, xdg-utils or a display.
#include <string>
#include <vector>

#include "TestDirs.h"

class TestOpener {
public:
    enum Kind {
        kRecords,       // writes down what it was given and ends 0
        kFails,         // writes it down and ends 3, as xdg-open does when no browser opens the page
        kKeepsRunning,  // writes it down and runs on, as xdg-open does while the browser it started runs
        kNone,          // no opener at all: PATH is the opener's empty folder alone, BROWSER is empty
    };
    explicit TestOpener(Kind kind);
    // Lets a running opener end, and waits a little for it.
    ~TestOpener();
    TestOpener(const TestOpener&) = delete;
    TestOpener& operator=(const TestOpener&) = delete;

    // PATH for a run with this opener (its folder first).
    std::string Path() const;
    // The opener's own path.
    std::string Program() const { return bin_ / "xdg-open"; }
    // The settings ("NAME=value") a run with this opener needs.
    std::vector<std::string> Env() const { return {"PATH=" + Path(), "BROWSER="}; }
    // What it was asked to open, a line each.
    std::string Opened() const;

private:
    Kind kind_;
    TempDir bin_;
};
