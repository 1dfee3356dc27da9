#include "carving/MovFragmentRebuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "carving/CutMoovJoin.h"
#include "carving/Mp4FragmentScanner.h"
#include "carving/QtAtoms.h"
#include "core/CountedBlobs.h"
#include "core/EngineNames.h"

namespace belkor {

namespace movrebuild {
namespace {

constexpr uint32_t kMaxAnchorFailures = 50;
constexpr uint32_t kMaxFollowMisses = 15;
constexpr uint64_t kMaxFirstLocated = 50;

const MoovPieceRecord* MoovOf(const ScanItem& item) {
    return item.DetailAs<MoovPieceRecord>();
}
const MdatPieceRecord* MdatOf(const ScanItem& item) {
    return item.DetailAs<MdatPieceRecord>();
}

// The values of one blob of a moov's sample tables (0 the offsets, 1 the sizes).
const std::vector<uint32_t>* SampleBlob(const MoovPieceRecord& record, size_t index) {
    if (!record.sampleTables || record.sampleTables->blobs.size() <= index) return nullptr;
    const auto& blob = record.sampleTables->blobs[index];
    return blob ? &blob->values : nullptr;
}

// The moov's sample offsets.
std::vector<uint64_t> SampleOffsets(const ScanItem& moov) {
    const MoovPieceRecord* record = MoovOf(moov);
    const std::vector<uint32_t>* offsets = record ? SampleBlob(*record, 0) : nullptr;
    return offsets ? std::vector<uint64_t>(offsets->begin(), offsets->end()) : std::vector<uint64_t>{};
}

// Index of the first value >= v in P from `from` on.
size_t LowerBound(const std::vector<uint64_t>& P, size_t from, uint64_t v) {
    return size_t(std::lower_bound(P.begin() + std::min(from, P.size()), P.end(), v) - P.begin());
}

// Whether the value a - b + c is a position (not below 0), and that position.
bool Shifted(uint64_t a, uint64_t b, uint64_t c, uint64_t& out) {
    const __int128 v = __int128(a) - __int128(b) + __int128(c);
    if (v < 0 || v > __int128(UINT64_MAX)) return false;
    out = uint64_t(v);
    return true;
}

uint64_t CeilSectors(int64_t bytes) {
    return uint64_t((bytes + 511) / 512);
}

}  // namespace

bool CollectMarkerPositions(const std::vector<ScanItem>& items, std::vector<uint64_t>& out) {
    out.clear();
    for (const ScanItem& item : items) {
        const auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get());
        if (!list) continue;
        for (const auto& blob : list->blobs)
            if (blob)
                for (uint32_t v : blob->values) out.push_back(item.lba * 512 + v);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return !out.empty();
}

bool LocateSampleRun(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P,
                     std::vector<uint64_t>& L) {
    const int64_t n = int64_t(A.size());
    L.assign(A.size(), 0);
    if (n == 6 || n == 7) return true;
    int64_t i = 1;
    uint32_t failures = 0;
    for (;;) {
        // The anchor: a candidate k where sample i and the three after it all fall on candidates.
        bool fit = false;
        size_t k = 0;
        if (i + 4 < n && !P.empty()) {
            for (k = 0; k < P.size() && !fit; ++k) {
                if (P[k] % 512 != A[i] % 512) continue;
                size_t from = k + 1;
                bool all = true;
                for (int m = 1; m <= 3 && all; ++m) {
                    uint64_t want;
                    if (!Shifted(A[i + m], A[i], P[k], want)) {
                        all = false;
                        break;
                    }
                    from = LowerBound(P, from, want);
                    all = from < P.size() && P[from] == want;
                }
                if (all) {
                    fit = true;
                    break;
                }
            }
        }
        if (!fit) {
            if (++failures > kMaxAnchorFailures) return false;
            i += 3;
            if (i >= n - 6) return true;
            continue;
        }
        // Follow the pattern from the anchor as far as it holds.
        L[i] = P[k];
        failures = 0;
        int64_t lastI = i;
        size_t lastK = k, j = k + 1;
        uint32_t misses = 0;
        for (int64_t c = i + 1; c < n; ++c) {
            uint64_t want;
            bool found = false;
            if (Shifted(A[c], A[lastI], P[lastK], want)) {
                const size_t at = LowerBound(P, j, want);
                if (at < P.size() && P[at] == want) {
                    L[c] = P[at];
                    lastK = at, lastI = c, j = at + 1, misses = 0;
                    found = true;
                }
            }
            if (!found && ++misses >= kMaxFollowMisses) break;
        }
        i = lastI + 1;
        if (i >= n - 6) return true;
    }
}

bool LocateSamples(const std::vector<uint64_t>& A, const std::vector<uint64_t>& P, std::vector<uint64_t>& L) {
    const size_t n = A.size();
    if (n == 0 || P.size() < n / 2) return false;
    if (!LocateSampleRun(A, P, L)) return false;
    // Anchors are tried every third sample, so the first samples of a stretch can be passed over: each
    // placed sample with an unplaced one before it is followed backwards as long as the pattern holds.
    for (size_t t = n; t-- > 1;) {
        if (!L[t] || L[t - 1]) continue;
        for (size_t b = t; b-- > 0 && !L[b];) {
            uint64_t want;
            if (!Shifted(A[b], A[t], L[t], want) || !std::binary_search(P.begin(), P.end(), want)) break;
            L[b] = want;
        }
    }
    size_t count = 0, f = 0, g = 0;
    for (size_t t = 0; t < n; ++t) {
        if (!L[t]) continue;
        if (count == 0) f = t;
        g = t;
        ++count;
    }
    if (count == 0 || count < n / 4 || f > kMaxFirstLocated) return false;
    for (size_t t = 0; t < f; ++t)
        if (!Shifted(A[t], A[f], L[f], L[t])) return false;
    for (size_t t = g + 1; t < n; ++t)
        if (!Shifted(A[t], A[g], L[g], L[t])) return false;
    for (size_t t = 1; t < n; ++t)
        if (L[t] == 0 && !Shifted(A[t], A[t - 1], L[t - 1], L[t])) return false;
    return true;
}

void RemoveUsedPositions(std::vector<uint64_t>& P, const std::vector<uint64_t>& L) {
    std::vector<uint64_t> used = L;
    std::sort(used.begin(), used.end());
    std::vector<uint64_t> kept;
    kept.reserve(P.size());
    size_t u = 0;
    for (uint64_t p : P) {
        while (u < used.size() && used[u] < p) ++u;
        if (u < used.size() && used[u] == p) continue;
        kept.push_back(p);
    }
    P = std::move(kept);
}

uint32_t LastSampleOffset(const ScanItem& moov) {
    const MoovPieceRecord* record = MoovOf(moov);
    const std::vector<uint32_t>* offsets = record ? SampleBlob(*record, 0) : nullptr;
    return offsets && !offsets->empty() ? offsets->back() : 0;
}

MovSampleTable SampleTableOf(const MoovPieceRecord& record) {
    MovSampleTable table;
    const std::vector<uint32_t>* offsets = SampleBlob(record, 0);
    const std::vector<uint32_t>* sizes = SampleBlob(record, 1);
    if (!offsets || !sizes || offsets->size() != sizes->size()) return table;
    table.offsets.assign(offsets->begin(), offsets->end());
    table.sizes = *sizes;
    table.coding = CodingOfSampleEntry(record.coding);
    table.nalLengthBytes = record.nalLengthBytes;
    return table;
}

bool MoovPieceLess(const ScanItem& a, const ScanItem& b) {
    const MoovPieceRecord* ra = MoovOf(a);
    const MoovPieceRecord* rb = MoovOf(b);
    if (!ra || !ra->sampleTables) return rb && rb->sampleTables;
    if (!rb || !rb->sampleTables) return false;
    return LastSampleOffset(a) < LastSampleOffset(b);
}

bool MatchMoovStart(const std::vector<ScanItem>& ftyps, const std::vector<ScanItem>& mdats,
                    const ScanItem& moov, uint64_t A0, uint64_t L0, uint32_t& ftypIndex,
                    uint32_t& mdatIndex) {
    const MoovPieceRecord* m = MoovOf(moov);
    if (!m) return false;
    const uint64_t p = m->offset, s = m->atomSize;

    // An ftyp directly followed, in the same sector, by this moov: the file starts with both.
    for (uint32_t fi = 0; fi < ftyps.size(); ++fi) {
        const ScanItem& f = ftyps[fi];
        if (f.lba != moov.lba || f.size != p % 512) continue;
        uint64_t expected;
        const bool known = Shifted(f.size + s + L0, A0, 0, expected);
        for (uint32_t di = 0; known && di < mdats.size(); ++di) {
            const MdatPieceRecord* d = MdatOf(mdats[di]);
            if (d && d->offset == expected) return ftypIndex = fi, mdatIndex = di, true;
        }
        // Else the mdat nearest in front of the first sample, within 1 MiB (atoms such as free may lie
        // between the moov and the mdat).
        bool found = false;
        uint64_t nearest = 0;
        for (uint32_t di = 0; di < mdats.size(); ++di) {
            const MdatPieceRecord* d = MdatOf(mdats[di]);
            if (!d || d->offset >= L0 || L0 - d->offset >= 0x100000 || (found && d->offset <= nearest))
                continue;
            ftypIndex = fi, mdatIndex = di, found = true, nearest = d->offset;
        }
        return found;
    }
    // The file's start as the first sample places it, with an ftyp and an mdat in that sector.
    if (L0 >= A0) {
        const uint64_t startLba = (L0 - A0) / 512;
        for (uint32_t di = 0; di < mdats.size(); ++di) {
            if (mdats[di].lba != startLba) continue;
            for (uint32_t fi = 0; fi < ftyps.size(); ++fi)
                if (ftyps[fi].lba == startLba) return ftypIndex = fi, mdatIndex = di, true;
        }
    }
    // An mdat just large enough for the last sample, with an ftyp in its sector.
    const uint64_t last = LastSampleOffset(moov);
    uint64_t best = 0x1000000;
    bool taken = false;
    for (uint32_t di = 0; di < mdats.size(); ++di) {
        const MdatPieceRecord* d = MdatOf(mdats[di]);
        if (!d || d->atomSize <= last || d->atomSize - last >= best) continue;
        for (uint32_t fi = 0; fi < ftyps.size(); ++fi) {
            if (ftyps[fi].lba != mdats[di].lba) continue;
            ftypIndex = fi, mdatIndex = di, taken = true;
            best = d->atomSize - last;
        }
    }
    return taken;
}

bool BuildMovRuns(const ScanItem& ftyp, const ScanItem& moov, const ScanItem& mdat,
                  const std::vector<uint64_t>& A, const std::vector<uint64_t>& L,
                  std::vector<ExtentRun>& runs, uint64_t& fileLength) {
    runs.clear();
    const MoovPieceRecord* m = MoovOf(moov);
    const MdatPieceRecord* d = MdatOf(mdat);
    const size_t n = A.size();
    if (!m || !d || n == 0 || L.size() != n) return false;
    constexpr int64_t kLimit = int64_t(1) << 62;
    for (size_t k = 0; k < n; ++k)
        if (L[k] > uint64_t(kLimit) || A[k] > uint64_t(kLimit))
            return false;  // a piece may lie before its file offset
    if (d->offset > uint64_t(kLimit) || d->atomSize > uint64_t(kLimit) || ftyp.lba > uint64_t(kLimit) / 512)
        return false;
    auto D = [&](size_t k) { return int64_t(L[k]) - int64_t(A[k]); };

    const int64_t fileStart = int64_t(ftyp.lba) * 512;  // the file begins with its ftyp
    const int64_t fsize = int64_t(ftyp.size), msize = m->atomSize, dpos = int64_t(d->offset),
                  dsize = int64_t(d->atomSize);
    const bool moovFirst = ftyp.lba == moov.lba;
    const bool mdatWithFtyp = ftyp.lba == mdat.lba;

    // Where the mdat lies in the file: in the ftyp's stretch, in the first sample's stretch (in front of
    // it), or else straight after the atoms in front of it.
    const int64_t d0 = D(0);
    const bool mdatWithFirstSample = !mdatWithFtyp && dpos <= int64_t(L[0]) && dpos - d0 >= fsize;
    int64_t mdatAt = moovFirst ? fsize + msize : fsize;
    if (mdatWithFtyp)
        mdatAt = dpos - fileStart;
    else if (mdatWithFirstSample)
        mdatAt = dpos - d0;
    const int64_t length = moovFirst ? std::max(fsize + msize, mdatAt + dsize) : mdatAt + dsize + msize;
    if (length <= 0 || mdatAt < 0) return false;

    // What the ftyp's stretch is known to hold: the ftyp and the moov, or the ftyp and the mdat header.
    int64_t known = moovFirst ? fsize + msize : (mdatWithFtyp ? mdatAt + 8 : fsize);
    int64_t disp = fileStart;  // device byte position minus file offset in the current stretch
    uint64_t c = ftyp.lba;     // first sector of the current run

    // A break before sample k: the new stretch begins at the sector that holds the earliest thing known
    // to lie in it (sample k, or the mdat header in front of the first sample).
    for (size_t k = 0; k < n; ++k) {
        const int64_t dk = D(k);
        if (dk != disp) {
            int64_t first = int64_t(A[k]);
            if (k == 0 && mdatWithFirstSample) first = std::min(first, mdatAt);
            const int64_t at = dk + first;  // its device position
            if (at < 0) return false;
            const int64_t x = at - at % 512 - dk;                  // the break's file offset
            if (x < known || x < 0 || disp + x < 0) return false;  // the stretches would overlap
            const uint64_t end = CeilSectors(disp + x);
            if (end <= c) return false;
            runs.push_back({c, end - c});
            c = uint64_t((dk + x) / 512);
            disp = dk;
        }
        known = std::max<int64_t>(known, int64_t(A[k]) + 1);
    }
    const uint64_t end = CeilSectors(disp + length);
    if (end <= c) return false;
    runs.push_back({c, end - c});

    // A moov kept at the end of the file but found elsewhere: the file's last sectors come from there.
    if (!moovFirst) {
        ExtentRun& lastRun = runs.back();
        const bool inLast = moov.lba >= lastRun.lba && moov.lba < lastRun.lba + lastRun.sectors;
        const uint64_t q = (uint64_t(msize) + m->offset % 512 + 511) / 512;
        if (!inLast && lastRun.sectors > q) {
            lastRun.sectors -= q;
            runs.push_back({moov.lba, q});
        }
    }
    fileLength = uint64_t(length);
    return !runs.empty();
}

uint32_t PackedTimeToUnix(uint32_t packed) {
    std::tm tm{};
    tm.tm_year = int(packed >> 26) + 80;
    tm.tm_mon = int((packed >> 22) & 15) - 1;
    tm.tm_mday = int((packed >> 17) & 31);
    tm.tm_hour = int((packed >> 12) & 31);
    tm.tm_min = int((packed >> 6) & 63);
    tm.tm_sec = int(packed & 63);
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t < 0 || t > time_t(UINT32_MAX) ? 0 : uint32_t(t);
}

}  // namespace movrebuild

using namespace movrebuild;

namespace {

// How near to each other the atoms of a file's head lie.
constexpr uint64_t kMoovFirstReach = 1024;  // an ftyp in front of a moov that follows it
constexpr uint64_t kMdatReach = 0x10000;    // an mdat header behind its file's ftyp
// An mdat holds its file's video samples and what is interleaved with them: no more than this beyond
// the last video sample.
constexpr uint64_t kMdatSpare = 0x1000000;
// The heads of a file whose first sample is looked for on the device, the closest first.
constexpr size_t kHeadsRead = 16;

bool MdatBefore(const MdatPieceRecord& mdat, uint64_t offset) {
    return mdat.offset < offset;
}

// Whether an mdat at a file offset holds every video sample, and not much more.
bool HoldsSamples(const MdatPieceRecord& mdat, uint64_t offset, uint64_t samplesEnd) {
    return mdat.atomSize <= UINT64_MAX - offset && offset + mdat.atomSize >= samplesEnd &&
           offset + mdat.atomSize - samplesEnd < kMdatSpare;
}

// The device range of file offsets [from, to) at a displacement, when it lies on the device.
bool DeviceRange(uint64_t from, uint64_t to, int64_t displacement, uint64_t& first, uint64_t& end) {
    const __int128 a = __int128(from) + displacement, b = __int128(to) + displacement;
    if (a < 0 || b > __int128(UINT64_MAX) || a > b) return false;
    first = uint64_t(a), end = uint64_t(b);
    return true;
}
// Cluster starts that must agree on a cluster size above 4 KiB before it is taken: with fewer, their
// positions may share a larger power of two by chance. File systems give clusters below 4 KiB only to
// volumes of a few hundred MiB.
constexpr size_t kClusterEvidence = 8;
constexpr uint32_t kUsualCluster = 4096;
// Joins of a cut moov with its rest tried in one rebuild: each may read a moov and its candidate rests, up
// to a few hundred MiB, so a disk full of cut moov look-alikes has the first of them joined, not all.
constexpr size_t kMaxMoovJoins = 256;

}  // namespace

MovFragmentRebuilder::MovFragmentRebuilder(DeviceSectorReader read, StopFn stopped, Container wanted)
    : m_wanted(wanted), m_read(std::move(read)), m_stopped(std::move(stopped)) {}
MovFragmentRebuilder::~MovFragmentRebuilder() = default;

void MovFragmentRebuilder::MakePartition() {
    m_folderIds[0] = m_folderIds[1] = 0;
    m_names.clear();
    m_partition = std::make_shared<ExtFindPartInfo>();
    m_partition->label = kVideoVolumeName;
    m_partition->displayName = kVideoVolumeName;
    m_partition->AddNode(MakeFoundFolderNode(kRootId, kRootId, L".", kNodeFolder));
    m_partition->AddNode(
        MakeFoundFolderNode(kLostFolderId, kRootId, kLostFilesFolderName, kNodeDeletedFolder));
    m_partition->rootId = kRootId;
    m_partition->lostFolderId = kLostFolderId;
    m_partition->GetLiveNode(kRootId)->children.push_back(kLostFolderId);
}

int MovFragmentRebuilder::CollectPieces(const std::vector<ScanItem>& pieces) {
    m_partition.reset();
    m_ftypPieces.clear();
    m_moovPieces.clear();
    m_unreadMoovs.clear();
    m_moovRests.clear();
    m_doubtfulMoovs.clear();
    m_atomHeaders = SampleStartIndex();
    m_mdatPieces.clear();
    for (auto& p : m_positions) p.clear();
    m_nalStarts = SampleStartIndex();
    m_startCodes = SampleStartIndex();
    m_ftyps.clear();
    m_mdats.clear();
    m_device = m_read ? std::make_unique<DeviceBytes>(m_read) : nullptr;

    MakePartition();

    std::vector<ScanItem> lists[4];  // kinds 4 to 7
    for (const ScanItem& item : pieces) {
        if (item.kind != kItemVideoPiece) continue;
        switch (item.code) {
            case kVideoFtyp:
                m_ftypPieces.push_back(item);
                break;
            case kVideoMoov:
                if (item.status == kParseComplete)
                    m_moovPieces.push_back(item);
                else
                    m_unreadMoovs.push_back(item.lba);
                break;
            case kVideoMdat:
                m_mdatPieces.push_back(item);
                break;  // sizes keep all 64 bits
            case 4:
                if (item.status == kParseComplete) lists[0].push_back(item);
                break;
            case 5:
            case 6:
            case 7:
                lists[item.code - 4].push_back(item);
                break;
            case kVideoNalUnits:
                if (const auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get());
                    list && list->blobs.size() == 2 && list->blobs[0] && list->blobs[1]) {
                    const auto &at = list->blobs[0]->values, &length = list->blobs[1]->values;
                    for (size_t k = 0; k < at.size() && k < length.size(); ++k)
                        m_nalStarts.Add(item.lba * 512 + at[k], length[k]);
                }
                break;
            case kVideoAtomHeaders:
                if (const auto* list = dynamic_cast<const CountedU32BlobList*>(item.detail.get());
                    list && !list->blobs.empty() && list->blobs[0])
                    for (uint32_t at : list->blobs[0]->values) m_atomHeaders.Add(item.lba * 512 + at, 0);
                break;
            default:
                break;
        }
    }
    // A moov that could not be read is put back together only by reading the device.
    if (!m_device || m_atomHeaders.Empty()) m_unreadMoovs.clear();
    bool any = false;
    for (int kind = 3; kind >= 0; --kind) any |= CollectMarkerPositions(lists[kind], m_positions[kind]);
    for (uint64_t position : m_positions[3]) m_startCodes.Add(position, 0);
    any |= !m_nalStarts.Empty();
    for (const ScanItem& f : m_ftypPieces) m_ftyps.emplace_back(f.lba * 512, uint32_t(f.size));
    std::sort(m_ftyps.begin(), m_ftyps.end());
    for (const ScanItem& d : m_mdatPieces)
        if (const MdatPieceRecord* mdat = MdatOf(d)) m_mdats.push_back(*mdat);
    std::sort(m_mdats.begin(), m_mdats.end(),
              [](const MdatPieceRecord& a, const MdatPieceRecord& b) { return a.offset < b.offset; });
    if (!any || (m_moovPieces.empty() && m_unreadMoovs.empty())) return 0;

