/*
 * Writes a multipart part and, through recursion, its children straight into the message body.
 * AppendPart emits the Content-Type header naming the boundary, then a delimiter line and the
 * registered agent's output for each child, and last the closing delimiter. A static level
 * character is raised while a child is written, so nested containers get boundaries that differ
 * from their parent's.
 */
#include "MIMEContainer.h"

const char* const CMIMEContainer::m_pPartBoundary = "_.__.__KVR__Mailer__Part_Boundary_";
char CMIMEContainer::m_BoundaryLevel = '0';

namespace {

// A lone "\n" at the end does not count as a line end here and still gets CR LF after it.
void EndLine(std::string& destination) {
    if (destination.size() < 2 || destination.compare(destination.size() - 2, 2, "\r\n") != 0)
        destination += "\r\n";
}

}  // namespace

CMIMEContainer::CMIMEContainer(int type) : CMIMEContentAgent(type), m_nType(type) {}

std::string CMIMEContainer::GetContentTypeString() {
    switch (m_nType) {
        case CMIMEMessage::MULTIPART_MIXED:
            return "multipart/mixed";
        case CMIMEMessage::MULTIPART_ALTERNATIVE:
            return "multipart/alternative";
        case CMIMEMessage::MULTIPART_RELATED:
            return "multipart/related";
        default:
            return "multipart/UNKNOWN";
    }
}

// For a root container this gives "Content-Type: multipart/mixed;" and, on a folded line,
// "boundary=_0" followed by the message's boundary text.
std::string CMIMEContainer::build_sub_header(const char* content, const char* parameters, int encoding) {
    return "Content-Type: " + GetContentTypeString() + ";" + (parameters ? parameters : "") +
           "\r\n\tboundary=_" + m_BoundaryLevel + m_pMessage->m_sBoundary;
}

void CMIMEContainer::insert_boundary(std::string& destination) {
    EndLine(destination);
    destination += "\r\n--_" + (m_BoundaryLevel + m_pMessage->m_sBoundary) + "\r\n";
}

void CMIMEContainer::insert_message_end(std::string& destination) {
    EndLine(destination);
    destination += "--_" + (m_BoundaryLevel + m_pMessage->m_sBoundary) + "--\r\n";
}

BOOL CMIMEContainer::AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message) {
    m_pMessage = message;
    std::string& body = message->m_sBody;
    body += build_sub_header(part->m_sContent.c_str(), part->m_sParameters.c_str(), part->m_nEncoding);
    body += "\r\n\r\n";
    if (message->m_bPreamblePending) {
        body += "This is a multi-part message in MIME format.\r\n\r\n";
        // The flag belongs to the message, so nested containers find it cleared and only the
        // outermost one writes the preamble.
        message->m_bPreamblePending = 0;
    }
    // Children are freed as soon as they are written: a large tree is never held twice.
    while (!part->m_ChildParts.empty()) {
        std::unique_ptr<CMIMEMessage::CMIMEPart> child = std::move(part->m_ChildParts.front());
        part->m_ChildParts.pop_front();
        CMIMEContentAgent* agent = CMIMEMessage::m_MIMETypeManager.GetHandler(child->m_nType);
        // Skipped before the delimiter is written, so an unknown type leaves no empty part behind.
        if (!agent) continue;
        insert_boundary(body);
        message->NotifyProgress(1, child->m_sContent.c_str());
        // Raised only after the delimiter went out with this container's own character; the
        // destructor restores it before the next delimiter and the closing one.
        struct LevelUp {
            LevelUp() { ++m_BoundaryLevel; }
            ~LevelUp() { --m_BoundaryLevel; }
        } level;
        agent->AppendPart(child.get(), message);
    }
    insert_message_end(body);
    return TRUE;
}
