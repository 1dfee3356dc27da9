#pragma once
// Synthetic partitions for the result-model tests: a PartInfo whose node table the test fills and
// edits as an engine thread would, and short ways to read what the model shows of it.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/ScanPreview.h"
#include "belkor/ScanView.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

namespace belkor {

class TestPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }

    // Stores a node; a node whose parent is itself is a root.
    RFileNode* Add(uint32_t id, uint32_t parent, uint32_t kind, const std::wstring& name, uint64_t size = 0,
                   uint32_t type = 0, uint32_t modified = 0) {
        RFileNode n;
        n.id = id;
        n.parentId = parent;
        n.kind = kind;
        n.name = name;
        n.size = size;
        n.typeId = type;
        n.modified = modified;
        AddNode(std::move(n));
        return nodes.At(id);
    }
    RFileNode* Folder(uint32_t id, uint32_t parent, const std::wstring& name) {
        return Add(id, parent, kNodeFolder, name);
    }
    RFileNode* File(uint32_t id, uint32_t parent, uint64_t size, uint32_t type = 0,
                    const std::wstring& name = L"f") {
        return Add(id, parent, kNodeFile, name, size, type);
    }
};

inline std::shared_ptr<TestPart> MakePart(uint8_t listed = 1) {
    auto part = std::make_shared<TestPart>();
    part->rootId = 2;
    part->listed = listed;
    part->displayName = L"本地磁盘";
    return part;
}

// A model over its own output, as the facade builds one.
struct ModelUnderTest {
    std::shared_ptr<ScanOutput> output = std::make_shared<ScanOutput>();
    ScanPreview model;

    explicit ModelUnderTest(std::wstring wanted = L"", uint32_t targetKind = 1)
        : model(std::move(wanted), output, targetKind) {}

    NodeStatusBrief Status(const std::shared_ptr<PartInfo>& part, uint32_t id) const {
        NodeStatusBrief s;
        model.GetNodeStatus(part, id, s);
        return s;
    }
    bool Known(const std::shared_ptr<PartInfo>& part, uint32_t id) const {
        NodeStatusBrief s;
        return model.GetNodeStatus(part, id, s);
    }
    std::vector<uint32_t> Children(const std::shared_ptr<PartInfo>& part, uint32_t id) const {
        std::vector<uint32_t> out;
        for (uint64_t i = 0, n = model.CountChildren(part, id); i < n; ++i)
            out.push_back(model.ChildAt(part, id, i));
        return out;
    }
    std::vector<uint32_t> SubFolders(const std::shared_ptr<PartInfo>& part, uint32_t id) const {
        std::vector<uint32_t> out;
        for (uint64_t i = 0, n = model.CountSubFolders(part, id); i < n; ++i)
            out.push_back(model.SubFolderAt(part, id, i));
        return out;
    }
    std::vector<uint32_t> AllChildren(const std::shared_ptr<PartInfo>& part, uint32_t id) const {
        std::vector<uint32_t> out;
        for (uint64_t i = 0, n = model.CountAllChildren(part, id); i < n; ++i)
            out.push_back(model.AllChildAt(part, id, i));
        return out;
    }
    // Checks as the view bridge does: one node, one partition.
    void Check(const std::shared_ptr<PartInfo>& part, uint32_t id, bool checked = true) {
        const auto list = output->Partitions();
        const auto at = std::find(list->begin(), list->end(), part);
        model.SetNodesChecked(*list, {{static_cast<uint32_t>(at - list->begin()), id}}, checked);
    }
};

inline std::vector<uint32_t> Sorted(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace belkor