    // The wanted container's folder is made first, so that it takes its type's id.
    return FolderOf(m_wanted) ? 1 : 0;
}

// The rebuild's progress in its two parts, told only when the step it has reached changes.
class MovFragmentRebuilder::Progress {
public:
    explicit Progress(const ProgressFn& fn) : m_fn(fn) {}
    // `done` of the `count` steps of part 0 (the plans) or part 1 (the layouts).
    void At(int part, uint64_t done, uint64_t count) {
        constexpr uint64_t kPlans = kProgressSteps / 4;
        const uint64_t share = part == 0 ? kPlans : kProgressSteps - kPlans;
        const uint64_t at =
            (part == 0 ? 0 : kPlans) + (count ? share * std::min(done, count) / count : share);
        if (at == m_told) return;
        m_told = at;
        if (m_fn) m_fn(at, kProgressSteps);
    }

private:
    const ProgressFn& m_fn;
    uint64_t m_told = 0;
};

int MovFragmentRebuilder::RebuildFiles(const ProgressFn& progressFn) {
    if (!m_partition) return 0;
    Progress progress(progressFn);
    JoinCutMoovs();
    std::stable_sort(m_moovPieces.begin(), m_moovPieces.end(), MoovPieceLess);
    const auto count = static_cast<uint32_t>(m_moovPieces.size());
    std::vector<DevicePlan> plans;
    for (uint32_t i = 0; i < count; ++i) {
        progress.At(0, i, count);
        if (m_stopped && m_stopped()) break;
        // The candidate positions place a moov as it lies whole on the device.
        const MoovPieceRecord* record = MoovOf(m_moovPieces[i]);
        if (!PlanFromDevice(m_moovPieces[i], plans) && record && !m_moovRests.count(record->offset))
            RebuildFromPositions(m_moovPieces[i]);
    }
    progress.At(0, count, count);
    PlaceFromDevice(plans, progress);
    progress.At(1, 1, 1);
    return static_cast<int>(m_partition->fileCount.load());
}

