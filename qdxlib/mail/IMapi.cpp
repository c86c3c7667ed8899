/*
 * Collects recipients, attachments, subject, text and originator, then sends them as one mail
 * through a local program. Send checks the collected data and takes one of two routes: with
 * MAPI_DIALOG the values become arguments of xdg-email, otherwise a MIME message is built and
 * piped to sendmail. The setters accept everything, so bad input shows only in Send's result, with
 * its cause in m_sSendError. Both program paths are looked up once, in the constructor.
 */
#include "IMapi.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ChildProcess.h"
#include "MIMEMessage.h"
#include "MailText.h"

// -1 means not looked up yet; HasEmail replaces it with 0 or 1.
int CIMapi::m_isMailAvail = -1;

namespace {

// The program as the shell would find it in PATH, then in the given fixed places; "" when absent.
std::string FindProgram(const char* name, std::initializer_list<const char*> fallbacks = {}) {
    // Fallbacks are tried in order, and only while nothing has been found.
    std::string found = CChildProcess::Find(name);
    for (const char* f : fallbacks)
        if (found.empty()) found = CChildProcess::Find(f);
    return found;
}

std::string FindSendmail() {
    return FindProgram("sendmail", {"/usr/sbin/sendmail", "/usr/lib/sendmail"});
}
std::string FindComposer() {
    return FindProgram("xdg-email");
}

// The originator as "Name <address>" or an address alone gives the From line's name and address; a
// name alone (no address to go with it) is handed to the agent as the user's full name, and the agent
// writes the From line. False when "<" has no ">" after it or the address is unfit for a header.
bool SplitOriginator(const std::string& originator, std::string& name, std::string& address,
                     std::string& fullName) {
    // A blank originator is valid and leaves all three outputs untouched, which later drops the
    // From line.
    const size_t first = originator.find_first_not_of(" \t");
    if (first == std::string::npos) return true;
    const std::string text = originator.substr(first, originator.find_last_not_of(" \t") + 1 - first);
    const size_t open = text.find('<');
    if (open == std::string::npos) {
        // Text with "@" that fails the address check is not an error here: it is treated as a full
        // name.
        if (text.find('@') != std::string::npos && MailText::IsSafeAddress(text))
            address = text;
        else
            fullName = text;
        return true;
    }
    const size_t close = text.find('>', open);
    if (close == std::string::npos) return false;
    // Everything before "<" is kept, including the blank that usually precedes it: "Office <x@y>"
    // gives "Office " and "x@y".
    name = text.substr(0, open);
    address = text.substr(open + 1, close - open - 1);
    return MailText::IsSafeAddress(address);
}

// A message for the local mail transfer agent: no From line when no originator address is given (the
// agent writes one for the user).
class CLocalMailMessage : public CMIMEMessage {
protected:
    // Relies on the base class writing the From line first: everything up to and including the
    // first CR LF is removed. This also applies when only a full name was given, because that goes
    // to the agent as an argument and leaves both fields empty.
    void prepare_header() override {
        CMIMEMessage::prepare_header();
        if (m_sFrom.empty() && m_sSender.empty()) m_sHeader.erase(0, m_sHeader.find("\r\n") + 2);
    }
};

}  // namespace

CIMapi::CIMapi() : m_sSendmail(FindSendmail()), m_sComposer(FindComposer()) {
    // One program is enough to avoid the error here; send_mail checks for the one its route needs.
    if (m_sSendmail.empty() && m_sComposer.empty()) m_error = IMAPI_LOADFAILED;
}

CIMapi::~CIMapi() = default;

// The answer is kept for the life of the process, so a mail program installed or removed later
// goes unnoticed.
BOOL CIMapi::HasEmail() {
    if (m_isMailAvail < 0) m_isMailAvail = !FindSendmail().empty() || !FindComposer().empty();
    return m_isMailAvail;
}

// Reading the error clears it, so a second call returns 0 unless a new error was set.
unsigned CIMapi::Error() {
    const unsigned error = m_error;
    m_error = 0;
    return error;
}

