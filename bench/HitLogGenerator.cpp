/*
 * Simulates visitors walking a site and yields their hits one at a time, as records or as log
 * lines. The constructor seeds the random state and builds the page list; after that Next moves
 * the clock on, picks or creates an active visitor, and fills in the hit from that visitor's
 * state. Every random choice draws from the one m_state, so adding, dropping or reordering a draw
 * changes all that follows for the same seed. NextLine and Generate are both built on Next, and
 * CachedBenchSite keeps whole generated sites for reuse.
 */
#include "HitLogGenerator.h"

#include <cmath>
#include <map>
#include <utility>

namespace {
const char* const kBrowsers[] = {
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
    "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)",
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.5) Gecko/20041107 Firefox/1.0",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; de-DE; rv:1.8.0.1) Gecko/20060111 Firefox/1.5.0.1",
    "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.7.8) Gecko/20050511",
    "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/312.8 (KHTML, like Gecko) Safari/312.6",
    "Opera/8.51 (Windows NT 5.1; U; en)",
    "Mozilla/4.79 [en] (Windows NT 5.0; U)",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
    "Safari/537.36",
    "",
};
const char* const kRobots[] = {
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mediapartners-Google/2.1",
    "msnbot/1.0 (+http://search.msn.com/msnbot.htm)",
    "Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)",
    "ia_archiver",
    "Baiduspider+(+http://www.baidu.com/search/spider.htm)",
    "Gigabot/2.0",
    "Mozilla/4.0 (compatible; MSIECrawler; Windows NT 5.1)",
    "Mozilla/4.5 (compatible; HTTrack 3.0x; Windows 98)",
    "SurveyBot/2.3 (Whois Source)",
};
struct Engine {
    const char* prefix;  // referrer up to the search words
    const char* suffix;
};
// The search words go between prefix and suffix. Entries are picked with equal chance, so Google,
// with 3 of the 13, gets about 23 percent of the search arrivals.
const Engine kEngines[] = {
    {"http://www.google.com/search?hl=en&q=", "&btnG=Google+Search"},
    {"http://www.google.com/search?q=", ""},
    {"http://www.google.com/search?aq=f&q=", "&ie=UTF-8"},
    {"http://www.yahoo.com/search?p=", "&ei=UTF-8&fr=FP-tab-web-t"},
    {"http://www.ask.com/web?q=", "&qsrc=0&o=0"},
    {"http://www.lycos.com/cgi-bin/pursuit?query=", "&cat=lycos"},
    {"http://www.aol.com/search?query=", "&invocationType=topsearchbox"},
    {"http://www.altavista.com/web/results?itag=ody&q=", "&kgs=1"},
    {"http://www.overture.com/d/search/?Keywords=", ""},
    {"http://www.excite.com/search/web/", ""},
    {"http://www.alltheweb.com/search?cat=web&q=", ""},
    {"http://www.looksmart.com/r_search?qt=", "&l=1"},
    {"http://search.msn.com/results.aspx?q=", "&FORM=QBHP"},
};
const char* const kOtherSites[] = {
    "http://www.linkfarm.test/links.html",
    "http://forum.hobby.test/viewtopic.php?t=1234",
    "http://blog.someone.test/2005/03/nice-find.html",
    "http://news.portal.test/",
    "http://www.directory.test/Shopping/Crafts/",
    "https://mail.webmail.test/read?id=77",
};
const char* const kWords[] = {"blue",  "cars",     "widgets", "cheap",  "garden",  "tools",    "wooden",
                              "toys",  "how",      "to",      "repair", "vintage", "bicycle",  "parts",
                              "free",  "shipping", "best",    "price",  "review",  "online",   "shop",
                              "kids",  "model",    "train",   "summer", "sale",    "handmade", "gift",
                              "ideas", "museum",   "opening", "hours"};
const char* const kSections[] = {"products", "blog", "news", "support", "about", "shop/category", "gallery"};
const char* const kExtensions[] = {".html", ".htm", ".php", "/"};
}  // namespace

