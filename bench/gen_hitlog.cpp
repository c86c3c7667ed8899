// Writes a synthetic hit log (one hit line per line, like the tracking script's log) or a profile
// file holding the hits, for benchmarks, manual runs and the sample profile of the application folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "HitLogGenerator.h"
#include "Site.h"

namespace {
// Turns the command line into generator options and writes the resulting hits as a profile, a log
// file or text on standard output. One run can write both a profile and a log, each generated
// separately from the same options. The exit status is 2 for a bad command line, 1 for a reported
// output error and 0 otherwise.
int Usage() {
    std::fprintf(stderr,
                 "usage: gen_hitlog [--hits N] [--seed S] [--start \"YYYY-MM-DD HH:MM:SS\"] [--days D]\n"
                 "                  [--site HOST] [--name SITE-NAME]\n"
                 "                  (--log FILE | --profile FILE.kpv | --stdout)\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    HitLogOptions options;
    std::string logPath, profilePath, siteName = "Synthetic";
    bool toStdout = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i onto the value, so the loop's own ++i then moves past it: for "--hits 500" at 1
        // and 2, the next option is read at 3. At the end of the arguments it gives null and
        // leaves i alone.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--stdout") {
            toStdout = true;
            continue;
        }
        // Options other than --stdout need a value, so it is fetched before the name is compared;
        // an option in last place ends in the usage text.
        if (!(v = value())) return Usage();
        if (arg == "--hits")
            options.hits = std::strtoull(v, nullptr, 10);
        else if (arg == "--seed")
            options.seed = std::strtoull(v, nullptr, 10);
        else if (arg == "--days")
            options.days = std::atoi(v);
        else if (arg == "--site")
            options.siteHost = v;
        else if (arg == "--name")
            siteName = v;
        else if (arg == "--log")
            logPath = v;
        else if (arg == "--profile")
            profilePath = v;
        else if (arg == "--start") {
            if (!CStat::SetTimeFromString(options.start, v)) {
                std::fprintf(stderr, "gen_hitlog: bad start time %s\n", v);
                return 2;
            }
        } else
            return Usage();
    }
    if (logPath.empty() && profilePath.empty() && !toStdout) return Usage();
    // Also catches text that is not a number, since atoi gives 0 for it.
    if (options.days <= 0) return Usage();

    if (!profilePath.empty()) {
        CSite site;
        site.m_strSiteName = siteName;
        site.m_strDomain = options.siteHost;
        // The profile needs all hits in memory at once, unlike the log below, which is written
        // line by line.
        site.m_arrStats = CHitLogGenerator::Generate(options);
        std::string error;
        if (!site.SaveToFile(profilePath, &error)) {
            std::fprintf(stderr, "gen_hitlog: %s\n", error.c_str());
            return 1;
        }
    }
    if (!logPath.empty() || toStdout) {
        CHitLogGenerator gen(options);
        CAtomicFileWriter writer;
        if (!logPath.empty() && !writer.Open(logPath)) {
            std::fprintf(stderr, "gen_hitlog: %s\n", writer.GetError().c_str());
            return 1;
        }
        for (size_t i = 0; i < options.hits; ++i) {
            std::string line = gen.NextLine();
            line += '\n';
            if (toStdout)
                std::fwrite(line.data(), 1, line.size(), stdout);
            else if (!writer.Write(line))
                break;
        }
        // A failed Write only leaves the loop, so reporting it depends on Commit returning false
        // afterwards.
        if (!logPath.empty() && !writer.Commit()) {
            std::fprintf(stderr, "gen_hitlog: %s\n", writer.GetError().c_str());
            return 1;
        }
    }
    return 0;
}
