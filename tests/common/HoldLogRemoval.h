#pragma once
// Scripts run with these settings stop where they would remove or rename "trafalyx.log": they create
// the marker file and go on once the test has removed it (HoldLogRemoval.c). A script that never
// removes the log never stops.
#include <string>
#include <vector>

// The environment of a script run directly.
inline std::vector<std::string> HoldLogRemovalEnv(const std::string& marker) {
    return {std::string("LD_PRELOAD=") + VANTREL_HOLD_LOG_REMOVAL, "TRAFALYX_HOLD_LOG_REMOVAL=" + marker};
}

// The lighttpd configuration that gives its CGI scripts the hold (marker; "" for none) and a delay of
// delayMs before every removal.
inline std::string HoldLogRemovalConfig(const std::string& marker, int delayMs = 0) {
    std::string line =
        std::string("server.modules += (\"mod_setenv\")\nsetenv.add-environment = (\"LD_PRELOAD\" => \"") +
        VANTREL_HOLD_LOG_REMOVAL + "\"";
    if (!marker.empty()) line += ", \"TRAFALYX_HOLD_LOG_REMOVAL\" => \"" + marker + "\"";
    if (delayMs > 0) line += ", \"TRAFALYX_DELAY_LOG_REMOVAL_MS\" => \"" + std::to_string(delayMs) + "\"";
    return line + ")";
}