const char* CIMapi::ErrorText(unsigned code) {
    switch (code) {
        case IMAPI_LOADFAILED:
            return "Unable to load mail system support.";
        case IMAPI_INVALIDDLL:
            return "Mail system DLL is invalid.";
        default:
            return "";
    }
}

// Recipients add up over calls. A null name is stored as an empty one and makes send_mail refuse
// the whole mail.
BOOL CIMapi::To(const char* name) {
    m_Recipients.push_back({MAPI_TO, name ? name : ""});
    return TRUE;
}

BOOL CIMapi::Cc(const char* name) {
    m_Recipients.push_back({MAPI_CC, name ? name : ""});
    return TRUE;
}

BOOL CIMapi::Attach(const char* path, const char* title) {
    // The position stays 0 until Send knows the length of the text.
    m_Files.push_back({path ? path : "", title ? title : "", 0});
    return TRUE;
}

void CIMapi::Subject(const char* subject) {
    m_sSubject = subject ? subject : "";
}

void CIMapi::Text(const char* text) {
    m_text = text ? text : "";
}

void CIMapi::From(const char* name) {
    m_sFrom = name ? name : "";
}

unsigned long CIMapi::Send(unsigned long flags) {
    // Each attachment has its place in the note text: a blank of its own at the end.
    const size_t length = m_text.size();
    // With a text of 10 bytes and two files, the positions are 10 and 11 and the text grows to 12
    // bytes.
    for (size_t i = 0; i < m_Files.size(); ++i) {
        m_text += ' ';
        m_Files[i].nPosition = static_cast<unsigned long>(length + i);
    }
    m_sSendError.clear();
    const unsigned long result = send_mail(flags | MAPI_LOGON_UI);
    // Ensures that a failure has a text even if the route taken set none.
    if (result != SUCCESS_SUCCESS && m_sSendError.empty()) m_sSendError = "The mail could not be sent.";
    return result;
}

// Checks everything before a program is started, so a refused mail has no outside effect. The
// order of the checks decides which error is reported when several apply.
unsigned long CIMapi::send_mail(unsigned long flags) {
    const bool dialog = flags & MAPI_DIALOG;
    if ((dialog ? m_sComposer : m_sSendmail).empty()) {
        m_sSendError = "mail system not available";
        return MAPI_E_FAILURE;
    }
    // Names become header lines and program arguments: nothing may end a line or pass for an option.
    if (!dialog && m_Recipients.empty()) {
        m_sSendError = "No mail recipient given.";
        return MAPI_E_INVALID_RECIPS;
    }
    for (const Recipient& r : m_Recipients) {
        if (r.sName.empty() || MailText::HasControlChars(r.sName) || r.sName[0] == '-') {
            m_sSendError = "The recipient name is not valid: " + MailText::Printable(r.sName);
            return MAPI_E_INVALID_RECIPS;
        }
    }
    // Looks past leading blanks because SplitOriginator trims them: " -x" would otherwise reach
    // the argument list as "-x".
    const size_t fromStart = m_sFrom.find_first_not_of(" \t");
    if (MailText::HasControlChars(m_sSubject) || MailText::HasControlChars(m_sFrom) ||
        (fromStart != std::string::npos && m_sFrom[fromStart] == '-')) {
        m_sSendError = "The subject or the originator is not valid.";
        return MAPI_E_FAILURE;
    }
    for (const File& f : m_Files) {
        if (access(f.sPathName.c_str(), R_OK) != 0) {
            m_sSendError = "Attachment not found: " + f.sPathName;
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        }
    }
    return dialog ? run_composer() : run_sendmail();
}

