#pragma once
// ParseChmFile: compiled HTML help files (CHM) found by signature. The ITSF header carries two fixed
// identifiers and, in its header section 0, the size of the whole file, so one sector measures the file.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts a CHM file: "ITSF" and 0x60 (the low byte of the header
// length) at byte 8.
bool IsChmHeader(const uint8_t* sector, uint32_t length);

class ParseChmFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 39;
    // The smallest file that holds the ITSF header (0x60 bytes) and its header section 0 (0x18 bytes).
    static constexpr uint64_t kMinFileSize = 0x78;
    // The largest size taken as measured: 0x8000000 sectors, as far as the carver ever reaches.
    static constexpr uint64_t kMaxFileSize = 0x8000000ull * 512;

    // Complete with the size stored in the header when both identifiers are there; Unmeasured when the
    // stored size cannot be the file's (below kMinFileSize or above kMaxFileSize); Invalid when an
    // identifier differs or the first sector lies before the data or out of reach; NeedMore for the
    // first sector when it lies ahead of the data within reach.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;
};

}  // namespace belkor
