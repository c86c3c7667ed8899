// The whole unattended job beside the peers, in one run: the built program fetches a hit log from a
// real vsftpd on loopback into an empty profile, makes the Basics report and saves the profile, as
// cron starts it; Analog (every report), Webalizer and GoAccess read the same hits as a combined log.
// Rounds alternate the programs; each figure is a whole process (wall time, peak resident memory).
// Needs root (private network and mount namespaces), vsftpd, analog, webalizer and goaccess.
//
//   job_bench --hits N [--rounds R] [--seed S] [--peers analog,webalizer,goaccess]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HitLogGenerator.h"
#include "Site.h"
#include "VsftpdServer.h"

namespace {

struct Figure {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

// Starts argv with the environment given (nothing else inherited) and waits for it.
Figure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
    // The arrays borrow the strings' memory, so argv and env must outlive the call. execve needs a
    // null pointer at the end of both.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(out.c_str(), "w", stdout);
        // Errors join the normal output in one file, which main prints when the program fails.
        if (f) dup2(fileno(stdout), 2);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, which would write their contents twice.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child. RUSAGE_CHILDREN would give the largest peak of all
    // children so far, and a big program would hide the smaller ones after it.
    wait4(pid, &status, 0, &usage);
    Figure figure;
    figure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figure.peakKiB = usage.ru_maxrss;
    // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    // Any nonzero status makes main stop.
    figure.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return figure;
}

// "[17/Dec/2026:10:00:00 +0000]"-style combined log line of one hit line.
std::string CombinedLine(const std::string& hit) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> f;
    size_t pos = 0;
    // Cuts four fields at the bars; what remains is the agent, even if it holds a bar. The line
    // must have those four bars and a month from 01 to 12, which indexes the table above.
    for (int i = 0; i < 4; ++i) {
        size_t bar = hit.find('|', pos);
        f.push_back(hit.substr(pos, bar - pos));
        pos = bar + 1;
    }
    f.push_back(hit.substr(pos));
    const std::string& t = f[0];  // YYYY-MM-DD HH:MM:SS
    int month = std::atoi(t.substr(5, 2).c_str());
    std::string referrer = f[3].empty() ? "-" : f[3];
    std::string page = f[2].empty() ? "/" : f[2];
    return f[1] + " - - [" + t.substr(8, 2) + "/" + months[month - 1] + "/" + t.substr(0, 4) + ":" +
           t.substr(11, 8) + " +0000] \"GET " + page + " HTTP/1.1\" 200 1000 \"" + referrer + "\" \"" + f[4] +
           "\"";
}

