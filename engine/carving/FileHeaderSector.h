#pragma once
// Finding the first sector of a candidate file in the data a parser was given, for the parsers that
// measure a file from its header alone (CHM, WinHelp).

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// How far ahead of the data in hand a file's first sector may lie and still be waited for (64 GiB of
// sectors, the reach of the carver's windows).
constexpr uint64_t kHeaderSectorReach = 0x8000000;

// Points *header at the parser's first sector inside data and answers DataReady. A first sector that
// lies before the data, or more than kHeaderSectorReach sectors past its last sector, is Invalid. One
// that lies ahead within reach sets the parser's window to that one sector and answers NeedMore.
inline ParseStatus LocateHeaderSector(IParseFile& parser, uint64_t dataFirstLba, const uint8_t* data,
                                      uint32_t dataBytes, const uint8_t** header) {
    const uint64_t sectors = dataBytes / 512;
    if (parser.m_nFirstLba < dataFirstLba) return kParseInvalid;
    const uint64_t index = parser.m_nFirstLba - dataFirstLba;
    if (index >= sectors) {
        // How far past the last sector held: index - (sectors - 1), in an order that cannot underflow
        // when no sector is held.
        const uint64_t ahead = index - sectors + 1;
        if (ahead > kHeaderSectorReach) return kParseInvalid;
        parser.m_nWantFirstLba = parser.m_nFirstLba;
        parser.m_nWantLastLba = parser.m_nFirstLba;
        return kParseNeedMore;
    }
    if (!data) return kParseInvalid;
    *header = data + index * 512;
    return kParseDataReady;
}

}  // namespace belkor
