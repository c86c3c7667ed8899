/*
 * Turns a command line or a stored parameter string into option fields. Both entry points cut the
 * text into tokens, strip one leading "-" and feed them in order to ParseParam. That method is a
 * small state machine: a keyword that takes a value sets one expect flag, and the next token is
 * consumed as its value. Errors only set m_bError and parsing goes on, so callers must test it
 * afterwards.
 */
#include "AppCommandLineInfo.h"

#include <cctype>
#include <vector>

#include "AsciiCase.h"


void CAppCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL last) {
    // Paths, addresses and server names are case-sensitive here and keep their case; keywords and
    // the values compared against fixed words are lower-cased.
    const std::string given = param ? param : "";
    const std::string lower = AsciiLower(given);

    // A pending value is taken as it comes, even if it spells a keyword: "-profile retrieve"
    // selects a profile called "retrieve".
    if (m_bExpectProfile) {
        m_bHasProfile = TRUE;
        m_strProfile = given;
    } else if (m_bExpectPlugin) {
        // Only the first colon separates, so "hits:a:b" gives the name "hits" and the options
        // "a:b".
        size_t colon = lower.find(':');
        if (colon == std::string::npos) {
            m_bError = TRUE;
        } else {
            m_bHasPlugin = TRUE;
            m_strPluginName = lower.substr(0, colon);
            m_strPluginOptions = lower.substr(colon + 1);
        }
    } else if (m_bExpectEmail) {
        m_bHasEmail = TRUE;
        m_strEmail = given;
    } else if (m_bExpectTime) {
        // The position is the DateRange value, so "month" gives 2, DR_MONTH. An unknown word
        // leaves the range as it was.
        static const char* const kRanges[] = {"day", "week", "month", "year", "all"};
        bool found = false;
        for (int i = 0; i < 5; ++i)
            if (lower == kRanges[i]) {
                m_nDateRange = i;
                found = true;
            }
        if (!found) m_bError = TRUE;
    } else if (m_bExpectSmtp) {
        m_strSmtpServer = given;
    } else {
        BOOL* expect = nullptr;
        if (lower == "profile")
            expect = &m_bExpectProfile;
        else if (lower == "plugin")
            expect = &m_bExpectPlugin;
        else if (lower == "email")
            expect = &m_bExpectEmail;
        else if (lower == "time")
            expect = &m_bExpectTime;
        else if (lower == "smtp")
            expect = &m_bExpectSmtp;
        if (expect) {
            // A keyword at the very end can get no value.
            if (last)
                m_bError = TRUE;
            else
                *expect = TRUE;
        } else if (lower == "retrieve") {
            m_bRetrieve = TRUE;
        } else {
            m_bError = TRUE;
        }
        // Returning here skips the clearing below, which would drop the flag just set.
        return;
    }
    ClearPendingValues();
}

void CAppCommandLineInfo::ClearPendingValues() {
    m_bExpectProfile = m_bExpectPlugin = m_bExpectEmail = m_bExpectTime = m_bExpectSmtp = FALSE;
}

namespace {
// Only "-" starts a switch: "/" begins absolute paths and is kept.
void Feed(CAppCommandLineInfo& info, const std::string& token, BOOL last) {
    BOOL flag = !token.empty() && token[0] == '-';
    info.ParseParam(token.c_str() + (flag ? 1 : 0), flag, last);
}
}  // namespace

void CAppCommandLineInfo::ParseString(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    bool inToken = false, quoted = false;
    // Quotes count only at the start of a token: -profile "My Site" gives "-profile" and "My
    // Site", while a"b stays one token with its quote.
    for (char c : text) {
        if (!inToken) {
            if (c == ' ') continue;
            inToken = true;
            quoted = c == '"';
            token.clear();
            if (!quoted) token += c;
        } else if (quoted ? c == '"' : c == ' ') {
            tokens.push_back(token);
            inToken = false;
        } else {
            token += c;
        }
    }
    // An unfinished token counts when it holds something, and an opening quote as the very last
    // character gives one empty parameter.
    if (inToken && (!token.empty() || quoted)) tokens.push_back(token);
    // Tokens are collected first because ParseParam has to know which one is last.
    for (size_t i = 0; i < tokens.size(); ++i) Feed(*this, tokens[i], i + 1 == tokens.size());
}

void CAppCommandLineInfo::ParseArgs(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) Feed(*this, argv[i] ? argv[i] : "", i + 1 == argc);
}
