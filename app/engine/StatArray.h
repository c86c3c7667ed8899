#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "BigBlockAllocator.h"
#include "Stat.h"
#include "TextInterner.h"

// A site's hits, each held once: a time and four ids into the site's text pools, one pool per field
// (24 bytes a hit). Pages and agents are few, so their pools stay in the cache while the addresses'
// grows.
// Reading an element gives a CStat copy; the views (Address(i) and so on) read without copying and
// stay valid until the array is next changed.
class CStatArray {
public:
    struct Hit {
        time_t time;
        uint32_t address, page, referrer, agent;
    };

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CStat;
        using difference_type = std::ptrdiff_t;
        using reference = CStat;
        using pointer = void;

        const_iterator() = default;
        const_iterator(const CStatArray* array, size_t index) : m_array(array), m_index(index) {}
        CStat operator*() const { return (*m_array)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const CStatArray* m_array = nullptr;
        size_t m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = CStat;
    using size_type = size_t;

    CStatArray() = default;
    CStatArray(const std::vector<CStat>& stats) { *this = stats; }
    CStatArray(std::initializer_list<CStat> stats) { *this = stats; }
    CStatArray& operator=(const std::vector<CStat>& stats);
    CStatArray& operator=(std::initializer_list<CStat> stats);

    size_t size() const { return m_hits.size(); }
    bool empty() const { return m_hits.empty(); }
    void clear();
    void reserve(size_t hits) { m_hits.reserve(hits); }

    CStat operator[](size_t i) const;
    CStat back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    void push_back(const CStat& stat) {
        Append(stat.m_time, stat.m_strAddress, stat.m_strPage, stat.m_strReferrer, stat.m_strAgent);
    }
    // A view into this array's own texts is safe for its own field only.
    void Append(time_t time, std::string_view address, std::string_view page, std::string_view referrer,
                std::string_view agent) {
        Hit hit{time, m_addresses.Intern(address), m_pages.Intern(page), m_referrers.Intern(referrer),
                m_agents.Intern(agent)};
        m_hits.push_back(hit);
    }
    time_t Time(size_t i) const { return m_hits[i].time; }
    std::string_view Address(size_t i) const { return m_addresses.Get(m_hits[i].address); }
    std::string_view Page(size_t i) const { return m_pages.Get(m_hits[i].page); }
    std::string_view Referrer(size_t i) const { return m_referrers.Get(m_hits[i].referrer); }
    std::string_view Agent(size_t i) const { return m_agents.Get(m_hits[i].agent); }
    // Hint only: starts loading the texts of hit i, for a reader that walks the hits a little behind.
    // Addresses and referrers are many, and read in hit order they would wait on memory at each hit.
    void PrefetchTexts(size_t i) const {
        const Hit& hit = m_hits[i];
        m_addresses.FetchText(hit.address);
        m_pages.FetchText(hit.page);
        m_referrers.FetchText(hit.referrer);
        m_agents.FetchText(hit.agent);
    }

    // Removes the hits strictly before the time, keeping the order of the others, and the texts no
    // remaining hit uses. Returns the number removed.
    size_t EraseBefore(time_t time);

    // Same hits with the same texts in the same order (whatever their ids).
    bool operator==(const CStatArray& other) const;

private:
    friend class CHitBatches;
    std::vector<Hit, CBigBlockAllocator<Hit>> m_hits;
    CTextInterner m_addresses, m_pages, m_referrers, m_agents;
};

// Appends hits in batches: the caller fills a batch with times and texts (views into the batch's own
// bytes) while the batches before are interned, field by field (pages and agents together). Each
// field's batches are interned in turn by whichever thread claims them: three of their own, or the
// caller when it needs a batch nobody has started, so a thread without a core holds up nothing it
// has not begun. Ids and order are those of Append hit by hit. Without threads every batch is
// interned as it is submitted.
class CHitBatches {
public:
    enum Field { kAddress, kPage, kReferrer, kAgent, kFields };
    struct Batch {
        std::vector<char> bytes;  // the caller's; kept as it is until the batch comes back
        std::vector<time_t> times;
        std::vector<std::string_view> texts[kFields];
        size_t size() const { return times.size(); }
        void push_back(time_t time, std::string_view address, std::string_view page,
                       std::string_view referrer, std::string_view agent) {
            times.push_back(time);
            texts[kAddress].push_back(address);
            texts[kPage].push_back(page);
            texts[kReferrer].push_back(referrer);
            texts[kAgent].push_back(agent);
        }
        // Readies `bytes` for a parser that goes chunk by chunk: first `carry`, the unfinished end of
        // the chunk before (it may lie in another batch's bytes), then what read(buffer, size) gives
        // until `bytes` is full or read gives 0, which sets `end`. Returns the bytes now held.
        template <typename Read>
        size_t Fill(std::string_view carry, size_t chunk, bool& end, Read&& read) {
            const size_t size = std::max(chunk, 2 * carry.size());
            if (bytes.size() < size) bytes.resize(size);
            if (!carry.empty()) std::memmove(bytes.data(), carry.data(), carry.size());
            size_t have = carry.size();
            while (!end && have < bytes.size()) {
                const size_t got = read(bytes.data() + have, bytes.size() - have);
                end = got == 0;
                have += got;
            }
            return have;
        }

    private:
        friend class CHitBatches;
        std::vector<uint32_t> ids[kFields];
    };

    // `hits` is how many the caller expects to append; their records are reserved, and their pages
    // mapped on another thread meanwhile when `threaded`.
    CHitBatches(CStatArray& stats, bool threaded, size_t hits = 0);
    ~CHitBatches();
    CHitBatches(const CHitBatches&) = delete;
    CHitBatches& operator=(const CHitBatches&) = delete;

    // An empty batch to fill (its bytes as the caller left them); the one submitted last stays
    // readable.
    Batch& Next();
    void Submit();
    // Every submitted hit appended; rethrows what stopped a thread. Needed before the stats are read.
    void Finish();

private:
    // Batches in flight: a thread that loses its core in the middle of one holds the caller up only
    // once it is this far behind.
    static constexpr size_t kSlots = 8;
    static constexpr unsigned kGroups = 3;  // fields interned together, each by one thread at a time
    void Work(unsigned worker);
    // A group with a batch before `limit` that nobody is interning, taken with the lock held.
    bool Claim(size_t limit, unsigned preferred, unsigned& group, size_t& batch);
    // Interns the claimed group's batch with the lock released; a failure is kept for all to see.
    void InternClaimed(std::unique_lock<std::mutex>& lock, unsigned group, size_t batch);
    void InternField(Batch& batch, Field field);
    void AppendDone(size_t upTo);
    void Stop();

    CStatArray& m_stats;
    Batch m_slots[kSlots];
    CHelperThreads m_threads;
    std::unique_ptr<CBigBlockPrefault> m_prefault;
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a batch submitted, a group released, or stop
    size_t m_submitted = 0;             // batches handed over
    size_t m_appended = 0;              // batches whose hits are in the array
    size_t m_interned[kGroups] = {};    // per group: batches done
    bool m_bBusy[kGroups] = {};         // per group: a thread is interning its next batch
    bool m_bStop = false;
    std::exception_ptr m_error;
};
