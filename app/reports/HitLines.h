#pragma once
// The hit lines handed to a plug-in: one "%Y-%m-%d %H:%M:%S|address|page|referrer|agent" line per hit
// of a date range, in the profile's order, as a NULL-terminated array of texts.
#include <ctime>
#include <memory>
#include <vector>

#include "BigBlockAllocator.h"
#include "QdxTypes.h"
#include "StatArray.h"

class CHitLines {
public:
    // Replaces the lines with those of the hits whose time t satisfies from <= t <= to. FALSE (and
    // no lines) when memory runs out. All lines live in one buffer, so a million hits cost two
    // allocations rather than a million.
    BOOL Build(const CStatArray& hits, time_t from, time_t to);
    void Clear();

    // The NULL-terminated array; valid until the next Build or Clear.
    const char** GetLines() { return m_lines.data(); }
    size_t GetCount() const { return m_lines.empty() ? 0 : m_lines.size() - 1; }

private:
    std::unique_ptr<char, CBlockFree> m_buffer;  // not zero-filled: every byte of it is written
    std::vector<const char*, CBigBlockAllocator<const char*>> m_lines{nullptr};
};