void MovFragmentRebuilder::JoinCutMoovs() {
    size_t joinsLeft = kMaxMoovJoins;
    const auto join = [&](uint64_t position, const std::vector<uint8_t>* read, CutMoov& joined) {
        if (joinsLeft == 0) return false;
        --joinsLeft;
        return read ? JoinCutMoov(*m_device, m_atomHeaders, position, *read, joined)
                    : JoinCutMoov(*m_device, m_atomHeaders, position, joined);
    };
    // A moov read whole by the scan may have run into foreign bytes where its tree no longer mattered to
    // the video track's tables: its file would not come back as it was.
    for (ScanItem& item : m_moovPieces) {
        if (m_stopped && m_stopped()) return;
        const MoovPieceRecord* record = MoovOf(item);
        if (!m_device || !record || record->atomSize < 8 ||
            record->atomSize >= Mp4FragmentScanner::kMoovLimit)
            continue;
        std::vector<uint8_t> bytes(record->atomSize);
        if (!m_device->Read(record->offset, record->atomSize, bytes.data()) ||
            FindQtTreeBreak(bytes).bad >= bytes.size())
            continue;
        CutMoov joined;
        if (!join(record->offset, &bytes, joined)) {
            m_doubtfulMoovs.insert(record->offset);
            continue;
        }
        item.detail = std::make_shared<ScanItemDetailOf<MoovPieceRecord>>(joined.record);
        m_moovRests[joined.record.offset] =
            MoovRest{joined.cut, joined.restPosition, std::move(joined.bytes)};
    }
    std::sort(m_unreadMoovs.begin(), m_unreadMoovs.end());
    m_unreadMoovs.erase(std::unique(m_unreadMoovs.begin(), m_unreadMoovs.end()), m_unreadMoovs.end());
    for (const uint64_t lba : m_unreadMoovs) {
        if ((m_stopped && m_stopped()) || joinsLeft == 0) return;
        // The header's place in its sector: the scan kept only the sector (a header may end in the next).
        uint8_t sectors[1024];
        if (lba > UINT64_MAX / 512 - 2 || !m_device->Read(lba * 512, sizeof sectors, sectors)) continue;
        for (uint32_t o = 0; o < 512; ++o) {
            if (ReadBe32(sectors + o + 4) != QtFourCc("moov")) continue;
            CutMoov joined;
            if (!join(lba * 512 + o, nullptr, joined)) continue;
            ScanItem item;
            item.kind = kItemVideoPiece;
            item.code = kVideoMoov;
            item.lba = lba;
            item.status = kParseComplete;
            item.detail = std::make_shared<ScanItemDetailOf<MoovPieceRecord>>(joined.record);
            m_moovPieces.push_back(std::move(item));
            m_moovRests[lba * 512 + o] = MoovRest{joined.cut, joined.restPosition, std::move(joined.bytes)};
        }
    }
}

