#pragma once
// Whether a sector starts a file of a given type: the carving parsers know, the file systems ask (the
// FAT32 start repair checks a deleted file's candidate clusters with it). The scan hands the carvers'
// test to the file systems, which do not see the carving layer.

#include <cstdint>

namespace belkor {

struct FileHeaderTest {
    // Whether anything tests sectors for files of the type; when not, no sector need be read.
    bool (*testsType)(uint32_t typeId) = nullptr;
    // Whether the sector (of `length` bytes) starts a file of the type.
    bool (*startsType)(const uint8_t* sector, uint32_t length, uint32_t typeId) = nullptr;

    explicit operator bool() const { return testsType && startsType; }
};

}  // namespace belkor
