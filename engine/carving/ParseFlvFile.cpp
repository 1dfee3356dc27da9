#include "carving/ParseFlvFile.h"

#include "carving/ContainerFetch.h"
#include "carving/HeaderBytes.h"

namespace belkor {

namespace {
constexpr uint8_t kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;
}  // namespace

ParseStatus ParseFlvFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    for (;;) {
        const uint8_t* p = nullptr;
        const ParseStatus fetched = FetchContainerBytes(*this, dataFirstLba, data, dataBytes, kStepBytes, &p);
        if (fetched != kParseDataReady) return fetched;

        if (!m_headerSeen) {
            if (!BytesAre(p, "FLV")) return kParseInvalid;
            // The header's own size; the first previous-tag-size field follows it.
            const uint32_t headerSize = ReadU32Be(p + 5);
            if (headerSize >= 0x80000000u) return kParseInvalid;
            m_nCursor += headerSize;
            m_headerSeen = 1;
            continue;
        }
        // From the third field on, each must hold the size of the tag before it; the file ends before a
        // tag whose size does not match.
        if (m_tagCount > 1 && ReadU32Be(p) != m_expectedTagSize) {
            m_nSize = m_nCursor - m_expectedTagSize;
            return kParseComplete;
        }
        const uint8_t type = p[4];
        if (type != kAudioTag && type != kVideoTag && type != kScriptTag) {
            if (m_tagCount < 2) return kParseInvalid;
            m_nSize = m_nCursor + 4;  // the last previous-tag-size field belongs to the file
            return kParseComplete;
        }
        const uint32_t dataSize = ReadU24Be(p + 5);
        m_expectedTagSize = dataSize + 11;
        m_nCursor += uint64_t(dataSize) + 15;
        ++m_tagCount;
    }
}

}  // namespace belkor
