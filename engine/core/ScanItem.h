#pragma once
// ScanItem: one hit of a scan — a file recognised by its signature, a piece of a video, or a
// file-system structure found in raw sectors.
//
// Items travel by value. Their detail block is shared by every copy and freed with the last one,
// so a block list can overwrite an item without leaving its detail behind or freeing one that a
// copy still reads.

#include <cstdint>
#include <memory>

namespace belkor {

enum ScanItemKind : uint32_t {
    kItemCarvedFile = 0,
    kItemVideoPiece = 1,
    kItemStructure = 2,
};

// Status of a carved item: the parser's last status.
enum ParseStatus : uint8_t {
    kParseUnmeasured = 0,
    kParseDataReady = 1,
    kParseNeedMore = 3,
    kParseComplete = 4,
    kParseInvalid = 5,
};

// Base of the detail blocks that producers attach to items.
struct ScanItemDetail {
    virtual ~ScanItemDetail() = default;
};

// A detail block holding one plain record.
template <typename T>
struct ScanItemDetailOf : ScanItemDetail {
    explicit ScanItemDetailOf(const T& v) : value(v) {}
    T value;
};

// One is kept per find for the whole scan: the small fields share one word.
struct ScanItem {
    uint8_t kind = kItemCarvedFile;  // ScanItemKind
    uint8_t status = 0;              // ParseStatus for carved files; producer-defined otherwise
    uint32_t code = 0;               // FileTypeId, video piece kind or structure code
    uint64_t lba = 0;                // first sector of the file, piece or structure
    uint64_t size = 0;               // bytes; 0 when not measured
    uint64_t value = 0;              // a plain detail value: the directory record of an INDX record; for a
                                     // carved file, the identity of the carver job that made it (0: none)
    std::shared_ptr<ScanItemDetail> detail;

    template <typename T>
    const T* DetailAs() const {
        auto* d = dynamic_cast<const ScanItemDetailOf<T>*>(detail.get());
        return d ? &d->value : nullptr;
    }
};

// The block of an LBA: blocks are 16384 sectors starting at multiples of 16384.
constexpr uint64_t kBlockSectors = 16384;
constexpr uint64_t kBlockBytes = kBlockSectors * 512;
constexpr uint64_t BlockOf(uint64_t lba) {
    return lba - lba % kBlockSectors;
}

}  // namespace belkor
