#pragma once
// The free space of a file system as this process may fill it. File systems such as ext4 keep blocks
// back for the superuser (5 % by default): statvfs counts them in f_bfree but not in f_bavail, and a
// process that may not use them gets "disk full" once f_bavail is spent.

#include <cstdint>

struct statvfs;

namespace storage {

// Whether this process may write the blocks kept back for the superuser: it runs as root or holds
// CAP_SYS_RESOURCE.
bool MayUseReservedBlocks();

// The bytes this process may still write on the file system that statvfs described.
uint64_t WritableFreeBytes(const struct statvfs& vfs);

}  // namespace storage
