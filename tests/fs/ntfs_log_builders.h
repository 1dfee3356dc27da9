#pragma once
// Builders of a synthetic NTFS journal ($LogFile) for the engine's tests: log records with their redo and
// undo parts, the payloads the replay decodes (file record images, index entries with file-name keys,
// change-journal records, attribute sizes, bitmap ranges), and whole journals of restart pages and record
// pages with their update-sequence protection, records continuing from one page onto the next. Everything
// is written in the on-disk layout; tests then break single fields to reach the reader's refusals.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/ntfs_builders.h"

namespace ntfs_test {

using namespace belkor;  // the journal's records are the engine's own

constexpr uint32_t kLogPageBytes = 4096;

// Redo and undo operation codes of NTFS log records.
enum LogOp : uint16_t {
    kLogNoop = 0,
    kLogCompensation = 1,
    kLogInitFileRecord = 2,
    kLogDeallocFileRecord = 3,
    kLogWriteEndOfRecord = 4,
    kLogUpdateResidentValue = 7,
    kLogUpdateNonresidentValue = 8,
    kLogUpdateMappingPairs = 9,
    kLogSetNewAttributeSizes = 11,
    kLogAddIndexEntryRoot = 12,
    kLogDeleteIndexEntryRoot = 13,
    kLogAddIndexEntryAllocation = 14,
    kLogDeleteIndexEntryAllocation = 15,
    kLogSetBits = 21,
    kLogClearBits = 22,
};

// One log record: a 48-byte header, then the client data (operations, part offsets, the target) with the
// redo part at client offset 40 and the undo part after it, 8-aligned.
struct LogRecord {
    uint64_t lsn = 0;
    uint64_t prevLsn = 0;
    uint16_t redoOp = kLogNoop;
    uint16_t undoOp = kLogNoop;
    Bytes redo;
    Bytes undo;
    uint16_t recordOffset = 0;
    uint16_t attributeOffset = 0;
    uint16_t clusterBlockOffset = 0;
    uint64_t targetVcn = 0;
    uint64_t targetLcn = 0;
    uint32_t recordType = 1;

    // Points the record at MFT record `number` (target VCN and cluster block offset).
    LogRecord& AtRecord(uint32_t number, uint32_t recordSize, uint32_t bytesPerCluster) {
        const uint64_t position = uint64_t{number} * recordSize;
        targetVcn = position / bytesPerCluster;
        clusterBlockOffset = uint16_t(position % bytesPerCluster / 512);
        return *this;
    }

    uint16_t UndoOffset() const { return uint16_t(40 + Align8(redo.size())); }
    uint32_t ClientLength() const { return UndoOffset() + uint32_t(undo.size()); }

