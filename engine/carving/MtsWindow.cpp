#include "carving/MtsWindow.h"

#include "carving/IParseFile.h"

namespace {

constexpr uint8_t kSync = 0x47;

// The index of a PID in the table, or -1 for the PIDs that are passed over.
int PidIndex(const uint8_t* packet) {
    const uint32_t pid = ((uint32_t(packet[5]) << 8) | packet[6]) & 0x1FFF;
    for (int i = 0; i < 4; ++i)
        if (kMtsPids[i] == pid) return i;
    return -1;
}

uint32_t Counter(const uint8_t* packet) {
    return packet[7] & 0x0F;
}

uint32_t Successor(uint32_t counter) {
    return counter == kMtsUnseen ? 0 : (counter + 1) & 0x0F;
}

void SetAll(MtsCounters& c, uint32_t v) {
    c = {v, v, v, v};
}

}  // namespace

bool IsMtsHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && sector[0] <= 1 && sector[4] == 0x47 && sector[5] == 0x40 && sector[6] == 0x00 &&
           sector[7] == 0x10;
}

uint64_t MtsFindSyncSector(const uint8_t* data, uint64_t sectors, uint64_t startSector) {
    const uint64_t bytes = sectors * 512;
    for (uint64_t s = startSector; s < sectors; ++s) {
        const uint8_t* p = data + s * 512;
        for (uint32_t phase : {0u, 64u, 128u}) {
            // No byte past the data is read: a candidate that reaches past it is looked at again once
            // more data is there.
            if (s * 512 + phase + 2 * kMtsPacketBytes + 4 >= bytes) return s;
            if (p[phase + 4] == kSync && p[phase + 196] == kSync && p[phase + 388] == kSync) return s;
        }
    }
    return sectors;
}

bool MtsWindowStartsFile(const uint8_t* window, MtsCounters& last) {
    if (!(window[0] <= 1 && window[4] == 0x47 && window[5] == 0x40 && window[6] == 0x00 && window[7] == 0x10))
        return false;
    SetAll(last, kMtsUnseen);
    for (uint32_t i = 0; i < kMtsWindowPackets; ++i) {
        const uint8_t* packet = window + i * kMtsPacketBytes;
        if (packet[4] != kSync) return false;
        const int k = PidIndex(packet);
        if (k < 0) continue;
        const uint32_t c = Counter(packet);
        if (c != Successor(last[k])) return false;
        last[k] = c;
    }
    return true;
}

bool MtsWindowRuns(const uint8_t* window, MtsCounters& first, MtsCounters& last) {
    if (window[4] != kSync || window[196] != kSync) return false;
    SetAll(first, kMtsUnseen);
    SetAll(last, kMtsUnseen);
    for (uint32_t i = 0; i < kMtsWindowPackets; ++i) {
        const uint8_t* packet = window + i * kMtsPacketBytes;
        if (packet[4] != kSync) return false;
        const int k = PidIndex(packet);
        if (k < 0) continue;
        const uint32_t c = Counter(packet);
        if (first[k] == kMtsUnseen) {
            first[k] = last[k] = c;
        } else {
            if (c != Successor(last[k])) return false;
            last[k] = c;
        }
    }
    return true;
}

int MtsWindowRunsAtPhase(const uint8_t* window, MtsCounters& first, MtsCounters& last) {
    for (int phase : {0, 64, 128})
        if (MtsWindowRuns(window + phase, first, last)) return phase;
    return -1;
}

uint32_t MtsPacketsContinue(const uint8_t* window, uint32_t packets, MtsCounters& first, MtsCounters& last) {
    if (packets > kMtsWindowPackets) packets = kMtsWindowPackets;
    if (packets == 0 || window[4] != kSync || (packets > 1 && window[196] != kSync)) return 0;
    for (uint32_t i = 0; i < packets; ++i) {
        const uint8_t* packet = window + i * kMtsPacketBytes;
        if (packet[4] != kSync) return i * kMtsPacketBytes;
        const int k = PidIndex(packet);
        if (k < 0) continue;
        const uint32_t c = Counter(packet);
        if (last[k] == kMtsUnseen) {
            last[k] = c;
            if (first[k] == kMtsUnseen) first[k] = c;
        } else if (c != Successor(last[k])) {
            return i * kMtsPacketBytes;
        } else {
            last[k] = c;
        }
    }
    return kMtsNoBreak;
}

void MtsRun::Close(uint64_t runLength, uint32_t breakPosition) {
    breakPos = breakPosition;
    length = runLength;
    endLba = startLba + runLength / 512 + (runLength % 512 >= 320 ? 1 : 0);
}

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t GetU64(const uint8_t* p) {
    return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32;
}

}  // namespace

MtsFragmentRecord MtsRun::ToRecord() const {
    MtsFragmentRecord r;
    uint8_t* p = r.bytes.data();
    PutU32(p + 0, kind);
    PutU64(p + 4, startLba);
    PutU32(p + 12, phase);
    PutU64(p + 16, length);
    for (int i = 0; i < 4; ++i) PutU32(p + 24 + 4 * i, first[i]);
    PutU64(p + 40, endLba);
    PutU32(p + 48, breakPos);
    for (int i = 0; i < 4; ++i) PutU32(p + 52 + 4 * i, last[i]);
    return r;
}

MtsRun MtsRun::FromRecord(const MtsFragmentRecord& record) {
    const uint8_t* p = record.bytes.data();
    MtsRun run;
    run.kind = GetU32(p + 0);
    run.startLba = GetU64(p + 4);
    run.phase = GetU32(p + 12);
    run.length = GetU64(p + 16);
    for (int i = 0; i < 4; ++i) run.first[i] = GetU32(p + 24 + 4 * i);
    run.endLba = GetU64(p + 40);
    run.breakPos = GetU32(p + 48);
    for (int i = 0; i < 4; ++i) run.last[i] = GetU32(p + 52 + 4 * i);
    return run;
}

bool MtsRunFollows(const MtsRun& a, const MtsRun& b) {
    for (int i = 0; i < 4; ++i) {
        if (a.last[i] == kMtsUnseen && b.first[i] == kMtsUnseen) continue;  // a PID neither run carries
        if (b.first[i] == kMtsUnseen || Successor(a.last[i]) != b.first[i]) return false;
    }
    return true;
}

uint8_t LocateMtsBytes(uint64_t firstLba, uint64_t offset, uint32_t length, uint64_t dataFirstLba,
                       const uint8_t* data, uint32_t dataBytes, const uint8_t** out, uint64_t window[2]) {
    if (length == 0 || offset > (1ull << 56) || firstLba > (1ull << 60)) return kParseInvalid;
    const uint64_t s = firstLba + offset / 512;
    const uint64_t x = firstLba + (offset + length) / 512;
    const uint64_t e = (offset + length) % 512 == 0 ? x - 1 : x;
    const uint64_t held = data ? dataBytes / 512 : 0;
    const uint64_t end = dataFirstLba + held;
    if (e < dataFirstLba) return kParseInvalid;
    if (s >= end && s - end >= kMaxFileRangeAheadSectors) return kParseInvalid;
    if (s >= dataFirstLba && e < end) {
        *out = data + (s - dataFirstLba) * 512 + offset % 512;
        return kParseDataReady;
    }
    window[0] = s;
    window[1] = x;
    return kParseNeedMore;
}
