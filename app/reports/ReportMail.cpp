#include "ReportMail.h"

#include <cctype>

#include "Clock.h"
#include "MIMEMessage.h"
#include "MailText.h"
#include "Notifier.h"
#include "PictureSrc.h"
#include "SMTP.h"
#include "SettingsStore.h"

namespace {

constexpr const char* kHeaderPicture = "trafalyxheader.gif";

}  // namespace

CReportMail::CReportMail(std::string appDir) : m_strAppDir(std::move(appDir)) {}

std::string CReportMail::ContentId(const std::string& name) {
    std::string id = name;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    return id;
}

std::string CReportMail::MailPage(std::string_view page, const std::string& chartName) {
    // The page names the chart as written into SRC (percent-encoded where needed); text may name it
    // plainly. One pass over the page for all names, the chart's first where two would match.
    struct Name {
        std::string text, cid;
    };
    const Name names[] = {{chartName, ContentId(chartName)},
                          {PictureSrc(chartName), ContentId(chartName)},
                          {kHeaderPicture, kHeaderPicture}};
    std::string out;
    out.reserve(page.size() + 64);
    for (size_t pos = 0; pos < page.size();) {
        const Name* match = nullptr;
        for (const Name& name : names) {
            if (!name.text.empty() && page.compare(pos, name.text.size(), name.text) == 0) {
                match = &name;
                break;
            }
        }
        if (match) {
            out += "cid:" + match->cid;
            pos += match->text.size();
        } else {
            out += page[pos++];
        }
    }
    return out;
}

std::string CReportMail::NoSenderText(const CSettingsStore& settings) {
    if (!settings.GetError().empty())
        return settings.GetError() + " No sender address is set for report mail.";
    return std::string("No sender address is set for report mail: set ") + kSenderName + " in the [" +
           kSenderSection + "] section of " + settings.GetPath();
}

BOOL CReportMail::SendReportMail(std::string_view page, const std::string& chartPath,
                                 const std::string& chartName, const std::string& recipients,
                                 const std::string& smtpServer) {
    const std::string subject =
        GetAppTitle() + " report generated on " + MailText::FormatLocalTimeC("%c", ClockNow());
    CSettingsStore settings = CSettingsStore::AppSettings();
    const std::string sender =
        m_bSenderSet ? m_strSender : settings.GetString(kSenderSection, kSenderName, "");

    CMIMEMessage message(sender.c_str(), subject.c_str());
    // Addresses are checked before anything goes to the server: a malformed list, sender or address
    // is refused here with its reason.
    if (sender.empty()) {
        ShowMessage(NoSenderText(settings), "", MB_OK);
        return FALSE;
    }
    std::string error;
    if (!message.AddMultipleRecipients(recipients.c_str(), CMailMessage::TO))
        error = "The recipient list is not valid: " + MailText::Printable(recipients);
    if (error.empty()) message.CheckAddresses(error);
    if (!error.empty()) {
        ShowMessage(error, "", MB_OK);
        return FALSE;
    }

    using M = CMIMEMessage;
    M::CMIMEPart* root = message.AddMIMEPart(M::MULTIPART_MIXED);
    M::CMIMEPart* related = root->AddMIMEPart(M::MULTIPART_RELATED);
    M::CMIMEPart* alternative = related->AddMIMEPart(M::MULTIPART_ALTERNATIVE);
    alternative->AddMIMEPart(M::TEXT_PLAIN, "Your client does not support HTML. Sorry.\r\n\r\n");
    // Declared quoted-printable, the page is encoded by the writer ("=" included), so it arrives as it is.
    const std::string body = MailPage(page, chartName);
    alternative->AddMIMEPart(M::TEXT_HTML, body.c_str(), 0, nullptr, static_cast<int>(body.size()));
    if (!chartName.empty())
        related->AddMIMEPart(M::INLINE_GIF, chartPath.c_str(), 0x10000, ContentId(chartName).c_str());
    related->AddMIMEPart(M::INLINE_GIF, (m_strAppDir + "/" + kHeaderPicture).c_str(), 0x10000,
                         kHeaderPicture);

    CSMTP smtp(smtpServer.c_str(), m_nPort);
    smtp.SetTimeoutOverride(m_nTimeoutMs);
    if (!smtp.Connect()) {
        ShowMessage("Unable to connect to SMTP server " + smtpServer + "\n" + smtp.GetErrorReason(), "", MB_OK);
        return FALSE;
    }
    const BOOL sent = smtp.SendMessageA(&message, false);
    const std::string sendError = smtp.GetLastError(), sendReason = smtp.GetErrorReason();
    smtp.Disconnect();

    // A recipient the server refused is named, also when the others got the mail.
    std::string refused;
    for (const CSMTP::RefusedRecipient& r : smtp.GetRefusedRecipients())
        refused += "\n" + r.sAddress + ": " + MailText::Printable(r.sReply);
    const size_t refusedCount = smtp.GetRefusedRecipients().size();
    if (!sent && refusedCount > 0 && refusedCount == static_cast<size_t>(message.GetNumRecipients())) {
        // The server's answer to the data that followed is only noise: the refusals are the reason.
        ShowMessage("Unable to send message. The server refused every recipient:" + refused, "", MB_OK);
    } else if (!sent) {
        std::string text = "Unable to send message. Server responded with an error:\n" + sendError;
        if (!sendReason.empty()) text += "\n" + sendReason;
        if (!refused.empty()) text += "\nRecipients refused by the server:" + refused;
        ShowMessage(text, "", MB_OK);
    } else if (!refused.empty()) {
        ShowMessage("The report mail was sent, but the server refused these recipients:" + refused, "",
                    MB_OK);
    }
    return sent;
}
