#pragma once
#include "MIMEContentAgent.h"

// Writes multipart/mixed, /alternative and /related parts with their children, each nesting level with
// its own boundary character.
class QDX_API CMIMEContainer : public CMIMEContentAgent {
public:
    explicit CMIMEContainer(int type);

    using CMIMEContentAgent::AppendPart;
    BOOL AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message) override;
    virtual std::string GetContentTypeString();

    // The fixed start of every boundary; each message adds its own random part.
    static const char* const m_pPartBoundary;
    // '0' while no container is being written, one more for each nesting level.
    static char m_BoundaryLevel;

protected:
    virtual std::string build_sub_header(const char* content, const char* parameters, int encoding);
    void insert_boundary(std::string& destination);
    void insert_message_end(std::string& destination);

    int m_nType;
};
