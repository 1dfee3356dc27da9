#include "carving/SectorMatcher.h"

#include "core/SectorSize.h"

#include <algorithm>
#include <cstring>

namespace belkor {

namespace {

// Sectors tested together: each registration is tried on all of them in a row, so that one test
// function runs at a time.
constexpr uint32_t kGroupSectors = 64;
constexpr unsigned kMaxHelpers = 3;

}  // namespace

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
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_work.notify_all();
    for (auto& t : m_helpers) t.join();
}

unsigned SectorMatcher::DefaultHelpers() {
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus > 2 ? std::min(cpus - 2, kMaxHelpers) : 0;
}

void SectorMatcher::MatchPart(const uint8_t* block, const std::vector<ParserRegistration>& registry,
                              Part& part) {
    part.matches.clear();
    const uint8_t* sectors[kGroupSectors];
    uint32_t indexes[kGroupSectors];
    for (uint32_t first = part.first; first < part.end; first += kGroupSectors) {
        const uint32_t end = std::min(first + kGroupSectors, part.end);
        uint32_t count = 0;
        for (uint32_t i = first; i < end; ++i) {
            const uint8_t* sector = block + uint64_t(i) * kSectorBytes;
            // The next group's first bytes are on their way while this group is tested.
            if (i + kGroupSectors < part.end) __builtin_prefetch(sector + kGroupSectors * kSectorBytes);
            uint32_t head;
            std::memcpy(&head, sector, sizeof head);
            if (head == 0) continue;  // no file type starts with four zero bytes
            sectors[count] = sector;
            indexes[count++] = i;
        }
        if (count == 0) continue;
        const size_t before = part.matches.size();
        for (uint32_t r = 0; r < registry.size(); ++r) {
            const ParserRegistration& reg = registry[r];
            if (const ParserHeaderTest test = reg.headerTest) {  // the test alone decides
                for (uint32_t c = 0; c < count; ++c)
                    if (test(sectors[c], kSectorBytes))
                        part.matches.push_back(uint64_t(indexes[c]) << 32 | r);
                continue;
            }
            // The magic, when it lies inside the sector.
            const uint32_t n = reg.magicLength, at = reg.magicOffset;
            if (n == 0 || n > ParserRegistration::kMaxMagicLength || at + n > kSectorBytes) continue;
            for (uint32_t c = 0; c < count; ++c)
                if (sectors[c][at] == reg.magic[0] && std::memcmp(sectors[c] + at, reg.magic, n) == 0)
                    part.matches.push_back(uint64_t(indexes[c]) << 32 | r);
        }
        std::sort(part.matches.begin() + std::ptrdiff_t(before), part.matches.end());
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

    // Equal shares of whole groups; the caller takes the first, unless it has other work meanwhile and
    // there are helpers to test its share.
    const size_t firstPart = meanwhile && !m_helpers.empty() ? 1 : 0;
    const uint32_t shares = uint32_t(m_parts.size() - firstPart);
    const uint32_t groups = (sectors + kGroupSectors - 1) / kGroupSectors;
    const uint32_t perPart = (groups + shares - 1) / shares;
    m_parts[0].first = m_parts[0].end = 0;
    for (size_t i = firstPart; i < m_parts.size(); ++i) {
        const uint32_t share = uint32_t(i - firstPart);
        m_parts[i].first = std::min(sectors, share * perPart * kGroupSectors);
        m_parts[i].end = std::min(sectors, (share + 1) * perPart * kGroupSectors);
    }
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
        MatchPart(block, registry, m_parts[0]);
        if (meanwhile) meanwhile();
    } catch (...) {
        error = std::current_exception();
    }
    if (!m_helpers.empty()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_busy == 0; });
        if (!error) error = m_error;
    }
    if (error) std::rethrow_exception(error);

    for (const Part& part : m_parts) matches.insert(matches.end(), part.matches.begin(), part.matches.end());
}

void SectorMatcher::Helper(size_t index) {
    uint64_t seen = 0;
    for (;;) {
        const uint8_t* block;
        const std::vector<ParserRegistration>* registry;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_quit || m_round != seen; });
            if (m_quit) return;
            seen = m_round;
            block = m_block;
            registry = m_registry;
        }
        std::exception_ptr error;
        try {
            MatchPart(block, *registry, m_parts[index]);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            if (error && !m_error) m_error = error;
            --m_busy;
        }
        m_done.notify_one();
    }
}

}  // namespace belkor