bool MovFragmentRebuilder::PlanFromDevice(const ScanItem& moov, std::vector<DevicePlan>& plans) {
    const MoovPieceRecord* record = moov.DetailAs<MoovPieceRecord>();
    if (!m_device || !record) return false;
    DevicePlan plan;
    plan.moov = &moov;
    plan.table = SampleTableOf(*record);
    if (plan.table.coding == VideoSampleCoding::kUnknown || plan.table.offsets.empty()) return false;
    if (!FindFrame(moov, plan.table, plan.frame)) return false;
    MovPiecePlacer placer(*m_device,
                          plan.table.coding == VideoSampleCoding::kMpeg4Visual ? m_startCodes : m_nalStarts);
    if (!placer.FindStretches(plan.table, plan.frame, plan.stretches)) return false;
    // Samples that are found nowhere say nothing of where the file lies: the candidate positions may.
    size_t found = 0;
    for (const MovStretch& s : plan.stretches) found += s.samples;
    if (found == 0) return false;
    if (plan.frame.moovFirst) MatchMdat(plan.table, plan.frame, plan.stretches);
    plans.push_back(std::move(plan));
    return true;
}

bool MovFragmentRebuilder::FindFrame(const ScanItem& moov, const MovSampleTable& table, MovFileFrame& frame) {
    const MoovPieceRecord* m = MoovOf(moov);
    if (!m) return false;
    frame = MovFileFrame{};
    frame.moovPosition = m->offset;
    frame.moovBytes = m->atomSize;
    if (const auto rest = m_moovRests.find(m->offset); rest != m_moovRests.end()) {
        frame.moovCut = rest->second.cut;
        frame.moovRestPosition = rest->second.position;
    }
    // The moov first: an ftyp just in front of it.
    const uint64_t reach = std::min(m->offset, kMoovFirstReach - 1);
    for (auto f = std::lower_bound(m_ftyps.begin(), m_ftyps.end(), std::make_pair(m->offset - reach, 0u));
         f != m_ftyps.end() && f->first <= m->offset; ++f) {
        if (m->offset - f->first < f->second) continue;
        frame.start = f->first;
        frame.ftypBytes = f->second;
        frame.moovFirst = true;
        return true;
    }
    // The moov last: an ftyp with an mdat header behind it whose payload holds every video sample; of those
    // that hold them most closely the first whose first sample is found where it puts it, else the closest.
    const uint64_t samplesEnd = table.SamplesEnd();
    struct Head {
        uint64_t spare, start;
        uint32_t ftypBytes;
        const MdatPieceRecord* mdat;
    };
    std::vector<Head> heads;
    for (const auto& [start, ftypBytes] : m_ftyps) {
        for (auto d = std::lower_bound(m_mdats.begin(), m_mdats.end(), start + ftypBytes, MdatBefore);
             d != m_mdats.end() && d->offset - start < kMdatReach; ++d) {
            const uint64_t offset = d->offset - start;
            if (offset + 8 <= table.offsets.front() && HoldsSamples(*d, offset, samplesEnd))
                heads.push_back({offset + d->atomSize - samplesEnd, start, ftypBytes, &*d});
        }
    }
    if (heads.empty()) return false;
    std::stable_sort(heads.begin(), heads.end(),
                     [](const Head& a, const Head& b) { return a.spare < b.spare; });
    MovPiecePlacer placer(*m_device, m_nalStarts);
    const Head* chosen = &heads.front();
    for (size_t i = 0; i < heads.size() && i < kHeadsRead; ++i)
        if (placer.SampleAt(table, 0, int64_t(heads[i].start), nullptr)) {
            chosen = &heads[i];
            break;
        }
    frame.start = chosen->start;
    frame.ftypBytes = chosen->ftypBytes;
    frame.mdatOffset = chosen->mdat->offset - chosen->start;
    frame.mdatPosition = chosen->mdat->offset;
    frame.mdatBytes = chosen->mdat->atomSize;
    return true;
}

