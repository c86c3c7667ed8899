/*
 * Runs the client side of FTP over non-blocking IPv4 sockets: logon, transfers, listings and
 * simple commands. A command goes out through WriteLine and its answer comes in through ReadReply,
 * whose reply class (first digit) decides the next step; SendCommand joins both for commands that
 * should end in 2xx. Waiting is cut into short poll slices so that the user interface keeps
 * running. A transfer sets up the data connection, sends its command, reads the 1xx reply, moves
 * the data, closes that connection and then reads the final reply. m_strReply holds the last reply
 * or the reason for a failure.
 */
#include "FtpSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Decimal.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "Progress.h"
#include "QdxUtility.h"

namespace {

// Both the longest single poll and the shortest gap between two runs of the user interface.
constexpr int kPollSliceMs = 50;
constexpr size_t kControlBufferSize = 4096;
constexpr size_t kDataBlockSize = 256 * 1024;
// A reply line longer than this is cut; the rest of it is read and dropped.
constexpr size_t kMaxReplyLine = 8192;

const char* const kNetworkError = "Network error";

// Logon sequences: triples of (command form, next position on 2xx, next position on 3xx);
// -2 is logged on, -1 is a failed logon.
const int kLogonTable[9][100] = {
    {0, -2, 3, 1, -2, 6, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 5, -1, 9, 0, -2, 12, 1, -2, 15, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 6, -2, 9, 1, -2, 12, 2, -2, -1},
    {7, 3, 3, 0, -2, 6, 1, -2, 9, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {6, -2, 3, 1, -2, 6, 2, -2, -1},
    {8, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {9, -1, 3, 1, -2, 6, 2, -2, -1},
    {10, -2, 3, 11, -2, 6, 2, -2, -1},
};

bool HasLineBreakOrNul(const std::string& value) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the string
    // would stop before it.
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void TrimRight(std::string& text) {
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    // A text of nothing but white space has no last character to keep and becomes empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

// Cuts the text before the delimiter off the source (and the delimiter with the white space after it).
// Without the delimiter the token is the whole source, which stays as it was.
BOOL ExtractToken(std::string* target, std::string& source, char delimiter) {
    std::string token;
    size_t pos = source.find(delimiter);
    if (pos != std::string::npos) {
        token = source.substr(0, pos);
        // Skips the whole run of white space, so padded columns count as one gap: "Jan  5 2024"
        // cut at a blank gives "Jan" and leaves "5 2024".
        size_t next = source.find_first_not_of(" \t\r\n\f\v", pos + 1);
        source.erase(0, next == std::string::npos ? source.size() : next);
    } else {
        token = source;
    }
    if (target) *target = token;
    // With a null target the token is just dropped from the source, and the result is FALSE.
    return target && !token.empty();
}

bool WriteAllToFile(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped. On
        // failure errno is left for the caller's message.
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A command as a failure may show it: a password or an account is not shown.
std::string Shown(const std::string& line) {
    // The verb is the text before the first blank, or the whole line when there is none.
    const std::string verb = line.substr(0, line.find(' '));
    return strcasecmp(verb.c_str(), "PASS") == 0 || strcasecmp(verb.c_str(), "ACCT") == 0 ? verb : line;
}

// Closes a file descriptor when it goes out of scope.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

// Owns one socket descriptor and closes it on destruction. Copying is disabled because two owners
// would close the same descriptor twice. The default constructor can leave fd at -1, which callers
// test before use.
class CFtpSession::CSocket {
public:
    CSocket() : fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    // Takes over a descriptor that is already open, such as one from accept4.
    explicit CSocket(int existing) : fd(existing) {}
    ~CSocket() {
        if (fd >= 0) close(fd);
    }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    int fd;
};

// Constructor and destructor are defined after CSocket because the unique_ptr members need its
// full definition to delete it.
CFtpSession::CFtpSession() = default;

CFtpSession::~CFtpSession() {
    // Closes the sockets without sending QUIT; LogOffServer is the call that says goodbye.
    CloseControlChannel();
    m_pDataSocket.reset();
    m_pListenSocket.reset();
}

// Lets the user interface run at least once per poll slice, also while data keeps arriving.
void CFtpSession::PumpIfDue() {
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastPump < std::chrono::milliseconds(kPollSliceMs)) return;
    // Set before the call, so a nested PumpIfDue within the same slice returns at once.
    m_lastPump = now;
    (m_pProgress ? m_pProgress : &GetMainProgress())->Pump();
}

// Waits until the descriptor reports an event or m_nIdleTimeoutMs has passed. The deadline is set
// anew on each call, so it limits idle time and not the length of a whole transfer.
CFtpSession::Wait CFtpSession::WaitFor(int fd, short events) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nIdleTimeoutMs);
    for (;;) {
        PumpIfDue();
        pollfd p{fd, events, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The last slice is shortened to the time left and never negative, since poll takes a
        // negative time as no limit: 20 ms left gives 20, and -3 gives 0.
        int slice = static_cast<int>(std::max<long long>(0, std::min<long long>(kPollSliceMs, left.count())));
        int n = poll(&p, 1, slice);
        // An error or hang-up also counts as Ok here; the caller's next recv, send or getsockopt
        // then reports it.
        if (n > 0) return (p.revents & POLLNVAL) ? Wait::Failed : Wait::Ok;
        if (n < 0 && errno != EINTR) return Wait::Failed;
        if (std::chrono::steady_clock::now() >= deadline) {
            PumpIfDue();
            return Wait::TimedOut;
        }
    }
}

// TRUE means the value was refused and the caller must stop. The check keeps a line break in a
// name from starting a second command on the control connection.
BOOL CFtpSession::Refuse(const std::string& value, const char* what) {
    if (!HasLineBreakOrNul(value)) return FALSE;
    m_strReply = std::string("The ") + what + " contains a line break or NUL character";
    m_strCommand.clear();  // refused before it was sent
    m_strLocalError.clear();
    return TRUE;
}

std::string CFtpSession::LastExchange() const {
    // An empty command means nothing was sent, so the reply text stands alone or with the reason
    // the connection failed.
    if (m_strCommand.empty())
        return m_strConnectError.empty() ? m_strReply : m_strReply + ": " + m_strConnectError;
    return m_strCommand + ": " + m_strReply;
}

std::string CFtpSession::LogonFailure() const {
    // A logon refused before any connection (a line break in a field, an unknown type) names no host.
    return m_strHost.empty() ? LastExchange() : "FTP server " + m_strHost + ", " + LastExchange();
}

// Gives the last exchange for a verb, compared without regard to case, or an empty text if none
// was recorded since the control connection was opened.
std::string CFtpSession::AnswerTo(const std::string& verb) const {
    for (const auto& [sent, exchange] : m_Answers)
        if (strcasecmp(sent.c_str(), verb.c_str()) == 0) return exchange;
    return "";
}

// Remembers the reply (or failure) to the command last sent, by its verb.
void CFtpSession::NoteAnswer() {
    if (m_strCommand.empty()) return;
    const std::string verb = m_strCommand.substr(0, m_strCommand.find(' '));
    const std::string exchange = m_strCommand + ": " + m_strReply;
    // One entry per verb, so a newer answer replaces the older one. The final reply of a transfer
    // thus replaces its 1xx reply, as m_strCommand is still the RETR or STOR.
    for (auto& [sent, kept] : m_Answers)
        if (strcasecmp(sent.c_str(), verb.c_str()) == 0) {
            kept = exchange;
            return;
        }
    m_Answers.emplace_back(verb, exchange);
}

// ---------------------------------------------------------------- control connection

BOOL CFtpSession::OpenControlChannel(const std::string& host, int port) {
    CloseControlChannel();
    // The name used in failure texts; the port is added only when it is not 21.
    m_strHost = port != 21 ? host + ":" + std::to_string(port) : host;
    m_strCommand.clear();
    m_strLocalError.clear();
    m_strConnectError.clear();
    m_Answers.clear();
    // The failure text is set before the step it describes, so each early return below already has
    // its reason in place.
    m_strReply = "Unable to create socket";
    auto socket = std::make_unique<CSocket>();
    if (socket->fd < 0) return FALSE;

    m_strReply = "Unable to connect to server";
    if (port < 1 || port > 65535 || host.empty() || HasLineBreakOrNul(host)) return FALSE;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        failed != 0 || !found) {
        m_strConnectError = failed != 0 ? gai_strerror(failed) : "no address";
        return FALSE;
    }
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        // A socket whose connect failed is not used again; each further address gets a new one.
        if (a != found) socket = std::make_unique<CSocket>();
        if (socket->fd < 0) break;
        // On a non-blocking socket connect usually reports EINPROGRESS. The socket turns writable
        // once the attempt is over, whether it worked or not.
        if (connect(socket->fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno != EINPROGRESS) {
            m_strConnectError = std::strerror(errno);
        } else if (WaitFor(socket->fd, POLLOUT) != Wait::Ok) {
            m_strConnectError = "no answer";
        } else {
            // SO_ERROR tells how the finished attempt ended; 0 means connected.
            int error = 0;
            socklen_t length = sizeof error;
            connected = getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            if (!connected) m_strConnectError = std::strerror(error);
        }
    }
    freeaddrinfo(found);
    if (!connected) return FALSE;

    m_strReply = "Unable to create socket";
    m_pControlSocket = std::move(socket);
    m_InBuffer.assign(kControlBufferSize, 0);
    // The reader starts empty. The server's greeting is still to come and must be read before the
    // first command.
    m_nInPos = m_nInEnd = 0;
    m_bInEof = false;
    return TRUE;
}

void CFtpSession::CloseControlChannel() {
    m_pControlSocket.reset();
    // Bytes left from the old connection must not be read as replies on the next one.
    m_nInPos = m_nInEnd = 0;
    m_bInEof = false;
}

BOOL CFtpSession::SendAll(int fd, const char* data, size_t size) {
    PumpIfDue();
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed connection come back as an error instead of a SIGPIPE that
        // would end the process. send may take only part of the data, hence the loop.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full: wait until the server has taken some, with a fresh time-out
            // for each wait.
            if (WaitFor(fd, POLLOUT) != Wait::Ok) return FALSE;
        } else {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CFtpSession::WriteLine(const std::string& line) {
    if (Refuse(line, "FTP command")) return FALSE;
    // From here on failures are reported against this command, with secrets already removed.
    m_strCommand = Shown(line);
    m_strLocalError.clear();
    // Stands as the reason until a reply line replaces it.
    m_strReply = kNetworkError;
    m_reply.ClearAnswer();
    std::string wire = line + "\r\n";
    if (m_pControlSocket && SendAll(m_pControlSocket->fd, wire.data(), wire.size())) return TRUE;
    // Recorded here only when sending failed; after a successful send ReadReply records the
    // answer.
    NoteAnswer();
    return FALSE;
}

// Refills the control reader; TRUE with m_bInEof set when the server has closed the connection.
BOOL CFtpSession::FillBuffer() {
    // Only called once the old bytes are used up, because the buffer is overwritten from its
    // start.
    m_nInPos = m_nInEnd = 0;
    if (!m_pControlSocket) return FALSE;
    for (;;) {
        ssize_t n = recv(m_pControlSocket->fd, m_InBuffer.data(), m_InBuffer.size(), 0);
        if (n > 0) {
            m_nInEnd = static_cast<size_t>(n);
            return TRUE;
        }
        if (n == 0) {
            m_bInEof = true;
            return TRUE;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FALSE;
        // Nothing has arrived yet. A time-out here fails the read just as a broken connection
        // does.
        if (WaitFor(m_pControlSocket->fd, POLLIN) != Wait::Ok) return FALSE;
    }
}

// Reads one line into m_strReply and passes it to m_reply. A line cut short by an orderly close
// still counts if it has at least one character, while a receive error or a time-out discards it.
BOOL CFtpSession::ReadLine() {
    std::string line;
    bool any = false;
    for (;;) {
        if (m_nInPos == m_nInEnd) {
            if (m_bInEof || !FillBuffer()) {
                if (!m_bInEof) any = false;  // a broken connection is a failure even mid-line
                break;
            }
            if (m_bInEof) break;
        }
        char c = m_InBuffer[m_nInPos++];
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            // CR ends the line together with the character after it.
            if (m_nInPos == m_nInEnd && !m_bInEof && !FillBuffer()) {
                any = false;
                break;
            }
            // At the end of the connection nothing follows the CR, so there is nothing to skip.
            if (m_nInPos < m_nInEnd) ++m_nInPos;
            break;
        }
        // Characters past the limit are still consumed, so the next line starts at the right
        // place.
        if (line.size() < kMaxReplyLine) line += c;
    }
    if (!any) {
        m_strReply = kNetworkError;
        return FALSE;
    }
    m_strReply = line;
    m_reply.TakeLine(line);
    return TRUE;
}

BOOL CFtpSession::ReadReply() {
    BOOL read;
    // Reads on until m_reply has its answer, so a reply may span several lines; m_strReply is left
    // with the last of them.
    while ((read = ReadLine()) && !m_reply.Answered()) {
    }
    // Without this the class of a partly read reply could be taken for an answer.
    if (!read) m_reply.ClearAnswer();
    NoteAnswer();
    return read;
}

BOOL CFtpSession::SendCommand(const std::string& command) {
    // An empty command sends nothing and only reads a reply. That fits the greeting and the final
    // reply of a transfer, which the server sends unasked.
    if (!command.empty() && !WriteLine(command)) return FALSE;
    if (!ReadReply()) return FALSE;
    // A 3xx answer gives FALSE here, so REST, RNFR and the logon steps call WriteLine and
    // ReadReply themselves.
    return m_reply.Class() == 2;
}

BOOL CFtpSession::LogOnToServer(FtpLogonInfo info) {
    if (CQdxUtility::GetVerboseFlag()) {
        // The password is never shown, not even its length.
        AppMessageBox("About to connect to FTP server '" + info.strHost + "' using username '" +
                          info.strUser + "' and password '********",
                      MB_OK);
    }
    m_bPassive = info.bPassive;
    // The type selects one of the nine rows of kLogonTable, so it must lie in 0 to 8.
    if (info.nFirewallType < 0 || info.nFirewallType > 8) return FALSE;

    // Nothing from the profile may add a line of its own to the conversation.
    if (Refuse(info.strHost, "FTP host name") || Refuse(info.strUser, "FTP user name") ||
        Refuse(info.strPassword, "FTP password") || Refuse(info.strAccount, "FTP account") ||
        Refuse(info.strFirewallHost, "firewall host name") ||
        Refuse(info.strFirewallUser, "firewall user name") ||
        Refuse(info.strFirewallPassword, "firewall password"))
        return FALSE;

    // Type 0 connects straight to the server. The other types connect to the firewall, and the
    // server appears only as hostText inside the commands.
    const bool direct = info.nFirewallType == 0;
    std::string target = direct ? info.strHost : info.strFirewallHost;
    int targetPort = direct ? info.nPort : info.nFirewallPort;
    std::string hostText = info.nPort != 21 ? info.strHost + ":" + std::to_string(info.nPort) : info.strHost;

    if (!OpenControlChannel(target, targetPort)) return FALSE;
    // Reads the greeting, which must be a 2xx reply before the logon starts.
    if (!SendCommand("")) return FALSE;

    // pos points at the first number of a triple. In row 0, USER answered 3xx moves to 3 (PASS),
    // 3xx again moves to 6 (ACCT), and a 2xx at any of them gives -2, logged on.
    const int* row = kLogonTable[info.nFirewallType];
    int pos = 0;
    for (;;) {
        std::string line;
        switch (row[pos]) {
            case 0:
                line = "USER " + info.strUser;
                break;
            case 1:
                line = "PASS " + info.strPassword;
                break;
            case 2:
                line = "ACCT " + info.strAccount;
                break;
            case 3:
                line = "USER " + info.strFirewallUser;
                break;
            case 4:
                line = "PASS " + info.strFirewallPassword;
                break;
            case 5:
                line = "SITE " + hostText;
                break;
            case 6:
                line = "USER " + info.strUser + "@" + hostText;
                break;
            case 7:
                line = "OPEN " + hostText;
                break;
            case 8:
                line = "USER " + info.strFirewallUser + "@" + hostText;
                break;
            case 9:
                line = "USER " + info.strUser + "@" + hostText + " " + info.strFirewallUser;
                break;
            case 10:
                line = "USER " + info.strUser + "@" + info.strFirewallUser + "@" + hostText;
                break;
            case 11:
                line = "PASS " + info.strPassword + "@" + info.strFirewallPassword;
                break;
        }
        // Both 2xx and 3xx lead on from here, so the class is looked at below instead of using
        // SendCommand.
        if (!WriteLine(line) || !ReadReply()) return FALSE;
        int next;
        if (m_reply.Class() == 2)
            next = row[pos + 1];
        else if (m_reply.Class() == 3)
            next = row[pos + 2];
        else
            return FALSE;  // the server's reply line is the reason
        if (next == -2) return TRUE;
        if (next == -1) {
            // The server's own line was a 2xx or 3xx here and would not explain the failure, so it
            // is replaced.
            m_strReply = "Login failed";
            return FALSE;
        }
        pos = next;
    }
}

void CFtpSession::LogOffServer() {
    // The reply to QUIT is not waited for; the connection is closed right after sending.
    WriteLine("QUIT");
    CloseControlChannel();
}

// ---------------------------------------------------------------- data connections

BOOL CFtpSession::ParsePasvReply(const std::string& reply, std::string& host, int& port) {
    // Takes the numbers between the brackets. The first four make the host and the last two the
    // port, high byte first: "19,137" gives 19 * 256 + 137 = 5001.
    size_t open = reply.find('(');
    size_t close = reply.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return FALSE;
    std::string inside = reply.substr(open + 1, close - open - 1);
    std::vector<std::string> numbers;
    size_t start = 0;
    for (;;) {
        size_t comma = inside.find(',', start);
        numbers.push_back(
            inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Four numbers for the host and two for the port are the least that can be used.
    if (numbers.size() < 6) return FALSE;
    // A port byte: digits, blanks around them allowed.
    auto byte = [](std::string_view text, uint64_t& value) {
        // A part that is empty or all blanks has no first character and is refused before it is
        // parsed.
        const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        return first != std::string_view::npos && ParseDecimal(text.substr(first, last + 1 - first), value) &&
               value <= 255;
    };
    uint64_t p1 = 0, p2 = 0;
    if (!byte(numbers[numbers.size() - 2], p1) || !byte(numbers[numbers.size() - 1], p2)) return FALSE;
    port = static_cast<int>(p1 * 256 + p2);
    host = numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3];
    return TRUE;
}

// PASV (remembering the port) or PORT (with a new listening socket).
BOOL CFtpSession::OpenDataChannel(std::unique_ptr<CSocket>& data, std::unique_ptr<CSocket>& listen,
                                  int& port) {
    // Sockets left from an earlier transfer are closed before new ones are set up.
    data.reset();
    listen.reset();
    sockaddr_in peer{}, local{};
    socklen_t length = sizeof peer;
    m_strReply = kNetworkError;
    if (!m_pControlSocket ||
        getpeername(m_pControlSocket->fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return FALSE;
    if (m_bPassive) {
        if (!SendCommand("PASV")) return FALSE;
        std::string named;
        // Port 0 cannot be connected to, so it is refused like an unreadable reply.
        if (!ParsePasvReply(m_strReply, named, port) || port == 0) return FALSE;
        // The data connection goes to the control connection's peer whatever host the reply names,
        // so a server cannot steer the client to another machine.
        m_strDataHost = Dotted(peer.sin_addr);
        return TRUE;
    }
    length = sizeof local;
    // The server is told the local address that the control connection uses, as that is the one it
    // already reaches.
    if (getsockname(m_pControlSocket->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return FALSE;
    listen = std::make_unique<CSocket>();
    // Port 0 lets the system pick a free port. The second getsockname, after bind and listen,
    // finds out which one it was.
    local.sin_port = 0;
    length = sizeof local;
    if (listen->fd < 0 || bind(listen->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listen->fd, 5) != 0 ||
        getsockname(listen->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return FALSE;
    std::string address = Dotted(local.sin_addr);
    // PORT wants the address and the port as six numbers with commas between them.
    for (char& c : address)
        if (c == '.') c = ',';
    int listenPort = ntohs(local.sin_port);
    // The port is sent as high and low byte: 5001 becomes "19,137". The socket is listening
    // already, so the server may connect as soon as it has the command.
    return SendCommand("PORT " + address + "," + std::to_string(listenPort / 256) + "," +
                       std::to_string(listenPort % 256));
}

// Passive mode: starts connecting the data socket to the control connection's peer, before the
// reply to RETR/STOR/LIST is read. Active mode: nothing yet.
BOOL CFtpSession::ConnectDataChannel(std::unique_ptr<CSocket>& data, int port) {
    if (!m_bPassive) return TRUE;
    sockaddr_in target{};
    socklen_t length = sizeof target;
    data = std::make_unique<CSocket>();
    if (data->fd < 0 ||
        getpeername(m_pControlSocket->fd, reinterpret_cast<sockaddr*>(&target), &length) != 0) {
        m_strReply = kNetworkError;
        return FALSE;
    }
    target.sin_port = htons(static_cast<uint16_t>(port));
    // EINPROGRESS is the usual result here; AcceptDataChannel waits for the outcome after the
    // preliminary reply.
    if (connect(data->fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        m_strReply = kNetworkError;
        return FALSE;
    }
    return TRUE;
}

// After the preliminary reply: waits for the passive connect to complete, or accepts the server's
// connection in active mode, from the control connection's peer only.
BOOL CFtpSession::AcceptDataChannel(std::unique_ptr<CSocket>& data, std::unique_ptr<CSocket>& listen) {
    m_strReply = kNetworkError;
    if (m_bPassive) {
        int error = 0;
        socklen_t size = sizeof error;
        // Writable means the attempt is over, and SO_ERROR says whether it succeeded.
        return WaitFor(data->fd, POLLOUT) == Wait::Ok &&
               getsockopt(data->fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(m_pControlSocket->fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return FALSE;
    // A connection from another address is closed and the wait starts over with a full time-out.
    for (;;) {
        if (WaitFor(listen->fd, POLLIN) != Wait::Ok) return FALSE;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // The flags are given again because an accepted socket does not inherit them from the
        // listening one.
        int fd = accept4(listen->fd, reinterpret_cast<sockaddr*>(&from), &fromLength,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection may be gone again between poll and accept4, so these errors just mean
            // waiting for the next.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            return FALSE;
        }
        if (from.sin_addr.s_addr == peer.sin_addr.s_addr) {
            data = std::make_unique<CSocket>(fd);
            return TRUE;
        }
        close(fd);
    }
}

// One block from the data connection; received == 0 at its end. FALSE on a receive error or time-out.
BOOL CFtpSession::ReadData(CSocket& data, char* buffer, size_t size, size_t& received) {
    // recv may succeed at once for every block, and then WaitFor, which also pumps, is not
    // reached.
    PumpIfDue();
    for (;;) {
        ssize_t n = recv(data.fd, buffer, size, 0);
        if (n >= 0) {
            received = static_cast<size_t>(n);
            return TRUE;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FALSE;
        if (WaitFor(data.fd, POLLIN) != Wait::Ok) return FALSE;
    }
}

// Moves one file in either direction. The order is fixed: local file, TYPE, PASV or PORT, REST if
// asked for, RETR or STOR, the 1xx reply, the data, and the final reply. FALSE leaves the reason
// in m_strReply, with m_strLocalError added when the local file was at fault.
BOOL CFtpSession::TransferFile(const std::string& remoteName, const std::string& localPath, BOOL download,
                               BOOL binary, BOOL append, uint64_t restartAt) {
    if (CQdxUtility::GetVerboseFlag()) {
        AppMessageBox(std::string("About to ") + (download ? "get" : "put") + " remote file " + remoteName +
                          " using local file " + localPath,
                      MB_OK);
    }
    m_nReceived = 0;
    if (Refuse(remoteName, "remote file name")) return FALSE;

    // Opened before the server is asked for anything. A download without append empties an
    // existing local file at this point already.
    int flags = download ? (O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC)) : O_RDONLY;
    FileCloser file{open(localPath.c_str(), flags | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        m_strLocalError = FileErrorText(download ? "create" : "open", localPath);
        m_strReply = "Unable to open local file " + localPath;
        return FALSE;
    }
    if (!SendCommand(binary ? "TYPE I" : "TYPE A")) return FALSE;

    std::unique_ptr<CSocket> data, listen;
    int port = 0;
    if (!OpenDataChannel(data, listen, port)) return FALSE;
    if (download && restartAt > 0) {
        // REST applies to the command that follows it, so it goes directly before RETR and must be
        // answered 3xx. Uploads ignore restartAt.
        if (!WriteLine("REST " + std::to_string(restartAt)) || !ReadReply()) return FALSE;
        if (m_reply.Class() != 3) return FALSE;
    }
    if (!WriteLine((download ? "RETR " : "STOR ") + remoteName)) return FALSE;
    // In passive mode the connect starts before the reply is read, since a server may hold back
    // its 1xx until the data connection arrives.
    if (!ConnectDataChannel(data, port) || !ReadReply() || m_reply.Class() != 1 ||
        !AcceptDataChannel(data, listen))
        return FALSE;
    // One data connection is all a transfer needs, so the listening socket can go.
    listen.reset();

    std::vector<char> buffer(kDataBlockSize);
    std::string failure, local;
    if (download) {
        // ASCII data arrives with CR LF line ends; the local copy gets LF. A CR at the end of a block
        // waits for the next block to see whether an LF follows.
        std::vector<char> converted(binary ? 0 : kDataBlockSize + 1);
        // TRUE while a CR that ended the previous block has not been written yet.
        bool pendingCR = false;
        for (;;) {
            size_t received = 0;
            if (!ReadData(*data, buffer.data(), buffer.size(), received)) {
                failure = kNetworkError;
                break;
            }
            if (received == 0) break;
            m_nReceived += received;
            const char* out = buffer.data();
            size_t outSize = received;
            if (!binary) {
                size_t n = 0;
                // A block "a\r" followed by "\nb" writes "a" and then "\nb". Had the second block
                // begun with another byte, the held CR would be written first, which is why
                // converted has room for one byte more than a block.
                if (pendingCR && buffer[0] != '\n') converted[n++] = '\r';
                pendingCR = false;
                // Runs between CRs are copied whole.
                for (size_t i = 0; i < received;) {
                    const char* cr = static_cast<const char*>(memchr(buffer.data() + i, '\r', received - i));
                    const size_t run = (cr ? static_cast<size_t>(cr - buffer.data()) : received) - i;
                    std::memcpy(converted.data() + n, buffer.data() + i, run);
                    n += run;
                    i += run;
                    if (!cr) break;
                    // i now stands on the byte after the CR. Before an LF the CR is dropped and
                    // the LF opens the next run; otherwise it is kept. So "\r\r\n" becomes "\r\n":
                    // the first CR stays and the second goes.
                    if (++i == received)
                        pendingCR = true;
                    else if (buffer[i] != '\n')
                        converted[n++] = '\r';
                }
                out = converted.data();
                outSize = n;
            }
            if (!WriteAllToFile(file.fd, out, outSize)) {
                failure = std::string("File error: ") + std::strerror(errno);
                local = FileErrorText("write", localPath);
                break;
            }
        }
        // The data ended with a lone CR. No LF can follow any more, so it belongs to the file.
        if (failure.empty() && pendingCR && !WriteAllToFile(file.fd, "\r", 1)) {
            failure = std::string("File error: ") + std::strerror(errno);
            local = FileErrorText("write", localPath);
        }
    } else {
        for (;;) {
            ssize_t n = read(file.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = std::string("File error: ") + std::strerror(errno);
                local = FileErrorText("read", localPath);
                break;
            }
            if (n == 0) break;
            if (!SendAll(data->fd, buffer.data(), static_cast<size_t>(n))) {
                failure = kNetworkError;
                break;
            }
        }
    }
    // For an upload, closing the connection is what tells the server that the file is complete, so
    // this must come before the wait for the final reply.
    data.reset();

    // Read the final reply even after a failure, so the control connection stays in step; a broken data
    // connection is a failure whatever the server says.
    BOOL done = SendCommand("");
    if (!failure.empty()) {
        // Set after the final reply was read, because reading it has overwritten m_strReply.
        m_strReply = failure;
        m_strLocalError = local;
        return FALSE;
    }
    return done;
}

// ---------------------------------------------------------------- simple commands

BOOL CFtpSession::DeleteRemoteFile(const std::string& name) {
    if (Refuse(name, "remote file name")) return FALSE;
    return SendCommand("DELE " + name);
}

BOOL CFtpSession::GetRemoteSize(const std::string& name, uint64_t& size) {
    if (Refuse(name, "remote file name")) return FALSE;
    // The size can depend on the transfer type, so binary is set first to get the count of bytes.
    if (!SendCommand("TYPE I") || !SendCommand("SIZE " + name)) return FALSE;
    // "213 <digits>", maybe with more text after a blank.
    if (ReplyCode() != 213 || m_strReply.size() < 5 || m_strReply[3] != ' ') return FALSE;
    // "213 1048576" gives 1048576. The digits end at the next blank or at the end of the line, and
    // anything else in them fails the parse.
    const std::string_view digits = std::string_view(m_strReply).substr(4);
    return ParseDecimal(digits.substr(0, digits.find(' ')), size);
}

BOOL CFtpSession::RenameRemoteFile(const std::string& from, const std::string& to) {
    if (Refuse(from, "remote file name") || Refuse(to, "remote file name")) return FALSE;
    if (!WriteLine("RNFR " + from) || !ReadReply()) return FALSE;
    // The server must answer RNFR with 3xx, asking for the new name. RNTO has to be the very next
    // command.
    if (m_reply.Class() != 3) return FALSE;
    return SendCommand("RNTO " + to);
}

BOOL CFtpSession::ChangeDir(const char* folder) {
    // A null folder is treated as an empty name.
    std::string name = folder ? folder : "";
    if (CQdxUtility::GetVerboseFlag())
        AppMessageBox("About to change the current directory to " + name, MB_OK);
    if (Refuse(name, "folder name")) return FALSE;
    return SendCommand("CWD " + name);
}

BOOL CFtpSession::GetCurrentDir(std::string& folder, BOOL addTrailingSeparator) {
    if (!SendCommand("PWD")) return FALSE;
    // The path stands between the first two quotes of the reply: 257 "/pub" is current gives /pub.
    // A missing quote counts as a bad format.
    folder = m_strReply;
    size_t first = folder.find('"');
    if (first == std::string::npos) {
        m_strReply = "Invalid directory format";
        return FALSE;
    }
    folder.erase(0, first + 1);
    size_t second = folder.find('"');
    if (second == std::string::npos) {
        m_strReply = "Invalid directory format";
        return FALSE;
    }
    folder.erase(second);
    // The first character of the path serves as the separator: "/pub" becomes "/pub/", while "/"
    // already ends with it and stays.
    if (addTrailingSeparator && !folder.empty() && folder.back() != folder.front()) folder += folder.front();
    return TRUE;
}

// ---------------------------------------------------------------- listings

BOOL CFtpSession::List(const char* argument) {
    std::string arg = argument ? argument : "";
    if (Refuse(arg, "listing argument")) return FALSE;
    int port = 0;
    if (!OpenListDataChannel(port)) return FALSE;
    if (!WriteLine(arg.empty() ? std::string("LIST") : "LIST " + arg)) return FALSE;
    if (!ConnectDataChannel(m_pDataSocket, port) || !ReadReply() || m_reply.Class() != 1 ||
        !AcceptDataChannel(m_pDataSocket, m_pListenSocket))
        return FALSE;
    BOOL received = ReadListData();
    // Closed before the final reply is read, as in TransferFile.
    CloseDataSocket();

    // Read even when the data broke off, so that the next command does not get this reply as its
    // own.
    BOOL done = SendCommand("");
    if (!received) {
        m_strReply = kNetworkError;
        return FALSE;
    }
    if (!done) return FALSE;
    // Cleared only once the whole listing has arrived, so a failed call keeps the previous
    // entries.
    m_Entries.clear();
    ParseListing(m_strListing);
    return TRUE;
}

BOOL CFtpSession::OpenListDataChannel(int& port) {
    return OpenDataChannel(m_pDataSocket, m_pListenSocket, port);
}

// The whole listing into m_strListing; FALSE when the connection broke.
BOOL CFtpSession::ReadListData() {
    m_strListing.clear();
    std::vector<char> buffer(kDataBlockSize);
    for (;;) {
        size_t received = 0;
        if (!ReadData(*m_pDataSocket, buffer.data(), buffer.size(), received)) return FALSE;
        if (received == 0) return TRUE;
        // A block counts as text up to its first zero byte.
        m_strListing.append(buffer.data(), strnlen(buffer.data(), received));
    }
}

void CFtpSession::CloseDataSocket() {
    m_pDataSocket.reset();
}

// Appends one entry per usable line to m_Entries. Two layouts are told apart line by line: the DOS
// style with its date first, and the Unix style with its permissions first.
void CFtpSession::ParseListing(const std::string& raw) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t start = 0;
    for (;;) {
        // CR and LF each end a line, so CR LF yields an extra line of one character, which the
        // length check below drops.
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos) break;  // a last line without a line end is not used
        std::string line = raw.substr(start, end - start + 1);
        start = end + 1;

        if (line.compare(0, 5, "total") == 0) continue;
        TrimRight(line);
        size_t c = line.find_first_of("/\\:");
        // A line whose first slash, backslash or colon is its last character is a folder heading,
        // such as "docs:". A link line with " -> " is not taken for one.
        if (c != std::string::npos && line.find(" -> ") == std::string::npos && c == line.size() - 1) {
            if (line == ".:") {
                // The heading of the listed folder itself; its entries follow.
                m_Entries.clear();
                continue;
            }
            return;  // a subfolder of a recursive listing: not read
        }
        // Too short for a file line in either layout. It also ensures that line[12] exists for the
        // check below.
        if (line.size() <= 12) continue;

        std::string name, type, size, year, month, day, link;
        std::string rest = line;
        // In "01-31-24  09:15AM  <DIR>  docs" the colon is at 12 and the M at 16. This line
        // becomes name docs, type Dir, size 0 and date 24-01-31.
        if (line.size() >= 17 && line[12] == ':' && line[16] == 'M') {
            ExtractToken(&month, rest, '-');
            ExtractToken(&day, rest, '-');
            ExtractToken(&year, rest, ' ');
            ExtractToken(nullptr, rest, ' ');
            ExtractToken(&size, rest, ' ');
            if (size.find('<') != std::string::npos) {
                size = "0";
                type = "Dir";
            } else {
                type = "File";
            }
            // All that remains is the name, so blanks inside it are kept.
            name = rest;
            TrimRight(name);
        } else {
            type = line[0] == 'd' ? "Dir" : line[0] == 'l' ? "Link" : "File";
            // Drops the permissions, link count, owner and group, which come before the size.
            for (int i = 0; i < 4; ++i) ExtractToken(nullptr, rest, ' ');
            ExtractToken(&size, rest, ' ');
            ExtractToken(&month, rest, ' ');
            ExtractToken(&day, rest, ' ');
            // This column is taken as it stands, so where the server shows a time instead of a
            // year, the time lands here.
            ExtractToken(&year, rest, ' ');
            ExtractToken(&name, rest, ' ');
            TrimRight(name);
            for (int m = 0; m < 12; ++m) {
                if (strcasecmp(month.c_str(), months[m]) == 0) {
                    // "Sep" (m = 8) becomes "09" and "Oct" (m = 9) becomes "10". A month not in
                    // the table keeps its text.
                    month = (m < 9 ? "0" : "") + std::to_string(m + 1);
                    break;
                }
            }
            // After the name cur has been cut off "cur -> v2", the rest is "-> v2": the arrow is
            // dropped and v2 becomes the link target.
            if (rest.find("->") != std::string::npos) {
                ExtractToken(nullptr, rest, ' ');
                ExtractToken(&link, rest, ' ');
            }
        }
        // Tabs separate the five fields: name 0, type 1, size 2, date 3 and link 4. GetEntryField
        // counts on this order.
        m_Entries.push_back(name + "\t" + type + "\t" + size + "\t" + year + "-" + month + "-" + day + "\t" +
                            link);
    }
}

std::string CFtpSession::GetEntryField(int entry, int field) const {
    // An entry number out of range gives an empty text, which the two checks below treat as no
    // match.
    if (entry < 0 || entry >= GetEntryCount()) return "";
    std::string left = m_Entries[static_cast<size_t>(entry)];
    // Cuts one leading field per round: for field 2 of name, type and size, two cuts leave the
    // size in front, and the return takes the text up to the next tab.
    for (int i = 0; i < field; ++i) {
        size_t tab = left.find('\t');
        if (tab == 0) return "";
        if (tab != std::string::npos) left.erase(0, tab + 1);
    }
    return left.substr(0, left.find('\t'));
}

BOOL CFtpSession::IsDirectoryEntry(int entry) const {
    std::string type = GetEntryField(entry, 1);
    // A link counts as a directory too, since the listing does not say what it points to.
    return !type.empty() && (strcasecmp(type.c_str(), "Dir") == 0 || strcasecmp(type.c_str(), "Link") == 0);
}

BOOL CFtpSession::IsDotsEntry(int entry) const {
    std::string name = GetEntryField(entry, 0);
    // Matches names made of dots alone, so "." and ".." but also "...".
    return !name.empty() && name.find_first_not_of('.') == std::string::npos;
}
