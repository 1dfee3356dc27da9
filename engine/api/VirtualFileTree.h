#pragma once
// VirtualFileTree: the category index of one scan. For every FileTypeId it holds the visible files of
// the result model (non-folder nodes that pass the node filter), how many there are, how many bytes
// they hold and how many of them are checked.
//
// Writers (the result model's ticks and check operations) change a mutable state under the data
// mutex; readers only see immutable snapshots (ReadView) published by Update after each batch.
//
// Every file remembers the size and the check flag it is counted with, so the counters stay exact
// when it leaves — also when its whole partition leaves the scan.

#include <belkor/FileTypes.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/PartInfo.h"
#include "core/RFileNodeTable.h"

namespace belkor {

class ScanPreview;

class VirtualFileTree {
public:
    // A file: the partition's index in this index's own partition list, and the node id.
    struct NodeRef {
        uint32_t partition = 0;
        uint32_t node = 0;
        uint64_t Key() const { return (uint64_t{partition} << 32) | node; }
        bool operator==(const NodeRef&) const = default;
    };
    using PartitionVector = std::vector<std::shared_ptr<PartInfo>>;

    struct TypeSnapshot {
        std::shared_ptr<const std::vector<NodeRef>> nodes;
        uint64_t fileCount = 0;
        uint64_t totalBytes = 0;
        uint64_t checkedCount = 0;
    };
    struct ReadView {
        std::unordered_map<FileTypeId, TypeSnapshot> types;  // only types with files
        std::shared_ptr<const PartitionVector> partitions;   // emptied slots stay empty
    };

    explicit VirtualFileTree(ScanPreview* owner);
    ~VirtualFileTree();
    VirtualFileTree(const VirtualFileTree&) = delete;
    VirtualFileTree& operator=(const VirtualFileTree&) = delete;

    // Writers.
    // The partition's index, registering it when it is new; 0 for a null partition.
    uint32_t RegisterPartition(const std::shared_ptr<PartInfo>& part);
    // Drops the registered partitions that are not in the list, with their files, and registers new ones.
    void SyncPartitions(const PartitionVector& published);
    // Adds or removes a file. AddNode and RemoveNode: the caller holds DataMutex().
    void AddNode(uint32_t partition, uint32_t node, FileTypeId type, uint64_t size, bool checked);
    void RemoveNode(uint32_t partition, uint32_t node);
    void AddOrRemoveNode(uint32_t partition, uint32_t node, FileTypeId type, uint64_t size, bool checked,
                         bool add);
    // A file's check flag changed.
    void AdjustCheckedCount(uint32_t partition, uint32_t node, bool checked);
    // Publishes a new snapshot when anything changed.
    void Update();
    std::mutex& DataMutex() { return m_dataMutex; }

    // Readers: they see the last published snapshot.
    std::shared_ptr<const ReadView> GetReadView() const;
    // (type id, file count) of every type with files, by ascending type id.
    std::vector<std::pair<FileTypeId, uint64_t>> ListCategories() const;
    uint64_t GetCategoryFileCount(FileTypeId type) const;
    uint64_t GetCategoryFileSize(FileTypeId type) const;
    uint64_t GetCategoryCheckCount(FileTypeId type) const;
    // 0 none checked, 1 all, 2 some.
    int GetCategoryCheckStatus(FileTypeId type) const;
    // The slice [first, first + count) of the type's files, clipped; count 0: up to the end.
    std::vector<NodeRef> GetCategoryNodes(FileTypeId type, uint64_t first, uint64_t count) const;
    // The partition of an index; empty when the index is unknown or its partition left.
    std::shared_ptr<PartInfo> GetPartition(uint32_t partition) const;
    // Checks or unchecks every file of the type through the result model.
    void SetCategoryChecked(FileTypeId type, bool checked);

private:
    // Where a file stands: its type, its position in the type's list, and what it is counted with.
    struct Member {
        uint64_t size = 0;
        FileTypeId type = 0;
        uint32_t position = 0;
        uint8_t present = 0;
        uint8_t checked = 0;
    };
    // The members of one partition, paged by node id like the node table.
    struct MemberTable {
        std::array<std::unique_ptr<Member[]>, RFileNodeTable::kPageCount> pages;
        Member* Find(uint32_t node) const;
        Member* Ensure(uint32_t node);
    };
    struct TypeBucket {
        std::vector<NodeRef> nodes;
        uint64_t fileCount = 0;
        uint64_t totalBytes = 0;
        uint64_t checkedCount = 0;
    };

    Member* FindMember(const NodeRef& ref) const;
    void TakeOut(TypeBucket& bucket, uint32_t position);

    ScanPreview* m_owner;

    mutable std::mutex m_dataMutex;
    PartitionVector m_partitions;
    std::unordered_map<const PartInfo*, uint32_t> m_partitionMap;
    std::vector<std::unique_ptr<MemberTable>> m_members;  // by partition index
    std::unordered_map<FileTypeId, TypeBucket> m_types;
    std::unordered_set<FileTypeId> m_changedTypes;
    bool m_partitionsChanged = true;

    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const ReadView> m_snapshot;
};

}  // namespace belkor
