#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MailMessage.h"

class CMIMEContentAgent;

// A mail message whose body is a tree of MIME parts. Content agents, one per part type, held by a
// process-wide registry, write the tree into the body when the message is formatted.
class QDX_API CMIMEMessage : public CMailMessage {
public:
    enum eMIMETypeCode {
        TEXT_PLAIN = 0,
        APPLICATION_OCTETSTREAM = 1,
        INLINE_GIF = 2,
        TEXT_HTML = 3,
        MULTIPART_MIXED = 1000,
        MULTIPART_ALTERNATIVE = 1001,
        MULTIPART_RELATED = 1002,
    };
    // Low 16 bits: the declared transfer encoding of a text; higher bits: flags.
    enum eMIMEEncodingCode {
        ENCODING_BY_TYPE = 0,
        ENCODING_7BIT = 1,
        ENCODING_QUOTED_PRINTABLE = 16,
        CONTENT_IN_MEMORY = 0x20000,
        ADD_FILE_PARAMETER = 0x100000,
    };

    class QDX_API CMIMEPart {
    public:
        // Content: exactly length bytes when length > 0, else a zero-terminated text.
        CMIMEPart(const char* content, int type, const char* parameters, int encoding, int length);
        ~CMIMEPart();
        CMIMEPart(const CMIMEPart&) = delete;
        CMIMEPart& operator=(const CMIMEPart&) = delete;

        // Appends a child, whatever this part's type.
        CMIMEPart* AddMIMEPart(eMIMETypeCode type, const char* content = nullptr, int encoding = 0,
                               const char* parameters = nullptr, int length = 0);
        void SetContentID(const char* id) { m_sContentID = id ? id : ""; }

        int m_nEncoding;
        int m_nType;
        std::string m_sParameters;  // after the content type; Content-ID of an image; name of a memory file
        std::string m_sContent;     // text, file path or bytes
        std::string m_sContentID;
        int m_nContentLength;
        std::list<std::unique_ptr<CMIMEPart>> m_ChildParts;

    private:
        friend class CMIMEMessage;
        void append_mime_parts(CMIMEMessage* message);
    };

    class QDX_API CMIMETypeManager {
    public:
        CMIMETypeManager();
        virtual ~CMIMETypeManager();
        void RegisterMIMEType(CMIMEContentAgent* agent);
        // The first agent registered for the type, NULL when none.
        CMIMEContentAgent* GetHandler(int type);

    private:
        std::mutex m_Lock;
        std::vector<std::unique_ptr<CMIMEContentAgent>> m_Agents;
    };

    CMIMEMessage();
    CMIMEMessage(const char* from, const char* subject) : CMIMEMessage() {
        m_sFrom = from ? from : "";
        m_sSubject = subject ? subject : "";
    }
    ~CMIMEMessage() override;

    // Adds a part under the root (creating a multipart/mixed root when there is none); a container type
    // becomes the root when there is none yet. text/plain parts go to the head of the root's children.
    CMIMEPart* AddMIMEPart(const char* content, int type = APPLICATION_OCTETSTREAM,
                           const char* parameters = "", int encoding = 0, BOOL fileParameter = FALSE);
    // A new root of that type; an earlier tree is freed.
    CMIMEPart* AddMIMEPart(eMIMETypeCode type);

    // Boundaries get a random part per message so that no content can forge them. Tests fix the sequence
    // with a seed; std::nullopt returns to real randomness.
    static void SetBoundarySeed(std::optional<uint64_t> seed);

    static CMIMETypeManager m_MIMETypeManager;

    std::unique_ptr<CMIMEPart> m_pRootPart;
    unsigned char m_bPreamblePending = 1;
    // The boundary text of this message (after "_" and the level character).
    std::string m_sBoundary;

protected:
    void prepare_header() override;
    void prepare_body() override;
    void end_header() override {}
    void register_mime_type(CMIMEContentAgent* agent);

private:
    void choose_boundary();
};
