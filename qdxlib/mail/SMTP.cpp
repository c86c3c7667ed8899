/*
 * Runs the client side of an SMTP conversation over one non-blocking socket, with a time limit on
 * each wait. Connect must succeed before SendMessageA, which formats the message if asked and
 * hands it to transmit_message; Disconnect or the destructor ends the session. Commands go out
 * through send_command and send_all, and get_response matches each answer against a row of
 * response_table. Bytes received early stay in m_ReplyBuffer for the next reply, m_sStep names the
 * step in error texts, and m_bSocketFailed separates a broken connection from a mere refusal.
 */
#include "SMTP.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "MailText.h"
#include "ServerReply.h"

namespace {

// RFC 5321 4.5.3.2 client time-outs, in seconds. HELO and QUIT have none of their own there and wait as
// long as MAIL; the connection itself waits as long as the greeting.
constexpr int kGreetingSeconds = 5 * 60;
constexpr int kCommandSeconds = 5 * 60;
constexpr int kDataStartSeconds = 2 * 60;
constexpr int kDataBlockSeconds = 3 * 60;
constexpr int kDataEndSeconds = 10 * 60;

// A reply longer than this without its final line is not a reply.
constexpr size_t kMaxReply = 64 * 1024;

const char kSocketError[] = "Socket Error";

// Waits for the socket to become ready; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs) {
    // The deadline is fixed once, so a poll interrupted by a signal resumes with the time left
    // instead of starting the full wait again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        // A socket in error or hung up also counts as ready; the caller's next call on it then
        // reports the real reason.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// The rows stand in the order of ResponseIndex, which get_response uses as the subscript, so both
// must change together.
const CSMTP::response_code CSMTP::response_table[] = {
    {250, "SMTP server error"},
    {220, "SMTP server not available"},
    {354, "SMTP server not ready for data"},
    {221, "SMTP server didn't terminate session"},
};

CSMTP::CSMTP(const char* host, unsigned port) : m_nPort(port), m_sServerHostName(host ? host : "") {}

// May block while QUIT is sent and answered if the session is still open.
CSMTP::~CSMTP() {
    Disconnect();
}

// A null host leaves both settings as they are. An open connection is not touched; the new values
// count from the next Connect.
void CSMTP::SetServerProperties(const char* host, unsigned port) {
    if (!host) return;
    m_sServerHostName = host;
    m_nPort = port;
}

int CSMTP::timeout_ms(int rfcSeconds) const {
    return m_nTimeoutOverrideMs > 0 ? m_nTimeoutOverrideMs : rfcSeconds * 1000;
}

// The buffer goes with the socket, otherwise leftovers of this session would be read as the
// greeting of the next one.
void CSMTP::close_socket() {
    if (m_Socket >= 0) close(m_Socket);
    m_Socket = -1;
    m_ReplyBuffer.clear();
}

BOOL CSMTP::Connect() {
    if (m_bConnected) return TRUE;
    m_ReplyBuffer.clear();
    if (m_sServerHostName.empty()) return fail("Unable to connect to server", "No SMTP server is named.");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(m_nPort);
    if (const int found = getaddrinfo(m_sServerHostName.c_str(), port.c_str(), &hints, &list); found != 0)
        return fail("Unable to connect to server",
                    m_sServerHostName + ": " + (found == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(found)));
    const std::string where = m_sServerHostName + " port " + port + ": ";
    bool created = false;
    std::string why;  // the last address's failure
    // Tries the addresses in the resolver's order until one connects. Each may use the full wait,
    // so a host with several dead addresses takes a multiple of it.
    for (addrinfo* a = list; a && m_Socket < 0; a = a->ai_next) {
        // Non-blocking mode is what lets WaitFor bound the connect as well as the later sends and
        // receives.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = where + std::strerror(errno);
            continue;
        }
        created = true;
        int err = 0;
        socklen_t len = sizeof err;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            m_Socket = fd;
            break;
        }
        // EINPROGRESS means the connect goes on in the background. Writability then only tells
        // that the attempt has ended, and SO_ERROR tells whether it succeeded.
        if (errno != EINPROGRESS)
            why = where + std::strerror(errno);
        else if (!WaitFor(fd, POLLOUT, timeout_ms(kGreetingSeconds)))
            why = where + "no answer " + waited(kGreetingSeconds);
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            why = where + std::strerror(err != 0 ? err : errno);
        else
            m_Socket = fd;
        if (m_Socket < 0) close(fd);
    }
    freeaddrinfo(list);
    if (m_Socket < 0) return fail(created ? "Unable to connect to server" : "Unable to create the socket.", why);
    m_sStep = "greeting";
    if (!get_response(CONNECT_SUCCESS, kGreetingSeconds)) {
        m_sError = "Server didn't respond.";  // the reason stays the greeting's
        close_socket();
        return FALSE;
    }
    char name[80] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
    // Nothing that could end or split the command line goes into it.
    std::string local;
    for (const char* c = name; *c; ++c)
        if (static_cast<unsigned char>(*c) > 0x20 && *c != 0x7F) local.push_back(*c);
    // On failure the socket is closed without QUIT; m_bConnected is still FALSE, so a later
    // Disconnect has nothing to do and Connect can be tried again.
    if (!send_command("HELO " + local, kCommandSeconds) || !get_response(GENERIC_SUCCESS, kCommandSeconds)) {
        close_socket();
        return FALSE;
    }
    m_bConnected = TRUE;
    return TRUE;
}

