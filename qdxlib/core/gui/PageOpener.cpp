/*
 * Opens an address by starting an external program and turning the way it ended into TRUE or a
 * readable cause. OpenInBrowser uses xdg-open whenever it is found and turns to the BROWSER
 * entries only without it, so a failing xdg-open is final. Each entry becomes an argument list in
 * BrowserCommand and is run by Launch, until one succeeds.
 */
#include "PageOpener.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "ChildProcess.h"

namespace {

// The command of one BROWSER entry for the address: its words, "%s" replaced, else the address added.
std::vector<std::string> BrowserCommand(const std::string& entry, const std::string& address) {
    // Splits at white space only; quotes have no special meaning. "viewer -n" yields three words,
    // the address last, while "viewer %s" yields two. An empty or blank entry yields none, and the
    // caller skips it.
    std::vector<std::string> words;
    std::istringstream in(entry);
    bool placed = false;
    for (std::string word; in >> word;) {
        for (size_t at; (at = word.find("%s")) != std::string::npos; placed = true)
            word.replace(at, 2, address);
        words.push_back(word);
    }
    if (!words.empty() && !placed) words.push_back(address);
    return words;
}

// Runs one opener; TRUE when it opened the page, else FALSE with the cause in why.
BOOL Launch(std::vector<std::string> argv, std::string& why) {
    // Keeps the name as given for the message, since argv[0] is overwritten with the search
    // result, which is empty on failure.
    const std::string name = argv[0];
    argv[0] = CChildProcess::Find(name);
    if (argv[0].empty()) {
        why = name + " was not found.";
        return FALSE;
    }
    int signal = 0;
    const int result = CChildProcess::Launch(
        argv, kPageOpenerWaitMs,
        [] {
            // Keeps windows repainting during the wait; without an application object there are no
            // events to handle and the callback just sleeps.
            if (QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            usleep(10000);
        },
        &signal);
    if (result == 0 || result == CChildProcess::kStillRunning) return TRUE;
    if (result == CChildProcess::kNotStarted)
        why = argv[0] + " could not be started: " + std::strerror(errno) + ".";
    else if (result == CChildProcess::kKilled)
        why = argv[0] + " was ended by signal " + std::to_string(signal) + ".";
    else
        why = argv[0] + " ended with exit code " + std::to_string(result) + ".";
    return FALSE;
}

}  // namespace

BOOL OpenInBrowser(const QUrl& url, std::string& why) {
    const std::string address = url.toEncoded().toStdString();
    if (!CChildProcess::Find("xdg-open").empty()) return Launch({"xdg-open", address}, why);
    const char* browsers = std::getenv("BROWSER");
    // Set before the loop because it is the right cause when BROWSER is unset or holds only blank
    // entries. It also stays in why when an entry succeeds, so why has meaning only with FALSE.
    why =
        "No program opens pages here: xdg-open (Debian package xdg-utils) is not installed and BROWSER "
        "names no browser.";
    std::istringstream entries(browsers ? browsers : "");
    std::string tried;
    for (std::string entry; std::getline(entries, entry, ':');) {
        std::vector<std::string> command = BrowserCommand(entry, address);
        if (command.empty()) continue;
        std::string cause;
        if (Launch(command, cause)) return TRUE;
        // Collects one cause per failed entry, each on its own line, so that the final message
        // covers all the attempts.
        tried += (tried.empty() ? "" : "\n") + cause;
    }
    if (!tried.empty())
        why = "xdg-open (Debian package xdg-utils) is not installed, and BROWSER failed:\n" + tried;
    return FALSE;
}
