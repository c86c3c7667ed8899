#include "HitLines.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BigBlockAllocator.h"
#include "LocalTime.h"

void CHitLines::Free::operator()(char* p) const {
    std::free(p);
}

void CHitLines::Clear() {
    m_buffer.reset();
    m_lines.assign(1, nullptr);
}

BOOL CHitLines::Build(const CStatArray& hits, time_t from, time_t to) {
    Clear();
    try {
        size_t bytes = 0, count = 0;
        for (size_t i = 0; i < hits.size(); ++i) {
            time_t t = hits.Time(i);
            if (t < from || t > to) continue;
            bytes += CLocalTimeConverter::kTextLength + 5 + hits.Address(i).size() + hits.Page(i).size() +
                     hits.Referrer(i).size() + hits.Agent(i).size();
            ++count;
        }
        m_buffer.reset(static_cast<char*>(AllocateBigBlock(bytes)));
        CBigBlockPrefault prefault(m_buffer.get(), bytes);
        m_lines.resize(count + 1);
        CLocalTimeConverter times;
        char* p = m_buffer.get();
        auto put = [&p](std::string_view field, char end) {
            std::memcpy(p, field.data(), field.size());
            p += field.size();
            *p++ = end;
        };
        size_t n = 0;
        for (size_t i = 0; i < hits.size(); ++i) {
            time_t t = hits.Time(i);
            if (t < from || t > to) continue;
            char stamp[CLocalTimeConverter::kTextLength + 1];
            if (!times.Format(t, stamp)) continue;  // no line can carry such a time
            m_lines[n++] = p;
            std::memcpy(p, stamp, CLocalTimeConverter::kTextLength);
            p += CLocalTimeConverter::kTextLength;
            *p++ = '|';
            put(hits.Address(i), '|');
            put(hits.Page(i), '|');
            put(hits.Referrer(i), '|');
            put(hits.Agent(i), '\0');
        }
        m_lines.resize(n + 1);
        m_lines[n] = nullptr;
    } catch (const std::bad_alloc&) {
        Clear();
        return FALSE;
    }
    return TRUE;
}