// Builds the message, converts it to the agent's line ends and pipes it in. The exit status
// decides the result.
unsigned long CIMapi::run_sendmail() {
    CLocalMailMessage message;
    std::string fullName;
    if (!SplitOriginator(m_sFrom, message.m_sSender, message.m_sFrom, fullName)) {
        m_sSendError = "The originator is not valid: " + m_sFrom;
        return MAPI_E_FAILURE;
    }
    message.m_sSubject = m_sSubject;
    for (const Recipient& r : m_Recipients) {
        if (!message.AddMultipleRecipients(r.sName.c_str(),
                                           r.ulRecipClass == MAPI_CC ? CMailMessage::CC : CMailMessage::TO)) {
            m_sSendError = "The recipient name is not valid: " + r.sName;
            return MAPI_E_INVALID_RECIPS;
        }
    }
    // Checks the addresses the message actually holds, after the recipient texts have been taken
    // apart.
    for (const CMailMessage::Recipient& r : message.m_Recipients) {
        if (!MailText::IsSafeAddress(r.sEmailAddress)) {
            m_sSendError = "The recipient name is not valid: " + MailText::Printable(r.sEmailAddress);
            return MAPI_E_INVALID_RECIPS;
        }
    }
    CMIMEMessage::CMIMEPart* root = message.AddMIMEPart(CMIMEMessage::MULTIPART_MIXED);
    // The leading ";", CR LF and tab continue the Content-Type header on a folded line.
    root->AddMIMEPart(CMIMEMessage::TEXT_PLAIN, m_text.c_str(), CMIMEMessage::ENCODING_QUOTED_PRINTABLE,
                      ";\r\n\tcharset=\"utf-8\"", static_cast<int>(m_text.size()));
    for (const File& f : m_Files) {
        std::ifstream in(f.sPathName, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators read the stream's buffer and leave the stream state alone, so this catches
        // a file that did not open. An empty file passes and is attached with no bytes.
        if (!in.good() && !in.eof()) {
            m_sSendError = "Attachment not found: " + f.sPathName;
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        }
        const std::string& title = f.sFileName.empty() ? f.sPathName : f.sFileName;
        root->AddMIMEPart(CMIMEMessage::APPLICATION_OCTETSTREAM, bytes.data(),
                          CMIMEMessage::CONTENT_IN_MEMORY, title.c_str(), static_cast<int>(bytes.size()));
    }
    message.FormatMessageA();
    // The local agent reads lines ended by LF.
    std::string input;
    // Dropping CRs only shortens the text, so this reserve is an upper bound.
    input.reserve(message.m_sHeader.size() + message.m_sBody.size());
    // Drops a CR only when LF follows in the same part: "a\r\nb\rc" becomes "a\nb\rc".
    for (const std::string* part : {&message.m_sHeader, &message.m_sBody})
        for (size_t k = 0; k < part->size(); ++k)
            if (!((*part)[k] == '\r' && k + 1 < part->size() && (*part)[k + 1] == '\n')) input += (*part)[k];
    // "-t" makes the agent take the recipients from the header, which is why none are listed here;
    // "-oi" keeps a line with a single dot from ending the message.
    std::vector<std::string> argv{m_sSendmail, "-t", "-oi"};
    if (!fullName.empty()) argv.insert(argv.end(), {"-F", fullName});
    const int status = CChildProcess::Run(argv, &input);
    if (status == 0) return SUCCESS_SUCCESS;
    // A negative status means that no exit status was obtained; other values are reported as they
    // are.
    m_sSendError =
        status < 0 ? "sendmail could not be run" : "sendmail failed with status " + std::to_string(status);
    return MAPI_E_FAILURE;
}

// Options go first and the To recipients last, as bare arguments. The originator is not passed on.
unsigned long CIMapi::run_composer() {
    std::vector<std::string> argv{m_sComposer};
    if (!m_sSubject.empty()) argv.insert(argv.end(), {"--subject", m_sSubject});
    // Send has added a blank per attachment, so a mail with files but no text still gets a
    // "--body".
    if (!m_text.empty()) argv.insert(argv.end(), {"--body", m_text});
    for (const Recipient& r : m_Recipients)
        if (r.ulRecipClass == MAPI_CC) argv.insert(argv.end(), {"--cc", r.sName});
    for (const File& f : m_Files) argv.insert(argv.end(), {"--attach", f.sPathName});
    for (const Recipient& r : m_Recipients)
        if (r.ulRecipClass != MAPI_CC) argv.push_back(r.sName);
    const int status = CChildProcess::Run(argv, nullptr);
    if (status == 0) return SUCCESS_SUCCESS;
    m_sSendError = "The mail composer could not be opened.";
    return MAPI_E_FAILURE;
}
