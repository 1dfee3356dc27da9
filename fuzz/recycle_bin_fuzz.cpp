// The Recycle Bin pass over a small tree whose information files hold arbitrary bytes: the input is the
// information file of a folder with a subtree, of a file and of an item kept directly in the bin, so that
// one former path can claim two items. After the pass every node still reaches the root through folders
// and sits once in its parent's list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/PartInfo.h"
#include "fs/RecycleBin.h"
#include "fs/TreeRules.h"

using namespace belkor;  // the engine's own units under test

namespace {

class MemPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

struct Tree {
    MemPart part;
    uint32_t next = 3;

    Tree() { AddRootAndLostFolder(part, 2, 1, false); }
    uint32_t Add(uint32_t parent, const std::wstring& name, uint32_t kind, uint64_t size = 0) {
        const uint32_t id = next++;
        RFileNode n;
        n.id = id;
        n.parentId = parent;
        n.name = name;
        n.kind = kind;
        n.size = size;
        n.dataStart = 100 + id * 8;
        part.AddNode(std::move(n));
        part.nodes.At(parent)->children.push_back(id);
        return id;
    }
    void AddInfo(uint32_t parent, const std::wstring& name, const uint8_t* data, size_t size) {
        RFileNode* node = part.nodes.At(Add(parent, name, kNodeFile, size));
        node->resident = 1;
        node->residentData = std::vector<uint8_t>(data, data + size);
    }
};

void ExpectSoundTree(const PartInfo& part) {
    const uint32_t count = part.nodes.NextId();
    for (uint32_t id = 0; id < count; ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty || id == part.rootId) continue;
        uint32_t at = id, steps = 0;
        while (at != part.rootId) {
            const RFileNode* n = part.nodes.At(at);
            if (!n || ++steps > count) std::abort();  // a parent chain that breaks off or loops
            at = n->parentId;
        }
        const RFileNode* parent = part.nodes.At(node->parentId);
        if (!parent->IsFolder()) std::abort();
        size_t listed = 0;
        for (uint32_t child : parent->children) listed += child == id;
        if (listed != 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tree t;
    t.Add(2, L"Users", kNodeFolder);
    const uint32_t bin = t.Add(2, L"$RECYCLE.BIN", kNodeFolder);
    const uint32_t user = t.Add(bin, L"S-1-5-21-1001", kNodeFolder);
    const uint32_t folder = t.Add(user, L"$RX", kNodeFolder);
    const uint32_t sub = t.Add(folder, L"sub", kNodeFolder);
    t.Add(sub, L"deep.bin", kNodeFile, 12);
    t.Add(user, L"$RY.txt", kNodeFile, 300);
    t.Add(bin, L"$RX", kNodeFile, 50);
    t.AddInfo(user, L"$IX", data, size);
    t.AddInfo(user, L"$IY.txt", data, size);
    t.AddInfo(bin, L"$IX", data, size);
    ApplyRecycleBinNames(t.part, nullptr, 512);
    ExpectSoundTree(t.part);
    return 0;
}
