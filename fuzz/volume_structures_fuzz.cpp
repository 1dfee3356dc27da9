// A volume's label and space from arbitrary bytes: the input is the start of a FAT, exFAT or NTFS volume
// whose device is larger than the input (reads past it fail), so that every size and offset its
// structures name is tried.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/VolumeStructures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto read = [&](void* dst, uint64_t offset, uint32_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(dst, data + offset, length);
        return true;
    };
    for (const uint64_t volumeBytes : {uint64_t(size), uint64_t(1) << 40})
        storage::ReadVolumeStructures(read, volumeBytes);
    return 0;
}
