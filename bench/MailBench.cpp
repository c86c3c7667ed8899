// Report mail at 50 MB: formatting (quoted-printable page, base64 pictures), the wrapping of text parts,
// base64 alone, and the whole SMTP send to a discarding server on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "MIMEMessage.h"
#include "MailText.h"
#include "NetNamespace.h"
#include "SMTP.h"

namespace {

// 50 << 20 is 52,428,800, well within int, which matters because the sizes derived from it are
// cast to int for AddMIMEPart.
constexpr size_t kPageBytes = 50u << 20;

// A report page of table rows like the dump report's, with "=", "&" and 8-bit bytes, lines starting
// with "." from the style sheet, and now and then a line far over 998 bytes.
const std::string& Page() {
    // Built once, on the first call, and kept until the program ends, so mail parts can point into
    // its buffer.
    static const std::string page = [] {
        std::string p = "<HTML><STYLE>\r\n.title { color: #123 }\r\n</STYLE><TABLE WIDTH=\"100%\">\r\n";
        // The size is tested before a row is added, so the page ends a little above kPageBytes.
        for (size_t row = 0; p.size() < kPageBytes; ++row) {
            p += "<TR><TD>2026-10-17 11:34:56</TD><TD>10.0." + std::to_string(row % 256) +
                 ".7</TD><TD>/shop/item?id=" + std::to_string(row) +
                 "&amp;ref=mail</TD><TD>Mozilla/5.0 (X11; Linux x86_64) M\xfcnchen caf\xe9</TD></TR>\r\n";
            // Rows 0, 1000, 2000 and so on are followed by a line of 8 + 3000 + 10 = 3018
            // characters before its CRLF.
            if (row % 1000 == 0) p += "<TR><TD>" + std::string(3000, 'q') + "</TD></TR>\r\n";
        }
        return p + "</TABLE></HTML>\r\n";
    }();
    return page;
}

// Writes size bytes to a file under TMPDIR, or /tmp when that is unset or empty, and returns its
// path. The process id keeps parallel runs apart; the caller has to unlink the file.
std::string TempFile(const char* name, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    const std::string path =
        std::string(dir && *dir ? dir : "/tmp") + "/vantrel-bench-" + std::to_string(getpid()) + "-" + name;
    std::string data(size, '\0');
    // 31 is odd, so the low byte runs through all 256 values before repeating: 7, 38, 69 and so
    // on.
    for (size_t k = 0; k < size; ++k) data[k] = static_cast<char>(k * 31 + 7);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// Builds the tree mixed > related > (alternative > plain, HTML), picture, picture. Plain text
// precedes HTML because MIME readers take the last alternative they can show.
void BuildReportMail(CMIMEMessage& m, const std::string& chart, const std::string& header) {
    using M = CMIMEMessage;
    m.AddMultipleRecipients("ann@example.org; bob@example.org");
    M::CMIMEPart* related = m.AddMIMEPart(M::MULTIPART_MIXED)->AddMIMEPart(M::MULTIPART_RELATED);
    M::CMIMEPart* alternative = related->AddMIMEPart(M::MULTIPART_ALTERNATIVE);
    alternative->AddMIMEPart(M::TEXT_PLAIN, "Your client does not support HTML. Sorry.\r\n\r\n");
    alternative->AddMIMEPart(M::TEXT_HTML, Page().data(), 0, nullptr, static_cast<int>(Page().size()));
    related->AddMIMEPart(M::INLINE_GIF, chart.c_str(), 0x10000, "Shop_261017_01.gif");
    related->AddMIMEPart(M::INLINE_GIF, header.c_str(), 0x10000, "trafalyxheader.gif");
}

void BM_FormatReportMail(benchmark::State& state) {
    const std::string chart = TempFile("chart.gif", 200000), header = TempFile("header.gif", 30000);
    size_t bytes = 0;
    for (auto _ : state) {
        CMIMEMessage m("reports@example.org", "Trafalyx report");
        BuildReportMail(m, chart, header);
        m.FormatMessageA();
        bytes = m.m_sBody.size();
        benchmark::DoNotOptimize(m.m_sBody.data());
    }
    // The rate counts page bytes only, not the pictures or the growth from encoding; mail_MB gives
    // the formatted size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
    state.counters["mail_MB"] = static_cast<double>(bytes) / (1 << 20);
    unlink(chart.c_str());
    unlink(header.c_str());
}
BENCHMARK(BM_FormatReportMail)->Unit(benchmark::kMillisecond);

void BM_Base64Attachment(benchmark::State& state) {
    // Declared outside the loop so that it outlives every message given its pointer.
    const std::string data(kPageBytes, '\x5a');
    for (auto _ : state) {
        CMIMEMessage m;
        m.AddMIMEPart(CMIMEMessage::MULTIPART_MIXED)
            ->AddMIMEPart(CMIMEMessage::APPLICATION_OCTETSTREAM, data.data(), CMIMEMessage::CONTENT_IN_MEMORY,
                          "big.bin", static_cast<int>(data.size()));
        m.FormatMessageA();
        benchmark::DoNotOptimize(m.m_sBody.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Attachment)->Unit(benchmark::kMillisecond);

void BM_WrapText(benchmark::State& state) {
    std::string text;
    // Each piece is 176 characters plus a space or CRLF. The size modulo 7 runs 0, 3, 5, 0, so
    // every third piece ends in CRLF, and the 120-character word exceeds the width of 76.
    while (text.size() < kPageBytes)
        text += "a report line with words of some length and a long one: " + std::string(120, 'x') +
                (text.size() % 7 ? " " : "\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(MailText::WrapText(text, 76).data());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrapText)->Unit(benchmark::kMillisecond);

// A server that answers every command and throws the data away.
class DiscardServer {
public:
    // The socket is listening and both fields are set before the thread starts, so a client can
    // connect as soon as the constructor returns.
    DiscardServer() {
        int port = 0;
        listen_ = ListenOnLoopback(&port);
        port_ = static_cast<unsigned>(port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                Serve(fd);
                close(fd);
            }
        });
    }
    // shutdown wakes the blocked accept, which then fails and ends the thread; close alone would
    // not do so on Linux. The join also waits for a running Serve, so clients must have quit or
    // disconnected first.
    ~DiscardServer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    unsigned port() const { return port_; }

private:
    static void Reply(int fd, const char* text) { (void)!write(fd, text, std::strlen(text)); }
    // Handles one connection until QUIT, end of stream or a read error. Bytes not yet understood
    // stay in pending between reads.
    static void Serve(int fd) {
        Reply(fd, "220 discard\r\n");
        std::string pending;
        bool data = false;
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return;
            pending.append(buf, static_cast<size_t>(n));
            // One read may hold several commands, or the end of a mail and the next command, so
            // pending is worked through before reading again.
            for (;;) {
                if (data) {
                    const size_t end = pending.find("\r\n.\r\n");
                    if (end == std::string::npos) {
                        // The end mark has 5 bytes, so the last 4 may be its beginning: "\r\n.\r"
                        // now and "\n" in the next read. Dropping the rest keeps memory small.
                        if (pending.size() > 4) pending.erase(0, pending.size() - 4);
                        break;
                    }
                    pending.erase(0, end + 5);
                    data = false;
                    Reply(fd, "250 queued\r\n");
                    continue;
                }
                const size_t nl = pending.find("\r\n");
                if (nl == std::string::npos) break;
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 2);
                if (line == "DATA") {
                    data = true;
                    pending.insert(0, "\r\n");  // the data may start with the end mark
                    Reply(fd, "354 go\r\n");
                } else if (line == "QUIT") {
                    Reply(fd, "221 bye\r\n");
                    return;
                } else {
                    // EHLO also lands here, and this single line offers the client no extensions.
                    Reply(fd, "250 ok\r\n");
                }
            }
        }
    }
    int listen_;
    unsigned port_;
    std::thread thread_;
};

void BM_SendReportMail(benchmark::State& state) {
    const std::string chart = TempFile("chart.gif", 200000), header = TempFile("header.gif", 30000);
    // Lives outside the loop, so its start is not timed and each CSMTP is destroyed before it.
    DiscardServer server;
    for (auto _ : state) {
        CMIMEMessage m("reports@example.org", "Trafalyx report");
        BuildReportMail(m, chart, header);
        CSMTP smtp("127.0.0.1", server.port());
        if (!smtp.Connect() || !smtp.SendMessageA(&m) || !smtp.Disconnect())
            state.SkipWithError(smtp.GetLastError().c_str());
    }
    // Counts the same page bytes as BM_FormatReportMail, so the two rates can be compared; here
    // connecting and sending are timed as well.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
    unlink(chart.c_str());
    unlink(header.c_str());
}
BENCHMARK(BM_SendReportMail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
