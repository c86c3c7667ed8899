#include "TextNumbering.h"

#include "AsciiCase.h"

namespace kpv {

namespace {

bool HasLetter(std::string_view text) {
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

}  // namespace

uint32_t CTextNumbering::NewCaseless(std::string_view text) {
    // Folding changes letters only: a text without one equals no other text but itself.
    if (!HasLetter(text)) return m_caselessCount++;
    m_buffer.assign(text);
    for (char& c : m_buffer) c = AsciiLower(c);
    bool added = false;
    const uint32_t folded = m_folded.Intern(m_buffer, added);
    if (added) m_caselessOfFolded.push_back(m_caselessCount++);
    return m_caselessOfFolded[folded];
}

}  // namespace kpv
