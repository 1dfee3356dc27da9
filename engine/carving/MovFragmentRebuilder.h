#pragma once
// MovFragmentRebuilder: rebuilds fragmented MOV/MP4 files from the video pieces that the MP4 fragment
// scanner found in raw sectors (ftyp, moov and mdat atoms, and the positions on the device where video
// samples can begin) and files them into a partition of their own, "视频文件", under a folder "MOV" or
// "MP4": the container the file's ftyp names where the device shows it, else the one the scan looked for.
// A file is named by its movie's creation time where the moov holds one, else by its first sector.
//
// A moov atom tells at which file offset each video sample lay. When the rebuilder can read the device
// and knows how the samples' bytes look (H.264, H.265, MPEG-4 Part 2), the file's pieces are placed by
// the samples found on the device, with cuts at any cluster boundary (MovPiecePlacement); a file whose
// every byte could not be placed without doubt is named as a partial video. Otherwise, sliding the
// pattern of sample offsets over a list of candidate positions until an anchor sample and the three
// after it fall on candidates at exactly the moov's distances places the samples; wherever the distance
// between two placed samples differs from the moov's, the file breaks there, and the stretches between
// breaks become the file's extent runs. A rebuilder lives for one rebuild; the partition it made stays
// alive through whoever published it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"
#include "carving/MovPiecePlacement.h"
#include "core/ExtFindPartInfo.h"
#include "core/ScanItem.h"
#include "core/VideoPieceRecords.h"

namespace belkor {

class MovFragmentRebuilder {
public:
    // Told how far a rebuild has come: `done` of kProgressSteps, each time that changes. Placing each
    // moov's samples on the device takes the first quarter, laying out the files (testing their cuts,
    // decoding where several fit) the rest.
    using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;
    static constexpr uint64_t kProgressSteps = 1000;

    static constexpr uint32_t kRootId = 5;
    static constexpr uint32_t kLostFolderId = 4;
    static constexpr uint32_t kMovFolderId = 67;
    static constexpr uint32_t kMovTypeId = 67;
    static constexpr uint32_t kMp4FolderId = 72;
    static constexpr uint32_t kMp4TypeId = 72;

    // The container a rebuilt file is filed as.
    enum class Container { Mov, Mp4 };

    // True once the scan is stopped: the rebuild ends, a decode check under way included.
    using StopFn = std::function<bool()>;

    // `read` reads the scanned device; without it the files are placed by the candidate positions alone.
    // `wanted` is the container the scan looks for: the one of a file whose ftyp cannot be read.
    explicit MovFragmentRebuilder(DeviceSectorReader read = {}, StopFn stopped = {},
                                  Container wanted = Container::Mov);
    ~MovFragmentRebuilder();
    MovFragmentRebuilder(const MovFragmentRebuilder&) = delete;
    MovFragmentRebuilder& operator=(const MovFragmentRebuilder&) = delete;

    // Sorts the video pieces into ftyp, moov and mdat lists and the four candidate lists and makes the
    // partition; 1 when there is something to rebuild (a read moov and at least one candidate), else 0.
    // Reads nothing from the device.
    int CollectPieces(const std::vector<ScanItem>& pieces);

    // Rebuilds one file per moov piece that can be placed; the partition's file count.
    int RebuildFiles(const ProgressFn& progress);

    // The files of the partition as a progress save keeps them, in the order they were made.
    std::vector<RebuiltVideoFile> Files() const;
    // Makes the partition of a rebuild whose files a progress save kept (Files), each with the id, name
    // and folder it had, reading nothing; the partition's file count.
    int RestoreFiles(const std::vector<RebuiltVideoFile>& files);

    // The partition of rebuilt videos; empty until CollectPieces made one.
    const std::shared_ptr<ExtFindPartInfo>& Partition() const { return m_partition; }

private:
    // A file to be placed by reading the device, once every file's pieces are known.
    struct DevicePlan {
        const ScanItem* moov = nullptr;
        MovSampleTable table;
        MovFileFrame frame;
        std::vector<MovStretch> stretches;
    };

