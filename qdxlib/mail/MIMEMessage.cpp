/*
 * Keeps a mail's parts as a tree and turns it into body text when the message is formatted. The
 * first message constructed registers an agent for each part type in the process-wide manager.
 * prepare_body moves plain body text into the tree, chooses a boundary that no part's text
 * contains, and lets the root's agent write everything into m_sBody; containers find their
 * children's agents through the same manager. The registry and the boundary generator are each
 * guarded by a mutex of their own.
 */
#include "MIMEMessage.h"

#include <sys/random.h>

#include "AppOctetStream.h"
#include "MIMEContainer.h"
#include "TextPlain.h"

// Built right after the base64 alphabet at library load (see Base64.cpp).
__attribute__((init_priority(1002))) CMIMEMessage::CMIMETypeManager CMIMEMessage::m_MIMETypeManager;

namespace {

std::mutex g_seedLock;
// While set, this is the running state of the generator and not just the start value: each draw
// advances it, so successive messages get different but repeatable boundaries.
std::optional<uint64_t> g_boundarySeed;

// One step of the SplitMix64 generator: the state moves on by a constant and a mixed copy is
// returned. The unsigned arithmetic is meant to wrap.
uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string RandomBoundaryPart() {
    static const char chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[16];
    {
        std::lock_guard<std::mutex> lock(g_seedLock);
        if (g_boundarySeed) {
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(SplitMix64(*g_boundarySeed) >> 56);
        } else {
            size_t got = 0;
            // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the
            // loop asks for the rest; a negative result must not be added to the unsigned count.
            while (got < sizeof bytes) {
                const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
                if (n > 0) got += static_cast<size_t>(n);
            }
        }
    }
    std::string part;
    // Byte 200 gives 200 % 62 = 14, the letter E. Letters and digits only, so the boundary can
    // stand unquoted in the header; with its prefix and level character it has 2 + 34 + 16 = 52
    // characters, below the 70 that MIME allows.
    for (unsigned char b : bytes) part.push_back(chars[b % 62]);
    return part;
}

bool TreeContains(const CMIMEMessage::CMIMEPart& part, const std::string& text) {
    if (part.m_sContent.find(text) != std::string::npos || part.m_sParameters.find(text) != std::string::npos)
        return true;
    for (const auto& child : part.m_ChildParts)
        if (TreeContains(*child, text)) return true;
    return false;
}

}  // namespace

// ---- CMIMEPart

CMIMEMessage::CMIMEPart::CMIMEPart(const char* content, int type, const char* parameters, int encoding,
                                   int length)
    : m_nEncoding(encoding), m_nType(type), m_nContentLength(length) {
    if (parameters) m_sParameters = parameters;
    if (content) {
        if (length > 0)
            m_sContent.assign(content, static_cast<size_t>(length));
        else
            m_sContent = content;
    }
}

CMIMEMessage::CMIMEPart::~CMIMEPart() = default;

CMIMEMessage::CMIMEPart* CMIMEMessage::CMIMEPart::AddMIMEPart(eMIMETypeCode type, const char* content,
                                                              int encoding, const char* parameters,
                                                              int length) {
    m_ChildParts.push_back(std::make_unique<CMIMEPart>(content, type, parameters, encoding, length));
    // The list keeps ownership. The pointer survives the adding of siblings but dangles once the
    // child has been written or its parent is destroyed.
    return m_ChildParts.back().get();
}

// Called for the root only; deeper parts are reached through the container agent. Without an agent
// for the root's type the body stays empty.
void CMIMEMessage::CMIMEPart::append_mime_parts(CMIMEMessage* message) {
    CMIMEContentAgent* agent = m_MIMETypeManager.GetHandler(m_nType);
    if (!agent) return;
    message->NotifyProgress(1, m_sContent.c_str());
    agent->AppendPart(this, message);
}

// ---- CMIMETypeManager

CMIMEMessage::CMIMETypeManager::CMIMETypeManager() = default;

CMIMEMessage::CMIMETypeManager::~CMIMETypeManager() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Agents.clear();
}

void CMIMEMessage::CMIMETypeManager::RegisterMIMEType(CMIMEContentAgent* agent) {
    if (!agent) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    // The registry owns the agent from here on and deletes it in its destructor.
    m_Agents.emplace_back(agent);
}

// The lock covers the search only. The result stays valid after it because agents are removed
// nowhere but in the manager's destructor.
CMIMEContentAgent* CMIMEMessage::CMIMETypeManager::GetHandler(int type) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& agent : m_Agents)
        if (agent->HandlesType(type)) return agent.get();
    return nullptr;
}

