#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "MailMessage.h"

// Sends mail messages to an SMTP server over one connection: HELO, then MAIL, RCPT and DATA per
// message, QUIT at the end. Every failure leaves a text for GetLastError.
class QDX_API CSMTP {
public:
    struct response_code {
        int nResponse;
        const char* sMessage;
    };
    // A recipient the server did not accept in the last message, with the server's reply line.
    struct RefusedRecipient {
        std::string sAddress;
        std::string sReply;
    };

    CSMTP(const char* host = nullptr, unsigned port = 25);
    virtual ~CSMTP();
    CSMTP(const CSMTP&) = delete;
    CSMTP& operator=(const CSMTP&) = delete;

    BOOL Connect();
    BOOL Disconnect();
    // Formats the message first unless formatted is true. A refused recipient does not stop the message:
    // it is listed in GetRefusedRecipients and its error stays in GetLastError.
    BOOL SendMessageA(CMailMessage* message, bool formatted = false);

    std::string GetLastError() const { return m_sError; }
    // Why the last error was set, for the line under its message: the step and the server's reply
    // ("MAIL From: <a@b.org>: 550 5.7.1 Refused"), or the step and the system's reason
    // ("mail.example.org port 25: Connection refused", "greeting: no reply within 300 s").
    std::string GetErrorReason() const { return m_sReason; }
    std::string GetServerHostName() const { return m_sServerHostName; }
    unsigned GetPort() const { return m_nPort; }
    void SetServerProperties(const char* host, unsigned port);
    const std::vector<RefusedRecipient>& GetRefusedRecipients() const { return m_Refused; }

    // Every wait takes this many milliseconds instead of the RFC 5321 time-outs (0 restores them).
    void SetTimeoutOverride(int milliseconds) { m_nTimeoutOverrideMs = milliseconds; }

    virtual BOOL FormatMailMessage(CMailMessage* message);

protected:
    virtual BOOL transmit_message(CMailMessage* message);

private:
    enum ResponseIndex { GENERIC_SUCCESS = 0, CONNECT_SUCCESS = 1, DATA_SUCCESS = 2, QUIT_SUCCESS = 3 };
    static const response_code response_table[];

    std::string cook_body(CMailMessage* message);
    BOOL get_response(unsigned index, int rfcSeconds);
    // Sends one command line (without its CR LF); what a failure or the reply to it names.
    bool send_command(const std::string& line, int rfcSeconds);
    bool send_all(std::string_view data, int rfcSeconds);
    bool fail(const std::string& error, const std::string& reason);
    std::string waited(int rfcSeconds) const;
    int timeout_ms(int rfcSeconds) const;
    void close_socket();

    std::string m_sError = "OK";
    BOOL m_bConnected = FALSE;
    unsigned m_nPort;
    std::string m_sServerHostName;
    int m_Socket = -1;
    // Bytes received and not yet taken as a reply: a receive may end inside a reply or hold the next.
    std::string m_ReplyBuffer;
    std::string m_sLastReply;
    std::string m_sStep;    // the command or step the next reply answers: "greeting", "MAIL From: <a@b>"
    std::string m_sReason;  // why m_sError was set
    bool m_bSocketFailed = false;
    int m_nTimeoutOverrideMs = 0;
    std::vector<RefusedRecipient> m_Refused;
};
