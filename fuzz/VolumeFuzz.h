#pragma once
// Whole small volumes from fuzzer input, so that the sizes, counts and cluster links of directory entries
// reach a tree build: the input fills the FAT and the directories of a volume whose boot sector is sound,
// and the tree built from it must end, with no size beyond what the volume holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "core/PartInfo.h"

// An image in memory (a memfd) that a DiskReader reads by its /proc path. The reader is opened once and
// the image's bytes replaced for each input: opening a device costs more than a small volume's build.
class MemoryImage {
public:
    MemoryImage() : m_fd(memfd_create("volume", MFD_CLOEXEC)) {
        if (m_fd < 0) std::abort();
    }
    ~MemoryImage() { close(m_fd); }
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    // A reader of the image as it now holds `bytes` (always of one size).
    DiskReader* Hold(const std::vector<uint8_t>& bytes) {
        if (pwrite(m_fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
        if (!m_reader.IsOpen()) {
            const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
            if (!m_reader.OpenDevice(std::wstring(path.begin(), path.end()))) std::abort();
        }
        return &m_reader;
    }

private:
    int m_fd;
    DiskReader m_reader;
};

// Copies as much of the input as fits into image[at, at + length) and returns the rest of it.
inline void Fill(std::vector<uint8_t>& image, size_t at, size_t length, const uint8_t*& data, size_t& size) {
    const size_t n = length < size ? length : size;
    for (size_t i = 0; i < n; ++i) image[at + i] = data[i];
    data += n;
    size -= n;
}

// Stops the fuzzer when a node holds a size its volume could not hold (the build cuts them all), or when
// a node's parents do not reach the root within as many steps as there are nodes (a loop).
inline void CheckBuiltTree(const PartInfo& part) {
    const uint32_t next = part.nodes.NextId();
    for (uint32_t id = 0; id < next; ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty) continue;
        if (part.capacityBytes != 0 && node->size > part.capacityBytes) __builtin_trap();
        uint32_t at = id;
        for (uint32_t steps = 0; at != part.rootId; ++steps) {
            const RFileNode* n = part.nodes.At(at);
            if (steps > next || !n || n->kind == kNodeEmpty) __builtin_trap();
            at = n->parentId;
        }
    }
}