void MovFragmentRebuilder::MatchMdat(const MovSampleTable& table, MovFileFrame& frame,
                                     std::vector<MovStretch>& stretches) {
    const uint64_t headEnd = frame.moovPosition - frame.start + frame.moovBytes;
    const uint64_t samplesEnd = table.SamplesEnd();
    for (MovStretch& s : stretches) {
        // The stretch that holds the first sample, or the head when none does.
        if (s.samples && s.firstSample != 0) break;
        uint64_t from, to;
        if (!DeviceRange(headEnd, table.offsets.front(), s.displacement, from, to)) continue;
        for (auto d = std::lower_bound(m_mdats.begin(), m_mdats.end(), from, MdatBefore);
             d != m_mdats.end() && d->offset + 8 <= to; ++d) {
            const uint64_t offset = d->offset - uint64_t(s.displacement);
            if (!HoldsSamples(*d, offset, samplesEnd)) continue;
            frame.mdatOffset = offset;
            frame.mdatPosition = d->offset;
            frame.mdatBytes = d->atomSize;
            s.low = std::min(s.low, offset);
            s.high = std::max(s.high, offset + 8);
            return;
        }
    }
}

void MovFragmentRebuilder::PlaceFromDevice(std::vector<DevicePlan>& plans, Progress& progress) {
    if (plans.empty()) return;
    // A step for each file and for each cut between its pieces, which may take decoding to settle.
    uint64_t steps = 0, done = 0;
    for (const DevicePlan& plan : plans) steps += plan.stretches.size();
    // Every file and every piece begins a cluster: their displacements tell the cluster size.
    std::vector<int64_t> starts;
    for (const auto& f : m_ftyps) starts.push_back(int64_t(f.first));
    for (const DevicePlan& plan : plans)
        for (const MovStretch& s : plan.stretches) starts.push_back(s.displacement);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    uint32_t cluster = CommonClusterBytes(starts);
    if (starts.size() < kClusterEvidence) cluster = std::min(cluster, kUsualCluster);

    for (DevicePlan& plan : plans) {
        if (m_stopped && m_stopped()) return;
        const bool starts = plan.table.coding == VideoSampleCoding::kMpeg4Visual;
        std::unique_ptr<SampleDecodeCheck> decoder;
        bool opened = false;
        const SampleDecodeOpener opener = [&]() {
            if (!opened && (decoder = OpenDecodeCheck(plan))) decoder->SetStop(m_stopped);
            opened = true;
            return decoder.get();
        };
        MovPiecePlacer placer(*m_device, starts ? m_startCodes : m_nalStarts, opener);
        const uint64_t fileDone = done + plan.stretches.size();
        placer.OnCutSettled([&] { progress.At(1, ++done, steps); });
        MovPlacement placement = placer.Place(plan.table, plan.frame, plan.stretches, cluster);
        done = fileDone;  // the file, and any cut the layout did not come to
        progress.At(1, done, steps);
        if (placement.runs.empty()) continue;
        const MoovPieceRecord& moov = *MoovOf(*plan.moov);
        AddFileNode(moov, std::move(placement.runs), placement.length,
                    !placement.certain || m_doubtfulMoovs.count(moov.offset));
    }
}

