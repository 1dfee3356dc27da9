#include <array>
#include <cstdint>
#include <mutex>

#include "belkor/RFileNode.h"

// The exported interface is defined outside the engine's namespace; its insides are the engine's own.
using namespace belkor;

// A pool of locks for the shared values of nodes. Each is held only for a pointer copy or exchange,
// so a small pool keeps contention negligible without a lock per node.
std::mutex& SharedFieldLock(const void* field) noexcept {
    static std::array<std::mutex, 64> locks;
    const auto address = reinterpret_cast<std::uintptr_t>(field);
    return locks[(address >> 4) % locks.size()];
}
