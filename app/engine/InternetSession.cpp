/*
 * Fetches a URL into a string with libcurl, blocking the caller but running the progress pump
 * between waits. The constructor makes sure libcurl is initialised before Get creates its handles.
 * Get drives one transfer through a multi handle, and Collect receives the body through the Sink
 * that Get keeps on its stack. The sink's cut flag goes back the other way: it tells Get that a
 * write error was the size limit at work, not a failure.
 */
#include "InternetSession.h"

#include <curl/curl.h>

#include <mutex>

#include "Progress.h"

namespace {

struct Sink {
    std::string* reply;
    bool cut = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // Get starts with an empty reply and no append goes past kMaxReply, so this subtraction cannot
    // wrap. With 1,048,000 bytes held, a block of 16,384 finds room for 576: those are appended,
    // and the 0 returned makes libcurl end with CURLE_WRITE_ERROR.
    size_t room = CInternetSession::kMaxReply - sink->reply->size();
    if (n > room) {
        sink->reply->append(data, room);
        sink->cut = true;
        return 0;  // stops the transfer
    }
    sink->reply->append(data, n);
    return n;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CInternetSession::CInternetSession(const char* agent) : m_strAgent(agent && *agent ? agent : "Trafalyx") {
    GlobalInit();
}

BOOL CInternetSession::Get(const std::string& url, std::string& reply, IProgress* progress,
                           std::string* error, long* status) {
    reply.clear();
    if (status) *status = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return FALSE;
    };
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        return fail("cannot create an HTTP request");
    }
    Sink sink{&reply};
    // Starts empty so that the end of Get can tell whether libcurl wrote a message of its own.
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_nConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, m_nTotalTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_strAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_multi_add_handle(multi, easy);

    CURLcode result = CURLE_OK;
    bool done = false, cancelled = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Short slices keep the user interface alive while the server thinks.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        if (progress) {
            progress->Pump();
            if (progress->CheckCancel()) {
                cancelled = true;
                break;
            }
        }
    }
    // The status must be read before the easy handle is cleaned up; after a cancel it stays 0.
    if (status && !cancelled) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    if (cancelled) {
        reply.clear();
        return fail("User cancelled operation");
    }
    // Tested before the general failure below, which would throw away the body kept up to the
    // limit.
    if (result == CURLE_WRITE_ERROR && sink.cut) return TRUE;
    if (result != CURLE_OK) {
        reply.clear();
        return fail(*errbuf ? errbuf : curl_easy_strerror(result));
    }
    return TRUE;
}
