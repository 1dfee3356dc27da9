#pragma once
// The planners: one way each of naming the files a run recovers and where they go. A single file or
// folder, every file of one type, every checked file, or a list of nodes from the preview becomes a
// numbered list of items; Prepare makes and checks the target root and opens each partition's reader
// once, Finish closes them. Items are copied with WriteRecoveredFile.
//
// A file, a file type and a list go straight into the target root; a folder gets one folder named after
// it, keeping the folders between it and each file; checked files get one folder per partition, keeping
// the folders from the partition's root down. Folders of the scan are made once per run, when first
// needed, and every walk up a folder chain read from the scan keeps a set of the nodes it passed, so that
// a damaged file system's loops end. A folder the run made and wrote no file into is removed at its end.
//
// `totalBytes` is the size of what the run recovers, as the entry point measured it for the target
// folder: progress follows it (0: progress follows the files).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/recovery/RecoverySource.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/ScanNodeRef.h"
#include "storage/OutputTree.h"

struct RecoveryNodeInfo;

class BaseRecoveryPlanner : public IRecoveryTaskPlanner {
public:
    // `chosenFolder`: the host path the user chose; the run writes below RecoveryTargetRoot of it.
    BaseRecoveryPlanner(RecoverySource source, std::wstring title, const std::string& chosenFolder,
                        uint64_t itemCount, uint64_t totalBytes = 0);
    ~BaseRecoveryPlanner() override;

    void GetTaskInfo(RecoveryTaskInfo& out) override;
    bool Prepare(IRecoveryTaskContext* context) override;
    bool GetItemBrief(uint64_t index, RecoveryItemBrief& out) override;
    bool RecoverItem(uint64_t index, const RecoveryItemBrief& brief, IRecoveryTaskContext* context) override;
    void Finish() override;

    // The files this run recovered so far, in item order (RecoverySource::filesRecovered). Read once the
    // run has ended.
    const std::vector<ScanNodeRef>& RecoveredFiles() const { return m_recovered; }

protected:
    using FolderId = storage::OutputTree::FolderId;

    virtual bool GetItemRef(uint64_t index, ScanNodeRef& out) = 0;
    // The partitions the run reads from (duplicates allowed).
    virtual void CollectParts(std::vector<uint64_t>& out) = 0;
    // The folder an item's file goes into; the target root unless overridden.
    virtual std::optional<FolderId> TargetFolder(const ScanNodeRef& ref, const RecoveryNodeInfo& brief,
                                                 std::string& why);

    // Every partition of the scan.
    void CollectAllParts(std::vector<uint64_t>& out) const;
    // The folder for the scan's folder `node`: made below the nearest folder up the chain that this run
    // made already (RememberFolder), else below `base`, each with its time on the scanned volume; a
    // folder without a usable name is "目录".
    std::optional<FolderId> FolderOfNode(uint64_t part, uint32_t node, FolderId base, std::string& why);
    void RememberFolder(uint64_t part, uint32_t node, FolderId folder) { m_folders[{part, node}] = folder; }
    // A new folder in the target root, to take the time `modified` (0: the time of writing); none with the
    // failure listed.
    std::optional<FolderId> MakeTopFolder(const std::wstring& name, uint32_t modified,
                                          IRecoveryTaskContext& context);

    // A file as the failure list names it: "E:\" and its path below the partition's root, or for a
    // partition without a drive letter the name of the folder its checked files are recovered into, so
    // that the list and what is on disk agree.
    std::wstring SourcePath(const ScanNodeRef& ref) const;

    IRecoveryNodeSource& Nodes() const { return *m_source.nodes; }
    const RecoverySource& Source() const { return m_source; }
    uint64_t ItemCount() const { return m_itemCount; }

private:
    RecoverySource m_source;
    std::wstring m_title;
    std::string m_targetRoot;
    uint64_t m_itemCount;
    uint64_t m_totalBytes;
    std::vector<uint64_t> m_openedParts;
    std::unique_ptr<storage::OutputTree> m_out;
    std::map<ScanNodeRef, FolderId> m_folders;  // folders of the scan made in this run
    std::vector<ScanNodeRef> m_recovered;
};

// One file, or the visible files below one folder.
class SingleNodeRecoveryPlanner : public BaseRecoveryPlanner {
public:
    SingleNodeRecoveryPlanner(RecoverySource source, std::wstring title, const std::string& chosenFolder,
                              uint64_t itemCount, ScanNodeRef node, bool isFolder, uint64_t totalBytes = 0);
    bool Prepare(IRecoveryTaskContext* context) override;

protected:
    bool GetItemRef(uint64_t index, ScanNodeRef& out) override;
    void CollectParts(std::vector<uint64_t>& out) override;
    std::optional<FolderId> TargetFolder(const ScanNodeRef& ref, const RecoveryNodeInfo& brief,
                                         std::string& why) override;

private:
    // The folder's files, listed once (the first time an item is asked for), so that a scan going on
    // meanwhile cannot reorder them under the run.
    void ListFiles();

    ScanNodeRef m_node;
    bool m_isFolder;
    std::optional<std::vector<uint32_t>> m_files;
    std::optional<FolderId> m_topFolder;
};

// Every file of one file type, in the scan's order.
class CategoryRecoveryPlanner : public BaseRecoveryPlanner {
public:
    CategoryRecoveryPlanner(RecoverySource source, int fileType, std::wstring title,
                            const std::string& chosenFolder, uint64_t itemCount, uint64_t totalBytes = 0);

protected:
    bool GetItemRef(uint64_t index, ScanNodeRef& out) override;
    void CollectParts(std::vector<uint64_t>& out) override;

private:
    int m_fileType;
};

// Every checked file, filtered-out ones too, partition by partition; found one at a time as the run asks.
class CheckedRecoveryPlanner : public BaseRecoveryPlanner {
public:
    CheckedRecoveryPlanner(RecoverySource source, const std::string& chosenFolder, uint64_t itemCount,
                           uint64_t totalBytes = 0);
    bool Prepare(IRecoveryTaskContext* context) override;

protected:
    bool GetItemRef(uint64_t index, ScanNodeRef& out) override;
    void CollectParts(std::vector<uint64_t>& out) override;
    std::optional<FolderId> TargetFolder(const ScanNodeRef& ref, const RecoveryNodeInfo& brief,
                                         std::string& why) override;

private:
    struct Frame {
        uint32_t folder;
        uint64_t next;
    };
    bool FindNext(ScanNodeRef& out);
    bool StartNextPart();
    uint64_t CheckedBelowRoot(uint64_t part, uint32_t* root = nullptr) const;

    std::map<uint64_t, FolderId> m_partFolders;
    std::vector<ScanNodeRef> m_found;  // items found so far, in item order
    std::vector<Frame> m_stack;
    std::set<uint32_t> m_entered;  // folders of the partition being walked
    uint64_t m_walkPart = 0;
    uint64_t m_nextPart = 0;
};

// An explicit list of nodes.
class RefListRecoveryPlanner : public BaseRecoveryPlanner {
public:
    RefListRecoveryPlanner(RecoverySource source, const std::string& chosenFolder,
                           std::vector<ScanNodeRef> refs, uint64_t totalBytes = 0);

protected:
    bool GetItemRef(uint64_t index, ScanNodeRef& out) override;
    void CollectParts(std::vector<uint64_t>& out) override;

private:
    std::vector<ScanNodeRef> m_refs;
};