// The socket is closed and the state reset whatever the server says to QUIT; the result only tells
// whether it answered with 221.
BOOL CSMTP::Disconnect() {
    if (!m_bConnected) return TRUE;
    const BOOL result = send_command("QUIT", kCommandSeconds) && get_response(QUIT_SUCCESS, kCommandSeconds);
    close_socket();
    m_bConnected = FALSE;
    return result;
}

BOOL CSMTP::FormatMailMessage(CMailMessage* message) {
    message->FormatMessageA();
    return TRUE;
}

BOOL CSMTP::SendMessageA(CMailMessage* message, bool formatted) {
    if (!m_bConnected) return fail("Must be connected", "");
    if (!formatted && !FormatMailMessage(message)) return FALSE;
    m_bSocketFailed = false;
    const BOOL result = transmit_message(message);
    if (m_bSocketFailed) {
        // After a time-out or a broken send the conversation is out of step: a late reply would be taken
        // for the answer to the next command.
        close_socket();
        m_bConnected = FALSE;
    }
    return result;
}

// Runs one mail transaction. A refused recipient is noted and the loop goes on; even with all of
// them refused DATA is still sent, and its reply decides the result.
BOOL CSMTP::transmit_message(CMailMessage* message) {
    if (!m_bConnected) return fail("Must be connected", "");
    m_Refused.clear();
    std::string error;
    if (!message->CheckAddresses(error)) return fail(error, "");
    if (!send_command("MAIL From: <" + message->m_sFrom + ">", kCommandSeconds) ||
        !get_response(GENERIC_SUCCESS, kCommandSeconds))
        return FALSE;
    for (const CMailMessage::Recipient& r : message->m_Recipients) {
        if (!send_command("RCPT TO: <" + r.sEmailAddress + ">", kCommandSeconds)) return FALSE;
        if (get_response(GENERIC_SUCCESS, kCommandSeconds)) continue;
        // get_response returns FALSE both for an unwanted code and for a dead connection; only the
        // first may be recorded as a refusal.
        if (m_bSocketFailed) return FALSE;
        m_Refused.push_back({r.sEmailAddress, m_sLastReply});
    }
    if (!send_command("DATA", kCommandSeconds) || !get_response(DATA_SUCCESS, kDataStartSeconds)) return FALSE;
    m_sStep = "message data";
    // The CR LF before the dot closes the last body line, as the end mark counts only on a line of
    // its own. A body that already ends in a line break gains an empty line.
    if (!send_all(message->m_sHeader, kDataBlockSeconds) ||
        !send_all(cook_body(message), kDataBlockSeconds) || !send_all("\r\n.\r\n", kDataBlockSeconds))
        return FALSE;
    m_sStep = "end of data";
    return get_response(GENERIC_SUCCESS, kDataEndSeconds);
}

