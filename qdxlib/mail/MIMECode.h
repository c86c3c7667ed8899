#pragma once
#include <string>

#include "QdxTypes.h"

// A transfer encoder of mail content.
class QDX_API CMIMECode {
public:
    virtual ~CMIMECode() = default;
    virtual int Decode(const char* text, char* output) = 0;
    virtual std::string Encode(const char* data, int count) = 0;
};