    Bytes Build() const {
        Bytes b(48 + Align8(ClientLength()), 0);
        Put64(b, 0, lsn);
        Put64(b, 8, prevLsn);
        Put64(b, 16, prevLsn);  // client undo-next LSN
        Put32(b, 24, ClientLength());
        Put32(b, 32, recordType);
        Put32(b, 36, 0x18);  // transaction id
        Put16(b, 48, redoOp);
        Put16(b, 50, undoOp);
        Put16(b, 52, 40);
        Put16(b, 54, uint16_t(redo.size()));
        Put16(b, 56, UndoOffset());
        Put16(b, 58, uint16_t(undo.size()));
        Put16(b, 60, 1);  // LCNs to follow
        Put16(b, 64, recordOffset);
        Put16(b, 66, attributeOffset);
        Put16(b, 68, clusterBlockOffset);
        Put64(b, 72, targetVcn);
        Put64(b, 80, targetLcn);
        std::copy(redo.begin(), redo.end(), b.begin() + 88);
        std::copy(undo.begin(), undo.end(), b.begin() + 48 + UndoOffset());
        return b;
    }
};

// ---- payloads ----

// A directory index entry whose key is a file name: 16-byte entry header, then the file-name value.
inline Bytes IndexEntry(uint32_t fileRecord, uint32_t parent, const std::wstring& name, uint8_t ns,
                        uint64_t created, uint64_t modified, uint64_t size, uint32_t attributes) {
    Bytes units = WideToUtf16Le(name);
    Bytes e(Align8(82 + units.size()), 0);
    Put64(e, 0, uint64_t{fileRecord} | (uint64_t{1} << 48));
    Put16(e, 8, uint16_t(e.size()));
    Put16(e, 10, uint16_t(66 + units.size()));
    Put64(e, 16, uint64_t{parent} | (uint64_t{1} << 48));
    Put64(e, 24, created);
    Put64(e, 32, modified);
    Put64(e, 40, modified);
    Put64(e, 48, modified);
    Put64(e, 56, (size + 4095) & ~uint64_t{4095});
    Put64(e, 64, size);
    Put32(e, 72, attributes);
    e[80] = uint8_t(units.size() / 2);
    e[81] = ns;
    std::copy(units.begin(), units.end(), e.begin() + 82);
    return e;
}
constexpr uint32_t kDirectoryAttribute = 0x10000000;  // the file-name key's "is a directory" bit

// A change-journal record of version 2.
inline Bytes JournalEntryV2(uint32_t fileRecord, uint32_t parent, const std::wstring& name,
                            uint16_t major = 2) {
    Bytes units = WideToUtf16Le(name);
    Bytes r(Align8(60 + units.size()), 0);
    Put32(r, 0, uint32_t(r.size()));
    Put16(r, 4, major);
    Put64(r, 8, uint64_t{fileRecord} | (uint64_t{1} << 48));
    Put64(r, 16, uint64_t{parent} | (uint64_t{1} << 48));
    Put16(r, 56, uint16_t(units.size()));
    Put16(r, 58, 60);
    std::copy(units.begin(), units.end(), r.begin() + 60);
    return r;
}

// New attribute sizes: allocated, valid data, file size.
inline Bytes AttributeSizes(uint64_t size) {
    Bytes b(24, 0);
    Put64(b, 0, (size + 4095) & ~uint64_t{4095});
    Put64(b, 8, size);
    Put64(b, 16, size);
    return b;
}

// A range of bits in a bitmap cluster: first bit and bit count.
inline Bytes BitRange(uint32_t firstBit, uint32_t count) {
    Bytes b(8, 0);
    Put32(b, 0, firstBit);
    Put32(b, 4, count);
    return b;
}

// Two FILETIMEs, as UpdateResidentValue writes them into the standard information.
inline Bytes TwoTimes(uint64_t created, uint64_t modified) {
    Bytes b(16, 0);
    Put64(b, 0, created);
    Put64(b, 8, modified);
    return b;
}

// A file record image as InitializeFileRecordSegment logs it: the record up to its first free byte.
inline Bytes RecordImage(const RecordBuilder& builder) {
    Bytes r = builder.BuildUnprotected();
    const uint32_t used = uint32_t(r[24]) | uint32_t(r[25]) << 8;
    r.resize(std::min<size_t>(used, r.size()));
    return r;
}

// Bit-range log records for clusters of the volume: `cluster` relative to the volume, bitmap clusters of
// `bytesPerCluster` bytes, $Bitmap starting at relative cluster `bitmapLcn`.
inline LogRecord ClusterBits(uint64_t lsn, uint64_t prevLsn, bool set, uint64_t cluster, uint32_t count,
                             uint32_t bytesPerCluster, uint64_t bitmapLcn) {
    const uint64_t bitsPerCluster = uint64_t{bytesPerCluster} * 8;
    LogRecord r;
    r.lsn = lsn;
    r.prevLsn = prevLsn;
    r.redoOp = set ? kLogSetBits : kLogClearBits;
    r.undoOp = set ? kLogClearBits : kLogSetBits;
    r.redo = BitRange(uint32_t(cluster % bitsPerCluster), count);
    r.undo = r.redo;
    r.targetVcn = cluster / bitsPerCluster;
    r.targetLcn = bitmapLcn + r.targetVcn;
    return r;
}

// A bit-range log record for MFT record `record` in the MFT's own record bitmap, which lies at relative
// cluster `mftBitmapLcn` (outside $Bitmap).
inline LogRecord RecordBit(uint64_t lsn, uint64_t prevLsn, bool set, uint32_t record,
                           uint32_t bytesPerCluster, uint64_t mftBitmapLcn) {
    LogRecord r = ClusterBits(lsn, prevLsn, set, record, 1, bytesPerCluster, mftBitmapLcn);
    return r;
}

// ---- journal pages ----

// A journal: two restart pages, then record pages filled one log record after another. A record that does
// not fit the rest of its page continues at the start of the next page's data (offset 64).
class LogFileBuilder {
public:
    explicit LogFileBuilder(size_t pages = 16) : m_pageCount(pages) {
        if (pages < 4) throw std::invalid_argument("a journal has at least four pages");
    }

    LogFileBuilder& Add(const LogRecord& record) { return AddBytes(record.Build(), record.lsn); }

