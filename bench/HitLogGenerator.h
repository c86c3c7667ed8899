#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "LocalTime.h"
#include "Site.h"
#include "Stat.h"

// Seeded generator of synthetic hits for benchmarks: visitors from many networks walk the site in
// sessions (internal referrers), arrive from search engines with queries, from other sites or
// directly, with a mix of browsers, and robots crawl. The same options always give the same hits,
// in time order, on every platform (own random numbers and distributions).
struct HitLogOptions {
    uint64_t seed = 1;
    time_t start = 1104537600;  // first hit (2005-01-01 00:00:00 UTC)
    int days = 365;             // span the hits are spread over
    size_t hits = 100000;       // expected number, for spacing the hits over the span
    std::string siteHost = "www.example-site.test";
};

class CHitLogGenerator {
public:
    explicit CHitLogGenerator(const HitLogOptions& options);

    void Next(CStat& hit);
    // The hit line "%Y-%m-%d %H:%M:%S|address|page|referrer|agent", no line end.
    std::string NextLine();

    // A site profile's worth of hits.
    static std::vector<CStat> Generate(const HitLogOptions& options);

private:
    struct Visitor {
        std::string address;
        const char* agent;
        bool robot;
        int pagesLeft;
        std::string lastPage;
    };

    uint64_t Rand();
    // Uniform in [0, n).
    size_t Below(size_t n);
    double Unit();
    std::string NewAddress();
    const std::string& PickPage(bool robot);
    std::string EntryReferrer();
    std::string Keywords();
    Visitor NewVisitor();

    HitLogOptions m_options;
    uint64_t m_state[4];
    double m_time;
    double m_meanGap;
    std::vector<std::string> m_pages;
    std::vector<Visitor> m_active;
    std::vector<std::string> m_returning;  // addresses of earlier visitors that may come back
    CLocalTimeConverter m_times;
};

// A site named "Bench" holding that many generated hits, made once per (hits, seed) and kept for the
// whole benchmark run.
const CSite& CachedBenchSite(size_t hits, uint64_t seed);
