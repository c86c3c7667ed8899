#include "HttpClient.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "NetNamespace.h"

int CurlGet(const std::string& url, const std::vector<std::string>& headers, std::string* body) {
    TempDir scratch;
    std::vector<std::string> argv = {FindProgram("curl"), "-s", "--noproxy",   "*", "--max-time", "10", "-o",
                                     scratch / "body",    "-w", "%{http_code}"};
    for (const std::string& h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    argv.push_back(url);
    ChildProcess curl;
    if (!curl.Start(argv, scratch / "status")) return 0;
    for (int i = 0; i < 600 && curl.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    if (body) *body = read(scratch / "body");
    return std::atoi(read(scratch / "status").c_str());
}
