// One container parser (chosen at build time: CORVANE_FUZZ_PARSER) over the input taken as the file:
// first as it stands at the start of the data, then cut at the data's end so that the walk waits for
// more and is resumed with the whole file, as the carver resumes it from the look-back cache. For the
// transport stream parser (CORVANE_FUZZ_PACKETS) every 8 input bytes become the header of one 192-byte
// packet, so that a small input fills the 2048-packet windows it walks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/ParseFlvFile.h"
#include "carving/ParseMkvFile.h"
#include "carving/ParseMpgFile.h"
#include "carving/ParseMtsFile.h"
#include "carving/ParseRiffFile.h"
#include "carving/ParseRmvbFile.h"
#include "carving/ParseWmvFile.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
#ifdef CORVANE_FUZZ_PACKETS
    std::vector<uint8_t> whole((size / 8 * 192 + 511) / 512 * 512);
    for (size_t i = 0; i + 8 <= size; i += 8) std::memcpy(&whole[i / 8 * 192], data + i, 8);
#else
    std::vector<uint8_t> whole((size + 511) / 512 * 512);
    if (size) std::memcpy(whole.data(), data, size);
#endif
    const auto bytes = static_cast<uint32_t>(whole.size());

    CORVANE_FUZZ_PARSER job;
    job.m_nFirstLba = 10;
    ParseStatus s = job.Parse(10, whole.data(), bytes / 2 / 512 * 512);
    while (s == kParseNeedMore && job.m_nWantFirstLba >= 10 && job.m_nWantLastLba < 10 + bytes / 512) {
        const uint64_t cursor = job.m_nCursor;
        s = job.Parse(10, whole.data(), bytes);
        if (s == kParseNeedMore && job.m_nCursor == cursor) break;  // waits for data past the input
    }
    return 0;
}
