#include "carving/MtsWindow.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "carving/IParseFile.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint8_t kSync = 0x47;
constexpr uint32_t kNullPid = 0x1FFF;
constexpr uint32_t kHeaderBytes = 4;

uint32_t Successor(uint32_t counter) {
    return counter == kMtsUnseen ? 0 : (counter + 1) & 0x0F;
}

// The transport packet of a packet as read here (behind the time stamp of a 192-byte packet).
struct TsHeader {
    bool sync = false;
    bool error = false;
    bool unitStart = false;
    uint32_t pid = 0;
    uint32_t control = 0;  // adaptation field control: 1 payload only, 2 adaptation only, 3 both
    uint32_t counter = 0;

    explicit TsHeader(const uint8_t* h)
        : sync(h[0] == kSync),
          error(h[1] & 0x80),
          unitStart(h[1] & 0x40),
          pid((uint32_t(h[1] & 0x1F) << 8) | h[2]),
          control((h[3] >> 4) & 3),
          counter(h[3] & 0x0F) {}
    bool Valid() const { return sync && !error && control != 0; }
    bool Payload() const { return control & 1; }
    // Whether the counter follows a PID's previous one: the next value with a payload, the same without.
    bool Continues(uint32_t previous) const {
        return counter == (Payload() ? Successor(previous) : previous);
    }
};

// Whether the payload of a packet with payload-unit start opens a PES packet (00 00 01).
bool OpensPesPacket(const uint8_t* h) {
    uint32_t at = kHeaderBytes;
    if ((h[3] >> 4) & 2) at += 1 + h[4];
    return at + 3 <= kTsPacketBytes && h[at] == 0 && h[at + 1] == 0 && h[at + 2] == 1;
}

// The first i from `from` on, up to `last`, where a sync byte may be followed by two more a packet of
// 188 or of 192 bytes apart (all three tested sixteen positions at a time: in other data a sync byte
// comes every 256 bytes, two in a row a packet apart one time in 65536); `last` + 1 when there is none.
// data[last + 2 * kMtsPacketBytes] is readable.
uint64_t NextSyncCandidate(const uint8_t* data, uint64_t from, uint64_t last) {
    uint64_t i = from;
#if defined(__SSE2__)
    const __m128i sync = _mm_set1_epi8(char(kSync));
    const auto is = [&](uint64_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), sync);
    };
    for (; i + 15 <= last; i += 16) {
        const __m128i ts = _mm_and_si128(is(i + kTsPacketBytes), is(i + 2 * kTsPacketBytes));
        const __m128i mts = _mm_and_si128(is(i + kMtsPacketBytes), is(i + 2 * kMtsPacketBytes));
        const uint32_t m = uint32_t(_mm_movemask_epi8(_mm_and_si128(is(i), _mm_or_si128(ts, mts))));
        if (m) return i + uint32_t(__builtin_ctz(m));
    }
#endif
    for (; i <= last; ++i)
        if (data[i] == kSync) return i;
    return last + 1;
}

}  // namespace

bool IsMtsHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && sector[0] <= 1 && sector[4] == 0x47 && sector[5] == 0x40 && sector[6] == 0x00 &&
           sector[7] == 0x10;
}

bool MtsFindSync(const uint8_t* data, uint64_t bytes, uint64_t from, uint64_t& at, uint32_t& packetBytes) {
    // A sync byte at i is the sync of a 188-byte packet starting at i and of a 192-byte packet starting
    // at i - 4. No byte past the data is read.
    constexpr uint32_t kStamp = kMtsPacketBytes - kTsPacketBytes;
    constexpr uint64_t kReach = 2 * kMtsPacketBytes + 1;  // from a sync byte to the third packet's
    for (uint64_t i = from; i < bytes;) {
        if (i + kReach > bytes) {
            at = std::max(from, i - std::min<uint64_t>(i, kStamp));
            return false;
        }
        i = NextSyncCandidate(data, i, bytes - kReach);
        if (i + kReach > bytes) continue;
        if (i >= from + kStamp && data[i + kMtsPacketBytes] == kSync &&
            data[i + 2 * kMtsPacketBytes] == kSync) {
            at = i - kStamp;
            packetBytes = kMtsPacketBytes;
            return true;
        }
        if (data[i + kTsPacketBytes] == kSync && data[i + 2 * kTsPacketBytes] == kSync) {
            at = i;
            packetBytes = kTsPacketBytes;
            return true;
        }
        ++i;
    }
    at = std::max(from, bytes);
    return false;
}

