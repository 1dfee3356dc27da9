#include "storage/CopiedFile.h"

#include <algorithm>

namespace storage {

CopiedFileVerdict JudgeCopiedFile(uint64_t size, uint64_t readTo, uint64_t bytesWithoutSectors, bool live) {
    const uint64_t own = size - std::min(size, bytesWithoutSectors);
    if (readTo >= size)
        return bytesWithoutSectors == 0 ? CopiedFileVerdict{CopiedFileEnd::kWhole, size}
                                        : CopiedFileVerdict{CopiedFileEnd::kGuessedTail, own};
    // Reads that stop where the volume's proof of it ends stop for that reason; short of it, for another.
    if (bytesWithoutSectors != 0 && readTo >= own)
        return {live ? CopiedFileEnd::kChainCut : CopiedFileEnd::kClustersTaken, own};
    return {CopiedFileEnd::kReadStopped, readTo};
}

}  // namespace storage
