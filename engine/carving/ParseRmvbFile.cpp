/*
 * Walks a RealMedia file chunk by chunk, adding each big-endian size to the cursor until a header
 * is not a known chunk. Cursor and chunk count stay in the object, so the walk resumes after
 * NeedMore.
 */
#include "carving/ParseRmvbFile.h"

#include <cstring>

#include "carving/ContainerFetch.h"

namespace belkor {

bool IsRmvbChunkId(const uint8_t* p) {
    static const char* const kIds[] = {".RMF", "PROP", "CONT", "MDPR", "DATA", "INDX"};
    for (const char* id : kIds)
        if (std::memcmp(p, id, 4) == 0) return true;
    return false;
}

ParseStatus ParseRmvbFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    for (;;) {
        const uint8_t* p = nullptr;
        const ParseStatus fetched = FetchContainerBytes(*this, dataFirstLba, data, dataBytes, kStepBytes, &p);
        if (fetched != kParseDataReady) return fetched;

        const uint32_t size = ReadU32Be(p + 4);
        // A zero size would leave the cursor in place and loop forever.
        if (size == 0 || !IsRmvbChunkId(p)) break;
        if (std::memcmp(p, "DATA", 4) == 0)
            m_chunkCount = 1;
        else if (m_chunkCount)
            ++m_chunkCount;
        m_nCursor += size;
    }
    // DATA then INDX gives 2; DATA alone gives 1 and fails.
    if (m_chunkCount < 2) return kParseInvalid;
    m_nSize = m_nCursor;
    return kParseComplete;
}

}  // namespace belkor