MtsWalk::MtsWalk(uint32_t packetBytes) : m_packetBytes(packetBytes) {
    m_first.fill(kUnseen);
    m_last.fill(kUnseen);
}

void MtsWalk::Restart(uint32_t packetBytes) {
    m_packetBytes = packetBytes;
    m_packets = 0;
    for (uint32_t k = 0; k < m_seenCount; ++k) m_first[m_seen[k]] = m_last[m_seen[k]] = kUnseen;
    m_seenCount = 0;
    m_tracked = 0;
}

uint32_t MtsWalk::Follow(const uint8_t* p, uint32_t packets) {
    const uint32_t syncAt = m_packetBytes - kTsPacketBytes;
    for (uint32_t i = 0; i < packets; ++i, p += m_packetBytes) {
        const uint8_t* h = p + syncAt;
        const TsHeader packet(h);
        if (!packet.Valid()) return i;
        const uint32_t pid = packet.pid;
        if (pid != kNullPid) {
            if (m_last[pid] == kUnseen) {
                // Past the first window a new PID must open a PES packet: a stream's PIDs all show within
                // its first packets, while the data after a stream's end may hold a byte 0x47 by chance.
                if (m_packets >= kMtsWindowPackets &&
                    !(packet.Payload() && packet.unitStart && OpensPesPacket(h)))
                    return i;
                if (packet.Payload()) {
                    m_first[pid] = uint8_t(packet.counter);
                    m_seen[m_seenCount++] = uint16_t(pid);
                    if (m_tracked < kTracked) {
                        m_pids[m_tracked] = uint16_t(pid);
                        m_counts[m_tracked++] = 0;
                    }
                }
            } else if (!packet.Continues(m_last[pid])) {
                return i;
            }
            if (packet.Payload()) {
                m_last[pid] = uint8_t(packet.counter);
                for (uint32_t k = 0; k < m_tracked; ++k)
                    if (m_pids[k] == pid) {
                        ++m_counts[k];
                        break;
                    }
            }
        }
        ++m_packets;
    }
    return packets;
}

void MtsWalk::Slots(MtsPids& pids, MtsCounters& first, MtsCounters& last) const {
    pids.fill(kMtsNoPid);
    pids[0] = 0;
    // The most packets first; among equal counts the PID that appeared first.
    std::array<uint32_t, kTracked> order{};
    for (uint32_t k = 0; k < m_tracked; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.begin() + m_tracked,
                     [&](uint32_t a, uint32_t b) { return m_counts[a] > m_counts[b]; });
    uint32_t slot = 1;
    for (uint32_t k = 0; k < m_tracked && slot < 4; ++k)
        if (m_pids[order[k]] != 0) pids[slot++] = m_pids[order[k]];
    for (int i = 0; i < 4; ++i) {
        const bool seen = pids[i] != kMtsNoPid && m_last[pids[i]] != kUnseen;
        first[i] = seen ? m_first[pids[i]] : kMtsUnseen;
        last[i] = seen ? m_last[pids[i]] : kMtsUnseen;
    }
}

bool MtsWindowStartsFile(const uint8_t* window, MtsWalk& walk) {
    const uint32_t syncAt = walk.PacketBytes() - kTsPacketBytes;
    const uint8_t* h = window + syncAt;
    if ((syncAt && window[0] > 1) || !(h[0] == 0x47 && h[1] == 0x40 && h[2] == 0x00 && h[3] == 0x10))
        return false;
    walk.Restart(walk.PacketBytes());
    if (walk.Follow(window, kMtsWindowPackets) != kMtsWindowPackets) return false;
    MtsPids pids;
    MtsCounters first, last;
    walk.Slots(pids, first, last);
    return first[0] == 0 && first[1] == 0 && first[2] == 0;
}

