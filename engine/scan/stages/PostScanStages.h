#pragma once
// PostScanStages: the nine stages that turn what the sector scan left behind (the items of every
// block, the video pieces, the files named in INDX records, the published partitions) into the final
// result. They run one after the other on the engine's worker thread once reading and analysis have
// ended, each announced to the caller's IScanCallBack by its name; none of them looks at the pause bit,
// so once begun all nine run to their end (a stop ends only the video rebuild early).
//
// What the scan found is read, never written: the item table's items, the MP4 scanner's pieces and the
// structure detector's INDX entries (stages 3 and 9 work on a copy of those). A progress save may read
// them while the stages run, and a scan restored from such a save runs the stages to the same result.
//
// The record holds non-owning references into one engine and lives for one call of Run. The main
// program may read the published partitions meanwhile: partitions are published through the output's
// copy-on-write list, and nodes are edited in place only as RFileNode's sharing rule allows.
//
// A partition that stage 6 withdraws keeps its place in the published list, because the engine's
// interface names partitions by their index: all its nodes are hidden and its tree-built flag raised,
// so that the result model drops them (with their checks and counts) at its next tick, and the stages
// after it leave the partition alone.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "belkor/ScanEngine.h"
#include "core/PartInfo.h"
#include "core/ScanItem.h"
#include "core/StructureRecords.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

class DiskReader;
class ExtFindPartInfo;
class FreeSpaceScanPlanner;
class IMp4FragmentScanner;
class IStructureDetector;
class ScanItemTable;
class ScanOutput;
class SignatureResults;

// A carved file's identity: its first sector, then its type.
struct CarvedFileKey {
    uint64_t lba = 0;
    uint32_t typeId = 0;
    auto operator<=>(const CarvedFileKey&) const = default;
};

// The items that the stages work on, in LBA order: the item table's own items, which keep what the
// scan found for a progress save, each with the size and status that the stages give it beside. The
// list takes 17 bytes an item where a copy would take a whole item.
struct StageItems {
    std::vector<const ScanItem*> found;  // the items themselves outlive the list
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> statuses;

    StageItems() = default;
    explicit StageItems(const std::vector<ScanItem>& items);
    void Add(const ScanItem& item);
    size_t Count() const { return found.size(); }
    // Item i as the stages left it.
    ScanItem Final(size_t i) const;
};

// The files of a scan's video rebuild (stage 7) once it has run to its end: set by the stage, read by the
// progress saves (which may be made while the stages run) and put back by a restore, after which the
// stage files them again instead of rebuilding them. Any thread.
class RebuiltVideos {
public:
    void Set(std::vector<RebuiltVideoFile> files);
    void Clear();
    // None until the rebuild has run to its end or a restore has put its files back.
    std::optional<std::vector<RebuiltVideoFile>> Get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<RebuiltVideoFile>> m_files;
};

class PostScanStages {
public:
    static constexpr int kStageCount = 9;
    // The index of the video rebuild, the stage that tells its progress (IScanCallBack::OnStageProgress).
    static constexpr int kVideoStage = 7;
    // Volumes that stage 4 opens from partition tables found in raw sectors, at most: each keeps its
    // tables and its tree, so a device crafted with many such tables cannot multiply that memory.
    static constexpr uint32_t kMaxResidualVolumes = 64;

    // signatures: the engine's files found by signature (its partition is the signature partition);
    // detector, mp4Scanner, freeSpacePlanner: may be null when the engine has none. stopped: true once
    // the scan is stopped (the video rebuild, which may decode for a while, ends then). rebuiltVideos:
    // where the video rebuild's files are kept (null: nowhere), and taken from when a restore put them.
    PostScanStages(SignatureResults* signatures, const ScanInput& input, ScanOutput& output,
                   const ScanItemTable& itemTable, DiskReader& reader, IStructureDetector* detector,
                   const IMp4FragmentScanner* mp4Scanner, const FreeSpaceScanPlanner* freeSpacePlanner,
                   std::function<bool()> stopped = {}, RebuiltVideos* rebuiltVideos = nullptr);
    PostScanStages(const PostScanStages&) = delete;
    PostScanStages& operator=(const PostScanStages&) = delete;

    // Runs the nine stages. An exception from a stage ends the run (OnStagesEnd is then not called);
    // what was published stays published.
    void Run();

