#pragma once
// Replies of the line-based Internet protocols (FTP, SMTP): a line "nnn-..." opens a reply of several
// lines that only the line "nnn ..." with the same code ends; any other line is a reply of its own.
// Lines are taken without their line end; the reply's code and class are those of its last line.
#include <cstdint>
#include <string_view>

#include "Decimal.h"

class CServerReply {
public:
    // Takes the next line read; true when it ends a reply.
    bool TakeLine(std::string_view line) {
        const int number = LineNumber(line);
        m_nClass = !line.empty() && line[0] >= '0' && line[0] <= '9' ? line[0] - '0' : 0;
        m_nLineCode = number >= 100 && number <= 599 ? number : 0;
        const char mark = line.size() >= 4 ? line[3] : '\0';
        if (m_nOpen < 0) {
            if (mark == '-' && number >= 0) m_nOpen = number;
        } else if (mark == ' ' && number == m_nOpen) {
            m_nOpen = -1;
        }
        m_bAnswered = m_nOpen < 0;
        return m_bAnswered;
    }
    // Nothing answers the last command yet (it has just gone out, or the connection broke while its
    // reply was read). The class of the last line read stays.
    void ClearAnswer() {
        m_bAnswered = false;
        m_nOpen = -1;
    }

    // A whole reply has been read since the last command.
    bool Answered() const { return m_bAnswered; }
    // The code of the reply that answered the last command (100..599), 0 while none did or its last
    // line begins with no such code.
    int Code() const { return m_bAnswered ? m_nLineCode : 0; }
    // First digit of the last line read (1 preliminary, 2 completion, 3 intermediate, 4 and 5
    // failures); 0 before any line and for a line that begins with no digit (an empty one too, so that
    // it never passes for the answer of the reply before).
    int Class() const { return m_nClass; }

private:
    // The three digits a reply line begins with, -1 when it begins otherwise.
    static int LineNumber(std::string_view line) {
        uint64_t value = 0;
        return line.size() >= 3 && ParseDecimal(line.substr(0, 3), value) ? static_cast<int>(value) : -1;
    }

    int m_nOpen = -1;  // the number of a reply of several lines still open, -1 outside one
    int m_nLineCode = 0;
    int m_nClass = 0;
    bool m_bAnswered = false;
};
