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
    return m_nType == CMIMEMessage::TEXT_HTML ? "text/html;\r\n\tcharset=\"iso-8859-1\"" : "text/plain";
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
    destination += build_sub_header(content, parameters, encoding);
    // A part declared quoted-printable gets that encoding: its lines may be longer than mail allows and
    // its bytes 8-bit, and a reader decodes it back to exactly the text given.
    if (IsQuotedPrintable(m_nType, encoding))
        MailText::AppendQuotedPrintable(destination, content ? content : "");
    else
        destination += wrap_text(content);
    return TRUE;
}
