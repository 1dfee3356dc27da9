#pragma once
// ParseMtsFrag: the one job of a video-fragment scan of MPEG transport streams. It walks the whole
// scanned region once, window by window, and cuts it into runs: a run begins where packets of 192 or 188
// bytes come in sync at any byte offset, with a whole window of packets whose counters advance without a
// gap (from a file start, or picked up inside a stream) or at least a short piece's worth of them, and it
// goes on up to the first packet that loses sync or breaks a counter. Each run that ends is left in the
// job's list of closed runs for the scanner to take.

#include <cstdint>
#include <vector>

#include "carving/MtsWindow.h"
#include "carving/ParseMovFile.h"

namespace belkor {

class ParseMtsFrag final : public IParseVideoFile {
public:
    static constexpr FileTypeId kTypeId = 88;

    // Walks the data from the job's position: NeedMore with the window of the next 2048 packets, or
    // Invalid when that window lies behind the data or out of reach; never Complete. The job's position
    // and open run are kept for the next call. While searching, the cursor is the byte in the first
    // sector where the search goes on.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    // The data before `lba` can no longer be read (a block failed, or the region skips ahead): a run
    // still open ends after its last whole window, and the search starts again at `lba`.
    void RestartAt(uint64_t lba);
    // The scan has ended: a run still open is followed through the packets the data still holds and
    // closed where they end or break.
    void CloseAtEnd(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes);

    MtsRun m_run;                      // kind kNone while searching
    std::vector<MtsRun> m_closedRuns;  // taken by the scanner after every call

private:
    void OpenRun(uint32_t kind);
    // Ends the open run at the packet `breakPosition` bytes behind the cursor.
    void CloseRun(uint32_t breakPosition);

    MtsWalk m_walk;
};

}  // namespace belkor