    // Places raw record bytes (their LSN given separately, for records the test has broken).
    LogFileBuilder& AddBytes(const Bytes& bytes, uint64_t lsn) {
        if (bytes.size() % 8 != 0) throw std::invalid_argument("log records are 8-aligned");
        if (m_pages.empty() || m_pos == kLogPageBytes) NewPage();
        Page* page = &m_pages.back();
        if (m_pos + bytes.size() <= kLogPageBytes) {
            std::copy(bytes.begin(), bytes.end(), page->data.begin() + m_pos);
            page->lastLsn = lsn;
            page->lastEndLsn = lsn;
            m_pos += bytes.size();
            page->nextRecordOffset = uint16_t(m_pos);
            return *this;
        }
        // The record's head fills this page; the rest opens the next one.
        const size_t head = kLogPageBytes - m_pos;
        std::copy(bytes.begin(), bytes.begin() + head, page->data.begin() + m_pos);
        page->lastLsn = lsn;
        page->nextRecordOffset = uint16_t(m_pos);
        NewPage();
        page = &m_pages.back();
        const size_t rest = bytes.size() - head;
        if (64 + rest > kLogPageBytes) throw std::length_error("a log record spans more than two pages");
        std::copy(bytes.begin() + head, bytes.end(), page->data.begin() + 64);
        page->lastEndLsn = lsn;
        m_pos = 64 + rest;
        page->nextRecordOffset = uint16_t(m_pos);
        return *this;
    }

    // Starts the next record page even if the current one has room left.
    LogFileBuilder& NextPage() {
        NewPage();
        return *this;
    }

    size_t RecordPages() const { return m_pages.size(); }

    // The journal bytes: every page protected by its update sequence (sequence number `usn`).
    Bytes Build(uint16_t usn = 0x0005) const {
        if (2 + m_pages.size() > m_pageCount) throw std::length_error("the journal has too few pages");
        Bytes out;
        for (int i = 0; i < 2; ++i) {
            Bytes page = RestartPage();
            Protect(page, 0x1E, usn);
            out.insert(out.end(), page.begin(), page.end());
        }
        for (const Page& p : m_pages) {
            Bytes page = p.data;
            std::memcpy(page.data(), "RCRD", 4);
            Put64(page, 8, p.lastLsn);
            Put32(page, 16, 0);
            Put16(page, 20, 1);  // page count
            Put16(page, 22, 1);  // page position
            Put16(page, 24, p.nextRecordOffset);
            Put64(page, 32, p.lastEndLsn);
            Protect(page, 0x28, usn);
            out.insert(out.end(), page.begin(), page.end());
        }
        out.resize(m_pageCount * kLogPageBytes, 0);
        return out;
    }

    // Offset of record page `index` in the built journal.
    static size_t RecordPageOffset(size_t index) { return (2 + index) * kLogPageBytes; }

    // Applies the update-sequence protection: the last word of every 512-byte sector is saved in the array at
    // `usaOffset` and replaced by the sequence number.
    static void Protect(Bytes& page, uint16_t usaOffset, uint16_t usn) {
        Put16(page, 4, usaOffset);
        Put16(page, 6, 9);
        Put16(page, usaOffset, usn);
        for (size_t i = 1; i <= 8; ++i) {
            Put16(page, usaOffset + 2 * i, Get16(page, i * 512 - 2));
            Put16(page, i * 512 - 2, usn);
        }
    }

private:
    struct Page {
        Bytes data = Bytes(kLogPageBytes, 0);
        uint64_t lastLsn = 0;
        uint64_t lastEndLsn = 0;
        uint16_t nextRecordOffset = 64;
    };

    void NewPage() {
        m_pages.emplace_back();
        m_pos = 64;
    }

    // A restart page: the page sizes and a restart area with the current LSN (the replay reads none of it).
    Bytes RestartPage() const {
        Bytes page(kLogPageBytes, 0);
        std::memcpy(page.data(), "RSTR", 4);
        Put32(page, 16, kLogPageBytes);  // system page size
        Put32(page, 20, kLogPageBytes);  // log page size
        Put16(page, 24, 0x30);           // restart area offset
        Put16(page, 26, 1);              // minor version
        Put16(page, 28, 1);              // major version
        const uint64_t current = m_pages.empty() ? 0 : m_pages.back().lastLsn;
        Put64(page, 0x30, current);
        Put16(page, 0x38, 1);       // log clients
        Put16(page, 0x3A, 0xFFFF);  // free client list
        Put16(page, 0x3C, 0);       // client in use list
        Put16(page, 0x44, 0x40);    // restart area length
        Put16(page, 0x46, 0x40);    // client array offset
        Put64(page, 0x48, uint64_t{m_pageCount} * kLogPageBytes);
        Put16(page, 0x54, 48);  // log record header length
        Put16(page, 0x56, 64);  // log page data offset
        return page;
    }

    size_t m_pageCount;
    std::vector<Page> m_pages;
    size_t m_pos = 64;
};

}  // namespace ntfs_test