uint32_t MtsWindowRuns(const uint8_t* window, MtsWalk& walk) {
    walk.Restart(walk.PacketBytes());
    return walk.Follow(window, kMtsWindowPackets);
}

uint32_t MtsPacketsContinue(const uint8_t* window, uint32_t packets, MtsWalk& walk) {
    packets = std::min(packets, kMtsWindowPackets);
    const uint32_t n = walk.Follow(window, packets);
    return n == packets ? kMtsNoBreak : n * walk.PacketBytes();
}

void MtsRun::Close(uint64_t runLength, uint32_t breakPosition) {
    breakPos = breakPosition;
    length = runLength;
    endLba = startLba + runLength / 512 + (runLength % 512 >= 320 ? 1 : 0);
}

bool MtsRun::CutByte(uint64_t& cut) const {
    const uint32_t packetBytes = edges.packetBytes;
    if (packetBytes == 0) return false;
    // A stream begins at a file's start, so a cut at a sector boundary never splits a packet's header: the
    // packet it went through passes and the run breaks at the next one (or, when other data there happens
    // to look like a packet, at the one after). Two packets' length holds at most one sector boundary.
    const uint64_t b = BreakByte();
    cut = b / 512 * 512;
    return b - cut < 2 * packetBytes;
}

uint64_t MtsRun::PieceLba() const {
    return edges.packetBytes && phase >= edges.packetBytes ? startLba + 1 : startLba;
}

uint32_t MtsRun::PiecePhase() const {
    const uint32_t packetBytes = edges.packetBytes;
    if (packetBytes == 0 || phase < packetBytes) return phase;
    return (packetBytes - (512 - phase) % packetBytes) % packetBytes;
}

bool MtsRun::StartsFile() const {
    return phase == 0 && first[0] == 0 && first[1] == 0 && first[2] == 0;
}

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The counter of `pid` in a run's slots, or kMtsUnseen.
uint32_t SlotCounter(const MtsRun& run, const MtsCounters& counters, uint32_t pid) {
    for (int i = 0; i < 4; ++i)
        if (run.edges.pids[i] == pid) return counters[i];
    return kMtsUnseen;
}

bool FollowsByCounters(const MtsRun& a, const MtsRun& b) {
    for (int i = 0; i < 4; ++i) {
        if (a.last[i] == kMtsUnseen && b.first[i] == kMtsUnseen) continue;  // a PID neither run carries
        if (b.first[i] == kMtsUnseen || Successor(a.last[i]) != b.first[i]) return false;
    }
    return true;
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
    r.edges = edges;
    return r;
}

MtsRun MtsRun::FromRecord(const MtsFragmentRecord& record) {
    const uint8_t* p = record.bytes.data();
    MtsRun run;
    run.kind = Le32(p + 0);
    run.startLba = Le64(p + 4);
    run.phase = Le32(p + 12);
    run.length = Le64(p + 16);
    for (int i = 0; i < 4; ++i) run.first[i] = Le32(p + 24 + 4 * i);
    run.endLba = Le64(p + 40);
    run.breakPos = Le32(p + 48);
    for (int i = 0; i < 4; ++i) run.last[i] = Le32(p + 52 + 4 * i);
    run.edges = record.edges;
    return run;
}

bool MtsRunFollows(const MtsRun& a, const MtsRun& b) {
    const uint32_t packetBytes = a.edges.packetBytes;
    if (packetBytes == 0 || b.edges.packetBytes == 0) return FollowsByCounters(a, b);
    // b's piece opens at a's cut with the tail of the packet the cut went through.
    uint64_t cut;
    if (b.edges.packetBytes != packetBytes || !a.CutByte(cut)) return false;
    if (b.PiecePhase() != (a.BreakByte() - cut) % packetBytes) return false;
    // Every PID both runs count continues its counter across the cut.
    int shared = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t pid = a.edges.pids[i];
        if (pid == kMtsNoPid || a.last[i] == kMtsUnseen) continue;
        const uint32_t next = SlotCounter(b, b.first, pid);
        if (next == kMtsUnseen) continue;
        if (next != Successor(a.last[i])) return false;
        ++shared;
    }
    return shared > 0;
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

}  // namespace belkor
