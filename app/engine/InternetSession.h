#pragma once
#include <string>

#include "QdxTypes.h"

class IProgress;

// The program's HTTP session (libcurl). Proxy settings come from the environment, as the system's
// preconfigured access does. Only http and https are spoken, also when a server redirects.
class CInternetSession {
public:
    explicit CInternetSession(const char* agent = nullptr);
    virtual ~CInternetSession() = default;

    // Fetches the URL. TRUE when a reply came (whatever its status), with its body in reply (at most
    // kMaxReply bytes; a longer body is cut there). FALSE when no reply could be had: bad URL, no
    // connection, time-out, too many or unsafe redirects, or a cancel seen through the progress.
    // The progress pump runs while waiting. error receives the reason on FALSE; status, when given,
    // the reply's HTTP status (0 without a reply).
    BOOL Get(const std::string& url, std::string& reply, IProgress* progress = nullptr,
             std::string* error = nullptr, long* status = nullptr);

    static constexpr size_t kMaxReply = 1024 * 1024;
    static constexpr long kMaxRedirects = 5;

    std::string m_strAgent;
    long m_nConnectTimeoutMs = 15000;
    long m_nTotalTimeoutMs = 60000;
};
