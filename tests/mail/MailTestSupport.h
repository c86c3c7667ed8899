#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "TestFiles.h"

namespace mailtest {

inline bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The Debian interpreter, which has aiosmtpd (a python3 earlier in PATH may lack it).
inline std::string SystemPython() {
    return Exists("/usr/bin/python3") ? "/usr/bin/python3" : FindProgram("python3");
}

inline std::string ScriptPath(const std::string& name) {
    return std::string(VANTREL_SOURCE_DIR) + "/tests/mail/" + name;
}

// check_headers.py on a mail file: "" when its header parses cleanly to what the JSON expects (see
// the script), else the complaints.
inline std::string CheckHeaders(const std::string& mailPath, const std::string& expectedJson) {
    const std::string json = mailPath + ".expected.json";
    WriteTextFile(json, expectedJson);
    std::string errors;
    const int rc = RunAndWait({SystemPython(), ScriptPath("check_headers.py"), mailPath, json}, &errors);
    return rc == 0 ? "" : errors.empty() ? "check_headers.py failed" : errors;
}

// aiosmtpd on 127.0.0.1:port, writing each accepted message to <dir>/N.eml and its envelope to N.json.
class SmtpSink {
public:
    bool Start(int port, const std::string& dir, const std::vector<std::string>& refused = {}) {
        dir_ = dir;
        std::vector<std::string> argv{SystemPython(), ScriptPath("smtp_sink.py"), std::to_string(port), dir};
        argv.insert(argv.end(), refused.begin(), refused.end());
        return server_.Start(argv, "", dir + "/server.log") && WaitForPort(port, &server_);
    }
    // Path of message n (from 1) once it has arrived; "" when the sink ended first or, given a wait in
    // milliseconds (to show that nothing comes), after it.
    std::string WaitForMessage(int n, int timeoutMs = -1) {
        const std::string path = dir_ + "/" + std::to_string(n) + ".eml";
        for (int waited = 0; timeoutMs < 0 || waited < timeoutMs; waited += 20) {
            if (Exists(path)) return path;
            if (!server_.IsRunning()) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    std::string Envelope(int n) const { return ReadTextFile(dir_ + "/" + std::to_string(n) + ".json"); }
    std::string Log() const { return ReadTextFile(dir_ + "/server.log"); }

private:
    std::string dir_;
    ChildProcess server_;
};

}  // namespace mailtest
