#pragma once
// ParseMtsFile: MPEG transport stream files of 192-byte packets (mts, m2ts) found in ordinary scans by
// a program association packet at a sector start. The file is followed window by window, 2048 packets
// at a time, through the continuity counters of every PID it carries, and ends at the first packet that
// loses sync or breaks a counter.

#include <cstdint>

#include "carving/MtsWindow.h"
#include "carving/ParseMovFile.h"

namespace belkor {

class ParseMtsFile final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 88;

    // Complete with the length up to the breaking packet; NeedMore with the window of the next 2048
    // packets; Invalid when the first window does not start a stream (its counters break or sync is
    // lost) or a window lies behind the data or out of reach.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    uint32_t m_started = 0;  // the first window passed
    MtsWalk m_walk{kMtsPacketBytes};
};

}  // namespace belkor
