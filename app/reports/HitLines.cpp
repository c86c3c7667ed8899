#include "HitLines.h"

#include <cstring>
#include <new>

#include "LocalTime.h"

void CHitLines::Clear() {
    std::string().swap(m_buffer);
    m_lines.assign(1, nullptr);
}

BOOL CHitLines::Build(const std::vector<CStat>& hits, time_t from, time_t to) {
    Clear();
    try {
        size_t bytes = 0, count = 0;
        for (const CStat& s : hits) {
            if (s.m_time < from || s.m_time > to) continue;
            bytes += CLocalTimeConverter::kTextLength + 5 + s.m_strAddress.size() + s.m_strPage.size() +
                     s.m_strReferrer.size() + s.m_strAgent.size();
            ++count;
        }
        m_buffer.resize(bytes);
        std::vector<size_t> offsets;
        offsets.reserve(count);
        CLocalTimeConverter times;
        char* p = m_buffer.data();
        auto put = [&p](const std::string& field, char end) {
            std::memcpy(p, field.data(), field.size());
            p += field.size();
            *p++ = end;
        };
        for (const CStat& s : hits) {
            if (s.m_time < from || s.m_time > to) continue;
            char stamp[CLocalTimeConverter::kTextLength + 1];
            if (!times.Format(s.m_time, stamp)) continue;  // no line can carry such a time
            offsets.push_back(static_cast<size_t>(p - m_buffer.data()));
            std::memcpy(p, stamp, CLocalTimeConverter::kTextLength);
            p += CLocalTimeConverter::kTextLength;
            *p++ = '|';
            put(s.m_strAddress, '|');
            put(s.m_strPage, '|');
            put(s.m_strReferrer, '|');
            put(s.m_strAgent, '\0');
        }
        count = offsets.size();
        m_lines.resize(count + 1);
        for (size_t i = 0; i < count; ++i) m_lines[i] = m_buffer.data() + offsets[i];
        m_lines[count] = nullptr;
    } catch (const std::bad_alloc&) {
        Clear();
        return FALSE;
    }
    return TRUE;
}
