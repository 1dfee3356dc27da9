/*
 * Drives the nine post-scan stages in a fixed order and holds small helpers they share. Run keeps
 * the working lists as locals and passes them along: stage 1 fills the items and pieces, stages 2
 * and 3 finish the items, and stage 4 reduces them to the evidence that stage 5 also reads, while
 * the pieces wait for the video rebuild. Publish and SubtractFoundFiles adjust the shared
 * found-files counter as partitions are added and withdrawn. The rebuilt videos sit behind a
 * mutex, since progress saves may read them meanwhile.
 */
#include "scan/stages/PostScanStages.h"

#include "core/ScanOutput.h"
#include "scan/SignatureResults.h"
#include "scan/enum/FreeSpaceScanPlanner.h"

namespace belkor {

namespace {

// The names the caller shows for the stages (data: the main program translates them).
constexpr const wchar_t* kStageNames[PostScanStages::kStageCount] = {
    L"收集扫描结果", L"补齐文件大小", L"整理文件头分区", L"解析残留逻辑分区",    L"恢复残缺文件系统",
    L"过滤无效分区", L"恢复视频碎片", L"修复非法文件名", L"挂载 NTFS INDX 文件",
};

}  // namespace

// An empty vector still counts as set: RecoverVideoFragments then takes the restore path and does
// not rebuild.
void RebuiltVideos::Set(std::vector<RebuiltVideoFile> files) {
    std::lock_guard lock(m_mutex);
    m_files = std::move(files);
}

void RebuiltVideos::Clear() {
    std::lock_guard lock(m_mutex);
    m_files.reset();
}

// Returns a copy made under the lock, so the caller can go on using it while another thread calls
// Set or Clear.
std::optional<std::vector<RebuiltVideoFile>> RebuiltVideos::Get() const {
    std::lock_guard lock(m_mutex);
    return m_files;
}

PostScanStages::PostScanStages(SignatureResults* signatures, const ScanInput& input, ScanOutput& output,
                               const ScanItemTable& itemTable, DiskReader& reader,
                               IStructureDetector* detector, const IMp4FragmentScanner* mp4Scanner,
                               const FreeSpaceScanPlanner* freeSpacePlanner, std::function<bool()> stopped,
                               RebuiltVideos* rebuiltVideos)
    : m_signatures(signatures),
      m_input(input),
      m_output(output),
      m_itemTable(itemTable),
      m_reader(reader),
      m_detector(detector),
      m_mp4Scanner(mp4Scanner),
      m_freeSpacePlanner(freeSpacePlanner),
      m_stopped(std::move(stopped)),
      m_rebuiltVideos(rebuiltVideos) {}

void PostScanStages::Run() {
    if (IScanCallBack* callback = m_input.m_pCallBack) callback->OnStagesBegin(kStageCount);

    if (m_signatures) m_signatures->ReleaseFileIndex();
    // The working lists live for this call only, also when a stage throws. Once stage 3 has filed the
    // carved files, stages 4 and 5 read the evidence of volumes alone.
    StageItems items;
    std::vector<ScanItem> pieces, evidence;
    for (int index = 1; index <= kStageCount; ++index) {
        // Stages count from 1 but the names from 0: stage 7 shows kStageNames[6].
        if (IScanCallBack* callback = m_input.m_pCallBack)
            callback->OnStage(index, kStageCount, kStageNames[index - 1]);
        switch (index) {
            case 1:
                CollectScanResults(items, pieces);
                break;
            case 2:
                CompleteFileSizes(items);
                break;
            case 3:
                ArrangeSignaturePartition(items);
                break;
            case 4:
                // Must come before the items are dropped: the evidence holds copies carrying the
                // final sizes and statuses.
                evidence = VolumeEvidence(items);
                items = {};
                ParseResidualPartitions(evidence);
                break;
            case 5:
                RecoverDamagedFileSystems(evidence);
                evidence = {};
                break;
            case 6:
                FilterInvalidPartitions();
                break;
            case kVideoStage:
                RecoverVideoFragments(pieces);
                break;
            case 8:
                FixIllegalFileNames();
                break;
            case 9:
                PrepareIndxEntries();
                MountIndxFiles();
                break;
        }
    }

    if (IScanCallBack* callback = m_input.m_pCallBack) callback->OnStagesEnd();
}

// A free-space scan whose planner read the volume's allocation bitmap: carved files must then start on
// a cluster and their sizes stop at the first cluster in use.
bool PostScanStages::FreeSpaceMode() const {
    // Callers dereference the planner unchecked once this is true. A cluster size of zero is not
    // ruled out here, so they test that themselves.
    if (!IsFreeSpaceTarget(m_input.m_nTargetKind)) return false;
    if (!m_freeSpacePlanner || !m_freeSpacePlanner->IsPlanned()) return false;
    const VolumeAllocationBitmap& bitmap = m_freeSpacePlanner->Bitmap();
    return bitmap.clusterCount > 0 && !bitmap.bits.empty();
}

std::shared_ptr<ExtFindPartInfo> PostScanStages::SignaturePartition() const {
    return m_signatures ? m_signatures->Partition() : nullptr;
}

// Counts the files as they stand now, so the tree must be complete before this call.
void PostScanStages::Publish(const std::shared_ptr<PartInfo>& part) {
    m_output.AddPartition(part);
    m_output.foundFiles.fetch_add(part->fileCount.load());
}

void PostScanStages::SubtractFoundFiles(uint64_t count) {
    if (count == 0) return;
    uint64_t current = m_output.foundFiles.load();
    // A failed exchange reloads current, so the result is worked out afresh. Taking 8 from 5 gives
    // 0, where a plain unsigned subtraction would wrap.
    while (!m_output.foundFiles.compare_exchange_weak(current, current > count ? current - count : 0)) {
    }
}

}  // namespace belkor
