/*
 * Keeps an ordered list of "key=value" texts in large blocks, with a caseless hash index over the
 * keys, and counts into it. Text, key length and hash of an entry are set together, and the index
 * reads them from the entries by position; whatever reorders entries or moves a key's end must
 * therefore rebuild the index. CKeyCounter sums by number first and writes each key's total at the
 * end: straight into an empty list, through AddToValue into a filled one.
 */
#include "KeyValueArray.h"

#include <algorithm>
#include <cstring>

#include "AsciiCase.h"

namespace kpv {

namespace {

int CompareBytes(std::string_view a, std::string_view b, bool noCase) {
    const int c = noCase ? CompareNoCase(a, b) : a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The last "=" divides key from value, so "a=b=5" yields "5". Without any "=" the value is empty.
std::string_view ValueOf(std::string_view entry) {
    const size_t eq = entry.rfind('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
}

// "%-10.10d": at least ten digits with leading zeros, "-" before them when negative. Returns the length.
size_t FormatCounter(char* out, int n) {
    char digits[16];
    int len = 0;
    // Negating in unsigned arithmetic keeps the smallest int defined: -2147483648 becomes
    // 2147483648.
    unsigned int u = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    do {
        digits[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t k = 0;
    if (n < 0) out[k++] = '-';
    // The digits were collected last to first, so the padding goes out before they are reversed:
    // 42 gives "0000000042", -42 gives "-0000000042". The caller's buffer needs room for 11
    // characters. Equal widths also make non-negative counters sort as text in numeric order.
    for (int i = len; i < 10; ++i) out[k++] = '0';
    while (len > 0) out[k++] = digits[--len];
    return k;
}

// Skips white space, takes one sign, then reads digits up to the first other character: " -12x"
// gives -12, a text without digits gives 0. Too large a number wraps in unsigned arithmetic.
int ParseLeadingInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned int v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + static_cast<unsigned int>(s[i] - '0');
    return static_cast<int>(negative ? 0u - v : v);
}

}  // namespace

void CKeyValueArray::RebuildIndex() {
    // The hashes stored in the entries are used, so no key is hashed again.
    m_index.Rebuild([this](uint32_t id) { return m_entries[id].hash; });
}

char* CKeyValueArray::Allocate(size_t length) {
    // The unused rest of the previous block is given up; texts already handed out never move,
    // which is what lets entries keep plain pointers.
    if (m_blocks.empty() || m_blockUsed + length > m_blockSize) {
        // Blocks grow with the list, up to 1 MiB; a longer text gets a block of its own.
        const size_t next = std::min<size_t>(std::max<size_t>(m_blockSize * 2, 256), 1 << 20);
        // Starting from nothing, short texts get blocks of 256, 512, 1024 bytes and so on.
        m_blockSize = std::max(next, length);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_blockSize));
        m_blockUsed = 0;
    }
    char* p = m_blocks.back().get() + m_blockUsed;
    m_blockUsed += length;
    return p;
}

void CKeyValueArray::Write(Entry& e, std::string_view key, std::string_view value, uint64_t hash) {
    const size_t length = key.size() + 1 + value.size();
    // True when a source text begins inside the entry's present text. Rewriting in place would
    // then overwrite bytes still to be read.
    const auto within = [&e](std::string_view s) {
        return e.text && s.data() >= e.text && s.data() < e.text + e.length;
    };
    if (length != e.length || !e.text || within(key) || within(value)) {
        // The old text stays readable until the end of this call: key or value may come from it.
        char* p = Allocate(length);
        std::memcpy(p, key.data(), key.size());
        p[key.size()] = '=';
        std::memcpy(p + key.size() + 1, value.data(), value.size());
        e.text = p;
    } else {
        // Casting const away is allowed because the bytes lie in a writable block owned by
        // m_blocks.
        char* p = const_cast<char*>(e.text);
        // The key is written again too, so the entry takes the latest spelling: "Index" replaces
        // "index".
        std::memmove(p, key.data(), key.size());
        p[key.size()] = '=';
        std::memmove(p + key.size() + 1, value.data(), value.size());
    }
    e.length = static_cast<uint32_t>(length);
    // A value with "=" lengthens the key: key "a" with value "b=c" makes the text "a=b=c", whose
    // key is "a=b". The hash passed in then no longer fits and is computed anew.
    e.keyLen = static_cast<uint32_t>(TextOf(e).rfind('='));
    e.hash = e.keyLen == key.size() ? hash : HashTextNoCase(KeyOf(e));
    assert(e.hash == HashTextNoCase(KeyOf(e)));
}

void CKeyValueArray::Append(std::string_view key, std::string_view value, uint64_t hash) {
    // The new entry has no text yet, so Write takes fresh space for it.
    m_entries.emplace_back();
    Write(m_entries.back(), key, value, hash);
}

int CKeyValueArray::FindKey(std::string_view key) const {
    const uint32_t id = m_index.Find(key);
    return id == CKeyIndex::kNoId ? -1 : static_cast<int>(id);
}

int CKeyValueArray::SetValue(std::string_view key, std::string_view value) {
    const uint64_t hash = CKeyIndex::Hash(key);
    if (value.find('=') == std::string_view::npos) {
        bool added = false;
        // The callback runs only for a new key. It must append the entry before returning, since
        // the index takes the last entry as the one to number, and it returns the stored key
        // rather than the caller's.
        const uint32_t id = m_index.Intern(key, hash, added, [&](std::string_view) {
            Append(key, value, hash);
            return KeyOf(m_entries.back());
        });
        if (added) return -1;
        // The new key differs from the old at most in letter case, so its hash and its place in
        // the index stay right.
        Write(m_entries[id], key, value, hash);
        return static_cast<int>(id);
    }
    // A value holding "=" moves the key's end: the index is built afresh.
    const uint32_t id = m_index.Find(key, hash);
    if (id == CKeyIndex::kNoId)
        Append(key, value, hash);
    else
        Write(m_entries[id], key, value, hash);
    RebuildIndex();
    return id == CKeyIndex::kNoId ? -1 : static_cast<int>(id);
}

// A missing key returns false and leaves def in value. A key whose value has no leading number
// returns true with 0, not def.
bool CKeyValueArray::GetIntValue(std::string_view key, int& value, int def) const {
    value = def;
    const int index = FindKey(key);
    if (index < 0) return false;
    value = ParseLeadingInt(GetValueAt(index));
    return true;
}

int CKeyValueArray::SetIntValue(std::string_view key, int n) {
    char digits[24];
    // Formatted digits hold no "=", so SetValue takes its short way without rebuilding the index.
    return SetValue(key, std::string_view(digits, FormatCounter(digits, n)));
}

// Adds delta to the key's counter, or starts the counter at delta when the key is new, with a
// single index look-up for both cases.
int CKeyValueArray::AddToValue(std::string_view key, int delta) {
    const uint64_t hash = CKeyIndex::Hash(key);
    char digits[24];
    bool added = false;
    // The counter holds no "=": the key ends where it is written.
    const uint32_t id = m_index.Intern(key, hash, added, [&](std::string_view) {
        Append(key, std::string_view(digits, FormatCounter(digits, delta)), hash);
        return KeyOf(m_entries.back());
    });
    if (!added) {
        // The sum is formed unsigned, so it wraps instead of overflowing a signed int.
        const int sum =
            static_cast<int>(static_cast<unsigned int>(ParseLeadingInt(GetValueAt(static_cast<int>(id)))) +
                             static_cast<unsigned int>(delta));
        // "0000000007" plus 3 becomes "0000000010", the same length, so it is normally rewritten
        // in place. A change of sign alters the length and takes new space.
        Write(m_entries[id], key, std::string_view(digits, FormatCounter(digits, sum)), hash);
    }
    return static_cast<int>(id);
}

bool CKeyValueArray::SplitEntry(std::string_view entry, std::string& key, std::string& value) {
    // Both results are cleared before the entry is read, so entry must not point into either
    // string. They stay empty when false is returned.
    key.clear();
    value.clear();
    const size_t eq = entry.rfind('=');
    if (eq == std::string_view::npos) return false;
    key.assign(entry.substr(0, eq));
    value.assign(entry.substr(eq + 1));
    return true;
}

// The index is not checked: a -1 from FindKey must not be passed on.
std::string_view CKeyValueArray::GetKeyAt(int index) const {
    return KeyOf(m_entries[static_cast<size_t>(index)]);
}

std::string_view CKeyValueArray::GetValueAt(int index) const {
    const Entry& e = m_entries[static_cast<size_t>(index)];
    return TextOf(e).substr(e.keyLen + 1);
}

void CKeyValueArray::RemoveAll() {
    // Swapping with empty vectors gives the memory back, which clear() need not do. Views obtained
    // from the list are invalid afterwards.
    std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_blockUsed = m_blockSize = 0;
    std::vector<Entry>().swap(m_entries);
    m_index.clear();
}

int CKeyValueArray::CompareEntriesNoCase(std::string_view a, std::string_view b) {
    return CompareBytes(a, b, true);
}
// Whole entries are compared, "=" included: "a-b=1" comes before "a=1", because "-" is a lower
// byte than "=".
int CKeyValueArray::CompareEntries(std::string_view a, std::string_view b) {
    return CompareBytes(a, b, false);
}
int CKeyValueArray::CompareValuesNoCase(std::string_view a, std::string_view b) {
    return CompareBytes(ValueOf(a), ValueOf(b), true);
}
int CKeyValueArray::CompareValues(std::string_view a, std::string_view b) {
    return CompareBytes(ValueOf(a), ValueOf(b), false);
}

void CKeyValueArray::Sort(bool ascending, bool caseSensitive, bool byValue) {
    int (*compare)(std::string_view, std::string_view);
    if (byValue)
        compare = caseSensitive ? (ascending ? &CompareValues : &CompareValuesDesc)
                                : (ascending ? &CompareValuesNoCase : &CompareValuesNoCaseDesc);
    else
        compare = caseSensitive ? (ascending ? &CompareEntries : &CompareEntriesDesc)
                                : (ascending ? &CompareEntriesNoCase : &CompareEntriesNoCaseDesc);
    // The descending comparers swap their arguments instead of reversing the result order, so ties
    // keep their order in both directions.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [&](const Entry& a, const Entry& b) { return compare(TextOf(a), TextOf(b)) < 0; });
    // Lay the texts out afresh in the new order, dropping the bytes of moved rewrites.
    size_t total = 0;
    for (const Entry& e : m_entries) total += e.length;
    auto block = std::make_unique_for_overwrite<char[]>(std::max<size_t>(total, 1));
    size_t used = 0;
    for (Entry& e : m_entries) {
        // The old blocks must live until each text is copied, so they are cleared only after this
        // loop.
        std::memcpy(block.get() + used, e.text, e.length);
        e.text = block.get() + used;
        used += e.length;
    }
    m_blocks.clear();
    m_blocks.push_back(std::move(block));
    // The block counts as full, so the next text that needs space opens a new one.
    m_blockSize = m_blockUsed = std::max<size_t>(total, 1);
    // The index numbers entries by position, and the sort has changed the positions.
    RebuildIndex();
}

// Runs once for each distinct text and records which caseless key and which exact spelling it
// leads to. Both vectors are indexed by the text's number, so each call must append exactly one
// element to each.
void CKeyCounter::NewTransformed(std::string_view text) {
    uint32_t caseless = 0;
    const uint32_t key = m_keys.Add(m_transform(text), caseless);
    // A number equal to the size means a key not seen before. Two texts transformed to "K" and "k"
    // share one counter.
    if (caseless == m_counts.size()) {
        m_counts.push_back(0);
        m_last.push_back(0);
    }
    m_groupOf.push_back(caseless);
    m_keyOf.push_back(key);
}

// The keys differ from each other in more than letter case: no look-ups needed. The texts go into
// one block in list order, so that the list is read front to back.
void CKeyCounter::WriteInto(CKeyValueArray& list, const std::vector<uint32_t>* order) const {
    const size_t n = m_counts.size();
    if (n == 0) return;
    // The keys' places, read front to back, so that keys taken in another order cost one load each.
    std::vector<std::string_view> keys(n);
    size_t bytes = 0;
    char digits[24];
    for (size_t g = 0; g < n; ++g) {
        // This pass measures the exact size with a scratch buffer, so that the single block
        // allocated below holds every entry.
        keys[g] = KeyOfGroup(g);
        bytes += keys[g].size() + 1 + FormatCounter(digits, static_cast<int>(m_counts[g]));
    }
    char* at = list.Allocate(bytes);
    list.m_entries.reserve(n);
    constexpr size_t kAhead = 16;  // in another order: the place this far ahead, the key half as far
    for (size_t i = 0; i < n; ++i) {
        const size_t g = order ? (*order)[i] : i;
        if (order && i + kAhead < n) FetchEarly(&keys[(*order)[i + kAhead]]);
        // Reading data() needs the view itself in the cache, so the text is fetched at distance 8,
        // after its view was fetched at 16.
        if (order && i + kAhead / 2 < n) FetchEarly(keys[(*order)[i + kAhead / 2]].data());
        const std::string_view key = keys[g];
        std::memcpy(at, key.data(), key.size());
        at[key.size()] = '=';
        // The counter holds no "=": the key ends at the one written here.
        const size_t length =
            key.size() + 1 + FormatCounter(at + key.size() + 1, static_cast<int>(m_counts[g]));
        list.m_entries.push_back(CKeyValueArray::Entry{
            at, static_cast<uint32_t>(length), static_cast<uint32_t>(key.size()), HashTextNoCase(key)});
        at += length;
    }
    // The entries were appended without the index, so it is built once here.
    list.RebuildIndex();
}

void CKeyCounter::AddTo(CKeyValueArray& list) const {
    if (list.GetSize() == 0) {
        WriteInto(list, nullptr);
        return;
    }
    // A filled list may already hold some of the keys, so each sum goes through a look-up.
    for (size_t g = 0; g < m_counts.size(); ++g)
        list.AddToValue(KeyOfGroup(g), static_cast<int>(m_counts[g]));
}

void CKeyCounter::AddSortedTo(CKeyValueArray& list) const {
    // Existing entries have to be ordered along with the new ones, so the whole list is sorted
    // after merging.
    if (list.GetSize() != 0) {
        AddTo(list);
        list.Sort(true, false, false);
        return;
    }
    // The entries "key=counter" with letters folded, ordered by their first sixteen bytes and only
    // where those are equal by the whole entry.
    const auto entry = [this](uint32_t g, std::string& out) {
        out.assign(KeyOfGroup(g));
        char digits[24];
        out += '=';
        out.append(digits, FormatCounter(digits, static_cast<int>(m_counts[g])));
    };
    const auto prefixOf = [this](uint32_t g) {
        const std::string_view key = KeyOfGroup(g);
        // A key of 16 bytes or more fills the prefix by itself. A shorter one needs "=" and
        // counter digits as well, since these take part in the order: "abc" gives "abc=" and ten
        // digits, 14 bytes.
        if (key.size() >= 16) return FoldedPrefix(key);
        char head[16 + 24];
        std::memcpy(head, key.data(), key.size());
        size_t k = key.size();
        head[k++] = '=';
        k += FormatCounter(head + k, static_cast<int>(m_counts[g]));
        return FoldedPrefix(std::string_view(head, std::min<size_t>(k, 16)));
    };
    // Declared outside the comparison so that their storage is reused from one call to the next.
    std::string a, b;
    const std::vector<uint32_t> order =
        SortByFoldedPrefix(static_cast<uint32_t>(m_counts.size()), prefixOf, [&](uint32_t x, uint32_t y) {
            entry(x, a);
            entry(y, b);
            return CKeyValueArray::CompareEntriesNoCase(a, b) < 0;
        });
    WriteInto(list, &order);
}

}  // namespace kpv
