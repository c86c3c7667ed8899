#include "AppOctetStream.h"

#include "Base64.h"

namespace {

constexpr size_t kChunk = 54;

// A name from a path or a caller goes into a header line: no control byte may end that line, and a
// name that is not a plain token is quoted (RFC 2045).
std::string HeaderValue(std::string value) {
    bool quote = value.empty();
    for (char& c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
        if (c == '"' || c == '\\') c = '_';
        if (c == ' ' || c == ';' || c == ',' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' ||
            c == ':' || c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || u >= 0x80)
            quote = true;
    }
    return quote ? "\"" + value + "\"" : value;
}

}  // namespace

CAppOctetStream::CAppOctetStream(int type) : CMIMEContentAgent(type) {}

std::string CAppOctetStream::GetContentTypeString() {
    return "application/octet-stream";
}

std::string CAppOctetStream::build_sub_header(CMIMEMessage::CMIMEPart* part) {
    std::string header;
    if (m_nTypeCode == CMIMEMessage::INLINE_GIF) {
        header = "Content-Type: Image/Gif\r\nContent-Transfer-Encoding: base64\r\n";
        std::string id = part->m_sParameters;
        for (char& c : id)
            if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>') c = '_';
        header += "Content-ID: <" + id + ">\r\n";
    } else {
        const std::string& source =
            (part->m_nEncoding & CMIMEMessage::CONTENT_IN_MEMORY) ? part->m_sParameters : part->m_sContent;
        const size_t slash = source.find_last_of("\\/");
        std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
        const size_t dot = file.rfind('.');
        std::string name = dot == std::string::npos ? file : file.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : file.substr(dot);
        if (name.size() > 255) name.resize(255);
        if (ext.size() > 255) ext.resize(255);
        const std::string fileName = HeaderValue(name + ext);
        header = "Content-Type: " + GetContentTypeString();
        if (part->m_nEncoding & CMIMEMessage::ADD_FILE_PARAMETER) header += "; file=" + fileName;
        header += "\r\nContent-Transfer-Encoding: base64\r\n";
        header += "Content-Disposition: attachment; filename=" + fileName + "\r\n";
    }
    header += "\r\n";
    return header;
}

void CAppOctetStream::append_chunks(const char* data, size_t size, size_t& total, std::string& destination,
                                    bool last) {
    // Each chunk is a line of its encoding and CR LF; the lines are written in place.
    const size_t lines = (size + kChunk - 1) / kChunk;
    const size_t start = destination.size();
    destination.resize(start + lines * (kChunk / 3 * 4 + 2));
    char* o = destination.data() + start;
    for (size_t k = 0; k < size; k += kChunk) {
        const size_t n = std::min(kChunk, size - k);
        const size_t before = total / 10000;
        total += n;
        if (total / 10000 != before)
            m_pMessage->NotifyProgress(static_cast<int>(10 * (total / 10000)), nullptr);
        o = CBase64::EncodeTo(o, data + k, n);
        *o++ = '\r';
        *o++ = '\n';
    }
    destination.resize(static_cast<size_t>(o - destination.data()));
    // Data whose size is a multiple of the chunk ends with a short, empty chunk of its own.
    if (last && size % kChunk == 0) destination += "\r\n";
}

void CAppOctetStream::attach_memory(const std::string& content, int encoding, std::string& destination) {
    size_t total = 0;
    append_chunks(content.data(), content.size(), total, destination, true);
    destination += "\r\n";
}

void CAppOctetStream::attach_file(std::FILE* file, int encoding, std::string& destination) {
    // Blocks of whole chunks give the lines of 54-byte reads. A read error ends the data like the end of
    // the file: what was written stays.
    std::string block(kChunk * 4096, '\0');
    size_t total = 0, got;
    do {
        got = std::fread(block.data(), 1, block.size(), file);
        append_chunks(block.data(), got, total, destination, got < block.size());
    } while (got == block.size());
    destination += "\r\n";
}

BOOL CAppOctetStream::AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message) {
    m_pMessage = message;
    message->m_sBody += build_sub_header(part);
    if (part->m_nEncoding & CMIMEMessage::CONTENT_IN_MEMORY) {
        attach_memory(part->m_sContent, part->m_nEncoding, message->m_sBody);
        return TRUE;
    }
    std::FILE* file = std::fopen(part->m_sContent.c_str(), "rbe");
    if (!file) return FALSE;
    attach_file(file, part->m_nEncoding, message->m_sBody);
    std::fclose(file);
    return TRUE;
}
