#pragma once
// What the retrieval tests share: the failure texts, a progress that acts at a status, test hits.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Progress.h"
#include "Site.h"

namespace retrieval_test {

inline constexpr char kNoStats[] = "Unable to retrieve stats file, or no new stats exist";
inline constexpr char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

// A failure's message without the reason on the lines after it.
inline std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs a hook when a given status text is shown, as a user could act at that moment.
class HookedProgress : public CNullProgress {
public:
    BOOL SetStatus(const char* text) override {
        statuses.push_back(text);
        if (hook && text == hookAt) hook();
        return CNullProgress::SetStatus(text);
    }
    std::vector<std::string> statuses;
    std::string hookAt;
    std::function<void()> hook;
};

// Held logs of which how much was read is not known (a record of an older version), and their paths.
inline std::vector<CHeldLog> Held(const std::vector<std::string>& paths) {
    std::vector<CHeldLog> held;
    for (const std::string& path : paths) held.push_back({path, std::nullopt});
    return held;
}
inline std::vector<std::string> Paths(const std::vector<CHeldLog>& held) {
    std::vector<std::string> paths;
    for (const CHeldLog& log : held) paths.push_back(log.path);
    return paths;
}

inline std::string Hit(int n) {
    return "2004-10-2" + std::to_string(n % 10) + " 00:17:57|10.0.0." + std::to_string(n) + "|/page" +
           std::to_string(n) + ".html||UA\n";
}

}  // namespace retrieval_test
