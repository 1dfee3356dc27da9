// MBR, extended and GPT partition tables from arbitrary bytes: the input is the start of a device.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/PartitionLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint64_t deviceBytes = uint64_t(1) << 32;  // larger than the input: reads past it fail
    auto read = [&](void* dst, uint64_t offset, uint32_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(dst, data + offset, length);
        return true;
    };
    for (uint32_t sectorSize : {512u, 4096u}) storage::ReadDriveLayout(read, deviceBytes, sectorSize);
    storage::ReadDriveLayout(read, deviceBytes, storage::kSectorSizeFromTable);
    return 0;
}
