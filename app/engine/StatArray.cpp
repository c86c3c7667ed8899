/*
 * Stores hits as a time and four text ids, and fills such an array in bulk through a ring of
 * batches. The caller takes a batch from Next, fills it and hands it over with Submit; worker
 * threads, or the caller itself, turn its texts into ids, and AppendDone then adds the finished
 * batches to the array in the order submitted. The mutex guards the counters, busy flags and first
 * error, while the pools need no lock because one thread at a time holds a field group. Finish
 * must come before the array is read.
 */
#include "StatArray.h"

#include <algorithm>
#include <system_error>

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
    // Swapping with a temporary frees the hits' memory, which the vector's own clear would keep as
    // capacity.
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
    // With nothing removed, the ids and pools are left untouched.
    if (removed == 0) return 0;
    // A purge is rare and removes old hits wholesale, so the pools are rebuilt from the survivors.
    auto rebuild = [this](CTextInterner& pool, uint32_t Hit::*field) {
        CTextInterner kept;
        // The text is a view into the old pool, so it goes into a separate one that replaces the
        // old only after the last hit. Ids are renumbered in the order of the surviving hits.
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
    // Texts are compared, not ids: an id depends on the order in which its pool first met the
    // texts.
    for (size_t i = 0; i < size(); ++i)
        if (Time(i) != other.Time(i) || Address(i) != other.Address(i) || Page(i) != other.Page(i) ||
            Referrer(i) != other.Referrer(i) || Agent(i) != other.Agent(i))
            return false;
    return true;
}

namespace {
// The groups of fields interned in turn: addresses are the most and miss the cache, referrers next;
// pages and agents are few.
const std::vector<CHitBatches::Field> kGroupFields[] = {
    {CHitBatches::kAddress}, {CHitBatches::kReferrer}, {CHitBatches::kPage, CHitBatches::kAgent}};
}  // namespace

CHitBatches::CHitBatches(CStatArray& stats, bool threaded, size_t hits) : m_stats(stats) {
    static_assert(std::size(kGroupFields) == kGroups);
    if (hits > 0) {
        // Reserving comes first because the prefault is given the address just behind the present
        // hits, and that must not move while it works.
        m_stats.m_hits.reserve(m_stats.m_hits.size() + hits);
        if (threaded)
            m_prefault = std::make_unique<CBigBlockPrefault>(m_stats.m_hits.data() + m_stats.m_hits.size(),
                                                             hits * sizeof(CStatArray::Hit));
    }
    // The caller claims whatever threads that did not start would have done.
    if (threaded) m_threads.Start(kGroups, [this](unsigned w) { Work(w); });
}

CHitBatches::~CHitBatches() {
    Stop();
}

void CHitBatches::Stop() {
    {
        // The flag is set under the lock so that a worker cannot test it, miss the notification
        // and then sleep for good.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_changed.notify_all();
    m_threads.Join();
    m_prefault.reset();
}

CHitBatches::Batch& CHitBatches::Next() {
    // The slot about to be reused must have its hits in the array first. With 10 batches
    // submitted, slot 2 comes next, so batches 0 to 2 are appended; batch 9 in slot 1 stays
    // readable.
    if (m_submitted >= kSlots) AppendDone(m_submitted - kSlots + 1);
    Batch& batch = m_slots[m_submitted % kSlots];
    batch.times.clear();
    for (auto& texts : batch.texts) texts.clear();
    return batch;
}

void CHitBatches::Submit() {
    if (m_threads.Started() == 0) {
        Batch& batch = m_slots[m_submitted % kSlots];
        for (int f = 0; f < kFields; ++f) InternField(batch, static_cast<Field>(f));
        ++m_submitted;
        AppendDone(m_submitted);
        return;
    }
    {
        // Workers read this counter under the same lock, which also makes the filled batch visible
        // to them.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_submitted;
    }
    m_changed.notify_all();
}

void CHitBatches::Finish() {
    // If this rethrows a worker's error, stopping the threads is left to the destructor.
    AppendDone(m_submitted);
    Stop();
}

bool CHitBatches::Claim(size_t limit, unsigned preferred, unsigned& group, size_t& batch) {
    for (unsigned k = 0; k < kGroups; ++k) {
        // Preferred group 1 tries 1, 2, then 0, so the workers start on different groups but can
        // take over each other's work.
        const unsigned g = (preferred + k) % kGroups;
        if (!m_bBusy[g] && m_interned[g] < limit) {
            m_bBusy[g] = true;
            group = g;
            // A group's oldest unfinished batch comes first, which keeps its ids in submission
            // order.
            batch = m_interned[g];
            return true;
        }
    }
    return false;
}

void CHitBatches::InternClaimed(std::unique_lock<std::mutex>& lock, unsigned group, size_t batch) {
    lock.unlock();
    std::exception_ptr error;
    try {
        for (Field field : kGroupFields[group]) InternField(m_slots[batch % kSlots], field);
    } catch (...) {
        // An exception leaving a worker would end the program, so it is carried to the caller. The
        // group's count stays put, and the failed batch is never taken for done.
        error = std::current_exception();
    }
    lock.lock();
    m_bBusy[group] = false;
    if (!error)
        ++m_interned[group];
    else if (!m_error)
        m_error = error;
    m_changed.notify_all();
}

void CHitBatches::Work(unsigned worker) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        unsigned group = 0;
        size_t batch = 0;
        // Claim has a side effect: it marks the group busy. It stands last so that nothing is
        // claimed once a stop or an error is seen.
        m_changed.wait(lock, [&] { return m_bStop || m_error || Claim(m_submitted, worker, group, batch); });
        if (m_bStop || m_error) return;
        InternClaimed(lock, group, batch);
    }
}

void CHitBatches::InternField(Batch& batch, Field field) {
    // Indexed by Field, so the order must follow that enum.
    CTextInterner* pools[] = {&m_stats.m_addresses, &m_stats.m_pages, &m_stats.m_referrers, &m_stats.m_agents};
    const std::vector<std::string_view>& texts = batch.texts[field];
    std::vector<uint32_t>& ids = batch.ids[field];
    ids.resize(texts.size());
    pools[field]->InternAll(
        texts.size(), [&](size_t i) { return texts[i]; }, [&](size_t i, uint32_t id, bool) { ids[i] = id; });
}

void CHitBatches::AppendDone(size_t upTo) {
    if (m_threads.Started() > 0) {
        // What nobody has begun is interned here rather than waited for.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_error) std::rethrow_exception(m_error);
            if (std::all_of(std::begin(m_interned), std::end(m_interned),
                            [&](size_t n) { return n >= upTo; }))
                break;
            unsigned group = 0;
            size_t batch = 0;
            // The limit is upTo, not all submitted batches: the caller helps only with what it is
            // waiting for.
            if (Claim(upTo, 0, group, batch))
                InternClaimed(lock, group, batch);
            else
                m_changed.wait(lock);
        }
    }
    // No lock is needed here: workers write to the pools and the batches' ids, while only the
    // caller's thread appends hits.
    for (; m_appended < upTo; ++m_appended) {
        const Batch& batch = m_slots[m_appended % kSlots];
        for (size_t i = 0; i < batch.size(); ++i)
            m_stats.m_hits.push_back(CStatArray::Hit{batch.times[i], batch.ids[kAddress][i],
                                                     batch.ids[kPage][i], batch.ids[kReferrer][i],
                                                     batch.ids[kAgent][i]});
    }
}