std::unique_ptr<SampleDecodeCheck> MovFragmentRebuilder::OpenDecodeCheck(const DevicePlan& plan) {
    const uint32_t bytes = plan.frame.moovBytes;
    if (bytes < 8 || bytes > Mp4FragmentScanner::kMoovLimit) return nullptr;
    std::vector<uint8_t> moov(bytes);
    if (const auto rest = m_moovRests.find(plan.frame.moovPosition); rest != m_moovRests.end())
        moov = rest->second.bytes;
    else if (!m_device->Read(plan.frame.moovPosition, bytes, moov.data()))
        return nullptr;
    QtSampleTable table;
    QtAtomWalk(table, moov.data(), moov.data() + moov.size(), 0);
    return SampleDecodeCheck::Open(plan.table.coding, plan.table.nalLengthBytes, table.decoderConfig);
}

bool MovFragmentRebuilder::RebuildFromPositions(const ScanItem& moov) {
    const MoovPieceRecord* record = moov.DetailAs<MoovPieceRecord>();
    if (!record || !record->sampleTables) return false;
    const std::vector<uint64_t> A = SampleOffsets(moov);
    if (A.empty()) return false;

    // Kind 4 (unit chains) first, then start codes, value 2 and values 32/36/40.
    std::vector<uint64_t> L;
    std::vector<uint64_t>* used = nullptr;
    for (int kind : {0, 3, 2, 1}) {
        if (LocateSamples(A, m_positions[kind], L)) {
            used = &m_positions[kind];
            break;
        }
    }
    if (!used) return false;
    RemoveUsedPositions(*used, L);

    uint32_t fi = 0, di = 0;
    if (!MatchMoovStart(m_ftypPieces, m_mdatPieces, moov, A[0], L[0], fi, di)) return false;
    std::vector<ExtentRun> runs;
    uint64_t length = 0;
    if (!BuildMovRuns(m_ftypPieces[fi], moov, m_mdatPieces[di], A, L, runs, length)) return false;
    return AddFileNode(*record, std::move(runs), length, m_doubtfulMoovs.count(record->offset) != 0);
}

