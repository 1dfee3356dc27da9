#include "carving/ParseMtsFrag.h"

#include <algorithm>

ParseStatus ParseMtsFrag::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t sectors = data ? dataBytes / 512 : 0;
    uint64_t window[2] = {};
    for (;;) {
        if (m_run.kind == MtsRun::kNone) {
            // Searching: skip the sectors in which no three packets are in sync.
            m_nCursor = 0;
            if (m_nFirstLba >= dataFirstLba && m_nFirstLba - dataFirstLba < sectors) {
                const uint64_t from = m_nFirstLba - dataFirstLba;
                m_nFirstLba += MtsFindSyncSector(data, sectors, from) - from;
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

        if (m_run.kind != MtsRun::kNone) {
            const uint32_t b = MtsWindowContinues(w, m_run.first, m_run.last);
            if (b == kMtsNoBreak)
                m_nCursor += kMtsWindowBytes;
            else
                CloseRun(b);
            continue;
        }
        MtsCounters first, last;
        if (MtsWindowStartsFile(w, last)) {
            m_run = MtsRun{};
            m_run.kind = MtsRun::kFileStart;
            m_run.startLba = m_nFirstLba;
            m_run.first = {0, 0, 0, 0};
            m_run.last = last;
            m_nCursor = kMtsWindowBytes;
            continue;
        }
        const int phase = MtsWindowRunsAtPhase(w, first, last);
        if (phase >= 0) {
            m_run = MtsRun{};
            m_run.kind = MtsRun::kPickedUp;
            m_run.startLba = m_nFirstLba;
            m_run.phase = uint32_t(phase);
            m_run.first = first;
            m_run.last = last;
            m_nCursor = uint64_t(phase) + kMtsWindowBytes;
            continue;
        }
        ++m_nFirstLba;
    }
}

void ParseMtsFrag::CloseRun(uint32_t breakPosition) {
    // The cursor counts from the start of the run's first sector, its phase included.
    const uint64_t length = m_nCursor + breakPosition;
    m_run.Close(length, breakPosition);
    m_closedRuns.push_back(m_run);
    m_run = MtsRun{};
    m_nFirstLba += length / 512;  // the sector holding the breaking packet
    m_nCursor = 0;
}

void ParseMtsFrag::RestartAt(uint64_t lba) {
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
    if (start < dataFirstLba || start >= dataFirstLba + held) {
        CloseRun(0);
        return;
    }
    const uint64_t at = (start - dataFirstLba) * 512 + m_nCursor % 512;
    const uint64_t packets = (held * 512 - at) / kMtsPacketBytes;
    if (packets == 0) {
        CloseRun(0);
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(packets, kMtsWindowPackets));
    const uint32_t b = MtsPacketsContinue(data + at, n, m_run.first, m_run.last);
    // The run ends at the packet that breaks it, or after the last whole packet the data holds.
    CloseRun(b == kMtsNoBreak ? n * kMtsPacketBytes : b);
}
