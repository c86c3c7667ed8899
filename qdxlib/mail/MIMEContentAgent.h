#pragma once
#include <string>

#include "MIMEMessage.h"

// A writer of one MIME part type into a message's body.
class QDX_API CMIMEContentAgent {
public:
    explicit CMIMEContentAgent(int type) : m_nTypeCode(type) {}
    virtual ~CMIMEContentAgent();
    CMIMEContentAgent(const CMIMEContentAgent&) = delete;
    CMIMEContentAgent& operator=(const CMIMEContentAgent&) = delete;

    BOOL HandlesType(int type) const { return type == m_nTypeCode; }

    // Writes the part into the message's body: by default the five-argument form on its texts.
    virtual BOOL AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message);
    virtual BOOL AppendPart(const char* content, const char* parameters, int encoding,
                            std::string& destination, CMIMEMessage* message) {
        return FALSE;
    }

protected:
    CMIMEMessage* m_pMessage = nullptr;
    int m_nTypeCode;
};
