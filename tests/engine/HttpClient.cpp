/*
 * Fetches one address by running the curl program in a scratch folder: the body goes to one file
 * and the status code to another, and both are read after the process has ended.
 */
#include "HttpClient.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "NetNamespace.h"
#include "TestFiles.h"

int CurlGet(const std::string& url, const std::vector<std::string>& headers, std::string* body) {
    TempDir scratch;
    std::vector<std::string> argv = {FindProgram("curl"), "-s", "--noproxy",   "*", "-o",
                                     scratch / "body",    "-w", "%{http_code}"};
    for (const std::string& h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    argv.push_back(url);
    ChildProcess curl;
    if (!curl.Start(argv, scratch / "status")) return 0;
    while (curl.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (body) *body = ReadTextFile(scratch / "body");
    // Without any HTTP reply curl prints 000, which becomes 0 here.
    return std::atoi(ReadTextFile(scratch / "status").c_str());
}
