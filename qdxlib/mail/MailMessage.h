#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "QdxTypes.h"

// A mail message held as texts: sender, subject, mailer name, body and the To/Cc recipients. Formatting
// builds the header block and ends the body with a line break; CMIMEMessage replaces the body by a tree
// of MIME parts and CSMTP sends the result.
class QDX_API CMailMessage {
public:
    // A fixed 32-bit type: other kinds are stored and handed back too (sent, but left out of the header).
    enum typeRecipient : int32_t { TO = 0, CC = 1 };

    struct Recipient {
        typeRecipient eType;
        std::string sEmailAddress;
        std::string sFriendlyName;
    };

    CMailMessage();
    virtual ~CMailMessage();

    void SetFrom(const char* text) { m_sFrom = text ? text : ""; }
    void SetSender(const char* text) { m_sSender = text ? text : ""; }
    void SetSubject(const char* text) { m_sSubject = text ? text : ""; }
    void SetBody(const char* text) { m_sBody = text ? text : ""; }
    void SetHeader(const char* text) { m_sHeader = text ? text : ""; }
    void SetMailerName(const char* text) { m_sMailerName = text ? text : ""; }

    BOOL AddRecipient(const char* address, const char* friendlyName = "", typeRecipient kind = TO);
    BOOL GetRecipient(std::string& address, std::string& friendlyName, typeRecipient& kind, int index) const;
    int GetNumRecipients() const { return static_cast<int>(m_Recipients.size()); }
    // "Ann <a@x>; b@y": every non-empty item, trimmed, added with the given kind. FALSE when an item with
    // "<" has no ">" after it; the items before it stay added.
    BOOL AddMultipleRecipients(const char* list, typeRecipient kind = TO);

    void FormatMessageA();

    void SetCharsPerLine(unsigned n) { m_nCharsPerLine = n; }
    unsigned GetCharsPerLine() const { return m_nCharsPerLine; }

    // Refuses what could break out of an SMTP command or a header line: an empty or malformed sender,
    // CR/LF/NUL in any address, name or the subject, "<" or ">" inside an address, no recipient at all.
    // FALSE with a text for the user.
    BOOL CheckAddresses(std::string& error) const;

    // The part writers and the SMTP client read and extend these directly.
    std::string m_sFrom;
    std::string m_sSender;
    std::string m_sSubject;
    std::string m_sReserved;
    std::string m_sMailerName;
    std::string m_sHeader;
    time_t m_tDateTime = 0;
    std::string m_sBody;
    unsigned m_nCharsPerLine = 76;
    std::vector<Recipient> m_Recipients;

    // The progress hook: (0) when formatting starts, (1, content) before each part, (n) while encoding an
    // attachment, (2) at the end.
    virtual void NotifyProgress(int value, const char* text) {}

protected:
    virtual void prepare_header();
    virtual void prepare_body();
    virtual void end_header();
    virtual void start_header();
    virtual void add_header_line(const char* line);
};
