#include "carving/ParseDocFile.h"

#include "carving/OleDocumentMetadata.h"

namespace belkor {

namespace {

// The window grows by one block at a time.
constexpr uint32_t kWindowStep = 0x800000;

}  // namespace

ParseStatus ParseDocFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    if (m_nWindowBytes == 0) {
        // The first call holds the block where the header matched: read up to that block's end.
        if (m_nFirstLba < dataFirstLba || m_nFirstLba - dataFirstLba >= kBlockSectors) return kParseInvalid;
        m_nWindowBytes = uint32_t((dataFirstLba + kBlockSectors - m_nFirstLba) * 512);
    }
    for (;;) {
        if (m_nWindowBytes > kMaxFileRangeBytes) return kParseInvalid;
        // The window is read where it lies; one that reaches beyond the data in hand is asked for.
        const uint8_t* file = nullptr;
        const ParseStatus located =
            LocateFileStart(*this, m_nWindowBytes, dataFirstLba, data, dataBytes, &file);
        if (located != kParseDataReady) return located;
        uint32_t typeId = 0;
        uint64_t size = 0;
        const ParseStatus measured = OleMeasure(file, file + m_nWindowBytes, typeId, size);
        if (measured == kParseInvalid) return kParseInvalid;
        if (measured == kParseNeedMore || size > m_nWindowBytes) {
            m_nWindowBytes += kWindowStep;
            continue;
        }
        m_nSize = size;
        m_nTypeId = typeId;
        if (!m_pCreateInfo) m_pCreateInfo = MakeOleCreateInfo(file, size, typeId);
        return kParseComplete;
    }
}

}  // namespace belkor
