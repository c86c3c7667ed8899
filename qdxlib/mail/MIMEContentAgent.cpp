/*
 * Unpacks a part into its texts for the five-argument overload, with the message's body as
 * destination.
 */
#include "MIMEContentAgent.h"

CMIMEContentAgent::~CMIMEContentAgent() = default;

BOOL CMIMEContentAgent::AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message) {
    return AppendPart(part->m_sContent.c_str(), part->m_sParameters.c_str(), part->m_nEncoding,
                      message->m_sBody, message);
}
