#include "carving/MovPiecePlacement.h"

#include <algorithm>
#include <cstring>

namespace belkor {

namespace {

constexpr uint32_t kSmallestCluster = 512;
constexpr uint32_t kLargestCluster = 0x10000;
// Boundaries kept between two stretches: more say no more than that the cut is in doubt.
constexpr size_t kMaxCuts = 64;
// Candidate positions whose bytes are read while looking for the pieces of one file.
constexpr uint32_t kMaxSearchReads = 0x10000;
// What is decoded to tell the cuts through one sample apart: a sample no larger than this, behind at most
// so many samples (a few seconds of video) of at most so many bytes in all.
constexpr uint32_t kMaxDecodedSample = 0x1000000;
constexpr size_t kMaxLeadSamples = 300;
constexpr uint64_t kMaxLeadBytes = 0x2000000;

// A device position: file offset + displacement, when that lies on the device.
bool DevicePosition(uint64_t offset, int64_t displacement, uint32_t length, uint64_t& position) {
    const __int128 p = __int128(offset) + displacement;
    if (p < 0 || p + length > __int128(UINT64_MAX)) return false;
    position = uint64_t(p);
    return true;
}

uint64_t RoundUp(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

// Where a moov kept behind the mdat lies in the file: after the mdat, behind atoms of less than a sector
// when its device position says so.
uint64_t MoovOffset(const MovFileFrame& frame) {
    const uint64_t mdatEnd = frame.mdatOffset + frame.mdatBytes;
    return mdatEnd + (frame.moovPosition - mdatEnd) % 512;
}

// Adds a stretch behind the others. One at the last one's displacement extends it: a sample that does
// not match where its neighbours do is no cut.
void AppendStretch(std::vector<MovStretch>& stretches, const MovStretch& s) {
    MovStretch& last = stretches.back();
    if (s.displacement != last.displacement) {
        stretches.push_back(s);
        return;
    }
    last.high = std::max(last.high, s.high);
    last.samples = s.firstSample + s.samples - last.firstSample;
}

}  // namespace

uint64_t MovSampleTable::SamplesEnd() const {
    uint64_t end = 0;
    for (size_t i = 0; i < offsets.size() && i < sizes.size(); ++i)
        end = std::max(end, offsets[i] + sizes[i]);
    return end;
}

bool DeviceBytes::Read(uint64_t position, uint32_t length, uint8_t* out) {
    while (length) {
        const uint64_t index = position / kChunkBytes;
        const std::vector<uint8_t>& chunk = Chunk(index);
        const uint32_t at = uint32_t(position % kChunkBytes);
        const uint32_t take = std::min(length, kChunkBytes - at);
        if (chunk.size() < uint64_t(at) + take) return false;
        std::memcpy(out, chunk.data() + at, take);
        out += take;
        position += take;
        length -= take;
    }
    return true;
}

const std::vector<uint8_t>& DeviceBytes::Chunk(uint64_t index) {
    auto it = m_chunks.find(index);
    if (it != m_chunks.end()) return it->second;
    if (m_order.size() >= kChunks) {
        m_chunks.erase(m_order.front());
        m_order.erase(m_order.begin());
    }
    std::vector<uint8_t> bytes(kChunkBytes);
    const uint64_t read = m_read ? m_read(index * (kChunkBytes / 512), kChunkBytes / 512, bytes.data()) : 0;
    bytes.resize(std::min<uint64_t>(read, kChunkBytes));
    m_order.push_back(index);
    return m_chunks.emplace(index, std::move(bytes)).first->second;
}

void SampleStartIndex::Add(uint64_t position, uint32_t length) {
    m_byOffset[position % 512].emplace_back(position, length);
    ++m_count;
}

bool MovPiecePlacer::SampleAt(const MovSampleTable& table, uint32_t sample, int64_t displacement,
                              uint64_t* checkedEnd) {
    const FileBytesReader read = [&](uint64_t offset, uint32_t length, uint8_t* out) {
        return ReadAt(offset, length, displacement, out);
    };
    uint32_t checked = 0;
    if (!SampleBytesMatch(read, table.coding, table.nalLengthBytes, table.offsets[sample],
                          table.sizes[sample], checked))
        return false;
    if (checkedEnd) *checkedEnd = table.offsets[sample] + checked;
    return true;
}

void MovPiecePlacer::Walk(const MovSampleTable& table, MovStretch& s, uint32_t lowest, uint32_t highest) {
    uint64_t end = 0;
    for (uint32_t i = s.firstSample + s.samples; i < highest && SampleAt(table, i, s.displacement, &end);
         ++i) {
        s.low = std::min(s.low, table.offsets[i]);
        s.high = std::max(s.high, end);
        ++s.samples;
    }
    for (uint32_t i = s.firstSample; i > lowest && SampleAt(table, i - 1, s.displacement, &end); --i) {
        s.firstSample = i - 1;
        s.low = std::min(s.low, table.offsets[i - 1]);
        s.high = std::max(s.high, end);
        ++s.samples;
    }
}

bool MovPiecePlacer::SearchStretch(const MovSampleTable& table, uint32_t from, uint32_t to,
                                   MovStretch& found) {
    const bool lengths = table.coding == VideoSampleCoding::kAvc || table.coding == VideoSampleCoding::kHevc;
    // The scan saw only 4-byte lengths.
    if (lengths && table.nalLengthBytes != 4) return false;
    for (uint32_t j = from; j < to; ++j) {
        const uint64_t offset = table.offsets[j];
        const uint32_t size = table.sizes[j];
        for (const auto& [position, length] : m_starts.At(uint32_t(offset % 512))) {
            if (lengths && (length == 0 || uint64_t(length) + 4 > size))
                continue;  // a unit longer than the sample
            if (m_searchReads++ >= kMaxSearchReads) return false;
            const int64_t displacement = int64_t(position - offset);
            uint64_t end;
            if (!SampleAt(table, j, displacement, &end)) continue;
            found = MovStretch{displacement, offset, end, j, 1};
            Walk(table, found, from, to);
            return true;
        }
    }
    return false;
}

bool MovPiecePlacer::FindStretches(const MovSampleTable& table, const MovFileFrame& frame,
                                   std::vector<MovStretch>& stretches) {
    stretches.clear();
    m_searchReads = 0;
    const uint32_t n = uint32_t(table.offsets.size());
    if (n == 0 || table.sizes.size() != n) return false;

    // The head: the ftyp, the moov when it follows, the mdat header when it lies in the same piece.
    // A moov cut in two ends its piece at the cut; its rest is a piece of its own.
    const uint32_t moovHere = frame.moovCut ? frame.moovCut : frame.moovBytes;
    MovStretch head{int64_t(frame.start), 0, frame.ftypBytes, 0, 0};
    if (frame.moovFirst) head.high = frame.moovPosition - frame.start + moovHere;
    if (frame.mdatBytes && frame.mdatPosition == frame.start + frame.mdatOffset)
        head.high = std::max<uint64_t>(head.high, frame.mdatOffset + 8);
    Walk(table, head, 0, n);
    stretches.push_back(head);
    const auto moovRest = [&](uint64_t moovOffset, uint32_t firstSample) {
        const uint64_t cut = moovOffset + frame.moovCut;
        return MovStretch{int64_t(frame.moovRestPosition - cut), cut, moovOffset + frame.moovBytes,
                          firstSample, 0};
    };
    if (frame.moovFirst && frame.moovCut) {
        const uint32_t next = head.firstSample + head.samples;
        MovStretch rest = moovRest(frame.moovPosition - frame.start, next);
        Walk(table, rest, next, n);
        AppendStretch(stretches, rest);
    }

    // The tail: a moov kept behind the mdat, with the last samples in front of it in its piece.
    MovStretch tail;
    bool hasTail = false;
    if (!frame.moovFirst && frame.mdatBytes) {
        const uint64_t moovOffset = MoovOffset(frame);
        tail = MovStretch{int64_t(frame.moovPosition - moovOffset), moovOffset, moovOffset + moovHere, n, 0};
        if (tail.displacement == head.displacement) {
            head.high = tail.high;
            stretches.back() = head;
        } else {
            Walk(table, tail, head.firstSample + head.samples, n);
            hasTail = true;
        }
    }

    const uint32_t end = hasTail ? tail.firstSample : n;
    for (uint32_t next = stretches.back().firstSample + stretches.back().samples; next < end;) {
        MovStretch found;
        if (!SearchStretch(table, next, end, found)) break;
        AppendStretch(stretches, found);
        next = found.firstSample + found.samples;
    }
    if (hasTail) AppendStretch(stretches, tail);
    if (!frame.moovFirst && frame.mdatBytes && frame.moovCut)
        AppendStretch(stretches, moovRest(MoovOffset(frame), n));
    return true;
}

std::vector<uint64_t> MovPiecePlacer::CutsBetween(const MovSampleTable& table, const MovStretch& a,
                                                  const MovStretch& b, uint32_t cluster) {
    std::vector<uint64_t> cuts;
    const uint32_t firstUnplaced = a.firstSample + a.samples;
    // A sample wholly before a cut would have been found in a's piece, one wholly behind it in b's: one
    // cut leaves at most the sample it goes through between them.
    if (b.firstSample > firstUnplaced + 1) return cuts;
    // The cut goes through that sample: cuts outside it (however far apart the table puts the stretches)
    // are never tried.
    uint64_t low = a.high, high = b.low;
    if (b.firstSample == firstUnplaced + 1) {
        low = std::max(low, table.offsets[firstUnplaced]);
        high = std::min(high, table.offsets[firstUnplaced] + table.sizes[firstUnplaced]);
    }
    for (uint64_t x = RoundUp(low, cluster); x <= high && cuts.size() <= kMaxCuts; x += cluster) {
        // Every sample between the two stretches, read across a cut at x, must match.
        const FileBytesReader read = ReaderAcross(a, b, x);
        bool all = true;
        for (uint32_t i = firstUnplaced; i < b.firstSample && all; ++i) {
            uint32_t checked;
            all = SampleBytesMatch(read, table.coding, table.nalLengthBytes, table.offsets[i], table.sizes[i],
                                   checked);
        }
        if (all) cuts.push_back(x);
    }
    return cuts;
}

FileBytesReader MovPiecePlacer::ReaderAcross(const MovStretch& a, const MovStretch& b, uint64_t x) {
    return [this, &a, &b, x](uint64_t offset, uint32_t length, uint8_t* out) {
        if (offset < x && offset + length > x) {
            const uint32_t before = uint32_t(x - offset);
            return ReadAt(offset, before, a.displacement, out) &&
                   ReadAt(x, length - before, b.displacement, out + before);
        }
        return ReadAt(offset, length, offset < x ? a.displacement : b.displacement, out);
    };
}

bool MovPiecePlacer::ReadPlacedSample(const MovSampleTable& table, const std::vector<MovStretch>& stretches,
                                      size_t count, uint32_t i, std::vector<uint8_t>& out) {
    for (size_t j = 0; j < count && j < stretches.size(); ++j) {
        const MovStretch& s = stretches[j];
        if (i < s.firstSample || i - s.firstSample >= s.samples) continue;
        out.resize(table.sizes[i]);
        return ReadAt(table.offsets[i], table.sizes[i], s.displacement, out.data());
    }
    return false;
}

std::vector<uint64_t> MovPiecePlacer::DecodingCuts(const MovSampleTable& table,
                                                   const std::vector<MovStretch>& stretches, size_t k,
                                                   const std::vector<uint64_t>& cuts) {
    const MovStretch &a = stretches[k], &b = stretches[k + 1];
    // The sample the cuts go through: the one between the stretches, else a's last, whose chain of NAL
    // units was matched by its lengths in front of the cuts (a sample of one slice has its last length
    // near its start).
    const uint32_t unplaced = a.firstSample + a.samples;
    uint32_t split;
    if (b.firstSample == unplaced + 1)
        split = unplaced;
    else if (b.firstSample == unplaced && a.samples)
        split = unplaced - 1;
    else
        return cuts;
    const uint64_t offset = table.offsets[split];
    const uint32_t size = table.sizes[split];
    if (!m_decoder || size > kMaxDecodedSample || offset + size <= cuts.front()) return cuts;
    SampleDecodeCheck* decoder = m_decoder();
    if (!decoder) return cuts;

    std::vector<uint8_t> sample(size);
    if (!ReaderAcross(a, b, cuts.front())(offset, size, sample.data())) return cuts;
    // The pictures the split sample may refer to: the samples in front of it back to a random-access one,
    // all of them lying in front of the cuts (the same for every cut).
    std::vector<std::vector<uint8_t>> lead;
    uint64_t leadBytes = 0;
    if (!decoder->OpensRandomAccess(sample)) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = split; i-- > 0 && lead.size() < kMaxLeadSamples;) {
            // The table's sizes come from the disk: the lead's bound is checked before a sample is read.
            if (table.sizes[i] > kMaxDecodedSample || leadBytes + table.sizes[i] > kMaxLeadBytes) break;
            if (!ReadPlacedSample(table, stretches, k + 1, i, bytes)) break;
            leadBytes += bytes.size();
            lead.push_back(bytes);
            if (decoder->OpensRandomAccess(lead.back())) break;
        }
        std::reverse(lead.begin(), lead.end());
    }
    std::vector<uint64_t> clean;
    for (uint64_t x : cuts) {
        if (!ReaderAcross(a, b, x)(offset, size, sample.data())) return cuts;
        if (decoder->DecodesCleanly(lead, sample)) clean.push_back(x);
    }
    return clean.size() == 1 ? clean : cuts;
}