CHitLogGenerator::CHitLogGenerator(const HitLogOptions& options) : m_options(options) {
    // splitmix64 seeds xoshiro256**.
    uint64_t z = options.seed;
    // Seeding comes first because the page loop below already draws numbers. The four words come
    // from four different values of z through a mix that maps no two values to one, so at most one
    // word is zero; from an all-zero state Rand would return 0 for good.
    for (uint64_t& s : m_state) {
        z += 0x9E3779B97F4A7C15ull;
        uint64_t x = z;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        s = x ^ (x >> 31);
    }
    m_time = static_cast<double>(options.start);
    // The defaults give 365 * 86400 / 100000 = 315.36 seconds between hits. Zero hits would divide
    // by zero, so the gap is then a minute.
    m_meanGap = options.hits > 0 ? options.days * 86400.0 / static_cast<double>(options.hits) : 60.0;
    // These come first on purpose of the skew in PickPage, which favours low indexes for people.
    m_pages = {"/", "/index.html", "/contact.html", "/search.php"};
    for (int i = 0; i < 400; ++i) {
        std::string page = "/";
        page += kSections[Below(std::size(kSections))];
        page += "/item" + std::to_string(i);
        page += kExtensions[Below(std::size(kExtensions))];
        if (Below(10) == 0) page += "?id=" + std::to_string(Below(1000));
        m_pages.push_back(std::move(page));
    }
}

