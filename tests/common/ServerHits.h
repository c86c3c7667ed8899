#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

// What the exactly-once tests read of a server's folder and judge of a profile's numbered hits.

// The hit logs in a folder: the live "trafalyx.log" and those renamed for a retrieval, sorted.
std::vector<std::string> ServerLogs(const std::string& folder);
// The numbered hits ("|/hit/<n>") that those logs hold.
std::set<int> HitsOnServer(const std::string& folder);
// "21-25, 30": the numbers, sorted, runs joined.
std::string Ranges(const std::vector<int>& numbers);

// The oracle: no hit 1..logged stored twice, and a hit not stored still in a log on the server (a
// later run can fetch it). stored: how often each number is in the profile.
struct HitVerdict {
    std::vector<int> doubled, lost;
    bool Ok() const { return doubled.empty() && lost.empty(); }
    // One line per kind found wrong, "" when nothing.
    std::string Text() const;
};
HitVerdict JudgeHits(const std::map<int, int>& stored, int logged, const std::set<int>& onServer);