    // 1: every item of the scan region into `items` (in free-space scans without the carved files off
    // the volume's cluster grid), the MP4 scanner's pieces into `pieces`.
    void CollectScanResults(StageItems& items, std::vector<ScanItem>& pieces);
    // 2: a carved file without a size reaches up to the next file or structure.
    void CompleteFileSizes(StageItems& items);
    // 3: reconciles the signature partition's nodes with the final items.
    void ArrangeSignaturePartition(StageItems& items);
    void MarkContainedCarvedFiles(StageItems& items);
    void MatchIndxEntriesToCarvedFiles(const StageItems& items);
    // What stages 4 and 5 read of the final items: the structures, and the complete carved files when
    // an exFAT directory is among them (the exFAT rebuild matches those files to its entries).
    static std::vector<ScanItem> VolumeEvidence(const StageItems& items);
    // 4: opens the logical partitions that partition tables found in raw sectors still list.
    void ParseResidualPartitions(const std::vector<ScanItem>& items);
    // 5: rebuilds damaged volumes from the structure candidates and publishes them.
    void RecoverDamagedFileSystems(const std::vector<ScanItem>& items);
    // Names, marks deleted and publishes volumes that a rebuilder handed over.
    void PublishRecoveredVolumes(std::vector<std::unique_ptr<PartInfo>>& volumes);
    // 6: withdraws the unlisted partitions that hold no real file.
    void FilterInvalidPartitions();
    // 7: rebuilds fragmented MOV/MP4 files into a partition of their own; files again those of a
    // restored rebuild instead.
    void RecoverVideoFragments(const std::vector<ScanItem>& pieces);
    // 8: makes every node name usable as a file name.
    void FixIllegalFileNames();
    // 9: drops the INDX file entries that an NTFS volume already shows, then mounts the others.
    void PrepareIndxEntries();
    void MountIndxFiles();
    // The stages' copy of the detector's INDX entries, as stages 3 and 9 have left it.
    const std::vector<IndxFileEntry>& IndxEntries() const { return m_indxEntries; }

private:
    bool FreeSpaceMode() const;
    std::shared_ptr<ExtFindPartInfo> SignaturePartition() const;
    // Adds to the output and counts its files as found.
    void Publish(const std::shared_ptr<PartInfo>& part);
    // Lowers the found-files counter, stopping at 0.
    void SubtractFoundFiles(uint64_t count);

    // The INDX entries the stages work on: the detector's, copied the first time they are asked for.
    std::vector<IndxFileEntry>& WorkingIndxEntries();

    // Stage 9 steps.
    bool EnsureLostFilesFolder(PartInfo& part);
    uint32_t AddFolderNode(PartInfo& part, uint32_t parentId, const std::wstring& name);
    bool AddIndxFileNode(PartInfo& part, const IndxFileEntry& entry, uint32_t folderId);
    std::shared_ptr<PartInfo> GetOtherFilePartition(std::shared_ptr<PartInfo>& fallback);

    SignatureResults* m_signatures;
    const ScanInput& m_input;
    ScanOutput& m_output;
    const ScanItemTable& m_itemTable;
    DiskReader& m_reader;
    IStructureDetector* m_detector;
    const IMp4FragmentScanner* m_mp4Scanner;
    const FreeSpaceScanPlanner* m_freeSpacePlanner;
    std::function<bool()> m_stopped;
    RebuiltVideos* m_rebuiltVideos;
    std::vector<IndxFileEntry> m_indxEntries;
    bool m_indxEntriesTaken = false;
};

// Stage 8's name rules. A name Windows reserves for a device ("CON", "PRN", "AUX", "NUL", "COM1" to
// "COM9", "LPT1" to "LPT9"), whatever its case and extension.
bool IsReservedDosName(const std::wstring& name);
// Replaces what a file name may not hold; true when the node's name changed.
bool FixIllegalNodeName(RFileNode& node);

// Calls fn(id, node) for every node slot below the partition's next id (read once, before the first
// call), in ascending id order, passing over pages that were never allocated. A function that answers
// bool ends the walk by answering false.
template <typename Fn>
void ForEachNodeSlot(const PartInfo& part, Fn&& fn) {
    part.nodes.ForEachSlot(part.nodes.NextId(), fn);
}

}  // namespace belkor
