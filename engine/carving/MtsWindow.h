#pragma once
// The tests that find and follow MPEG transport streams of 192-byte packets (a 4-byte arrival time
// stamp before each 188-byte transport packet, as camcorders write them). A stream is followed window
// by window, 2048 packets at a time, through the continuity counters of four PIDs: the program
// association table (0x0000), the video (0x1011), the first audio (0x1100) and the first subtitle
// stream (0x1200). Packets of other PIDs only have to carry the sync byte.

#include <array>
#include <cstdint>

#include "core/VideoPieceRecords.h"

constexpr uint32_t kMtsPacketBytes = 192;
constexpr uint32_t kMtsWindowPackets = 2048;
constexpr uint32_t kMtsWindowBytes = kMtsPacketBytes * kMtsWindowPackets;  // 0x60000, 768 sectors
constexpr uint32_t kMtsPids[4] = {0x0000, 0x1011, 0x1100, 0x1200};
// A counter of a PID that has not appeared yet.
constexpr uint32_t kMtsUnseen = 0xFFFFFFFF;
// The answer of the continuation test when no packet broke the run.
constexpr uint32_t kMtsNoBreak = 0xFFFFFFFF;

using MtsCounters = std::array<uint32_t, 4>;

// Whether a sector starts a stream: a time stamp whose first byte is 0 or 1, then a program
// association packet with payload-unit start and continuity counter 0 (47 40 00 10).
bool IsMtsHeader(const uint8_t* sector, uint32_t length);

// The first sector from startSector on (of the `sectors` sectors of data) in which three consecutive
// packets carry the sync byte at the packet phase 0, 64 or 128; a sector whose candidates reach past
// the data ends the search. Answers that sector's index, or `sectors` when the search ran off the data.
uint64_t MtsFindSyncSector(const uint8_t* data, uint64_t sectors, uint64_t startSector);

// A window that starts a file: the program association packet opening it, then every counter of the
// four PIDs starting at 0 and advancing without a gap. `last` receives the counters at its end.
bool MtsWindowStartsFile(const uint8_t* window, MtsCounters& last);
// A window (read from a packet boundary) in which the counters advance without a gap from whatever
// they were first seen at.
bool MtsWindowRuns(const uint8_t* window, MtsCounters& first, MtsCounters& last);
// MtsWindowRuns at the phases 0, 64 and 128 of a window read from a sector start; the first phase that
// passes, or -1. Only the first 8 bytes of a packet are read, so the window's kMtsWindowBytes hold the
// headers of all 2048 packets at any of these phases.
int MtsWindowRunsAtPhase(const uint8_t* window, MtsCounters& first, MtsCounters& last);
// Follows an open run through `packets` packets (at most kMtsWindowPackets): the byte position of the
// packet that breaks it, or kMtsNoBreak. Counters first seen here are taken as they come.
uint32_t MtsPacketsContinue(const uint8_t* window, uint32_t packets, MtsCounters& first, MtsCounters& last);
inline uint32_t MtsWindowContinues(const uint8_t* window, MtsCounters& first, MtsCounters& last) {
    return MtsPacketsContinue(window, kMtsWindowPackets, first, last);
}

// One run of packets of a stream, as the fragment scan records it.
struct MtsRun {
    static constexpr uint32_t kNone = 0, kFileStart = 1, kPickedUp = 2;

    uint32_t kind = kNone;
    uint64_t startLba = 0;  // the sector holding the first packet
    uint32_t phase = 0;     // of the first packet in that sector
    uint64_t length = 0;    // bytes from the start of startLba's sector to the packet that broke the run
    MtsCounters first{kMtsUnseen, kMtsUnseen, kMtsUnseen, kMtsUnseen};
    uint64_t endLba = 0;    // the sector after the run, taken to the nearest sector boundary
    uint32_t breakPos = 0;  // of the breaking packet inside the last window
    MtsCounters last{kMtsUnseen, kMtsUnseen, kMtsUnseen, kMtsUnseen};

    // Ends the run `length` bytes from its start sector: the end sector counts the last, partly used
    // sector when 320 bytes or more of it belong to the run (a run cut at a cluster boundary then ends
    // on that boundary whether its last packet straddles it or not).
    void Close(uint64_t runLength, uint32_t breakPosition);

    // The 68-byte record of the progress file and of the fragment items.
    MtsFragmentRecord ToRecord() const;
    static MtsRun FromRecord(const MtsFragmentRecord& record);
};

// Whether run b continues run a: for each PID the successor of a's last counter (0 after an unseen
// one) is b's first counter; a PID seen in neither run matches as well.
bool MtsRunFollows(const MtsRun& a, const MtsRun& b);

// Locates `length` bytes at `offset` of the stream that begins at sector firstLba in the data (the
// rules of CopyFileRange, without the copy): DataReady with *out pointing into the data; NeedMore with
// the window of sectors to wait for; Invalid for bytes behind the data or out of reach.
uint8_t LocateMtsBytes(uint64_t firstLba, uint64_t offset, uint32_t length, uint64_t dataFirstLba,
                       const uint8_t* data, uint32_t dataBytes, const uint8_t** out, uint64_t window[2]);