// Sorts its own copy, so the caller's round order stays. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t hits = 1000000;
    int rounds = 3;
    uint64_t seed = 42;
    std::string peers = "analog,webalizer,goaccess";
    // Options come in pairs of name and value. An unknown name is passed over with its value, and
    // a last argument without a partner is not read.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--hits") hits = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--peers") peers = argv[i + 1];
    }
    std::string why;
    // The check for vsftpd runs only once the private network is entered, so why holds the message
    // of whichever step failed. Exit code 2 means the setup failed, 1 that a measured program did.
    if (!EnterPrivateNetwork(&why) || !(why = VsftpdServer::WhyUnavailable()).empty()) {
        std::fprintf(stderr, "job_bench: %s\n", why.c_str());
        return 2;
    }
    VsftpdServer server;
    if (!server.Start(&why) || !server.MakeDir("cgi-bin")) {
        std::fprintf(stderr, "job_bench: vsftpd: %s\n", why.c_str());
        return 2;
    }
    TempDir work;
    const std::string config = work / "config";
    std::filesystem::create_directories(config);
    // For this process, which uses CSite itself. The measured programs see only the env list
    // below, so the directory is named there again.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // The same hits twice: as the tracking script writes them and as a web server's combined log.
    {
        // The block ends before the first measured run, so this process no longer holds the two
        // large texts by then.
        HitLogOptions options;
        options.hits = hits;
        options.seed = seed;
        CHitLogGenerator generator(options);
        std::string text, combined;
        for (size_t i = 0; i < hits; ++i) {
            std::string line = generator.NextLine();
            combined += CombinedLine(line);
            combined += '\n';
            text += line;
            text += '\n';
        }
        if (!server.WriteFile("master.log", text)) return 2;
        std::ofstream(work / "combined.log", std::ios::binary) << combined;
    }
    // A profile with the logon data but no hits. Each round works on a fresh copy, because the job
    // saves its hits into the profile it is given.
    const std::string empty = work / "empty.kpv";
    {
        CSite site;
        site.m_strSiteName = "Bench";
        site.m_strDomain = server.host();
        site.m_strUser = server.user();
        site.m_strPassword = server.password();
        site.m_strFolder = server.home() + "/cgi-bin";
        if (!site.SaveToFile(empty.c_str())) return 2;
    }
    const std::string app = VANTREL_APP_DIR;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config, "HOME=" + work.path(),
                                          "PATH=/usr/bin:/bin", "TZ=UTC"};
    const std::string analogConfig = work / "analog.cfg";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // analog reads it. DNS NONE keeps address lookups out of the measured time.
    std::ofstream(analogConfig) << "LOGFORMAT COMBINED\nLOGFILE " << (work / "combined.log") << "\nOUTFILE "
                                << (work / "analog.html") << "\nALL ON\nDNS NONE\nWARNINGS OFF\n";

    std::map<std::string, std::vector<double>> seconds, bytesPerHit;
    std::vector<double> ratio;
    std::vector<std::string> order = {"vantrel"};
    // Splits at the commas and drops empty names. For "analog,goaccess" the ends found are 6 and
    // 15; p then becomes 16, past the size, and the loop stops. The program under test is already
    // first in the list.
    for (size_t p = 0; p <= peers.size();) {
        size_t comma = std::min(peers.find(',', p), peers.size());
        if (comma > p) order.push_back(peers.substr(p, comma - p));
        p = comma + 1;
    }
    for (int round = 0; round < rounds; ++round) {
        // Holds this round's times alone, so that the ratio below compares two runs made close
        // together.
        std::map<std::string, double> thisRound;
        for (const std::string& name : order) {
            Figure f;
            if (name == "vantrel") {
                const std::string profile = work / "job.kpv";
                std::filesystem::copy_file(empty, profile, std::filesystem::copy_options::overwrite_existing);
                // link() fails if the name is still there, so it is cleared first; finding nothing
                // to clear is fine. The hard link leaves master.log in place whatever the job does
                // to its own name.
                unlink(server.PathOf("cgi-bin/trafalyx.log").c_str());
                link(server.PathOf("master.log").c_str(), server.PathOf("cgi-bin/trafalyx.log").c_str());
                std::vector<std::string> job = {app + "/vantrel", "-profile", profile, "-retrieve",
                                                "-plugin",        "basics:", "-time",   "all"};
                // VANTREL_BENCH_WRAP="/usr/bin/perf record -o /tmp/job.data --" profiles the job.
                if (const char* wrap = std::getenv("VANTREL_BENCH_WRAP")) {
                    // Splits at white space with no quoting. The first word becomes the program to
                    // start, and execve does not search PATH, so it needs a full path. The
                    // wrapper's own time counts in the figure.
                    std::vector<std::string> words;
                    std::istringstream in(wrap);
                    for (std::string w; in >> w;) words.push_back(w);
                    job.insert(job.begin(), words.begin(), words.end());
                }
                f = Run(job, env, work / "vantrel.out");
                // A job can end with 0 and still have fetched nothing, so its profile must hold at
                // least 50 bytes per hit: 50,000,000 for a million hits. Status 99 sends it down
                // the failure path below.
                if (std::filesystem::file_size(profile) < hits * 50) f.status = 99;  // the hits never arrived
                // Empties the report directory after each job so that reports do not pile up
                // between rounds. It removes whatever lies there, not just this job's report.
                for (const auto& e : std::filesystem::directory_iterator(app + "/Reports"))
                    std::filesystem::remove(e.path());
            } else if (name == "analog") {
                f = Run({"/usr/bin/analog", "-G", "+g" + analogConfig}, env, work / "analog.out");
            } else if (name == "webalizer") {
                // Webalizer keeps a history in its output directory; a fresh one makes each round
                // start from nothing.
                std::filesystem::remove_all(work / "webalizer");
                std::filesystem::create_directories(work / "webalizer");
                f = Run({"/usr/bin/webalizer", "-Q", "-o", work / "webalizer", work / "combined.log"}, env,
                        work / "webalizer.out");
            } else if (name == "goaccess") {
                f = Run({"/usr/bin/goaccess", work / "combined.log", "--log-format=COMBINED", "-o",
                         work / "goaccess.html"},
                        env, work / "goaccess.out");
            }
            if (f.status != 0) {
                std::fprintf(stderr, "job_bench: %s ended with %d\n", name.c_str(), f.status);
                // This relies on each Run above writing to the program's name plus ".out".
                std::ifstream out(work / (name + ".out"));
                std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(out), {}).c_str());
                return 1;
            }
            seconds[name].push_back(f.seconds);
            // The peak is in KiB: 200,000 KiB over 1,000,000 hits is 204.8 bytes per hit.
            bytesPerHit[name].push_back(f.peakKiB * 1024.0 / static_cast<double>(hits));
            thisRound[name] = f.seconds;
        }
        // One ratio per round, whose median is printed at the end, so a slow spell of the machine
        // that hits both programs of a round largely cancels out. 2 seconds against 4 gives 0.50,
        // below 1 when vantrel is faster.
        if (thisRound.count("analog")) ratio.push_back(thisRound["vantrel"] / thisRound["analog"]);
    }
    std::printf("%zu hits, %d rounds (medians)\n%-10s %10s %14s\n", hits, rounds, "program", "wall s", "peak B/hit");
    for (const std::string& name : order)
        std::printf("%-10s %10.2f %14.0f\n", name.c_str(), Median(seconds[name]), Median(bytesPerHit[name]));
    if (!ratio.empty()) std::printf("vantrel / analog, pair by pair: median %.2f\n", Median(ratio));
    return 0;
}
