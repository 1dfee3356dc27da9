// Stage 8: node names read from a volume may hold what a file name on the user's system may not (a
// colon, a trailing dot, a device name such as "CON"), or be empty. The names shown are made usable
// here. Recovery does not depend on it: whatever name it writes goes through the host-name sanitiser.

#include "core/CarvedFileInfo.h"
#include "core/ScanOutput.h"
#include "rebuild/Rebuild.h"
#include "scan/stages/PostScanStages.h"

namespace belkor {

namespace {

// The name of the root folders of FAT and exFAT volumes.
constexpr const wchar_t* kRootFolderName = L"\\";

bool IsIllegalNameCharacter(wchar_t c) {
    if (c < 32) return true;
    switch (c) {
        case L'"':
        case L'*':
        case L'/':
        case L':':
        case L'<':
        case L'>':
        case L'?':
        case L'\\':
        case L'|':
            return true;
        default:
            return false;
    }
}

wchar_t AsciiUpper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

}  // namespace

bool IsReservedDosName(const std::wstring& name) {
    if (name.empty()) return false;
    std::wstring base = name;
    while (!base.empty() && (base.back() == L' ' || base.back() == L'.')) base.pop_back();
    if (const size_t dot = base.find(L'.'); dot != std::wstring::npos) base.erase(dot);
    for (wchar_t& c : base) c = AsciiUpper(c);

    if (base.size() == 3) return base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL";
    if (base.size() == 4) {
        const std::wstring_view stem(base.data(), 3);
        return (stem == L"COM" || stem == L"LPT") && base[3] >= L'1' && base[3] <= L'9';
    }
    return false;
}

bool FixIllegalNodeName(RFileNode& node) {
    const auto shown = NodeName(node);
    std::wstring name = shown ? *shown : std::wstring();
    bool changed = false;
    if (name.empty()) {
        wchar_t buffer[32];
        const uint32_t id = node.id;
        if (FormatWide32(buffer, node.IsFolder() ? L"Dir%08u" : L"File%08u", id) > 0) name = buffer;
        changed = true;
    }
    for (wchar_t& c : name) {
        if (IsIllegalNameCharacter(c)) {
            c = L'_';
            changed = true;
        }
    }
    if (!name.empty() && (name.back() == L' ' || name.back() == L'.')) {
        name.back() = L'_';
        changed = true;
    }
    if (IsReservedDosName(name)) {
        name += L'_';
        changed = true;
    }
    if (!changed) return false;
    // The name as read is kept beside the usable one, where the node carries nothing else already (a
    // carved file's details, a Recycle Bin name): a name that was empty has nothing to keep.
    if (shown && !shown->empty() && !node.extension.Get())
        node.extension.Set(std::make_shared<const RFileNodeReadName>(*shown));
    node.name = std::move(name);
    return true;
}

void PostScanStages::FixIllegalFileNames() {
    const ScanOutput::Snapshot published = m_output.Partitions();
    for (const auto& part : *published) {
        if (!part || part->IsWithdrawn()) continue;
        const uint32_t rootId = part->rootId, lostId = part->lostFolderId;
        ForEachNodeSlot(*part, [&](uint32_t id, RFileNode& node) {
            // A slot that never held a node has no name to show.
            if (id == rootId || id == lostId || node.kind == kNodeEmpty) return;
            const auto name = NodeName(node);
            if (name && *name == kRootFolderName) return;
            FixIllegalNodeName(node);
        });
    }
}

}  // namespace belkor
