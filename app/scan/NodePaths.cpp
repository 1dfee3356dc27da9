#include "app/scan/NodePaths.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

#include "belkor/ScanView.h"
#include "names/VolumeNames.h"

namespace {

// The deepest chain of folders a path is built from: a full path holds at most 32,767 characters, so at
// most 16,384 names; a longer chain on a damaged volume is cut there.
constexpr size_t kMaxAncestors = 16384;

wchar_t Upper(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// Whether a partition answers to a drive letter: its own letter, or a device path such as "\\.\E:"
// that ends in the letter and ":" (an image path or "\\.\PhysicalDrive0" does not).
bool HasDriveLetter(const PartBrief& brief, wchar_t letter) {
    if (brief.driveLetter != 0 && Upper(static_cast<wchar_t>(brief.driveLetter)) == letter) return true;
    const std::wstring& device = brief.devicePath;
    return device.size() >= 2 && device.back() == L':' && Upper(device[device.size() - 2]) == letter;
}

void AppendName(std::wstring& path, const std::wstring& name) {
    if (name.empty()) return;
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    if (!path.empty()) path += L'\\';
    path += name;
}

// The translated names from below the partition's root down to the node, "\\" between them; false
// when the node cannot be read.
bool PathBelowRoot(const IScanView& view, uint64_t part, uint32_t node, std::wstring& path) {
    NodeBrief nodeBrief;
    if (!view.GetNodeBrief(part, node, nodeBrief)) return false;
    path.clear();
    for (uint32_t id : GetAncestorFolders(view, part, node)) {
        NodeBrief ancestor;
        if (view.GetNodeBrief(part, id, ancestor)) AppendName(path, TranslateVolumeName(ancestor.name));
    }
    AppendName(path, TranslateVolumeName(nodeBrief.name));
    return true;
}

}  // namespace

std::vector<uint32_t> GetAncestorFolders(const IScanView& view, uint64_t part, uint32_t node) {
    std::vector<uint32_t> chain;
    PartBrief partBrief;
    NodeBrief brief;
    if (!view.GetPartBrief(part, partBrief) || !view.GetNodeBrief(part, node, brief)) return chain;
    std::unordered_set<uint32_t> seen{node};
    for (uint32_t id = brief.parentId;
         id != 0 && id != partBrief.rootId && chain.size() < kMaxAncestors && seen.insert(id).second;) {
        NodeBrief ancestor;
        if (!view.GetNodeBrief(part, id, ancestor) || !ancestor.isFolder || ancestor.parentId == id) break;
        chain.push_back(id);
        id = ancestor.parentId;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::wstring GetNodePathInPartition(const IScanView& view, uint64_t part, uint32_t node) {
    PartBrief partBrief;
    std::wstring path;
    if (view.GetPartBrief(part, partBrief)) PathBelowRoot(view, part, node, path);
    return path;
}

std::wstring GetNodeFullPath(const IScanView& view, uint64_t part, uint32_t node) {
    PartBrief partBrief;
    std::wstring below;
    if (!view.GetPartBrief(part, partBrief) || !PathBelowRoot(view, part, node, below)) return {};
    // A partition without a letter (a lost or deleted one) is named by its display name instead.
    std::wstring path;
    if (partBrief.driveLetter != 0) {
        path = {static_cast<wchar_t>(partBrief.driveLetter), L':', L'\\'};
    } else {
        path = TranslateVolumeName(partBrief.displayName.empty() ? partBrief.label : partBrief.displayName);
        if (!path.empty()) path += L'\\';
    }
    AppendName(path, below);
    return path;
}

bool LocateNodeByPath(const IScanView& view, const std::wstring& path, uint64_t& part,
                      std::vector<uint32_t>& nodes) {
    nodes.clear();
    if (path.size() < 2 || path[1] != L':' || !std::iswalpha(static_cast<wint_t>(path[0]))) return false;
    const wchar_t letter = Upper(path[0]);
    const uint64_t count = view.GetPartCount();
    bool found = false;
    PartBrief brief;
    for (uint64_t i = 0; i < count && !found; ++i) {
        if (!view.GetPartBrief(i, brief) || !HasDriveLetter(brief, letter)) continue;
        part = i;
        found = true;
    }
    if (!found) return false;

    uint32_t folder = brief.rootId;
    size_t at = 2;
    while (at < path.size()) {
        const size_t end = path.find_first_of(L"\\/", at);
        const std::wstring component =
            path.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        at = end == std::wstring::npos ? path.size() : end + 1;
        if (component.empty()) continue;
        uint32_t next = 0;
        const uint64_t subFolders = view.GetSubFolderCount(part, folder);
        for (uint64_t k = 0; k < subFolders && next == 0; ++k) {
            const uint32_t id = view.GetSubFolderAt(part, folder, k);
            NodeBrief child;
            if (id != 0 && view.GetNodeBrief(part, id, child) && child.isFolder &&
                EqualIgnoringCase(child.name, component))
                next = id;
        }
        if (next == 0) return false;
        nodes.push_back(next);
        folder = next;
    }
    return true;
}
