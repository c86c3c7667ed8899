#pragma once
#include <string_view>

#include "MIMEContentAgent.h"

// Writes text/plain and text/html parts: wrapped when declared 7Bit, encoded when declared
// quoted-printable or when a wrapped line would still be too long for mail.
class QDX_API CTextPlain : public CMIMEContentAgent {
public:
    CTextPlain(int type, unsigned width = 76);

    using CMIMEContentAgent::AppendPart;
    BOOL AppendPart(const char* content, const char* parameters, int encoding, std::string& destination,
                    CMIMEMessage* message) override;
    virtual std::string GetContentTypeString();

    // True when a text part of this type and encoding word is declared quoted-printable.
    static bool IsQuotedPrintable(int type, int encoding);
    // True when a line of the text (without its CR LF) is longer than mail lines may be.
    static bool HasOverlongLine(std::string_view text);
    static constexpr size_t kMaxLineBytes = 998;

protected:
    virtual std::string build_sub_header(const char* content, const char* parameters, int encoding);
    std::string wrap_text(const char* text);

    int m_nType;
    unsigned m_nWrapWidth;
};
