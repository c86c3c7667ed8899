#pragma once
#include <cstdio>

#include "MIMEContentAgent.h"

// Writes attachments and inline GIF images in base64, from a file or from memory.
class QDX_API CAppOctetStream : public CMIMEContentAgent {
public:
    explicit CAppOctetStream(int type);

    using CMIMEContentAgent::AppendPart;
    // FALSE when the file does not open: the part is its sub-header alone.
    BOOL AppendPart(CMIMEMessage::CMIMEPart* part, CMIMEMessage* message) override;
    virtual std::string GetContentTypeString();

protected:
    std::string build_sub_header(CMIMEMessage::CMIMEPart* part);
    void attach_file(std::FILE* file, int encoding, std::string& destination);
    void attach_memory(const std::string& content, int encoding, std::string& destination);

private:
    // One 72-character line per 54 bytes, progress every 10000 bytes.
    void append_chunks(const char* data, size_t size, size_t& total, std::string& destination, bool last);
};