// The result is taken from the old m_state[1] before the state moves on. Each xor uses words
// changed by the lines above it, so their order is part of the sequence.
uint64_t CHitLogGenerator::Rand() {
    auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

// Reduces the top 53 bits of one draw modulo n, so n must not be 0; callers that pick from a
// vector make sure it has entries.
size_t CHitLogGenerator::Below(size_t n) {
    return static_cast<size_t>((Rand() >> 11) % n);
}

// 53 random bits divided by 2 to the 53rd give a value from 0 up to but not including 1. PickPage
// needs this to stay inside its vector, and Next to keep its logarithm finite.
double CHitLogGenerator::Unit() {
    return static_cast<double>(Rand() >> 11) * (1.0 / 9007199254740992.0);
}

std::string CHitLogGenerator::NewAddress() {
    // Public-looking addresses clustered in a few hundred provider networks.
    size_t net = Below(300);
    // The network number fixes both octets, so addresses of one network share their start: net 41
    // gives 121.237. Net 69 gives first octet 127, which the next line moves to 128, out of the
    // loopback range.
    unsigned a = static_cast<unsigned>(24 + net * 7 % 190), b = static_cast<unsigned>(net * 37 % 256);
    if (a == 127 || a == 172 || a == 192 || a == 10 || a == 169) a += 1;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(Below(256)) + "." +
           std::to_string(1 + Below(254));
}

const std::string& CHitLogGenerator::PickPage(bool robot) {
    if (robot) return m_pages[Below(m_pages.size())];
    // Popular pages are hit far more often: a skewed index.
    double u = Unit();
    // With 404 pages, u = 0.5 gives 0.125 * 404 = 50.5 and so index 50: half of the picks fall on
    // about the first eighth of the list, and some 13 percent on "/" alone.
    return m_pages[static_cast<size_t>(u * u * u * static_cast<double>(m_pages.size()))];
}

std::string CHitLogGenerator::Keywords() {
    std::string q = kWords[Below(std::size(kWords))];
    // Adds 0 to 2 words, so a query has 1 to 3; a word may repeat.
    size_t more = Below(3);
    for (size_t i = 0; i < more; ++i) {
        q += '+';
        q += kWords[Below(std::size(kWords))];
    }
    return q;
}

std::string CHitLogGenerator::EntryReferrer() {
    // One draw splits the arrivals: 0 to 39 come from a search engine, 40 to 54 from another site,
    // and 55 to 99 directly, with no referrer.
    size_t kind = Below(100);
    if (kind < 40) {
        const Engine& e = kEngines[Below(std::size(kEngines))];
        std::string q = Keywords();
        // Excite carries its words in the path.
        if (std::string_view(e.prefix).find("excite") != std::string_view::npos)
            return std::string(e.prefix) + q;
        return e.prefix + q + e.suffix;
    }
    if (kind < 55) return kOtherSites[Below(std::size(kOtherSites))];
    return "";
}

CHitLogGenerator::Visitor CHitLogGenerator::NewVisitor() {
    Visitor v;
    v.robot = Below(100) < 8;
    if (!v.robot && !m_returning.empty() && Below(100) < 30)
        v.address = m_returning[Below(m_returning.size())];
    else
        v.address = NewAddress();
    // The list grows to 5000 addresses, then a random entry is overwritten, which bounds memory. A
    // returning address is stored again, so frequent visitors become likelier to be picked.
    if (m_returning.size() < 5000)
        m_returning.push_back(v.address);
    else
        m_returning[Below(m_returning.size())] = v.address;
    v.agent = v.robot ? kRobots[Below(std::size(kRobots))] : kBrowsers[Below(std::size(kBrowsers))];
    // Robots fetch 1 to 40 pages. Others fetch 1 to 9, and 7 in 15 of them just one, because
    // either factor being 0 makes the product 0.
    v.pagesLeft = v.robot ? 1 + static_cast<int>(Below(40)) : 1 + static_cast<int>(Below(3) * Below(5));
    return v;
}

void CHitLogGenerator::Next(CStat& hit) {
    // Exponential gaps around the mean give the bursts of a real log.
    m_time += -std::log(1.0 - Unit()) * m_meanGap;
    // The cast drops the fraction, so hits under a second apart can share a time. The gaps are not
    // negative, so times do not run backwards.
    hit.m_time = static_cast<time_t>(m_time);

    size_t slot;
    // Keeps at least 20 visitors to choose from, so sessions interleave; beyond that, a quarter of
    // the hits start a new one.
    if (m_active.size() < 20 || Below(100) < 25) {
        m_active.push_back(NewVisitor());
        slot = m_active.size() - 1;
        Visitor& v = m_active[slot];
        hit.m_strReferrer = v.robot ? std::string() : EntryReferrer();
    } else {
        slot = Below(m_active.size());
        Visitor& v = m_active[slot];
        // lastPage is set by the end of a visitor's first hit, so it is filled in for a visitor
        // found here. It has to be read before the new page replaces it below.
        hit.m_strReferrer = v.robot ? std::string() : "http://" + m_options.siteHost + v.lastPage;
    }
    Visitor& v = m_active[slot];
    hit.m_strAddress = v.address;
    hit.m_strAgent = v.agent;
    hit.m_strPage = PickPage(v.robot);
    v.lastPage = hit.m_strPage;
    if (--v.pagesLeft <= 0) {
        // The last visitor fills the gap, so removal moves no other element. The order of m_active
        // changes, and v must not be used after this.
        m_active[slot] = std::move(m_active.back());
        m_active.pop_back();
    }
}

std::string CHitLogGenerator::NextLine() {
    CStat hit;
    Next(hit);
    // The tables above contain no bar, so the line splits back into five fields as long as
    // siteHost has none either.
    std::string line = m_times.Format(hit.m_time);
    line += '|';
    line += hit.m_strAddress;
    line += '|';
    line += hit.m_strPage;
    line += '|';
    line += hit.m_strReferrer;
    line += '|';
    line += hit.m_strAgent;
    return line;
}

std::vector<CStat> CHitLogGenerator::Generate(const HitLogOptions& options) {
    CHitLogGenerator gen(options);
    std::vector<CStat> hits(options.hits);
    for (CStat& hit : hits) gen.Next(hit);
    return hits;
}

const CSite& CachedBenchSite(size_t hits, uint64_t seed) {
    // Adding to a std::map leaves its other elements in place, so references returned earlier stay
    // valid. The map has no lock: call this from one thread at a time.
    static std::map<std::pair<size_t, uint64_t>, CSite> sites;
    auto it = sites.find({hits, seed});
    if (it == sites.end()) {
        HitLogOptions options;
        options.hits = hits;
        options.seed = seed;
        CSite site;
        site.m_strDomain = options.siteHost;
        site.m_strSiteName = "Bench";
        site.m_arrStats = CHitLogGenerator::Generate(options);
        it = sites.emplace(std::make_pair(hits, seed), std::move(site)).first;
    }
    return it->second;
}
