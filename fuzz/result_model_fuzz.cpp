// The result model's counts and totals over a node table whose sizes (any 64-bit value), parents and
// kinds come from the input, as a damaged volume may give them: nodes are added, resized, checked, hidden
// and filtered in the order the input says, with a tick after each step. No arithmetic may overflow (the
// undefined-behaviour sanitizer stops on it), and once every node is gone every total is zero again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/ModelFixture.h"

namespace {

constexpr uint32_t kRoot = 2, kIds = 64;

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModelUnderTest m;
    auto part = MakePart();
    m.output->AddPartition(part);
    part->Folder(kRoot, kRoot, L"R");
    bool checked[kRoot + 1 + kIds] = {};
    for (; size >= 11; data += 11, size -= 11) {
        const uint32_t id = kRoot + 1 + data[1] % kIds, parent = kRoot + data[2] % kIds;
        const uint64_t bytes = Le64(data + 3);
        RFileNode* node = part->nodes.At(id);
        const bool stored = node && node->kind != kNodeEmpty;
        switch (data[0] % 6) {
            case 0:
                if (!stored) part->File(id, parent, bytes, 46);
                break;
            case 1:
                if (!stored) part->Folder(id, parent, L"d");
                break;
            case 2:  // the engine completes or corrects a size
                if (stored) node->size = bytes;
                break;
            case 3:
                if (stored) m.Check(part, id, checked[id] = !checked[id]);
                break;
            case 4:
                if (stored) part->SetNodePresent(id, node->inUse == 0);
                break;
            default:
                m.model.SetFilter(
                    [mask = bytes](const RFileNode& n) { return (mask >> (n.id % 64) & 1) == 0; });
                break;
        }
        part->treeBuilt = 1;
        m.model.Tick(0);
    }
    for (uint32_t id = kRoot + 1; id < kRoot + 1 + kIds; ++id) part->SetNodePresent(id, false);
    part->treeBuilt = 1;
    for (int tick = 0; tick < 4 && m.model.Tick(0); ++tick) {
    }
    if (m.model.FoundFiles() != 0 || m.model.FoundBytes() != 0 || m.model.GetCheckedFileSize() != 0 ||
        m.Status(part, kRoot).visibleBytes != 0)
        __builtin_trap();
    return 0;
}