// ---- CMIMEMessage

CMIMEMessage::CMIMEMessage() {
    static std::once_flag registered;
    // Messages constructed at the same time on other threads wait here until all agents are
    // registered. The line width passed on is the first message's, still the default 76 at this
    // point.
    std::call_once(registered, [this] {
        register_mime_type(new CTextPlain(TEXT_PLAIN, m_nCharsPerLine));
        register_mime_type(new CAppOctetStream(APPLICATION_OCTETSTREAM));
        register_mime_type(new CAppOctetStream(INLINE_GIF));
        register_mime_type(new CTextPlain(TEXT_HTML, m_nCharsPerLine));
        register_mime_type(new CMIMEContainer(MULTIPART_MIXED));
        register_mime_type(new CMIMEContainer(MULTIPART_RELATED));
        register_mime_type(new CMIMEContainer(MULTIPART_ALTERNATIVE));
    });
}

CMIMEMessage::~CMIMEMessage() = default;

void CMIMEMessage::register_mime_type(CMIMEContentAgent* agent) {
    if (agent) m_MIMETypeManager.RegisterMIMEType(agent);
}

void CMIMEMessage::SetBoundarySeed(std::optional<uint64_t> seed) {
    std::lock_guard<std::mutex> lock(g_seedLock);
    g_boundarySeed = seed;
}

CMIMEMessage::CMIMEPart* CMIMEMessage::AddMIMEPart(const char* content, int type, const char* parameters,
                                                   int encoding, BOOL fileParameter) {
    // The flag lies above the low 16 bits, so the encoding beside it is kept: 1 becomes 0x100001.
    if (fileParameter) encoding |= ADD_FILE_PARAMETER;
    auto part = std::make_unique<CMIMEPart>(content, type, parameters, encoding, 0);
    if (!m_pRootPart) {
        // Relies on the container types having the highest codes, from 1000 up. A container added
        // when a root exists becomes an ordinary child.
        if (type >= MULTIPART_MIXED) {
            m_pRootPart = std::move(part);
            return m_pRootPart.get();
        }
        m_pRootPart = std::make_unique<CMIMEPart>("", MULTIPART_MIXED, "", 0, 0);
    }
    // Taken before the move, which leaves part empty.
    CMIMEPart* added = part.get();
    // Two plain texts added as A, then B, therefore end up as B, A.
    if (type == TEXT_PLAIN)
        m_pRootPart->m_ChildParts.push_front(std::move(part));
    else
        m_pRootPart->m_ChildParts.push_back(std::move(part));
    return added;
}

CMIMEMessage::CMIMEPart* CMIMEMessage::AddMIMEPart(eMIMETypeCode type) {
    // Pointers handed out for parts of the earlier tree dangle after this.
    m_pRootPart = std::make_unique<CMIMEPart>(nullptr, type, nullptr, 0, 0);
    return m_pRootPart.get();
}

void CMIMEMessage::prepare_header() {
    CMailMessage::prepare_header();
    // The header block stays open, since end_header does nothing in this class: a container root
    // starts the body with its Content-Type lines and the blank line that ends the headers.
    add_header_line("MIME-Version: 1.0");
}

void CMIMEMessage::choose_boundary() {
    // A boundary must occur in no content, or a line of hit data in the mailed page could end a part.
    // Encoded content (base64, quoted-printable, wrapping) can only hold it where the raw content does.
    do {
        // Every round draws fresh characters, also with a fixed seed, so a collision is not met
        // twice in the same way.
        m_sBoundary = CMIMEContainer::m_pPartBoundary + RandomBoundaryPart();
    } while (m_pRootPart && TreeContains(*m_pRootPart, m_sBoundary));
}

void CMIMEMessage::prepare_body() {
    // Plain body text joins an existing tree as a child at its head; alone it becomes the root,
    // which gives a mail without multipart wrapping.
    if (!m_sBody.empty()) {
        if (m_pRootPart)
            AddMIMEPart(m_sBody.c_str(), TEXT_PLAIN, "", ENCODING_7BIT, FALSE);
        else
            m_pRootPart = std::make_unique<CMIMEPart>(m_sBody.c_str(), TEXT_PLAIN, "", ENCODING_7BIT, 0);
    }
    // The part holds its own copy by now, and the agents append to m_sBody, so the raw text would
    // otherwise appear before the first part.
    m_sBody.clear();
    if (m_pRootPart) {
        // Must follow the insertion of the body text, so that this text is searched too, and
        // precede the writing, which uses the boundary.
        choose_boundary();
        m_pRootPart->append_mime_parts(this);
    }
    CMailMessage::prepare_body();
}