bool MovPiecePlacer::ReadAt(uint64_t offset, uint32_t length, int64_t displacement, uint8_t* out) {
    uint64_t position;
    return DevicePosition(offset, displacement, length, position) && m_device.Read(position, length, out);
}

MovPlacement MovPiecePlacer::Place(const MovSampleTable& table, const MovFileFrame& frame,
                                   const std::vector<MovStretch>& stretches, uint32_t largestCluster) {
    MovPlacement placement;
    if (stretches.empty()) return placement;
    // The file's length: up to the end of its mdat, or of the moov behind it.
    uint64_t length = frame.mdatBytes ? frame.mdatOffset + frame.mdatBytes : table.SamplesEnd();
    if (frame.moovFirst)
        length = std::max<uint64_t>(length, frame.moovPosition - frame.start + frame.moovBytes);
    else
        length = (frame.mdatBytes ? MoovOffset(frame) : length) + frame.moovBytes;

    // The largest cluster size that places the most cuts.
    const size_t boundaries = stretches.size() - 1;
    std::vector<std::vector<uint64_t>> cuts(boundaries), best;
    size_t bestPlaced = 0;
    uint32_t cluster = kSmallestCluster;
    for (uint32_t c = std::min(largestCluster, kLargestCluster); c >= kSmallestCluster; c /= 2) {
        size_t placed = 0;
        for (size_t k = 0; k < boundaries; ++k) {
            cuts[k] = CutsBetween(table, stretches[k], stretches[k + 1], c);
            placed += !cuts[k].empty();
        }
        if (best.empty() || placed > bestPlaced) {
            best = cuts;
            bestPlaced = placed;
            cluster = c;
        }
        if (placed == boundaries) break;
    }

    bool certain = true;
    std::vector<std::pair<uint64_t, int64_t>> segments;  // file offset where each part begins, displacement
    segments.emplace_back(0, stretches[0].displacement);
    for (size_t k = 0; k < boundaries; ++k) {
        const MovStretch &a = stretches[k], &b = stretches[k + 1];
        if (best[k].size() > 1) best[k] = DecodingCuts(table, stretches, k, best[k]);
        if (m_cutSettled) m_cutSettled();
        if (!best[k].empty()) {
            // Of several boundaries that fit, the last: the next piece begins with the cluster of its first
            // sample found, as a break between placed samples is taken where nothing tells otherwise.
            certain &= best[k].size() == 1;
            segments.emplace_back(best[k].back(), b.displacement);
            continue;
        }
        // Nothing between the two was found: a part of the file that stays unknown.
        certain = false;
        const uint64_t end = RoundUp(a.high, cluster), start = std::max(end, b.low / cluster * cluster);
        if (end < segments.back().first) return placement;  // stretches out of order: no layout
        if (start > end) segments.emplace_back(end, INT64_MIN);
        segments.emplace_back(start, b.displacement);
    }
    // Samples behind the last stretch lie in a piece that was not found: the file's rest stays unknown.
    const MovStretch& last = stretches.back();
    if (last.firstSample + last.samples < table.offsets.size()) {
        certain = false;
        const uint64_t end = RoundUp(last.high, cluster);
        if (end < segments.back().first) return placement;
        segments.emplace_back(end, INT64_MIN);
    }

    for (size_t k = 0; k < segments.size(); ++k) {
        const uint64_t from = segments[k].first;
        const uint64_t to = k + 1 < segments.size() ? segments[k + 1].first : std::max(length, from);
        if (to <= from) continue;
        const uint64_t sectors = (to - from + 511) / 512;
        uint64_t position;
        if (segments[k].second == INT64_MIN) {
            placement.runs.push_back({ExtentRun::kSparse, sectors});
        } else if (DevicePosition(from, segments[k].second, 0, position) && position % 512 == 0) {
            ExtentRun run{position / 512, sectors};
            if (!placement.runs.empty() && !placement.runs.back().IsSparse() &&
                placement.runs.back().lba + placement.runs.back().sectors == run.lba)
                placement.runs.back().sectors += sectors;
            else
                placement.runs.push_back(run);
        } else {
            return MovPlacement{};
        }
    }
    placement.length = length;
    placement.certain = certain && frame.mdatBytes != 0;
    return placement;
}

uint32_t CommonClusterBytes(const std::vector<int64_t>& displacements) {
    uint32_t cluster = kLargestCluster;
    for (int64_t d : displacements) {
        const int64_t difference = d - displacements.front();
        while (cluster > kSmallestCluster && difference % int64_t(cluster) != 0) cluster /= 2;
    }
    return cluster;
}

}  // namespace belkor
