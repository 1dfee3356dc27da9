#pragma once
// The tests that find and follow MPEG transport streams: camcorder files of 192-byte packets (a 4-byte
// arrival time stamp before each 188-byte transport packet) and plain streams of 188-byte packets. A
// stream is followed window by window, 2048 packets at a time, through the continuity counters of every
// PID it carries: a packet that loses sync, carries an error flag or breaks its PID's counter ends the
// run. A run keeps the counters of four PIDs for chaining it to the other pieces of its stream: the
// program association table (0x0000) and the three PIDs with the most packets (in camcorder files the
// video 0x1011 and the audio 0x1100; in other streams whatever their programme map names).

#include <array>
#include <cstdint>

#include "core/VideoPieceRecords.h"

namespace belkor {

constexpr uint32_t kMtsPacketBytes = 192;
constexpr uint32_t kTsPacketBytes = 188;
constexpr uint32_t kMtsWindowPackets = 2048;
constexpr uint32_t kMtsWindowBytes = kMtsPacketBytes * kMtsWindowPackets;  // 0x60000, 768 sectors
// A run shorter than a window: this many packets in sync and in order before a packet that breaks them
// (a piece of a stream that a file system cut at a cluster boundary can be one cluster long).
constexpr uint32_t kMtsMinRunPackets = 16;
// A counter of a PID that has not appeared yet.
constexpr uint32_t kMtsUnseen = 0xFFFFFFFF;
// The answer of the continuation test when no packet broke the run.
constexpr uint32_t kMtsNoBreak = 0xFFFFFFFF;
constexpr uint16_t kMtsNoPid = 0xFFFF;

using MtsCounters = std::array<uint32_t, 4>;
using MtsPids = std::array<uint16_t, 4>;

// Whether a sector starts a stream: a time stamp whose first byte is 0 or 1, then a program
// association packet with payload-unit start and continuity counter 0 (47 40 00 10).
bool IsMtsHeader(const uint8_t* sector, uint32_t length);

// The first byte offset from `from` on (of `bytes` bytes of data) at which three packets of 192 or
// of 188 bytes follow one another in sync; `packetBytes` tells which. False when there is none: `at` is
// then the first offset whose three packets reach past the data, to be looked at again once more data
// is there.
bool MtsFindSync(const uint8_t* data, uint64_t bytes, uint64_t from, uint64_t& at, uint32_t& packetBytes);

// The continuity counters of every PID of one run, and the packets it has walked.
class MtsWalk {
public:
    explicit MtsWalk(uint32_t packetBytes = kMtsPacketBytes);

    // Starts a new run; only the counters of the PIDs the last run saw are cleared, so that a restart at
    // every sync candidate costs what that run walked rather than both whole tables.
    void Restart(uint32_t packetBytes);
    uint32_t PacketBytes() const { return m_packetBytes; }
    uint64_t Packets() const { return m_packets; }

    // Follows up to `packets` packets at p: how many continue the run before one breaks it.
    uint32_t Follow(const uint8_t* p, uint32_t packets);

    // The PIDs of the four counter slots (PID 0 first, then the PIDs with the most packets) and their
    // first and last counters (kMtsUnseen where a slot's PID did not appear).
    void Slots(MtsPids& pids, MtsCounters& first, MtsCounters& last) const;

private:
    static constexpr uint8_t kUnseen = 0xFF;
    static constexpr uint32_t kTracked = 16;  // PIDs counted for the slots, in order of appearance

    uint32_t m_packetBytes = kMtsPacketBytes;
    uint64_t m_packets = 0;
    std::array<uint8_t, 8192> m_first{};
    std::array<uint8_t, 8192> m_last{};
    std::array<uint16_t, 8192> m_seen{};  // the PIDs whose counters are set, in order of appearance
    uint32_t m_seenCount = 0;
    std::array<uint16_t, kTracked> m_pids{};
    std::array<uint32_t, kTracked> m_counts{};
    uint32_t m_tracked = 0;
};

// A window that starts a file, read at a sector's start: a program association packet with
// payload-unit start and counter 0 opening it (behind a time stamp whose first byte is 0 or 1 in
// 192-byte streams), then 2048 packets in order whose table, first and second PIDs start at counter 0.
bool MtsWindowStartsFile(const uint8_t* window, MtsWalk& walk);
// How many packets of a window (read from a packet boundary) run in order from a fresh walk.
uint32_t MtsWindowRuns(const uint8_t* window, MtsWalk& walk);
// Follows an open run through `packets` packets (at most kMtsWindowPackets): the byte position of the
// packet that breaks it, or kMtsNoBreak.
uint32_t MtsPacketsContinue(const uint8_t* window, uint32_t packets, MtsWalk& walk);
inline uint32_t MtsWindowContinues(const uint8_t* window, MtsWalk& walk) {
    return MtsPacketsContinue(window, kMtsWindowPackets, walk);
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
    MtsRunEdges edges;  // what joins the run to the other pieces of its stream

    // Ends the run `length` bytes from its start sector: the end sector counts the last, partly used
    // sector when 320 bytes or more of it belong to the run.
    void Close(uint64_t runLength, uint32_t breakPosition);

    uint64_t BreakByte() const { return startLba * 512 + length; }
    // The sector boundary where a file system cut the stream, when the run ended at a cut: the one
    // boundary less than two packets before the breaking packet. False without one, or without edges.
    bool CutByte(uint64_t& cut) const;
    // Where the run's piece of the device begins: its first sector, unless the run began more than a
    // packet's length into it (with other data in front that happened to look like a packet: the piece
    // then begins at the next sector); and the offset of the first whole packet there.
    uint64_t PieceLba() const;
    uint32_t PiecePhase() const;
    // Whether the run began with the start of a file: at a sector's start, its table, first and second
    // PIDs at counter 0.
    bool StartsFile() const;

    // The 68-byte record of the progress file and of the fragment items (with the edges in memory).
    MtsFragmentRecord ToRecord() const;
    static MtsRun FromRecord(const MtsFragmentRecord& record);
};

// Whether run b continues run a. For runs whose edges the scan took: a ended at a cut (CutByte), b's piece
// opens at a sector boundary with the tail of the packet that the cut went through (its length is what
// the cut left of that packet), and every PID the two runs both count continues its counter across (at
// least one must). For runs read back without edges: the successor of a's last counter is b's first for
// each of the four slots.
bool MtsRunFollows(const MtsRun& a, const MtsRun& b);

// Locates `length` bytes at `offset` of the stream that begins at sector firstLba in the data (the
// rules of CopyFileRange, without the copy): DataReady with *out pointing into the data; NeedMore with
// the window of sectors to wait for; Invalid for bytes behind the data or out of reach.
uint8_t LocateMtsBytes(uint64_t firstLba, uint64_t offset, uint32_t length, uint64_t dataFirstLba,
                       const uint8_t* data, uint32_t dataBytes, const uint8_t** out, uint64_t window[2]);

}  // namespace belkor
