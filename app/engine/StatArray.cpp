#include "StatArray.h"

#include <algorithm>

CStatArray& CStatArray::operator=(const std::vector<CStat>& stats) {
    clear();
    reserve(stats.size());
    for (const CStat& stat : stats) push_back(stat);
    return *this;
}

CStatArray& CStatArray::operator=(std::initializer_list<CStat> stats) {
    clear();
    reserve(stats.size());
    for (const CStat& stat : stats) push_back(stat);
    return *this;
}

void CStatArray::clear() {
    decltype(m_hits)().swap(m_hits);
    m_addresses.clear();
    m_pages.clear();
    m_referrers.clear();
    m_agents.clear();
}

CStat CStatArray::operator[](size_t i) const {
    CStat stat;
    stat.m_time = Time(i);
    stat.m_strAddress = Address(i);
    stat.m_strPage = Page(i);
    stat.m_strReferrer = Referrer(i);
    stat.m_strAgent = Agent(i);
    return stat;
}

size_t CStatArray::EraseBefore(time_t time) {
    size_t before = m_hits.size();
    std::erase_if(m_hits, [time](const Hit& hit) { return hit.time < time; });
    size_t removed = before - m_hits.size();
    if (removed == 0) return 0;
    // A purge is rare and removes old hits wholesale, so the pools are rebuilt from the survivors.
    auto rebuild = [this](CTextPool& pool, uint32_t Hit::*field) {
        CTextPool kept;
        for (Hit& hit : m_hits) hit.*field = kept.Intern(pool.Get(hit.*field));
        pool = std::move(kept);
    };
    rebuild(m_addresses, &Hit::address);
    rebuild(m_pages, &Hit::page);
    rebuild(m_referrers, &Hit::referrer);
    rebuild(m_agents, &Hit::agent);
    return removed;
}

bool CStatArray::operator==(const CStatArray& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if (Time(i) != other.Time(i) || Address(i) != other.Address(i) || Page(i) != other.Page(i) ||
            Referrer(i) != other.Referrer(i) || Agent(i) != other.Agent(i))
            return false;
    return true;
}
