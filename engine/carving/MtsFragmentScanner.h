#pragma once
// MtsFragmentScanner: the video-fragment scan of MPEG transport streams (camcorder mts/m2ts files). One
// ParseMtsFrag job walks the whole scanned region through the look-back cache; every run it closes
// becomes a fragment item (kind kItemVideoPiece, code 8 for a run from a file start, 9 for one picked
// up inside a stream) in the per-block item lists and in the scanner's own list. When the scan has
// ended the fragments are chained into files of a partition "视频文件", which is published.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "carving/ParseMtsFrag.h"
#include "core/BlockAnalysers.h"
#include "core/ExtFindPartInfo.h"

namespace belkor {

// Hands the items of one block to the engine's item table (which lives with the scan pipeline).
using MtsBlockItemsSink =
    std::function<void(ScanItemTable* table, uint64_t blockLba, std::vector<ScanItem> items)>;

class MtsFragmentScanner final : public IMtsFragmentScanner {
public:
    explicit MtsFragmentScanner(MtsBlockItemsSink sink = {});
    ~MtsFragmentScanner() override;

    void Reset(LookbackBlockCache* cache, ScanItemTable* items, ScanOutput* output,
               const std::wstring& devicePath) override;
    void ScanBlock(uint64_t blockLba) override;
    void Finish() override;

    const std::list<ScanItem>& Fragments() const { return m_fragments; }
    uint32_t FragmentCount() const { return m_fragmentCount; }
    // The partition the last Finish built (published too when there is an output).
    const std::shared_ptr<ExtFindPartInfo>& Partition() const { return m_partition; }

private:
    void StartJob(uint64_t blockLba);
    void TakeClosedRuns();
    void AddFragmentItem(const MtsRun& run);
    void FlushBlockItems();

    MtsBlockItemsSink m_sink;
    LookbackBlockCache* m_cache = nullptr;
    ScanItemTable* m_items = nullptr;
    ScanOutput* m_output = nullptr;
    std::wstring m_devicePath;
    std::shared_ptr<ParseMtsFrag> m_job;
    uint32_t m_jobStarted = 0;
    uint32_t m_fragmentCount = 0;
    uint64_t m_blockKey = 0;
    std::vector<ScanItem> m_blockItems;
    std::list<ScanItem> m_fragments;
    std::shared_ptr<ExtFindPartInfo> m_partition;
};

}  // namespace belkor
