/*
 * Escapes a name byte by byte, so the page and the mail's search for it get the same text.
 */
#include "PictureSrc.h"

#include <cstdio>

std::string PictureSrc(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == '%' || c == '#' || c == '?' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
            c == '\\') {
            char buf[4];
            // '#' becomes "%23"; with its NUL that fills buf exactly.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
