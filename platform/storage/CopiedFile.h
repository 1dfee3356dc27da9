#pragma once
// How a file copied out of a scanned volume ends: one rule for the driver's export and the program's
// recovery. Only a file every byte of which its volume proves takes its name. One that the volume proves
// only in part (its cluster chain could not be followed, or a deleted file's clusters now hold other
// files) is kept as name.partial, its own bytes first, and told with how many they are: what it holds is
// the file's, worth having, and never passes for the whole file.

#include <cstdint>

namespace storage {

enum class CopiedFileEnd {
    kWhole,          // read to its size, every byte its own (zeros standing where sectors failed)
    kGuessedTail,    // read to its size, but its own bytes end where its chain could be followed: the rest
                     // are the clusters that follow, taken as if it were contiguous
    kChainCut,       // a live file, read as far as its cluster chain could be followed
    kClustersTaken,  // a deleted file, read up to the first of its clusters other files now use
    kReadStopped,    // reads stopped short of what the volume holds for it (a source gone, a read failed)
};

struct CopiedFileVerdict {
    CopiedFileEnd end = CopiedFileEnd::kWhole;
    uint64_t ownBytes = 0;  // the bytes from its start that are proven its own
};

// `readTo`: how far its reads reached (its size when they reached it); `bytesWithoutSectors`: the bytes
// of its size that no cluster its volume proves holds for it; `live`: not a deleted file.
CopiedFileVerdict JudgeCopiedFile(uint64_t size, uint64_t readTo, uint64_t bytesWithoutSectors, bool live);

// Kept as name.partial when anything of it was written: a file its volume proves in part.
inline bool KeptInPart(CopiedFileEnd end) {
    return end == CopiedFileEnd::kGuessedTail || end == CopiedFileEnd::kChainCut ||
           end == CopiedFileEnd::kClustersTaken;
}

}  // namespace storage
