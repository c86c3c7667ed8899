/*
 * Collects the sender, subject and recipients of a mail and turns them into header text.
 * FormatMessageA runs a fixed sequence of virtual steps, which derived messages replace one by
 * one: clear the header, add its lines, close it, finish the body. CheckAddresses is a separate
 * step that formatting does not run; it judges the fields as they stand and changes none of them.
 */
#include "MailMessage.h"

#include <algorithm>

#include "Clock.h"
#include "MailText.h"

CMailMessage::CMailMessage() : m_sMailerName("QDX Mailer") {}

CMailMessage::~CMailMessage() = default;

// Accepts anything, with null stored as empty text and duplicates kept; CheckAddresses is where a
// bad entry is refused.
BOOL CMailMessage::AddRecipient(const char* address, const char* friendlyName, typeRecipient kind) {
    m_Recipients.push_back({kind, address ? address : "", friendlyName ? friendlyName : ""});
    return TRUE;
}

BOOL CMailMessage::GetRecipient(std::string& address, std::string& friendlyName, typeRecipient& kind,
                                int index) const {
    // On FALSE the three outputs keep their former values.
    if (index < 0 || index >= GetNumRecipients()) return FALSE;
    const Recipient& r = m_Recipients[static_cast<size_t>(index)];
    address = r.sEmailAddress;
    friendlyName = r.sFriendlyName;
    kind = r.eType;
    return TRUE;
}

namespace {

// The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
    const char* white = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(white) - first + 1);
}

}  // namespace

BOOL CMailMessage::AddMultipleRecipients(const char* list, typeRecipient kind) {
    const std::string_view all = list ? list : "";
    size_t start = 0;
    // With "<=" the empty rest after a final ";" is one more item: "a@x;" has size 4, start goes
    // 0, 4, 5 and the loop ends. An empty list passes once and adds nothing.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string_view::npos) end = all.size();
        // People type "a@x; b@y" and end lists with ";": blanks around items and empty items mean nothing.
        const std::string_view item = Trim(all.substr(start, end - start));
        // Moved on before the item is looked at, because the continue statements below would
        // otherwise repeat the same item forever.
        start = end + 1;
        if (item.empty()) continue;
        const size_t open = item.find('<');
        if (open == std::string_view::npos) {
            AddRecipient(std::string(item).c_str(), "", kind);
            continue;
        }
        const size_t close = item.find('>');
        // The first ">" counts, so an item with one before its "<" is refused as well.
        if (close == std::string_view::npos || close < open) return FALSE;
        const std::string address(Trim(item.substr(open + 1, close - open - 1)));
        // Left untrimmed on purpose of the output: "Ann <a@x>" yields the name "Ann " and
        // FormatMailbox joins plain words to "<" without adding a blank.
        const std::string name(item.substr(0, open));
        AddRecipient(address.c_str(), name.c_str(), kind);
    }
    return TRUE;
}

void CMailMessage::FormatMessageA() {
    NotifyProgress(0, nullptr);
    // Without this, formatting a message again would append a second set of lines to the old
    // header.
    start_header();
    prepare_header();
    end_header();
    prepare_body();
    NotifyProgress(2, nullptr);
}

// Stops at the first problem found and leaves error untouched on success. Printable puts "?" for
// control characters, so the texts stay on one line.
BOOL CMailMessage::CheckAddresses(std::string& error) const {
    using namespace MailText;
    if (m_sFrom.empty()) {
        error = "The sender address is missing.";
        return FALSE;
    }
    if (!IsWellFormedAddress(m_sFrom)) {
        error = "The sender address is not valid: " + Printable(m_sFrom);
        return FALSE;
    }
    if (HasControlChars(m_sSender)) {
        error = "The sender name is not valid: " + Printable(m_sSender);
        return FALSE;
    }
    if (HasControlChars(m_sSubject)) {
        error = "The mail subject is not valid: " + Printable(m_sSubject);
        return FALSE;
    }
    if (m_Recipients.empty()) {
        error = "No mail recipient given.";
        return FALSE;
    }
    for (const Recipient& r : m_Recipients) {
        // Looser than the sender's test: a local name such as "root" passes, while the sender
        // needs exactly one "@" with text on both sides.
        if (!IsSafeAddress(r.sEmailAddress)) {
            error = "The recipient address is not valid: " + Printable(r.sEmailAddress);
            return FALSE;
        }
        if (HasControlChars(r.sFriendlyName)) {
            error = "The recipient name is not valid: " + Printable(r.sFriendlyName);
            return FALSE;
        }
    }
    return TRUE;
}

void CMailMessage::prepare_header() {
    // The sender text is the display name of the from address, quoted or encoded like the recipients'.
    const bool named = !Trim(m_sSender).empty();
    add_header_line(("From: " + (named ? MailText::FormatMailbox(m_sSender, m_sFrom) : m_sFrom)).c_str());
    for (typeRecipient kind : {TO, CC}) {
        std::string line;
        for (const Recipient& r : m_Recipients) {
            if (r.eType != kind) continue;
            const std::string entry = MailText::FormatMailbox(r.sFriendlyName, r.sEmailAddress);
            if (line.empty()) {
                line = kind == TO ? "To: " : "Cc: ";
            } else {
                // A long list is folded between its entries rather than passing the 998 bytes of a line.
                const size_t lastBreak = line.rfind('\n');
                const size_t used =
                    lastBreak == std::string::npos ? line.size() : line.size() - lastBreak - 1;
                // An entry made of encoded words may contain folds of its own, so only its part
                // before the first CR has to fit on the current line. Without a CR, find returns
                // npos and min picks the whole size.
                const size_t next = std::min(entry.find('\r'), entry.size());
                // The 2 stands for the comma and blank. With 980 bytes used, an entry of 16 gives
                // 998 and stays; one of 20 gives 1002 and starts a new line, whose leading blank
                // marks it as a continuation.
                line += used + 2 + next > 998 ? ",\r\n " : ", ";
            }
            line += entry;
        }
        if (!line.empty()) add_header_line(line.c_str());
    }
    // Read once per formatting and kept, so the member and the Date line agree.
    m_tDateTime = ClockNow();
    add_header_line(("Date: " + MailText::FormatMailDate(m_tDateTime)).c_str());
    add_header_line(("Subject: " + MailText::EncodeHeaderText(m_sSubject)).c_str());
    add_header_line(("X-Mailer: " + m_sMailerName).c_str());
}

void CMailMessage::prepare_body() {
    // The size test comes first because size() - 2 would wrap around for a shorter body. An empty
    // body becomes a single line break.
    if (m_sBody.size() < 2 || m_sBody.compare(m_sBody.size() - 2, 2, "\r\n") != 0) m_sBody += "\r\n";
}

void CMailMessage::end_header() {
    // The empty line separates header and body, so no header line may be added after it.
    m_sHeader += "\r\n";
}

void CMailMessage::start_header() {
    m_sHeader.clear();
}

// The line comes without its final CR LF and must not be null; folds inside it pass through
// unchanged.
void CMailMessage::add_header_line(const char* line) {
    m_sHeader += line;
    m_sHeader += "\r\n";
}