    // Finds the pieces of the moov's file on the device; false when its samples cannot be told there.
    bool PlanFromDevice(const ScanItem& moov, std::vector<DevicePlan>& plans);
    bool FindFrame(const ScanItem& moov, const MovSampleTable& table, MovFileFrame& frame);
    // The mdat header of a file whose moov comes first, in the piece that holds its first sample.
    void MatchMdat(const MovSampleTable& table, MovFileFrame& frame, std::vector<MovStretch>& stretches);
    class Progress;
    // Lays out the planned files with the cluster size their pieces agree on.
    void PlaceFromDevice(std::vector<DevicePlan>& plans, Progress& progress);
    // The decode check of a planned file's samples, with the decoder configuration its moov holds on the
    // device; null when there is none.
    std::unique_ptr<SampleDecodeCheck> OpenDecodeCheck(const DevicePlan& plan);
    // Puts back together the moov atoms whose tree runs into foreign bytes, each with the piece that holds
    // its rest: those the scan could not read become moov pieces like the others, those it read take the
    // joined tables; one that stays cut makes its file a partial one.
    void JoinCutMoovs();
    bool RebuildFromPositions(const ScanItem& moov);
    // The partition with its root and lost-files folder, and no container folder yet.
    void MakePartition();
    bool AddFileNode(const MoovPieceRecord& record, std::vector<ExtentRun> runs, uint64_t length,
                     bool partial);
    // Files a file in its container's folder (made with its first file).
    bool AddNode(RebuiltVideoFile file);
    std::wstring UniqueName(uint32_t packedTime, uint64_t firstLba, bool partial, const wchar_t* extension);
    // The container the ftyp at a file's first sector names ("qt  " is QuickTime, any other brand is of
    // the MP4 family); the wanted one where there is no ftyp to read.
    Container ContainerAt(uint64_t firstLba);
    // The folder of a container's files, made with its first file; 0 when no id is left for it.
    uint32_t FolderOf(Container container);

    std::shared_ptr<ExtFindPartInfo> m_partition;
    std::vector<ScanItem> m_ftypPieces;
    std::vector<ScanItem> m_moovPieces;   // read ones only
    std::vector<uint64_t> m_unreadMoovs;  // the sectors of moov headers whose atoms could not be read
    // The moovs joined from two pieces, by their device position: where the rest begins, and where it lies.
    struct MoovRest {
        uint32_t cut = 0;
        uint64_t position = 0;
        std::vector<uint8_t> bytes;  // the whole moov
    };
    std::map<uint64_t, MoovRest> m_moovRests;
    std::set<uint64_t> m_doubtfulMoovs;  // read whole, but their trees run into foreign bytes
    SampleStartIndex m_atomHeaders;      // kind 11: where the scan saw an atom header begin
    std::vector<ScanItem> m_mdatPieces;
    // Candidate positions (device byte positions, ascending, unique) of the piece kinds 4, 5, 6 and 7.
    std::vector<uint64_t> m_positions[4];
    uint32_t m_folderIds[2] = {};  // by Container; 0 until the folder is made
    Container m_wanted;
    std::set<std::wstring> m_names;
    DeviceSectorReader m_read;
    StopFn m_stopped;
    std::unique_ptr<DeviceBytes> m_device;
    // The ftyp pieces as (device position, size), and the mdat pieces, both by position.
    std::vector<std::pair<uint64_t, uint32_t>> m_ftyps;
    std::vector<MdatPieceRecord> m_mdats;
    SampleStartIndex m_nalStarts;   // kind 10: length-prefixed NAL units (H.264, H.265)
    SampleStartIndex m_startCodes;  // kind 7: start codes (MPEG-4 Part 2)
};

// The steps of a rebuild, for tests.
namespace movrebuild {

// Every position of the items' position lists (item LBA × 512 + value), sorted, without duplicates.
bool CollectMarkerPositions(const std::vector<ScanItem>& items, std::vector<uint64_t>& out);
// The sample table a moov piece carries: offsets, sizes and coding.
MovSampleTable SampleTableOf(const MoovPieceRecord& record);
// Places the samples of offsets A on candidate positions P: L gets a device position for every sample.
bool LocateSamples(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P, std::vector<uint64_t>& L);
bool LocateSampleRun(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P,
                     std::vector<uint64_t>& L);
// Removes from P every position that L holds.
void RemoveUsedPositions(std::vector<uint64_t>& P, const std::vector<uint64_t>& L);
// The ftyp and mdat pieces of the file whose first sample lies at L0 (file offset A0).
bool MatchMoovStart(const std::vector<ScanItem>& ftyps, const std::vector<ScanItem>& mdats,
                    const ScanItem& moov, uint64_t A0, uint64_t L0, uint32_t& ftypIndex, uint32_t& mdatIndex);
// The extent runs of the file and its length in bytes; false when no consistent set of runs results.
bool BuildMovRuns(const ScanItem& ftyp, const ScanItem& moov, const ScanItem& mdat,
                  const std::vector<uint64_t>& A, const std::vector<uint64_t>& L,
                  std::vector<ExtentRun>& runs, uint64_t& fileLength);
// The order of the moov pieces: by their last sample offset, those without samples first.
bool MoovPieceLess(const ScanItem& a, const ScanItem& b);
uint32_t LastSampleOffset(const ScanItem& moov);
// The Unix time of a packed local time.
uint32_t PackedTimeToUnix(uint32_t packed);

}  // namespace movrebuild

}  // namespace belkor
