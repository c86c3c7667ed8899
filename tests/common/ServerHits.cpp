/*
 * Compares the numbered hits in a profile with those still in a server's logs. HitsOnServer
 * gathers the log side, JudgeHits sets it against the stored counts, and Text words the result
 * with Ranges.
 */
#include "ServerHits.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "TestFiles.h"

std::vector<std::string> ServerLogs(const std::string& folder) {
    std::vector<std::string> names;
    // rfind at position 0 is a prefix test, so renamed logs match too. The iterator's order is
    // unspecified, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("trafalyx.log", 0) == 0) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::set<int> HitsOnServer(const std::string& folder) {
    std::set<int> hits;
    for (const std::string& name : ServerLogs(folder)) {
        const std::string bytes = ReadTextFile(folder + "/" + name);
        for (size_t at = bytes.find("|/hit/"); at != std::string::npos; at = bytes.find("|/hit/", at + 1))
            hits.insert(std::atoi(bytes.c_str() + at + 6));
    }
    return hits;
}

std::string Ranges(const std::vector<int>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        // j runs to the end of a consecutive run: 21, 22, 23, 30 gives "21-23, 30".
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(numbers[i]);
        if (j > i) (text += '-') += std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

HitVerdict JudgeHits(const std::map<int, int>& stored, int logged, const std::set<int>& onServer) {
    HitVerdict v;
    for (int n = 1; n <= logged; ++n) {
        const auto it = stored.find(n);
        if (it != stored.end() && it->second > 1) v.doubled.push_back(n);
        // A hit that is both stored and still in a log is accepted; only one found in neither
        // place is lost.
        if (it == stored.end() && !onServer.count(n)) v.lost.push_back(n);
    }
    return v;
}

std::string HitVerdict::Text() const {
    std::string text;
    if (!doubled.empty())
        text += std::to_string(doubled.size()) + " hits stored twice or more: " + Ranges(doubled) + "\n";
    if (!lost.empty())
        text += std::to_string(lost.size()) + " hits neither stored nor on the server: " + Ranges(lost) + "\n";
    return text;
}
