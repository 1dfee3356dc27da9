// Every row of the parser table: its header test on the first sector, then its parser over the input as
// the data of a found file (block by block, as the carver hands it on).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "carving/IParseFile.h"
#include "carving/ParserRegistry.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    constexpr uint32_t kChunk = 64 * 512;
    for (const ParserRegistration& row : GetParserRegistry().entries) {
        SectorMatchesRegistration(row, data, uint32_t(std::min<size_t>(size, 512)));
        if (!row.factory) continue;
        auto parser = row.factory();
        if (!parser) continue;
        parser->m_nTypeId = row.typeId;
        parser->m_nFirstLba = 1000;
        for (size_t at = 0; at < size; at += kChunk) {
            const uint32_t n = uint32_t(std::min<size_t>(kChunk, size - at));
            const ParseStatus status = parser->Parse(1000 + at / 512, data + at, n);
            if (status != kParseNeedMore) break;
        }
    }
    return 0;
}
