#pragma once
// SignatureCarver: finds files by their content. Every sector of every analysed block is tested against
// the parser registrations; each match starts a parser job over the block. A job that needs sectors
// beyond the block waits until they are in the look-back cache and is then given the whole cache.
// Every job leaves a carved-file item: its final item, or, while it waits, a placeholder that its
// final item later replaces.
//
// Runs on the engine's analyser thread only; nothing here is locked. The go-on predicate is where the
// carver waits while the scan is paused and learns that it is stopping.

#include <cstdint>
#include <memory>
#include <vector>

#include "carving/IParseFile.h"
#include "carving/LookbackBlockCache.h"
#include "carving/ParserRegistry.h"
#include "carving/SectorMatcher.h"
#include "core/BlockAnalysers.h"

namespace belkor {

class SignatureCarver final : public ISignatureCarver {
public:
    // Type ids from this value on leave no item: an item's kind and type share one byte in the progress
    // file, where such an id would read back as another kind.
    static constexpr uint32_t kItemTypeIdLimit = 178;
    // Jobs waiting for data at one time. A job that would wait beyond this keeps only its placeholder, as
    // a job whose data never comes: hostile data that starts a waiting job in every sector cannot make
    // the list, and the time spent walking it, grow without bound.
    static constexpr size_t kMaxPendingJobs = 4096;

    SignatureCarver() = default;
    ~SignatureCarver() override = default;
    SignatureCarver(const SignatureCarver&) = delete;
    SignatureCarver& operator=(const SignatureCarver&) = delete;

    // Before each scan: the engine's cache and pause-and-stop check, a fresh copy of the registry, no
    // pending job.
    void Reset(LookbackBlockCache* cache, GoOnFn goOn) override;
    // Copies the registry and drops every pending job.
    void Reset();
    void ClearPending() { m_pending.clear(); }
    void SetLookbackCache(LookbackBlockCache* cache) { m_cache = cache; }
    void SetGoOnPredicate(GoOnFn goOn) { m_goOn = std::move(goOn); }
    // The predicate's answer; true while none is set.
    bool ShouldGoOn() { return !m_goOn || m_goOn(); }

    // Tests every sector of the block (16384 sectors from blockLba) against the registrations and
    // starts a job for each match; the items of the jobs are appended to `out`. `meanwhile` runs while
    // the sectors are tested, before any job starts.
    void MatchHeaders(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& out,
                      const std::function<void()>& meanwhile = {}) override;
    // Serves the waiting jobs whose windows lie in the cache; the final items of the jobs that finish
    // are appended to `out` (a job that finishes in the block where it started replaces its placeholder
    // there instead).
    void ResumePending(uint64_t blockLba, std::vector<ScanItem>& out) override;
    // At the end of the region: every waiting job whose window begins in the cache measures its file from
    // the cached data (ParseAtRegionEnd); the final items are appended to `out`, and no job waits after.
    void FinishRegion(std::vector<ScanItem>& out) override;
    // MatchHeaders, then ResumePending, while the predicate allows.
    void ProcessBlock(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& out);
    size_t PendingCount() const override { return m_pending.size(); }

private:
    struct Job {
        std::shared_ptr<IParseFile> parser;
        // Carried by every item of the job (ScanItem::value), so that its final item replaces its own
        // placeholder even when the parser has changed the type in between.
        uint64_t id = 0;
        // Where its placeholder went: the block being matched and the index in that block's vector.
        uint64_t placeholderBlock = UINT64_MAX;
        size_t placeholderIndex = 0;
    };

    void StartJob(const ParserRegistration& registration, uint64_t blockLba, uint64_t lba,
                  const uint8_t* block, std::vector<ScanItem>& out);
    void HandleFirstResult(Job job, uint64_t blockLba, std::vector<ScanItem>& out);
    // Appends the job's item, unless its type id cannot be recorded; true when appended.
    bool AppendItem(const Job& job, std::vector<ScanItem>& out);
    // Drops jobs whose windows are inverted or behind the block; true when a window reaches into it.
    bool PruneAndFindDue(uint64_t blockLba, bool& stopped);
    void FinishServedJob(size_t index, uint64_t blockLba, std::vector<ScanItem>& out);

    std::vector<ParserRegistration> m_registry;
    std::vector<Job> m_pending;  // in the order they were parked
    LookbackBlockCache* m_cache = nullptr;
    GoOnFn m_goOn;
    uint64_t m_nextJobId = 1;
    std::unique_ptr<SectorMatcher> m_matcher;  // made at the first block
    std::vector<uint64_t> m_matches;           // the matches of the block being matched
};

}  // namespace belkor
