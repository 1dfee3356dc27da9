#include "api/WantedPath.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "api/PartView.h"
#include "api/ScanPreview.h"
#include "core/CarvedFileInfo.h"

namespace belkor {

namespace {
constexpr uint32_t kMaxChain = 1048576;  // ancestors looked at for one node
constexpr uint32_t kListOnlyTarget = ScanInput::kListPartitions;
constexpr uint32_t kFreeSpaceTarget = ScanInput::kFreeSpaceAllFolders;
}  // namespace

std::wstring LowerAsciiLetters(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::vector<std::wstring> SplitWantedPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::wstring current;
    auto flush = [&] {
        // A matched count is 16 bits wide: components beyond that could never be reached.
        if (!current.empty() && parts.size() < std::numeric_limits<uint16_t>::max())
            parts.push_back(LowerAsciiLetters(current));
        current.clear();
    };
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'/')
            flush();
        else
            current.push_back(c);
    }
    flush();
    return parts;
}

Placement ScanPreview::ClassifyPlacement(PartView& view, const PartInfo& part, uint32_t id,
                                         const RFileNode& node, uint32_t limit) const {
    if (m_components.empty()) return {PlacementState::Included, 0, 0};

    // The chain: the node and its ancestors up to the first one that the view has placed.
    struct Link {
        uint32_t id;
        std::shared_ptr<const std::wstring> name;
    };
    std::vector<Link> chain{{id, NodeName(node)}};
    std::unordered_set<uint32_t> seen{id};
    uint32_t base = 0;
    uint32_t current = id;
    const RFileNode* currentNode = &node;
    for (uint32_t step = 0; step < kMaxChain; ++step) {
        const uint32_t parent = currentNode->parentId;
        if (parent == 0 || parent == current) break;
        if (const NodeViewRecord* rec = view.Record(parent);
            rec && rec->placement != PlacementState::Unplaced) {
            if (rec->placement != PlacementState::OnWantPath) return {rec->placement, 0, 0};
            base = rec->matched;
            break;
        }
        const RFileNode* parentNode = parent < limit ? part.nodes.Find(parent) : nullptr;
        if (!parentNode) return {PlacementState::Unplaced, 0, parent};
        // A parent cycle: undecided until the volume's tree is repaired and the view re-filters.
        if (!seen.insert(parent).second) return {PlacementState::Unplaced, 0, 0};
        chain.push_back({parent, NodeName(*parentNode)});
        current = parent;
        currentNode = parentNode;
    }

    // Everything in the lost folder is shown whatever the wanted path. The lost folder may be taken in
    // before the root (its id is below the root's on FAT volumes), so it may stand anywhere in the chain.
    const uint32_t lostFolder = part.lostFolderId;
    if (lostFolder != 0 &&
        std::any_of(chain.begin(), chain.end(), [&](const Link& link) { return link.id == lostFolder; }))
        return {PlacementState::Included, 0, 0};
    const uint32_t top = chain.back().id;

    if (m_targetKind == kListOnlyTarget || m_targetKind == kFreeSpaceTarget) {
        if (node.RecycleName()) return {PlacementState::Included, 0, 0};
        if (node.IsFolder()) return {PlacementState::OnWantPath, 0, 0};
    }

    const bool underRoot = top == part.rootId;
    uint32_t matched = base;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!it->name || it->name->empty()) continue;
        if (matched >= m_components.size()) return {PlacementState::Included, 0, 0};
        if (!underRoot && LowerAsciiLetters(*it->name) != m_components[matched])
            return {PlacementState::Excluded, 0, 0};
        if (!part.listed) return {PlacementState::Excluded, 0, 0};
        ++matched;
    }
    if (matched < m_components.size()) return {PlacementState::OnWantPath, static_cast<uint16_t>(matched), 0};
    return {PlacementState::Included, 0, 0};
}

}  // namespace belkor
