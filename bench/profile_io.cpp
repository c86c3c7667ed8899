// Whole-process runs for /usr/bin/time -v: load a profile and stop, load and save it again, load it
// and build the hit lines of all its hits, or read a hit log into an empty profile (saved when OUT is
// given). Peak RSS of "load" minus that of "load" on an empty profile, divided by the hits, is the
// memory a stored hit costs.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "HitLines.h"
#include "HitLogParser.h"
#include "Site.h"

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "save") == 0 && argc < 4)) {
        std::fprintf(stderr,
                     "usage: profile_io (load | lines) FILE.kpv | profile_io save FILE.kpv OUT.kpv | "
                     "profile_io parse FILE.log [OUT.kpv]\n");
        return 2;
    }
    CSite site;
    std::string error;
    if (std::strcmp(argv[1], "parse") == 0) {
        if (!ParseLogFile(argv[2], site.m_arrStats, site.m_bModified)) {
            std::fprintf(stderr, "profile_io: cannot open %s\n", argv[2]);
            return 1;
        }
        if (argc > 3 && !site.SaveToFile(argv[3], &error)) {
            std::fprintf(stderr, "profile_io: %s\n", error.c_str());
            return 1;
        }
        std::printf("%zu hits\n", site.m_arrStats.size());
        return 0;
    }
    if (!site.LoadFromFile(argv[2], error)) {
        std::fprintf(stderr, "profile_io: %s\n", error.c_str());
        return 1;
    }
    if (std::strcmp(argv[1], "save") == 0 && !site.SaveToFile(argv[3], &error)) {
        std::fprintf(stderr, "profile_io: %s\n", error.c_str());
        return 1;
    }
    size_t lines = 0;
    if (std::strcmp(argv[1], "lines") == 0) {
        CHitLines built;
        if (!built.Build(site.m_arrStats, 0, static_cast<time_t>(INT32_MAX))) return 1;
        lines = built.GetCount();
    }
    std::printf("%zu hits, %zu lines\n", site.m_arrStats.size(), lines);
    return 0;
}
