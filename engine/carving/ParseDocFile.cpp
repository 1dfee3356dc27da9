#include "carving/ParseDocFile.h"

#include <memory>

#include "carving/OleDocumentMetadata.h"

namespace {

// The window grows by one block at a time.
constexpr uint32_t kWindowStep = 0x800000;

// The first `bytes` bytes of the file where they lie in the data, when the data holds all of them.
const uint8_t* InPlace(uint64_t firstLba, uint32_t bytes, uint64_t dataFirstLba, const uint8_t* data,
                       uint32_t dataBytes) {
    if (!data || firstLba < dataFirstLba || firstLba - dataFirstLba >= dataBytes / 512) return nullptr;
    const uint64_t offset = (firstLba - dataFirstLba) * 512;
    return dataBytes - offset >= bytes ? data + offset : nullptr;
}

}  // namespace

ParseStatus ParseDocFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    if (m_nWindowBytes == 0) {
        // The first call holds the block where the header matched: read up to that block's end.
        if (m_nFirstLba < dataFirstLba || m_nFirstLba - dataFirstLba >= kBlockSectors) return kParseInvalid;
        m_nWindowBytes = uint32_t((dataFirstLba + kBlockSectors - m_nFirstLba) * 512);
    }
    for (;;) {
        if (m_nWindowBytes > kMaxFileRangeBytes) return kParseInvalid;
        const uint8_t* file = InPlace(m_nFirstLba, m_nWindowBytes, dataFirstLba, data, dataBytes);
        std::unique_ptr<uint8_t[]> copy;
        if (!file) {
            // The window reaches beyond the data in hand: copy what there is, or ask for the rest.
            copy = std::make_unique_for_overwrite<uint8_t[]>(m_nWindowBytes);
            uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
            const ParseStatus copied = CopyFileRange(FileRange{m_nFirstLba, 0, m_nWindowBytes}, dataFirstLba,
                                                     data, dataBytes, copy.get(), window);
            if (copied != kParseDataReady) {
                m_nWantFirstLba = window[0];
                m_nWantLastLba = window[1];
                return copied;
            }
            file = copy.get();
        }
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
