#pragma once
// ParseMpgFile: MPEG-1 and MPEG-2 program streams (mpg, vob) found by a pack header near the start of a
// stream. The walk follows the packets by their length fields and the file ends before the last packet
// it accepted, which may be cut short.

#include <cstdint>

#include "carving/ParseMovFile.h"

namespace belkor {

// Whether a sector starts a program stream: a pack start code and the first bytes of an MPEG-1 pack
// (21 00 01 00) or an MPEG-2 pack (44 00 04 00) whose clock reference is near zero.
bool IsMpgHeader(const uint8_t* sector, uint32_t length);

class ParseMpgFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 82;
    static constexpr uint32_t kStepBytes = 512;
    // Packets the walk must accept after the first before the file counts as one.
    static constexpr uint32_t kMinPackets = 11;

    // Complete with the start of the last accepted packet, NeedMore for a packet outside the data,
    // Invalid for a stream of kMinPackets - 1 packets or fewer.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint32_t m_headerSeen = 0;
    uint32_t m_packetCount = 0;
    uint64_t m_lastPacketStart = 0;
};

}  // namespace belkor