bool MovFragmentRebuilder::AddFileNode(const MoovPieceRecord& record, std::vector<ExtentRun> runs,
                                       uint64_t length, bool partial) {
    if (runs.empty()) return false;
    RebuiltVideoFile file;
    file.mp4 = ContainerAt(runs.front().lba) == Container::Mp4;
    if (!FolderOf(file.mp4 ? Container::Mp4 : Container::Mov)) return false;
    uint64_t sectors = 0;
    for (const ExtentRun& r : runs) sectors += r.sectors;
    // The runs end on sector boundaries; the file ends where its last atom does.
    file.size = std::min(sectors * 512, length);
    file.name = UniqueName(record.created, runs.front().lba, partial, file.mp4 ? L"mp4" : L"mov");
    // A movie without a creation time has no date: its times stay 0, which the views show as none.
    file.time = record.created == MoovPieceRecord::kUnknownTime ? 0 : PackedTimeToUnix(record.created);
    file.runs = std::move(runs);
    return AddNode(std::move(file));
}

bool MovFragmentRebuilder::AddNode(RebuiltVideoFile file) {
    const uint32_t folder = FolderOf(file.mp4 ? Container::Mp4 : Container::Mov);
    const uint32_t id = m_partition->NextFreeId();
    if (!folder || id > RFileNodeTable::kMaxId || file.runs.empty()) return false;
    RFileNode node;
    node.id = id;
    node.parentId = folder;
    node.typeId = file.mp4 ? kMp4TypeId : kMovTypeId;
    node.kind = kNodeFile;
    node.size = file.size;
    node.dataStart = file.runs.front().lba;
    node.name = std::move(file.name);
    node.created = file.time;
    node.modified = file.time;
    node.runs = std::move(file.runs);
    node.inUse = 1;
    m_partition->TrackTimeRange(node);  // the volume's time range, for the date filter
    m_partition->AddNode(std::move(node));
    m_partition->GetLiveNode(folder)->children.push_back(id);
    return true;
}

