#pragma once
// NodeViewRecord: a partition view's state of one node id — whether and where the node is linked into
// the view's tree, whether the node filter shows it, the counts of its subtree, its check flag and
// the collectors that accepted it.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/WantedPath.h"

namespace belkor {

// A folder's list of child ids in the order they entered (a sub-folder or visible-file list is put back
// into the order of the complete child list when it is published). Removal leaves a hole (kHole) that is
// squeezed out later, so that taking one child out of a folder of a million stays cheap; the members
// remember their positions (see NodeViewRecord::listPos and childPos).
struct IdList {
    static constexpr uint32_t kHole = 0xFFFFFFFF;

    std::vector<uint32_t> items;
    uint32_t count = 0;  // entries that are not holes

    bool Empty() const { return count == 0; }
    // The members in order, without holes.
    std::vector<uint32_t> Compact() const {
        std::vector<uint32_t> out;
        out.reserve(count);
        for (uint32_t id : items)
            if (id != kHole) out.push_back(id);
        return out;
    }
};

enum ListKind : uint8_t { kSubFolderList = 0, kVisibleFileList = 1, kChildList = 2 };

// Bits of NodeViewRecord::dirty: what changed since the view was last published.
enum DirtyBits : uint8_t {
    kDirtyStatus = 1,
    kDirtySubFolders = 2,
    kDirtyVisibleFiles = 4,
    kDirtyChildren = 8,
};
inline uint8_t DirtyBitOf(ListKind kind) {
    return static_cast<uint8_t>(kDirtySubFolders << kind);
}

// The counts a node passes up its ancestor chain.
struct Contribution {
    uint64_t files = 0;           // visible files
    uint64_t bytes = 0;           // their bytes
    uint64_t visibleChecked = 0;  // checked visible files
    uint64_t allChecked = 0;      // checked files, hidden ones included
    bool Zero() const { return files == 0 && bytes == 0 && visibleChecked == 0 && allChecked == 0; }
};

struct NodeViewRecord {
    static constexpr uint32_t kNoPos = 0xFFFFFFFF;

    // Folder: counts of its subtree. File: bytes is its size while it is visible, else 0.
    uint64_t visibleFiles = 0;
    uint64_t bytes = 0;
    uint64_t visibleChecked = 0;
    uint64_t allChecked = 0;
    uint64_t size = 0;          // file: the size counted into the found-bytes total when it was linked
    uint64_t checkedBytes = 0;  // file: the size counted into the checked-bytes total when it was checked
    std::unique_ptr<IdList[]> lists;  // folder: sub-folders, visible files, every child (ListKind)
    uint32_t parent = 0;              // the parent it is linked under; 0 for a root
    uint32_t collectorMask = 0;       // bit k: collector slot k accepted the node
    uint32_t typeId = 0;
    uint32_t listPos = kNoPos;   // position in the parent's sub-folder or visible-file list
    uint32_t childPos = kNoPos;  // position in the parent's complete child list
    uint32_t parkedOn = 0;       // the missing parent it waits for in the parked-children map
    uint16_t matched = 0;
    uint8_t visible = 0;
    uint8_t linked = 0;
    uint8_t isFolder = 0;
    uint8_t checked = 0;
    PlacementState placement = PlacementState::Unplaced;
    uint8_t dirty = 0;  // DirtyBits

    // Whether entries of children may go into the record's lists and counts: a linked file takes none.
    bool AcceptsEntries() const { return !linked || isFolder; }
    IdList* List(ListKind kind) const { return lists ? &lists[kind] : nullptr; }
    bool HasListEntries() const {
        return lists && (!lists[0].Empty() || !lists[1].Empty() || !lists[2].Empty());
    }
    // What the node passes up to its ancestors while it is linked.
    Contribution OwnContribution() const {
        Contribution c;
        if (!linked) return c;
        if (isFolder) return {visibleFiles, bytes, visibleChecked, allChecked};
        if (visible) {
            c.files = 1;
            c.bytes = bytes;
            c.visibleChecked = checked ? 1 : 0;
        }
        c.allChecked = checked ? 1 : 0;
        return c;
    }
};

}  // namespace belkor