// For example "a\n.b" becomes "a\r\n..b".
std::string CSMTP::cook_body(CMailMessage* message) {
    // Line ends become CR LF, and every line that starts with "." gets a second one (RFC 5321 4.5.2):
    // a lone "." would end the data, and a receiver removes the first dot of any other.
    const std::string& body = message->m_sBody;
    std::string out;
    out.reserve(body.size() + body.size() / 64 + 16);
    const char* data = body.data();
    const size_t size = body.size();
    size_t pos = 0;
    while (pos < size) {
        if (data[pos] == '.') out += '.';
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
        out.append(data + pos, end - pos);
        if (!nl) break;
        // A line that already ends in CR LF keeps its single CR; the test for end == 0 avoids
        // reading before the start of the body.
        if (end == 0 || data[end - 1] != '\r') out += '\r';
        out += '\n';
        pos = end + 1;
    }
    return out;
}

// Returns false in every case, so that callers can set both texts and leave in one statement.
bool CSMTP::fail(const std::string& error, const std::string& reason) {
    m_sError = error;
    m_sReason = reason;
    return false;
}

// "within 300 s" for the wait of that step.
std::string CSMTP::waited(int rfcSeconds) const {
    const int ms = timeout_ms(rfcSeconds);
    return "within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

bool CSMTP::send_command(const std::string& line, int rfcSeconds) {
    m_sStep = line;
    return send_all(line + "\r\n", rfcSeconds);
}

// Sends all of data, however many pieces the socket takes. The time limit applies to each wait for
// room, not to the whole, so a large body on a slow line may take longer in total.
bool CSMTP::send_all(std::string_view data, int rfcSeconds) {
    while (!data.empty()) {
        // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE here instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(m_Socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        // The text is taken before WaitFor runs, because poll may overwrite errno.
        const std::string why = full ? "" : std::strerror(n < 0 ? errno : EPIPE);
        if (full && WaitFor(m_Socket, POLLOUT, timeout_ms(rfcSeconds))) continue;
        m_bSocketFailed = true;
        return fail(kSocketError, m_sStep + ": " + (full ? "the server took nothing " + waited(rfcSeconds) : why));
    }
    return true;
}

// Reads one whole reply, of one or more lines, under a single deadline, so a server that trickles
// bytes cannot stretch the wait. Only the exact code of the table row counts as success: for
// GENERIC_SUCCESS that is 250 and no other 2xx code.
BOOL CSMTP::get_response(unsigned index, int rfcSeconds) {
    m_bSocketFailed = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms(rfcSeconds));
    CServerReply reply;
    size_t scanned = 0;  // start of the first line not yet taken
    for (;;) {
        size_t nl;
        while ((nl = m_ReplyBuffer.find('\n', scanned)) != std::string::npos) {
            std::string_view line(m_ReplyBuffer.data() + scanned, nl - scanned);
            scanned = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!reply.TakeLine(line)) continue;
            // The line is a view into m_ReplyBuffer, so it is copied before the erase. Bytes after
            // this reply stay for the next call.
            m_sLastReply = std::string(line);
            m_ReplyBuffer.erase(0, scanned);
            const int code = reply.Code();
            if (code == response_table[index].nResponse) return TRUE;
            return fail(std::to_string(code) + ":" + response_table[index].sMessage,
                        m_sStep + ": " + MailText::Printable(m_sLastReply));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        char chunk[1024];
        ssize_t n = -1;
        std::string why;
        // Checked once the complete lines have been taken, so it limits an unfinished reply and
        // not one that has just ended.
        if (m_ReplyBuffer.size() > kMaxReply) {
            why = "a reply of more than " + std::to_string(kMaxReply / 1024) + " KiB";
        } else if (left <= 0 || !WaitFor(m_Socket, POLLIN, static_cast<int>(left))) {
            why = "no reply " + waited(rfcSeconds);
        } else {
            do n = recv(m_Socket, chunk, sizeof chunk, 0);
            while (n < 0 && errno == EINTR);
            // Readiness can turn out to be empty; the loop then waits again under the same
            // deadline.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n == 0) why = "the server closed the connection";
            if (n < 0) why = std::strerror(errno);
        }
        // n is still -1 when the size limit or the time-out set the reason, so those cases end
        // here as well.
        if (n <= 0) {
            m_bSocketFailed = true;
            return fail(kSocketError, m_sStep + ": " + why);
        }
        m_ReplyBuffer.append(chunk, static_cast<size_t>(n));
    }
}