std::vector<RebuiltVideoFile> MovFragmentRebuilder::Files() const {
    std::vector<RebuiltVideoFile> files;
    if (!m_partition) return files;
    m_partition->nodes.ForEachSlot(m_partition->nodes.NextId(), [&](uint32_t, const RFileNode& node) {
        const uint32_t parent = node.parentId;
        if (!node.inUse || !node.IsFile() || parent == 0 ||
            (parent != m_folderIds[0] && parent != m_folderIds[1]))
            return;
        RebuiltVideoFile file;
        file.mp4 = parent == m_folderIds[1];
        file.name = node.name.Str();
        file.size = node.size;
        file.time = node.created;
        file.runs = *node.runs.Value();
        files.push_back(std::move(file));
    });
    return files;
}

int MovFragmentRebuilder::RestoreFiles(const std::vector<RebuiltVideoFile>& files) {
    MakePartition();
    // The wanted container's folder first, as in a rebuild, so that every id is the one it had.
    if (files.empty() || !FolderOf(m_wanted)) return 0;
    for (const RebuiltVideoFile& file : files) AddNode(file);
    return static_cast<int>(m_partition->fileCount.load());
}

MovFragmentRebuilder::Container MovFragmentRebuilder::ContainerAt(uint64_t firstLba) {
    uint8_t head[12];
    if (!m_device || !m_device->Read(firstLba * 512, sizeof head, head) ||
        std::memcmp(head + 4, "ftyp", 4) != 0)
        return m_wanted;
    return std::memcmp(head + 8, "qt  ", 4) == 0 ? Container::Mov : Container::Mp4;
}

uint32_t MovFragmentRebuilder::FolderOf(Container container) {
    const bool mp4 = container == Container::Mp4;
    uint32_t& folder = m_folderIds[mp4 ? 1 : 0];
    if (folder) return folder;
    // The folder takes its own id where that is free (as it is for the wanted container's, made first).
    const uint32_t type = mp4 ? kMp4TypeId : kMovTypeId, own = mp4 ? kMp4FolderId : kMovFolderId;
    const uint32_t id = m_partition->GetLiveNode(own) ? m_partition->NextFreeId() : own;
    if (id > RFileNodeTable::kMaxId) return 0;
    m_partition->AddNode(MakeFoundFolderNode(id, kRootId, mp4 ? L"MP4" : L"MOV", kNodeFolder, type));
    m_partition->GetLiveNode(kRootId)->children.push_back(id);
    return folder = id;
}

std::wstring MovFragmentRebuilder::UniqueName(uint32_t p, uint64_t firstLba, bool partial,
                                              const wchar_t* extension) {
    wchar_t buffer[128];
    const unsigned year = (p >> 26) + 1980, month = (p >> 22) & 15, day = (p >> 17) & 31,
                   hour = (p >> 12) & 31, minute = (p >> 6) & 63;
    // A file whose pieces could not all be placed without doubt says so in its name.
    const std::wstring kind = (partial ? L"_partial." : L".") + std::wstring(extension);
    // Without a creation time the first sector alone names the file.
    const bool dated = p != MoovPieceRecord::kUnknownTime;
    if (dated)
        std::swprintf(buffer, 128, L"%04u-%02u-%02u_%02u%02u_%X", year, month, day, hour, minute,
                      unsigned(firstLba & 0xFFFF));
    else
        std::swprintf(buffer, 128, L"0x%llX", static_cast<unsigned long long>(firstLba));
    std::wstring base = buffer;
    // Two files of the same minute whose first sectors agree in their low 16 bits would share a name:
    // the later one is told apart by its whole first sector.
    std::wstring name = base + kind;
    if (m_names.count(name)) {
        if (dated) {
            std::swprintf(buffer, 128, L"%04u-%02u-%02u_%02u%02u_%llX", year, month, day, hour, minute,
                          static_cast<unsigned long long>(firstLba));
            base = buffer;
            name = base + kind;
        }
        for (unsigned k = 2; m_names.count(name); ++k) name = base + L"_" + std::to_wstring(k) + kind;
    }
    m_names.insert(name);
    return name;
}

}  // namespace belkor
