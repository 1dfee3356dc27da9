#include "carving/SignatureCarver.h"

#include <cstring>

namespace belkor {

namespace {

constexpr uint32_t kSectorsPerGoOnCheck = 64;

bool IsFinal(uint32_t status) {
    return status == kParseUnmeasured || status == kParseComplete || status == kParseInvalid;
}

}  // namespace

void SignatureCarver::Reset(LookbackBlockCache* cache, GoOnFn goOn) {
    SetLookbackCache(cache);
    SetGoOnPredicate(std::move(goOn));
    Reset();
}

void SignatureCarver::Reset() {
    const auto& registry = GetParserRegistry().entries;
    if (&registry != &m_registry) m_registry = registry;
    ClearPending();
}

void SignatureCarver::ProcessBlock(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& out) {
    if (!ShouldGoOn()) return;
    MatchHeaders(blockLba, block, out);
    if (!ShouldGoOn()) return;
    ResumePending(blockLba, out);
}

void SignatureCarver::MatchHeaders(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& out,
                                   const std::function<void()>& meanwhile) {
    if (!block) {
        if (meanwhile) meanwhile();
        return;
    }
    if (!m_matcher) m_matcher = std::make_unique<SectorMatcher>(SectorMatcher::DefaultHelpers());
    m_matcher->Match(block, kBlockSectors, m_registry, m_matches, meanwhile);
    // The jobs start in sector order and, for one sector, in registry order; the predicate is asked
    // every 64 sectors, and a stop leaves the jobs of the remaining sectors unstarted.
    size_t next = 0;
    for (uint32_t first = 0; first < kBlockSectors; first += kSectorsPerGoOnCheck) {
        if (!ShouldGoOn()) return;
        for (; next < m_matches.size() && (m_matches[next] >> 32) < first + kSectorsPerGoOnCheck; ++next)
            StartJob(m_registry[uint32_t(m_matches[next])], blockLba, blockLba + (m_matches[next] >> 32),
                     block, out);
    }
}

void SignatureCarver::StartJob(const ParserRegistration& registration, uint64_t blockLba, uint64_t lba,
                               const uint8_t* block, std::vector<ScanItem>& out) {
    if (!registration.factory) return;  // a registration that only recognises headers
    std::unique_ptr<IParseFile> made = registration.factory();
    if (!made) return;
    Job job;
    job.parser = std::move(made);
    job.id = m_nextJobId++;
    IParseFile& parser = *job.parser;
    parser.m_nTypeId = registration.typeId;
    parser.m_nFirstLba = lba;
    // The first Parse reads the block in place.
    parser.m_nStatus = parser.Parse(blockLba, block, static_cast<uint32_t>(kBlockBytes));
    HandleFirstResult(std::move(job), blockLba, out);
}

void SignatureCarver::HandleFirstResult(Job job, uint64_t blockLba, std::vector<ScanItem>& out) {
    const uint32_t status = job.parser->m_nStatus;
    if (IsFinal(status)) {
        AppendItem(job, out);
        return;
    }
    if (status != kParseNeedMore) return;  // not a status a job ends or waits with
    if (AppendItem(job, out)) {
        job.placeholderBlock = blockLba;
        job.placeholderIndex = out.size() - 1;
    }
    if (m_pending.size() < kMaxPendingJobs) m_pending.push_back(std::move(job));
}

bool SignatureCarver::AppendItem(const Job& job, std::vector<ScanItem>& out) {
    if (job.parser->m_nTypeId >= kItemTypeIdLimit) return false;
    ScanItem item = MakeScanItem(*job.parser);
    item.value = job.id;
    out.push_back(std::move(item));
    return true;
}

bool SignatureCarver::PruneAndFindDue(uint64_t blockLba, bool& stopped) {
    const uint64_t last = blockLba + kBlockSectors - 1;
    bool due = false;
    stopped = false;
    // One walk: whether a job is dropped does not depend on the others.
    size_t kept = 0;
    size_t i = 0;
    for (; i < m_pending.size(); ++i) {
        if (!ShouldGoOn()) {
            stopped = true;
            break;
        }
        const IParseFile& p = *m_pending[i].parser;
        const uint64_t w1 = p.m_nWantFirstLba, w2 = p.m_nWantLastLba;
        // An inverted window, or one wholly before this block (those sectors are gone): dropped, and
        // the job leaves only its placeholder.
        if (w2 < w1 || w2 < blockLba) continue;
        if (w1 <= last) due = true;
        if (kept != i) m_pending[kept] = std::move(m_pending[i]);
        ++kept;
    }
    for (; i < m_pending.size(); ++i, ++kept)  // the jobs not looked at when stopped stay
        if (kept != i) m_pending[kept] = std::move(m_pending[i]);
    m_pending.resize(kept);
    return due;
}

void SignatureCarver::ResumePending(uint64_t blockLba, std::vector<ScanItem>& out) {
    if (m_pending.empty() || !ShouldGoOn()) return;
    bool stopped;
    const bool due = PruneAndFindDue(blockLba, stopped);
    if (stopped || !due || !m_cache || m_cache->BlockCount() == 0) return;

    const uint64_t c1 = m_cache->FirstLba(), c2 = m_cache->LastLba();
    const uint8_t* data = m_cache->Data();
    const uint32_t bytes = m_cache->DataBytes();
    // Every job whose window the cache covers is given the whole cache. After a job finishes the walk
    // starts again, so that a job served without finishing is tried again when its new window lies in
    // the cache too.
    for (;;) {
        if (m_pending.empty() || !ShouldGoOn()) return;
        bool finished = false;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            if (!ShouldGoOn()) return;
            IParseFile& p = *m_pending[i].parser;
            if (p.m_nWantFirstLba < c1 || p.m_nWantLastLba > c2) continue;
            p.m_nStatus = p.Parse(c1, data, bytes);
            if (IsFinal(p.m_nStatus)) {
                FinishServedJob(i, blockLba, out);
                finished = true;
                break;
            }
        }
        if (!finished) return;
    }
}

void SignatureCarver::FinishRegion(std::vector<ScanItem>& out) {
    if (m_cache && m_cache->BlockCount() != 0) {
        const uint64_t c1 = m_cache->FirstLba(), c2 = m_cache->LastLba();
        for (Job& job : m_pending) {
            if (!ShouldGoOn()) break;
            IParseFile& p = *job.parser;
            if (p.m_nWantFirstLba < c1 || p.m_nWantFirstLba > c2) continue;
            p.m_nStatus = p.ParseAtRegionEnd(c1, m_cache->Data(), m_cache->DataBytes());
            if (IsFinal(p.m_nStatus)) AppendItem(job, out);
        }
    }
    ClearPending();
}

void SignatureCarver::FinishServedJob(size_t index, uint64_t blockLba, std::vector<ScanItem>& out) {
    Job job = std::move(m_pending[index]);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
    // A job that finishes in the block where it started finds its placeholder in the same vector: the
    // final item takes its place, so that the block's list holds one item for the file.
    if (job.placeholderBlock == blockLba && job.placeholderIndex < out.size()) {
        ScanItem& placeholder = out[job.placeholderIndex];
        if (placeholder.kind == kItemCarvedFile && placeholder.value == job.id &&
            job.parser->m_nTypeId < kItemTypeIdLimit) {
            placeholder = MakeScanItem(*job.parser);
            placeholder.value = job.id;
            return;
        }
    }
    AppendItem(job, out);
}

}  // namespace belkor
