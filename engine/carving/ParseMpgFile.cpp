#include "carving/ParseMpgFile.h"

#include "carving/ContainerFetch.h"

namespace belkor {

namespace {

bool IsStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xB0;
}

// The length of the pack header at p: 12 bytes in MPEG-1 (marker bits 0010 in byte 4), 14 bytes and
// the stuffing that byte 13 announces in MPEG-2.
uint32_t PackHeaderLength(const uint8_t* p) {
    if ((p[4] & 0xF0) == 0x20) return 12;
    return 14 + (p[13] & 7);
}

}  // namespace

bool IsMpgHeader(const uint8_t* sector, uint32_t length) {
    if (length < 8 || !(sector[0] == 0 && sector[1] == 0 && sector[2] == 1 && sector[3] == 0xBA))
        return false;
    const uint8_t* p = sector + 4;
    return (p[0] == 0x21 && p[1] == 0 && p[2] == 1 && p[3] == 0) ||
           (p[0] == 0x44 && p[1] == 0 && p[2] == 4 && p[3] == 0);
}

ParseStatus ParseMpgFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    for (;;) {
        const uint8_t* p = nullptr;
        const ParseStatus fetched = FetchContainerBytes(*this, dataFirstLba, data, dataBytes, kStepBytes, &p);
        if (fetched == kParseNeedMore) return fetched;
        if (fetched == kParseInvalid) return kParseInvalid;

        if (!m_headerSeen) {
            // The first pack and the system header behind it.
            const uint32_t pack = PackHeaderLength(p);
            if (pack + 6 > kStepBytes || !IsStartCode(p + pack)) return kParseInvalid;
            const uint32_t off = pack + 6 + ReadU16Be(p + pack + 4);
            if (off > kStepBytes - 6) return kParseInvalid;
            if (!IsStartCode(p + off)) return kParseInvalid;
            m_nCursor = off + 6 + ReadU16Be(p + off + 4);
            m_headerSeen = 1;
            continue;
        }
        bool accepted = IsStartCode(p);
        uint64_t step = 0;
        if (accepted && (p[3] == 0xBA || p[3] == 0xB3)) {
            // A pack header (or a sequence header) is taken together with the packet after it.
            const uint32_t head = p[3] == 0xBA ? PackHeaderLength(p) : 14;
            accepted = head + 6 <= kStepBytes && IsStartCode(p + head);
            if (accepted) step = head + 6 + ReadU16Be(p + head + 4);
        } else if (accepted) {
            step = 6 + ReadU16Be(p + 4);
        }
        if (!accepted) {
            if (m_packetCount < kMinPackets) return kParseInvalid;
            m_nSize = m_lastPacketStart;
            return kParseComplete;
        }
        ++m_packetCount;
        m_lastPacketStart = m_nCursor;
        m_nCursor += step;
    }
}

}  // namespace belkor
