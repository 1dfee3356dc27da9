#include "carving/MtsFragmentScanner.h"

#include "carving/LookbackBlockCache.h"
#include "carving/MtsFragmentGrouping.h"
#include "core/ScanOutput.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

MtsFragmentScanner::MtsFragmentScanner(MtsBlockItemsSink sink) : m_sink(std::move(sink)) {}
MtsFragmentScanner::~MtsFragmentScanner() = default;

void MtsFragmentScanner::Reset(LookbackBlockCache* cache, ScanItemTable* items, ScanOutput* output,
                               const std::wstring& devicePath) {
    m_job.reset();
    m_jobStarted = 0;
    m_fragmentCount = 0;
    m_blockKey = 0;
    m_blockItems.clear();
    m_fragments.clear();
    m_partition.reset();
    m_cache = cache;
    m_items = items;
    m_output = output;
    m_devicePath = devicePath;
}

void MtsFragmentScanner::StartJob(uint64_t blockLba) {
    m_job = std::make_shared<ParseMtsFrag>();
    m_job->m_nTypeId = ParseMtsFrag::kTypeId;
    m_job->m_nFirstLba = blockLba;
    m_job->m_nWantFirstLba = blockLba;
    m_job->m_nWantLastLba = blockLba + kMtsWindowBytes / 512;
    m_jobStarted = 1;
}

void MtsFragmentScanner::ScanBlock(uint64_t blockLba) {
    if (!m_jobStarted) StartJob(blockLba);
    if (m_cache && m_cache->BlockCount()) {
        const uint64_t first = m_cache->FirstLba(), last = m_cache->LastLba();
        // The cache restarted past the job's window (a block could not be read, or the region skips
        // ahead): the walk goes on from the cache's first sector instead of waiting for ever.
        if (m_job->m_nWantFirstLba < first) m_job->RestartAt(first);
        if (m_job->m_nWantFirstLba >= first && m_job->m_nWantLastLba <= last)
            m_job->m_nStatus = m_job->Parse(first, m_cache->Data(), m_cache->DataBytes());
    }
    TakeClosedRuns();
}

void MtsFragmentScanner::TakeClosedRuns() {
    if (!m_job) return;
    for (const MtsRun& run : m_job->m_closedRuns) AddFragmentItem(run);
    m_job->m_closedRuns.clear();
}

void MtsFragmentScanner::AddFragmentItem(const MtsRun& run) {
    ScanItem item;
    item.kind = kItemVideoPiece;
    item.status = 5;
    item.lba = run.startLba;
    item.size = 0;
    item.code = run.kind == MtsRun::kFileStart ? kVideoMtsFragment : kVideoMtsFragmentEnd;
    // Shared by the block list, the fragment list and the progress writer; freed with the last copy.
    item.detail = std::make_shared<ScanItemDetailOf<MtsFragmentRecord>>(run.ToRecord());

    const uint64_t key = BlockOf(run.startLba);
    if (!m_blockItems.empty() && key != m_blockKey) FlushBlockItems();
    if (m_blockItems.empty()) m_blockKey = key;
    m_blockItems.push_back(item);
    m_fragments.push_back(item);
    ++m_fragmentCount;
}

void MtsFragmentScanner::FlushBlockItems() {
    if (m_blockItems.empty()) return;
    if (m_items && m_sink) m_sink(m_items, m_blockKey, std::move(m_blockItems));
    m_blockItems.clear();
}

void MtsFragmentScanner::Finish() {
    // A run still open when the region ends is followed through what the cache still holds.
    if (m_job) {
        const bool cached = m_cache && m_cache->BlockCount();
        m_job->CloseAtEnd(cached ? m_cache->FirstLba() : 0, cached ? m_cache->Data() : nullptr,
                          cached ? m_cache->DataBytes() : 0);
        TakeClosedRuns();
    }
    FlushBlockItems();
    MtsPartitionBuild build;
    MakeMtsPartition(build, m_devicePath);
    GroupMtsFragments(build, m_fragments);
    m_partition = build.partition;
    if (m_output) m_output->AddPartition(build.partition);
}

}  // namespace belkor
