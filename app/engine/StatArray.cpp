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
    std::vector<Hit>().swap(m_hits);
    m_pool.clear();
}

void CStatArray::AppendOwnTexts(time_t time, std::string_view address, std::string_view page,
                                std::string_view referrer, std::string_view agent) {
    push_back(
        CStat{time, std::string(address), std::string(page), std::string(referrer), std::string(agent)});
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
    // A purge is rare and removes old hits wholesale, so the pool is rebuilt from the survivors.
    CTextPool kept;
    std::vector<uint32_t> map(m_pool.size(), UINT32_MAX);
    map[0] = 0;
    auto move = [&](uint32_t& id) {
        if (map[id] == UINT32_MAX) map[id] = kept.Intern(m_pool.Get(id));
        id = map[id];
    };
    for (Hit& hit : m_hits) {
        move(hit.address);
        move(hit.page);
        move(hit.referrer);
        move(hit.agent);
    }
    m_pool = std::move(kept);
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
