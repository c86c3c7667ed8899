#pragma once
#include <string>
#include <vector>

#include "QdxTypes.h"

// Simple MAPI flags and results, with their usual numbers.
enum : unsigned long { MAPI_LOGON_UI = 0x1, MAPI_NEW_SESSION = 0x2, MAPI_DIALOG = 0x8 };
enum : unsigned long { MAPI_ORIG = 0, MAPI_TO = 1, MAPI_CC = 2 };
enum : unsigned long {
    SUCCESS_SUCCESS = 0,
    MAPI_E_USER_ABORT = 1,
    MAPI_E_FAILURE = 2,
    MAPI_E_ATTACHMENT_NOT_FOUND = 11,
    MAPI_E_INVALID_RECIPS = 25,
};

// Hands a mail to the user's mail system: to the local mail transfer agent (sendmail -t -oi) or, when
// the caller asks for the dialog, to the desktop's mail composer (xdg-email). Programs are started from
// argument lists, never through a shell.
class QDX_API CIMapi {
public:
    enum { IMAPI_LOADFAILED = 61840, IMAPI_INVALIDDLL = 61841 };

    CIMapi();
    ~CIMapi();
    CIMapi(const CIMapi&) = delete;
    CIMapi& operator=(const CIMapi&) = delete;

    // Whether a mail system is installed; asked once per process.
    static BOOL HasEmail();
    // The last error code (0 when none), reset by the call.
    unsigned Error();
    // The text of a code of Error.
    static const char* ErrorText(unsigned code);

    BOOL To(const char* name);
    BOOL Cc(const char* name);
    BOOL Attach(const char* path, const char* title = nullptr);
    void Subject(const char* subject);
    void Text(const char* text);
    void From(const char* name);

    // MAPI_DIALOG in flags opens the composer; otherwise the mail is sent at once. Returns a MAPI result;
    // GetSendError says why a send failed ("mail system not available" when the program is missing).
    unsigned long Send(unsigned long flags = 0);
    const std::string& GetSendError() const { return m_sSendError; }

private:
    struct Recipient {
        unsigned long ulRecipClass;
        std::string sName;
    };
    struct File {
        std::string sPathName;
        std::string sFileName;
        unsigned long nPosition;
    };

    unsigned long send_mail(unsigned long flags);
    unsigned long run_sendmail();
    unsigned long run_composer();

    std::string m_sSubject;
    std::string m_sFrom;
    std::vector<Recipient> m_Recipients;
    std::vector<File> m_Files;
    unsigned m_error = 0;
    std::string m_text;
    std::string m_sSendmail;
    std::string m_sComposer;
    std::string m_sSendError;

    static int m_isMailAvail;
};
