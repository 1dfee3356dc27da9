/*
 * Cuts a scanned region into transport stream runs, switching between two states held in
 * m_run.kind. While searching, Parse looks for sync and tests the window there; while a run is
 * open, it checks each next window against the counters kept in m_walk. OpenRun and CloseRun make
 * the switches, and closed runs collect in m_closedRuns. Position, run and walk survive between
 * calls, so NeedMore simply pauses the job.
 */
#include "carving/ParseMtsFrag.h"

#include <algorithm>

namespace belkor {

ParseStatus ParseMtsFrag::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t held = data ? uint64_t(dataBytes) / 512 * 512 : 0;
    const uint64_t dataStart = dataFirstLba * 512;
    uint64_t window[2] = {};
    for (;;) {
        if (m_run.kind == MtsRun::kNone) {
            // Searching: on to the next byte where three packets come in sync.
            const uint64_t pos = m_nFirstLba * 512 + m_nCursor;
            // A position outside the data skips the sync search, and the locate step below then
            // decides between NeedMore and Invalid.
            if (pos >= dataStart && pos - dataStart < held) {
                uint64_t at = 0;
                uint32_t packetBytes = kMtsPacketBytes;
                if (MtsFindSync(data, held, pos - dataStart, at, packetBytes)) m_walk.Restart(packetBytes);
                // Splitting the byte position keeps the cursor below 512 while searching: byte
                // 1000 becomes sector 1, cursor 488.
                m_nFirstLba = (dataStart + at) / 512;
                m_nCursor = (dataStart + at) % 512;
            }
        }
        const uint8_t* w = nullptr;
        const uint8_t located = LocateMtsBytes(m_nFirstLba, m_nCursor, kMtsWindowBytes, dataFirstLba, data,
                                               dataBytes, &w, window);
        if (located != kParseDataReady) {
            if (located == kParseNeedMore) {
                m_nWantFirstLba = window[0];
                m_nWantLastLba = window[1];
            }
            return ParseStatus(located);
        }

        const uint32_t packetBytes = m_walk.PacketBytes();
        if (m_run.kind != MtsRun::kNone) {
            const uint32_t b = MtsWindowContinues(w, m_walk);
            if (b == kMtsNoBreak)
                m_nCursor += uint64_t(kMtsWindowPackets) * packetBytes;
            else
                CloseRun(b);
            continue;
        }
        // Only a window at the first byte of a sector is tried as a file start; elsewhere a run
        // can only be picked up.
        if (m_nCursor == 0 && MtsWindowStartsFile(w, m_walk)) {
            OpenRun(MtsRun::kFileStart);
            m_nCursor = uint64_t(kMtsWindowPackets) * packetBytes;
            continue;
        }
        // A full window leaves the run open for the next one, while a shorter run that is long
        // enough is opened and closed at once, n packets behind the cursor.
        const uint32_t n = MtsWindowRuns(w, m_walk);
        if (n == kMtsWindowPackets) {
            OpenRun(MtsRun::kPickedUp);
            m_nCursor += uint64_t(kMtsWindowPackets) * packetBytes;
        } else if (n >= kMtsMinRunPackets) {
            OpenRun(MtsRun::kPickedUp);
            CloseRun(n * packetBytes);
        } else {
            // No run here: the search goes on from the next byte.
            ++m_nCursor;
            m_nFirstLba += m_nCursor / 512;
            m_nCursor %= 512;
        }
    }
}

// Must run before the cursor moves past the first window, because the start sector and phase are
// taken from the current position.
void ParseMtsFrag::OpenRun(uint32_t kind) {
    m_run = MtsRun{};
    m_run.kind = kind;
    m_run.startLba = m_nFirstLba;
    m_run.phase = uint32_t(m_nCursor);
    m_run.edges.packetBytes = m_walk.PacketBytes();
}

// With the cursor at 100 and a break at 1920, the length is 2020 and the search resumes 2020 / 512
// = 3 sectors on, at byte 0.
void ParseMtsFrag::CloseRun(uint32_t breakPosition) {
    // The cursor counts from the start of the run's first sector, its phase included.
    const uint64_t length = m_nCursor + breakPosition;
    m_run.Close(length, breakPosition);
    m_walk.Slots(m_run.edges.pids, m_run.first, m_run.last);
    // The list takes a copy, so the length and counter slots have to be filled in before this.
    m_closedRuns.push_back(m_run);
    m_run = MtsRun{};
    m_nFirstLba += length / 512;  // the sector holding the breaking packet
    m_nCursor = 0;
}

void ParseMtsFrag::RestartAt(uint64_t lba) {
    // CloseRun moves the position as well, so the new one is set after it.
    if (m_run.kind != MtsRun::kNone) CloseRun(0);
    m_run = MtsRun{};
    m_nFirstLba = lba;
    m_nCursor = 0;
    m_nWantFirstLba = lba;
    m_nWantLastLba = lba + kMtsWindowBytes / 512;
}

void ParseMtsFrag::CloseAtEnd(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    if (m_run.kind == MtsRun::kNone) return;
    const uint64_t held = data ? dataBytes / 512 : 0;
    const uint64_t start = m_nFirstLba + m_nCursor / 512;  // the sector of the next window
    // With the next window's start outside the data, nothing more can be checked and the run ends
    // after the windows already followed.
    if (start < dataFirstLba || start >= dataFirstLba + held) {
        CloseRun(0);
        return;
    }
    const uint64_t at = (start - dataFirstLba) * 512 + m_nCursor % 512;
    // Only whole packets count: 1000 bytes left hold five packets of 192 bytes, and the last 40
    // are ignored.
    const uint64_t packets = (held * 512 - at) / m_walk.PacketBytes();
    if (packets == 0) {
        CloseRun(0);
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(packets, kMtsWindowPackets));
    const uint32_t b = MtsPacketsContinue(data + at, n, m_walk);
    // The run ends at the packet that breaks it, or after the last whole packet the data holds.
    CloseRun(b == kMtsNoBreak ? n * m_walk.PacketBytes() : b);
}

}  // namespace belkor
