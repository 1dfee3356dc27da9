/*
 * Maps a parser's byte cursor to device sectors and either points into the data held or names the
 * sectors to read next.
 */
#include "carving/ContainerFetch.h"

namespace belkor {

ParseStatus FetchContainerBytes(IParseFile& parser, uint64_t dataFirstLba, const uint8_t* data,
                                uint32_t dataBytes, uint32_t count, const uint8_t** bytes) {
    const uint64_t cursor = parser.m_nCursor;
    // The bounds on cursor and first sector keep the sums below from wrapping.
    if (count == 0 || cursor > kContainerMaxCursor || parser.m_nFirstLba > UINT64_MAX / 2)
        return kParseInvalid;
    const uint64_t first = parser.m_nFirstLba + cursor / 512;
    const uint64_t end = cursor + count;
    const uint64_t past = parser.m_nFirstLba + end / 512;  // the sector holding the byte just past them
    // With cursor 500 and count 12, end is 512: past is the second sector but last stays the
    // first, so one held sector is enough.
    const uint64_t last = end % 512 == 0 ? past - 1 : past;
    const uint64_t held = data ? dataBytes / 512 : 0;
    const uint64_t dataEnd = dataFirstLba + held;  // one past the last sector held

    if (last < dataFirstLba) return kParseInvalid;
    if (first >= dataEnd && first - dataEnd >= kContainerReachSectors) return kParseInvalid;
    if (first < dataFirstLba || last >= dataEnd) {
        parser.m_nWantFirstLba = first;
        parser.m_nWantLastLba = past;
        return kParseNeedMore;
    }
    *bytes = data + (first - dataFirstLba) * 512 + cursor % 512;
    return kParseDataReady;
}

}  // namespace belkor
