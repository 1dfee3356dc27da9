#pragma once
// Builders of synthetic NTFS structures for the engine's tests: boot sectors, mapping pairs,
// attributes (standard information, file name, resident and non-resident data, attribute lists, index
// allocation), FILE records with their update-sequence fix-up, and a small image file to read them
// back through a real DiskReader. Every builder writes the on-disk layout as NTFS does; tests then
// break single fields to reach the parser's refusals.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding/TextCodec.h"
#include "support/TempImage.h"

namespace ntfs_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint16_t v) {
    b.at(at + 1);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
    b.at(at + 3);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Put64(Bytes& b, size_t at, uint64_t v) {
    b.at(at + 7);
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline uint16_t Get16(const Bytes& b, size_t at) {
    return uint16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline size_t Align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// ---- boot sector ----

struct BootParams {
    uint16_t bytesPerSector = 512;
    uint8_t sectorsPerCluster = 8;
    uint64_t totalSectors = 0x10000;
    uint64_t mftCluster = 16;
    uint64_t mirrorCluster = 8;
    uint8_t clustersPerRecord = 0xF6;  // 1024 bytes
    uint8_t clustersPerIndexBlock = 1;
    std::string oem = "NTFS    ";
};

inline Bytes MakeBootSector(const BootParams& p = {}) {
    Bytes s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(&s[3], p.oem.data(), std::min<size_t>(8, p.oem.size()));
    Put16(s, 11, p.bytesPerSector);
    s[13] = p.sectorsPerCluster;
    s[21] = 0xF8;
    Put64(s, 40, p.totalSectors);
    Put64(s, 48, p.mftCluster);
    Put64(s, 56, p.mirrorCluster);
    s[64] = p.clustersPerRecord;
    s[68] = p.clustersPerIndexBlock;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// ---- mapping pairs ----

// One run: `clusters` long at absolute cluster `lcn`, or sparse.
struct ClusterRun {
    uint64_t clusters;
    int64_t lcn;
    bool sparse = false;
};
inline ClusterRun Sparse(uint64_t clusters) {
    return ClusterRun{clusters, 0, true};
}

inline unsigned UnsignedBytes(uint64_t v) {
    unsigned n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}
inline unsigned SignedBytes(int64_t v) {
    for (unsigned n = 1; n < 8; ++n) {
        int64_t lo = -(int64_t{1} << (8 * n - 1)), hi = (int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) return n;
    }
    return 8;
}

// Encodes runs as NTFS mapping pairs (offsets relative to the previous run), ending with a 0 byte.
inline Bytes EncodeMappingPairs(const std::vector<ClusterRun>& runs) {
    Bytes out;
    int64_t prev = 0;
    for (const ClusterRun& r : runs) {
        unsigned lb = UnsignedBytes(r.clusters);
        unsigned ob = r.sparse ? 0 : SignedBytes(r.lcn - prev);
        out.push_back(uint8_t((ob << 4) | lb));
        for (unsigned i = 0; i < lb; ++i) out.push_back(uint8_t(r.clusters >> (8 * i)));
        if (!r.sparse) {
            uint64_t off = uint64_t(r.lcn - prev);
            for (unsigned i = 0; i < ob; ++i) out.push_back(uint8_t(off >> (8 * i)));
            prev = r.lcn;
        }
    }
    out.push_back(0);
    return out;
}

// ---- attributes ----

constexpr uint32_t kStandardInfo = 0x10, kAttributeList = 0x20, kFileName = 0x30, kData = 0x80,
                   kIndexRoot = 0x90, kIndexAllocation = 0xA0, kBitmap = 0xB0;

// A resident attribute: 24-byte header, the name (if any), the value 8-aligned after it.
inline Bytes ResidentAttr(uint32_t type, const Bytes& value, const std::wstring& name = L"") {
    Bytes nameBytes = WideToUtf16Le(name);
    size_t valueOffset = Align8(24 + nameBytes.size());
    Bytes a(Align8(valueOffset + value.size()), 0);
    Put32(a, 0, type);
    Put32(a, 4, uint32_t(a.size()));
    a[8] = 0;
    a[9] = uint8_t(name.size());
    Put16(a, 10, name.empty() ? 0 : 24);
    Put32(a, 16, uint32_t(value.size()));
    Put16(a, 20, uint16_t(valueOffset));
    std::copy(nameBytes.begin(), nameBytes.end(), a.begin() + 24);
    std::copy(value.begin(), value.end(), a.begin() + valueOffset);
    return a;
}

// A non-resident attribute: 64-byte header, the name (if any), the mapping pairs 8-aligned after it.
inline Bytes NonResidentAttr(uint32_t type, const Bytes& pairs, uint64_t dataSize,
                             const std::wstring& name = L"", uint64_t lowestVcn = 0,
                             uint64_t highestVcn = 0) {
    Bytes nameBytes = WideToUtf16Le(name);
    size_t pairsOffset = Align8(64 + nameBytes.size());
    Bytes a(Align8(pairsOffset + pairs.size()), 0);
    Put32(a, 0, type);
    Put32(a, 4, uint32_t(a.size()));
    a[8] = 1;
    a[9] = uint8_t(name.size());
    Put16(a, 10, name.empty() ? 0 : 64);
    Put64(a, 16, lowestVcn);
    Put64(a, 24, highestVcn);
    Put16(a, 32, uint16_t(pairsOffset));
    Put64(a, 40, (dataSize + 4095) & ~uint64_t{4095});
    Put64(a, 48, dataSize);
    Put64(a, 56, dataSize);
    std::copy(nameBytes.begin(), nameBytes.end(), a.begin() + 64);
    std::copy(pairs.begin(), pairs.end(), a.begin() + pairsOffset);
    return a;
}

inline Bytes StandardInfoValue(uint64_t created, uint64_t modified, uint32_t attributes) {
    Bytes v(72, 0);
    Put64(v, 0, created);
    Put64(v, 8, modified);
    Put64(v, 16, modified);
    Put64(v, 24, modified);
    Put32(v, 32, attributes);
    return v;
}
inline Bytes StandardInfo(uint64_t created, uint64_t modified, uint32_t attributes) {
    return ResidentAttr(kStandardInfo, StandardInfoValue(created, modified, attributes));
}

enum Namespace : uint8_t { kPosix = 0, kWin32 = 1, kDos = 2, kWin32AndDos = 3 };

inline Bytes FileNameValue(uint64_t parentRef, const std::wstring& name, uint8_t ns = kWin32,
                           uint64_t dataSize = 0) {
    Bytes units = WideToUtf16Le(name);
    Bytes v(66 + units.size(), 0);
    Put64(v, 0, parentRef);
    Put64(v, 40, dataSize);
    Put64(v, 48, dataSize);
    v[64] = uint8_t(units.size() / 2);
    v[65] = ns;
    std::copy(units.begin(), units.end(), v.begin() + 66);
    return v;
}
inline Bytes FileName(uint64_t parentRef, const std::wstring& name, uint8_t ns = kWin32,
                      uint64_t dataSize = 0) {
    return ResidentAttr(kFileName, FileNameValue(parentRef, name, ns, dataSize));
}

inline Bytes ResidentData(const Bytes& value, const std::wstring& name = L"") {
    return ResidentAttr(kData, value, name);
}
inline Bytes NonResidentData(const std::vector<ClusterRun>& runs, uint64_t dataSize,
                             const std::wstring& name = L"", uint64_t lowestVcn = 0) {
    uint64_t clusters = 0;
    for (const ClusterRun& r : runs) clusters += r.clusters;
    return NonResidentAttr(kData, EncodeMappingPairs(runs), dataSize, name, lowestVcn,
                           clusters ? lowestVcn + clusters - 1 : lowestVcn);
}
inline Bytes IndexAllocation(const std::vector<ClusterRun>& runs, uint64_t dataSize) {
    return NonResidentAttr(kIndexAllocation, EncodeMappingPairs(runs), dataSize, L"$I30");
}

// One attribute-list entry; `recordNumber` is written as a file reference with sequence number 1.
inline Bytes AttrListEntry(uint32_t type, uint64_t startVcn, uint32_t recordNumber,
                           const std::wstring& name = L"") {
    Bytes nameBytes = WideToUtf16Le(name);
    Bytes e(Align8(26 + nameBytes.size()), 0);
    Put32(e, 0, type);
    Put16(e, 4, uint16_t(e.size()));
    e[6] = uint8_t(name.size());
    e[7] = 26;
    Put64(e, 8, startVcn);
    Put64(e, 16, uint64_t{recordNumber} | (uint64_t{1} << 48));
    std::copy(nameBytes.begin(), nameBytes.end(), e.begin() + 26);
    return e;
}
inline Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes ResidentAttributeList(const std::vector<Bytes>& entries) {
    return ResidentAttr(kAttributeList, Concat(entries));
}

// ---- FILE records ----

constexpr uint16_t kInUse = 1, kDirectory = 2;

class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t number, uint32_t size = 1024) : m_number(number), m_size(size) {}

    RecordBuilder& Flags(uint16_t flags) {
        m_flags = flags;
        return *this;
    }
    RecordBuilder& Usn(uint16_t usn) {
        m_usn = usn;
        return *this;
    }
    // Places the first attribute at `offset` instead of right after the update-sequence array.
    RecordBuilder& FirstAttributeOffset(uint16_t offset) {
        m_firstOffset = offset;
        return *this;
    }
    RecordBuilder& Add(const Bytes& attribute) {
        m_attributes.push_back(attribute);
        return *this;
    }

    uint16_t UsaOffset() const { return 48; }
    uint16_t UsaCount() const { return uint16_t(m_size / 512 + 1); }
    uint16_t DefaultFirstOffset() const { return uint16_t(Align8(UsaOffset() + 2 * UsaCount())); }

    // The record as it lies on disk: the last two bytes of every 512-byte block replaced by the update
    // sequence number, their true values kept in the update-sequence array.
    Bytes Build() const {
        Bytes r = BuildUnprotected();
        for (uint32_t i = 1; i < UsaCount(); ++i) Put16(r, size_t{i} * 512 - 2, m_usn);
        return r;
    }

    // The record with its true sector tails, as the fix-up gives it back (the update-sequence array
    // holds the sequence number and those tails).
    Bytes BuildUnprotected() const {
        Bytes r(m_size, 0);
        std::memcpy(r.data(), "FILE", 4);
        Put16(r, 4, UsaOffset());
        Put16(r, 6, UsaCount());
        Put64(r, 8, 0x1000);  // log sequence number
        Put16(r, 16, 1);      // sequence number
        Put16(r, 18, 1);      // link count
        uint16_t first = m_firstOffset ? m_firstOffset : DefaultFirstOffset();
        Put16(r, 20, first);
        Put16(r, 22, m_flags);
        Put32(r, 28, m_size);
        Put16(r, 40, uint16_t(m_attributes.size()));
        Put32(r, 44, m_number);
        size_t pos = first;
        for (const Bytes& a : m_attributes) {
            if (pos + a.size() + 8 > m_size) throw std::length_error("attributes do not fit the record");
            std::copy(a.begin(), a.end(), r.begin() + pos);
            pos += a.size();
        }
        if (pos + 8 <= m_size) Put32(r, pos, 0xFFFFFFFF);
        Put32(r, 24, uint32_t(Align8(pos + 8)));
        Put16(r, UsaOffset(), m_usn);
        for (uint32_t i = 1; i < UsaCount(); ++i)
            Put16(r, UsaOffset() + 2 * i, Get16(r, size_t{i} * 512 - 2));
        return r;
    }

private:
    uint32_t m_number;
    uint32_t m_size;
    uint16_t m_flags = kInUse;
    uint16_t m_usn = 0x0007;
    uint16_t m_firstOffset = 0;
    std::vector<Bytes> m_attributes;
};

// ---- image files ----

}  // namespace ntfs_test
