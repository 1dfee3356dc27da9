#pragma once
// The unit of every LBA, run length and sector count in the engine: 512 bytes, whatever the device's own
// sector size (a 4096-byte sector is eight of them).

#include <cstdint>

namespace belkor {

inline constexpr uint32_t kSectorBytes = 512;

}  // namespace belkor
