/*
 * Finds which registered file types may start at each sector of a block, sharing the sectors
 * between the calling thread and a few helper threads. Match first builds a table from lead byte
 * values to registrations, then starts a round; each thread runs MatchPart on its own part, and
 * the results are joined in part order. The mutex guards the round's state, while the lead table
 * and the parts are used without it, so only one Match may run at a time. An exception in any
 * thread is passed on after the round has ended.
 */
#include "carving/SectorMatcher.h"

#include "core/SectorSize.h"

#include <algorithm>
#include <cstring>

namespace belkor {

namespace {

// How far ahead of the sector being tested its successors' first bytes are fetched.
constexpr uint32_t kPrefetchSectors = 16;
constexpr unsigned kMaxHelpers = 3;

}  // namespace

// Helper i works on part i, and part 0 belongs to the caller. A helper touches its part only after
// a round starts, so the vector can still be shrunk here while helpers are already waiting.
SectorMatcher::SectorMatcher(unsigned helpers) : m_parts(1 + std::min(helpers, kMaxHelpers)) {
    try {
        for (size_t i = 1; i < m_parts.size(); ++i) m_helpers.emplace_back([this, i] { Helper(i); });
    } catch (...) {
        // Fewer threads than asked: the parts of the missing helpers are tested by the caller.
        m_parts.resize(1 + m_helpers.size());
    }
}

SectorMatcher::~SectorMatcher() {
    {
        // The flag is set under the lock so that a helper between testing its condition and going
        // to sleep cannot miss it.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_work.notify_all();
    for (auto& t : m_helpers) t.join();
}

unsigned SectorMatcher::DefaultHelpers() {
    const unsigned cpus = std::thread::hardware_concurrency();
    // Leaves two processors free of helpers: 4 give 2 helpers, 8 give 3. An unknown count is
    // reported as 0 and gives none.
    return cpus > 2 ? std::min(cpus - 2, kMaxHelpers) : 0;
}

// Each registration is one bit: number 70 is bit 6 of word 1. Each distinct offset has 256 rows of
// `words` words, one row per byte value, so a sector's candidates come from a few ORs instead of a
// test per registration.
void SectorMatcher::LeadTable::Build(const std::vector<ParserRegistration>& registry) {
    words = uint32_t((registry.size() + 63) / 64);
    always.assign(words, 0);
    offsets.clear();
    sets.clear();
    // The sets of the byte values at `offset`, added when first asked for.
    auto setsAt = [&](uint16_t offset) {
        size_t i = size_t(std::find(offsets.begin(), offsets.end(), offset) - offsets.begin());
        if (i == offsets.size()) {
            offsets.push_back(offset);
            sets.resize(sets.size() + 256 * size_t(words), 0);
        }
        return sets.data() + i * 256 * words;
    };
    for (uint32_t r = 0; r < registry.size(); ++r) {
        const ParserRegistration& reg = registry[r];
        const uint32_t word = r / 64;
        const uint64_t bit = 1ull << (r % 64);
        if (reg.headerTest) {  // the test alone decides
            if (reg.leadBytes.empty() || reg.leadOffset >= kSectorBytes) {
                always[word] |= bit;
                continue;
            }
            // Use the pointer before the next setsAt call, which may resize `sets` and move it.
            uint64_t* at = setsAt(reg.leadOffset);
            for (const char c : reg.leadBytes) at[uint8_t(c) * words + word] |= bit;
            continue;
        }
        // The magic, when it lies inside the sector; otherwise the registration matches nothing.
        const uint32_t n = reg.magicLength, at = reg.magicOffset;
        // A registration skipped here has no bit anywhere, so MatchPart never compares its magic
        // and needs no bounds check of its own.
        if (n == 0 || n > ParserRegistration::kMaxMagicLength || at + n > kSectorBytes) continue;
        setsAt(reg.magicOffset)[reg.magic[0] * words + word] |= bit;
    }
}

void SectorMatcher::MatchPart(const uint8_t* block, const std::vector<ParserRegistration>& registry,
                              const LeadTable& leads, Part& part) {
    part.matches.clear();
    const uint32_t words = leads.words;
    const size_t offsets = leads.offsets.size();
    part.candidates.resize(words);
    uint64_t* candidates = part.candidates.data();
    for (uint32_t i = part.first; i < part.end; ++i) {
        const uint8_t* sector = block + uint64_t(i) * kSectorBytes;
        if (i + kPrefetchSectors < part.end) __builtin_prefetch(sector + kPrefetchSectors * kSectorBytes);
        uint32_t head;
        std::memcpy(&head, sector, sizeof head);
        if (head == 0) continue;  // no file type starts with four zero bytes
        for (uint32_t w = 0; w < words; ++w) {
            uint64_t c = leads.always[w];
            for (size_t o = 0; o < offsets; ++o)
                c |= leads.sets[(o * 256 + sector[leads.offsets[o]]) * words + w];
            candidates[w] = c;
        }
        // Set bits in ascending order: the matches of a sector in registry order.
        for (uint32_t w = 0; w < words; ++w)
            for (uint64_t c = candidates[w]; c != 0; c &= c - 1) {
                const uint32_t r = w * 64 + uint32_t(__builtin_ctzll(c));
                const ParserRegistration& reg = registry[r];
                const bool match =
                    reg.headerTest ? reg.headerTest(sector, kSectorBytes)
                                   : std::memcmp(sector + reg.magicOffset, reg.magic, reg.magicLength) == 0;
                // Sector in the high half, registry index in the low half: sector 5 with
                // registration 2 gives 0x500000002. The values therefore ascend within a part.
                if (match) part.matches.push_back(uint64_t(i) << 32 | r);
            }
    }
}

void SectorMatcher::Match(const uint8_t* block, uint32_t sectors,
                          const std::vector<ParserRegistration>& registry, std::vector<uint64_t>& matches,
                          const std::function<void()>& meanwhile) {
    matches.clear();
    if (!block || sectors == 0 || registry.empty()) {
        if (meanwhile) meanwhile();
        return;
    }

    // Equal shares; the caller takes the first, unless it has other work meanwhile and
    // there are helpers to test its share.
    const size_t firstPart = meanwhile && !m_helpers.empty() ? 1 : 0;
    const uint32_t shares = uint32_t(m_parts.size() - firstPart);
    // Rounded up so that no sector is left over: 10 sectors in 4 shares go 3, 3, 3 and 1. With few
    // sectors the last shares are empty.
    const uint32_t perPart = (sectors + shares - 1) / shares;
    // When the helpers take everything, part 0 stays empty, and MatchPart still clears its matches
    // from the previous round.
    m_parts[0].first = m_parts[0].end = 0;
    for (size_t i = firstPart; i < m_parts.size(); ++i) {
        const uint32_t share = uint32_t(i - firstPart);
        m_parts[i].first = std::min(sectors, share * perPart);
        m_parts[i].end = std::min(sectors, (share + 1) * perPart);
    }
    // No helper is reading the table now, since the previous round waited for them all. Taking the
    // lock below makes the new contents visible to them.
    m_leads.Build(registry);
    if (!m_helpers.empty()) {
        {
            std::lock_guard lock(m_mutex);
            m_block = block;
            m_registry = &registry;
            m_busy = m_helpers.size();
            m_error = nullptr;
            ++m_round;
        }
        m_work.notify_all();
    }

    std::exception_ptr error;
    try {
        MatchPart(block, registry, m_leads, m_parts[0]);
        if (meanwhile) meanwhile();
    } catch (...) {
        // Held back rather than thrown at once: the helpers still read the block and the registry,
        // which the caller may release as soon as Match returns.
        error = std::current_exception();
    }
    if (!m_helpers.empty()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_busy == 0; });
        if (!error) error = m_error;
    }
    if (error) std::rethrow_exception(error);

    // Parts cover ascending sector ranges, so joining them in order keeps the list sorted by
    // sector, then by registry order.
    for (const Part& part : m_parts) matches.insert(matches.end(), part.matches.begin(), part.matches.end());
}

void SectorMatcher::Helper(size_t index) {
    uint64_t seen = 0;
    for (;;) {
        const uint8_t* block;
        const std::vector<ParserRegistration>* registry;
        {
            std::unique_lock lock(m_mutex);
            // The round number, not a flag, tells a helper that there is new work, so it takes
            // part in each round once.
            m_work.wait(lock, [&] { return m_quit || m_round != seen; });
            if (m_quit) return;
            seen = m_round;
            block = m_block;
            registry = m_registry;
        }
        std::exception_ptr error;
        try {
            MatchPart(block, *registry, m_leads, m_parts[index]);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            if (error && !m_error) m_error = error;
            // Counted down after a failure or an empty part too; otherwise Match would wait
            // forever.
            --m_busy;
        }
        m_done.notify_one();
    }
}

}  // namespace belkor
