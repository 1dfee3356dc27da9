/*
 * Turns statvfs block counts into bytes, choosing the count by the process's effective rights.
 */
#include "storage/FreeSpace.h"

#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace storage {

bool MayUseReservedBlocks() {
    if (::geteuid() == 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // A failed query counts as no privilege, so WritableFreeBytes falls back to the lower figure,
    // f_bavail.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

uint64_t WritableFreeBytes(const struct statvfs& vfs) {
    const auto blocks = MayUseReservedBlocks() ? vfs.f_bfree : vfs.f_bavail;
    return static_cast<uint64_t>(blocks) * vfs.f_frsize;
}

}  // namespace storage
