#pragma once
// The finished report page as an HTML mail: the page with its chart and the header picture as inline
// images (mixed → related → alternative of a plain-text note and the page, then the pictures), sent to
// the recipients through the given SMTP server. Failures are shown through the notifier.
#include <string>
#include <string_view>

#include "QdxTypes.h"

class CSettingsStore;

class CReportMail {
public:
    // The sender address is a program setting with no default: MailSender in [Settings].
    static constexpr const char* kSenderSection = "Settings";
    static constexpr const char* kSenderName = "MailSender";

    // appDir: the application folder, which holds trafalyxheader.gif.
    explicit CReportMail(std::string appDir);

    // Sender from the settings unless set here.
    void SetSender(std::string sender) {
        m_strSender = std::move(sender);
        m_bSenderSet = true;
    }
    void SetPort(unsigned port) { m_nPort = port; }
    // Tests: every SMTP wait takes this long instead of the RFC 5321 time-outs.
    void SetTimeoutOverride(int milliseconds) { m_nTimeoutMs = milliseconds; }

    // page: the filled report page; chartPath/chartName: the chart picture (both empty without chart);
    // recipients: "a@x; b@y". TRUE when the server accepted the message.
    BOOL SendReportMail(std::string_view page, const std::string& chartPath, const std::string& chartName,
                        const std::string& recipients, const std::string& smtpServer);

    // Why no mail can be sent, for a settings store just read that named no sender.
    static std::string NoSenderText(const CSettingsStore& settings);

    // The page as mailed: references to the pictures become "cid:" references to the inline parts.
    static std::string MailPage(std::string_view page, const std::string& chartName);
    // The Content-ID of a picture: its name, with every character but letters, digits, ".", "_" and
    // "-" as "_", so that it is a valid id and its "cid:" reference needs no encoding (site names may
    // hold blanks and quotes).
    static std::string ContentId(const std::string& name);

private:
    std::string m_strAppDir;
    std::string m_strSender;
    bool m_bSenderSet = false;
    unsigned m_nPort = 25;
    int m_nTimeoutMs = 0;
};
