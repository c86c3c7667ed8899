#include "TextPlain.h"

#include "MailText.h"

CTextPlain::CTextPlain(int type, unsigned width)
    : CMIMEContentAgent(type), m_nType(type), m_nWrapWidth(width) {}

bool CTextPlain::IsQuotedPrintable(int type, int encoding) {
    int code = encoding & 0xFFFF;
    if (code == CMIMEMessage::ENCODING_BY_TYPE)
        code = type == CMIMEMessage::TEXT_HTML ? CMIMEMessage::ENCODING_QUOTED_PRINTABLE
                                               : CMIMEMessage::ENCODING_7BIT;
    return code == CMIMEMessage::ENCODING_QUOTED_PRINTABLE;
}

std::string CTextPlain::GetContentTypeString() {
    // Our pages are UTF-8 and say so; the mail must not call them anything else.
    return m_nType == CMIMEMessage::TEXT_HTML ? "text/html;\r\n\tcharset=\"utf-8\"" : "text/plain";
}

std::string CTextPlain::build_sub_header(const char* content, const char* parameters, int encoding) {
    std::string header = "Content-Type: " + GetContentTypeString() + (parameters ? parameters : "") + "\r\n";
    header += "Content-Transfer-Encoding: ";
    header += IsQuotedPrintable(m_nType, encoding) ? "quoted-printable" : "7Bit";
    header += "\r\n\r\n";
    return header;
}

std::string CTextPlain::wrap_text(const char* text) {
    return text ? MailText::WrapText(text, m_nWrapWidth) : "";
}

BOOL CTextPlain::AppendPart(const char* content, const char* parameters, int encoding,
                            std::string& destination, CMIMEMessage* message) {
    m_pMessage = message;
    // A part declared quoted-printable gets that encoding: its lines may be longer than mail allows and
    // its bytes 8-bit, and a reader decodes it back to exactly the text given. So does a 7Bit part
    // whose wrapping leaves a line longer than the 998 bytes SMTP allows (a run without blanks).
    if (!IsQuotedPrintable(m_nType, encoding)) {
        const std::string wrapped = wrap_text(content);
        if (!HasOverlongLine(wrapped)) {
            destination += build_sub_header(content, parameters, encoding);
            destination += wrapped;
            return TRUE;
        }
    }
    destination += build_sub_header(content, parameters, CMIMEMessage::ENCODING_QUOTED_PRINTABLE);
    MailText::AppendQuotedPrintable(destination, content ? content : "");
    return TRUE;
}

bool CTextPlain::HasOverlongLine(std::string_view text) {
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        if (nl - start - (nl > start && text[nl - 1] == '\r') > kMaxLineBytes) return true;
    return text.size() - start > kMaxLineBytes;
}
