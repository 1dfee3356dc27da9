#pragma once
// SignatureResults: the partition of files found by their signatures in raw sectors, "重构的文件".
//
// Carved files belong to no file system, so the engine shows them in a virtual partition of their
// own whose tree sorts them by display category and by type: "Root", one folder per category that
// has files, one folder per type under it, and the files named after their first sector. The
// partition is published as soon as it is made, so the result model shows carved files while the
// scan runs.
//
// Filing runs on one engine thread at a time (the analyser during the scan, the worker while a saved
// scan is restored and in the post-scan stages), so nothing here takes a lock. Readers on other
// threads reach the partition through the published list and see nodes through the node table's
// next id.

#include <belkor/FileTypes.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "belkor/ScanEngine.h"
#include "core/ExtFindPartInfo.h"
#include "core/ScanItem.h"
#include "core/ScanOutput.h"
#include "scan/ScanItemTable.h"

namespace belkor {

class SignatureResults {
public:
    // A size guessed from the distance to the next find never exceeds this many sectors (1800 MiB).
    static constexpr uint64_t kMaxGuessedSectors = 3686400;

    // The engine's own input copy, output and item table; they outlive this object.
    SignatureResults(const ScanInput* input, ScanOutput* output, ScanItemTable* items);
    SignatureResults(const SignatureResults&) = delete;
    SignatureResults& operator=(const SignatureResults&) = delete;

    // Makes a new, empty partition (its root only), keeps it and publishes it. `deviceSectors`: the
    // device's length (0: not known), which no carved file reaches past.
    void CreateSignaturePartition(uint64_t deviceSectors = 0);

    // A carved file's size (at lba) cut to what the device holds from its first sector on (no cut when
    // deviceSectors is 0): a parser's measure read from the file's own bytes may claim any size.
    static uint64_t SizeOnDevice(uint64_t lba, uint64_t size, uint64_t deviceSectors);

    // Files the items that the analysis of the block at blockLba found in that block, sorted by LBA:
    // items without a size get the distance to the next file or structure, and every accepted item
    // becomes a file node. The block's last item waits for the next block, which knows its size.
    void AddBlockScanItems(uint64_t blockLba, const std::vector<ScanItem>& items);

    // Files one item as a file node; true when a node was added. skipNodeCheck: the caller has
    // already made sure that the item has no node yet.
    bool FileScanItem(const ScanItem& item, bool skipNodeCheck);

    // The node id of a category's folder, or of a type's folder under it, made when missing; 0 when
    // it cannot be made. A type without a display name has no folder of its own: its category's
    // folder is returned.
    uint32_t CategoryFolder(FileCategory category);
    uint32_t TypeFolder(FileCategory category, FileTypeId type);

    // Lets go of the index behind the duplicate test of FileScanItem, which is built again from the node
    // table when a test needs it: the post-scan stages file with the test skipped, and the index is as
    // large as a few bytes of every carved file.
    void ReleaseFileIndex();

    // Whether a published file-system partition lists a file of this type starting at this LBA.
    bool IsFileSystemFileStart(uint64_t lba, FileTypeId type) const;

    // The partition, empty until CreateSignaturePartition ran (and for the whole of a video-fragment
    // scan). For the engine's own threads.
    const std::shared_ptr<ExtFindPartInfo>& Partition() const { return m_partition; }

private:
    // The (data start, type) pairs of file nodes: an insert-only open-addressing set, one probe
    // sequence in one flat array per test, since it is asked once for every carved file.
    class FileKeySet {
    public:
        bool Contains(uint64_t lba, FileTypeId type) const;
        void Insert(uint64_t lba, FileTypeId type);
        void Clear();

    private:
        struct Slot {
            uint64_t lba = 0;
            FileTypeId type = 0;
            uint32_t used = 0;
        };
        static size_t Hash(uint64_t lba, FileTypeId type) {
            return static_cast<size_t>((lba ^ (uint64_t{type} << 40)) * 0x9E3779B97F4A7C15ull >> 16);
        }
        void Grow();

        std::vector<Slot> m_slots;  // a power of two in size, at most half full
        size_t m_count = 0;
    };

    // Whether the partition holds a file node (in use or not) of this type starting at this LBA.
    bool HasFileNode(uint64_t lba, FileTypeId type);
    // Stores a folder node under a live parent; its id, or 0 when it cannot be stored.
    uint32_t AddFolder(uint32_t parentId, const wchar_t* name);
    // The id a new node gets; 0 when the table has no slot left.
    uint32_t NewNodeId() const;

    const ScanInput* m_input;
    uint64_t m_deviceSectors = 0;
    ScanOutput* m_output;
    ScanItemTable* m_items;
    std::shared_ptr<ExtFindPartInfo> m_partition;
    std::unordered_map<FileCategory, uint32_t> m_categoryFolders;
    std::unordered_map<FileTypeId, uint32_t> m_typeFolders;

    // (data start, type) of every file node of the partition, so that the duplicate test does not
    // walk the table: it is brought up to date from the table's next id before each test, which
    // also covers nodes that others stored into the partition.
    FileKeySet m_fileKeys;
    uint32_t m_indexedUpTo = 0;
};

}  // namespace belkor
