// Tests of the NTFS journal replay and of the merge of the records it rebuilds into the volume tree.
// Journals are built synthetically (tests/fs/ntfs_log_builders.h: restart and record pages with their
// update-sequence protection, records continuing across pages, every operation the replay decodes), since
// the tools that make fixture volumes write no journal. Whole volumes with a journal are built on image files
// in three geometries (at sector 0 and inside a partitioned image; clusters of 4096, 2048 and 1024 bytes;
// records of 1024 and 4096 bytes) and read through a real DiskReader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "fs/ntfs/NtfsLogMerge.h"
#include "fs/ntfs/NtfsLogReplay.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "fs/ntfs_builders.h"
#include "fs/ntfs_log_builders.h"
#include "support/Mutator.h"
#include "support/TreePaths.h"

using namespace belkor;  // the engine's own units under test

using namespace ntfs_test;

namespace {

// FILETIME counts 100 ns ticks from 1601, Unix time counts seconds from 1970. This is the distance
// between the two in ticks: 11644473600 seconds times 10000000.
constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;
// The seconds are widened to 64 bits before the multiplication; 1600000000 times 10000000 would
// overflow 32 bits. FileTime(0) gives the 1970 epoch and not 0, so helpers that want "no time"
// must pass a plain 0 themselves.
uint64_t FileTime(uint32_t unixSeconds) {
    return kFileTimeEpoch + uint64_t{unixSeconds} * 10000000ull;
}

// Fills just the four fields set here and leaves the rest of the boot data at its defaults.
// Sectors are fixed at 512 bytes, so bytesPerCluster has to be a multiple of 512: 2048 gives 4
// sectors per cluster.
NtfsBootInfo Geometry(uint32_t bytesPerCluster, uint32_t recordSize) {
    NtfsBootInfo boot;
    boot.bytesPerSector = 512;
    boot.bytesPerCluster = bytesPerCluster;
    boot.sectorsPerCluster = bytesPerCluster / 512;
    boot.fileRecordSize = recordSize;
    return boot;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// Decoding single log records. A volume starting at LBA 1000 with 2048-byte clusters and 1024-byte records;
// $Bitmap at relative cluster 10.

constexpr uint64_t kStart = 1000;
// One cluster is 4 sectors and holds two file records. The sector numbers expected in the decoding
// tests follow from this, so a change here means working them out again.
const NtfsBootInfo kBoot = Geometry(2048, 1024);
// Counted in sectors from the start of the volume: 40 / 4 is cluster 10, and the length of 4
// sectors is one cluster. kStart is not included, unlike the absolute runs that NtfsScanLogFile
// gets further down.
const std::vector<ExtentRun> kBitmapRuns = {{40, 4}};

// Goes through the serialised bytes, so the builder's layout and the decoder's parsing are tested
// together. The volume start and the bitmap runs are fixed; a test with another record size passes
// its own geometry, which must agree with the one given to AtRecord.
bool Decode(const LogRecord& r, NtfsLogOperation& op, const NtfsBootInfo& boot = kBoot) {
    const Bytes b = r.Build();
    return NtfsDecodeLogRecord(b.data(), b.size(), boot, kStart, kBitmapRuns, op);
}

// Gives a record with fixed LSNs that FileRecordImage expects back. Tests that need a chain
// overwrite both afterwards, as IndexRecord and the journal's add() do. The position fields stay
// at their defaults until AtRecord or the caller sets them.
LogRecord Logged(uint16_t redoOp, uint16_t undoOp, Bytes redo, Bytes undo = {}) {
    LogRecord r;
    r.lsn = 0x5000;
    r.prevLsn = 0x4F00;
    r.redoOp = redoOp;
    r.undoOp = undoOp;
    r.redo = std::move(redo);
    r.undo = std::move(undo);
    return r;
}

// Packs competing attributes into one image, so that the result shows which one the decoder picks:
// three names with three different parents, and two data streams. It runs for both record sizes,
// then repeats the check with resident data and with a nameless image.
TEST(NtfsLogDecode, FileRecordImage) {
    // One run of 3 clusters starting at cluster 500, encoded separately so that it can be compared
    // with the bytes the decoder cuts out of the image.
    const Bytes pairs = EncodeMappingPairs({{3, 500}});
    for (uint32_t recordSize : {1024u, 4096u}) {
        SCOPED_TRACE(recordSize);
        // The order of the names matters. The DOS name comes first and must be replaced, the POSIX
        // name comes last and must not win, while the parent is still taken from that last one. A
        // different parent per name (30, 31, 32) makes a mix-up visible.
        RecordBuilder b(77, recordSize);
        b.Flags(kInUse)
            .Add(StandardInfo(FileTime(1000), FileTime(2000), 0x20))
            .Add(FileName(30, L"REPORT~1.DOC", kDos))
            .Add(FileName(31, L"report.doc", kWin32, 5000))
            .Add(FileName(32, L"REPORT.DOC", kPosix))
            .Add(NonResidentData({{3, 500}}, 5000))
            .Add(ResidentData(Text("[ZoneTransfer]"), L"Zone.Identifier"));
        LogRecord r = Logged(kLogInitFileRecord, kLogNoop, RecordImage(b));
        // An arbitrary offset that the image itself does not depend on; it is here to show that
        // the decoder hands it through to the operation.
        r.attributeOffset = 0x48;
        // Record 77 lies at byte 78848 of the MFT with 1024-byte records, which is cluster 38 plus
        // 1024 bytes. With 4096-byte records it lies at byte 315392, the start of cluster 154.
        r.AtRecord(77, recordSize, 2048);
        NtfsLogOperation op;
        ASSERT_TRUE(Decode(r, op, Geometry(2048, recordSize)));
        EXPECT_EQ(op.kind, kLogOpRecordImage);
        EXPECT_EQ(op.recordNumber, 77u);
        EXPECT_EQ(op.lsn, 0x5000u);
        EXPECT_EQ(op.previousLsn, 0x4F00u);
        EXPECT_EQ(op.flags, kInUse);
        EXPECT_EQ(op.name, L"report.doc");  // the last Win32 name; a later POSIX name does not replace it
        EXPECT_EQ(op.secondNumber, 32u);    // the parent of the last file name
        EXPECT_EQ(op.creationTime, FileTime(1000));
        EXPECT_EQ(op.modificationTime, FileTime(2000));
        // The unnamed stream is the data; the named stream after it changes nothing.
        EXPECT_EQ(op.size, 5000u);
        EXPECT_EQ(op.resident, 0);
        // The extracted bytes may run on past the encoded pairs, so just the leading part is
        // compared. The size is asserted first because std::equal would otherwise read beyond a
        // shorter result.
        ASSERT_GE(op.dataBytes.size(), pairs.size());
        EXPECT_TRUE(std::equal(pairs.begin(), pairs.end(), op.dataBytes.begin()));
        EXPECT_EQ(op.attributeOffset, 0x48);
    }

    // With resident data the content itself is returned in residentBytes, the size is its length
    // (5 for "hello"), and dataBytes has to stay empty since there are no mapping pairs.
    RecordBuilder resident(78);
    resident.Flags(kInUse).Add(FileName(30, L"a.txt")).Add(ResidentData(Text("hello")));
    LogRecord r = Logged(kLogInitFileRecord, kLogNoop, RecordImage(resident));
    r.AtRecord(78, 1024, 2048);
    NtfsLogOperation op;
    ASSERT_TRUE(Decode(r, op));
    EXPECT_EQ(op.recordNumber, 78u);
    EXPECT_EQ(op.resident, 1);
    EXPECT_EQ(op.size, 5u);
    EXPECT_EQ(op.residentBytes, Text("hello"));
    EXPECT_TRUE(op.dataBytes.empty());

    // An image without a file name is no file.
    RecordBuilder nameless(79);
    nameless.Add(StandardInfo(1, 2, 0));
    EXPECT_FALSE(Decode(Logged(kLogInitFileRecord, kLogNoop, RecordImage(nameless)), op));
}

// Runs two entries through the four index operations. An addition carries its entry in the redo
// part and a deletion in the undo part, so the same bytes are placed on either side and must give
// the same fields with a different kind.
TEST(NtfsLogDecode, IndexEntries) {
    // The two entries differ in everything the test reads back: number, parent, name, name space,
    // times, size and the directory attribute. A value that came from the wrong place cannot match
    // by chance.
    const Bytes folder =
        IndexEntry(81, 40, L"abc", kWin32, FileTime(100), FileTime(200), 3000, kDirectoryAttribute | 0x20);
    const Bytes file = IndexEntry(82, 41, L"x.jpg", kDos, FileTime(300), FileTime(400), 70000, 0x20);
    struct Case {
        uint16_t redoOp;
        // Says which part of the log record holds the real entry; for the deletions the redo part
        // is filled with 16 bytes of 0xEE instead.
        bool inUndo;
        uint32_t kind;
    } cases[] = {
        {kLogAddIndexEntryRoot, false, kLogOpIndexAdd},
        {kLogAddIndexEntryAllocation, false, kLogOpIndexAdd},
        {kLogDeleteIndexEntryRoot, true, kLogOpIndexDelete},
        {kLogDeleteIndexEntryAllocation, true, kLogOpIndexDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redoOp);
        for (const Bytes* entry : {&folder, &file}) {
            // The other part holds what the inverse operation needs; here a short stub that must not be read.
            LogRecord r =
                c.inUndo ? Logged(c.redoOp, 0, Bytes(16, 0xEE), *entry) : Logged(c.redoOp, 0, *entry);
            NtfsLogOperation op;
            ASSERT_TRUE(Decode(r, op));
            EXPECT_EQ(op.kind, c.kind);
            const bool isFolder = entry == &folder;
            EXPECT_EQ(op.recordNumber, isFolder ? 81u : 82u);
            EXPECT_EQ(op.secondNumber, isFolder ? 40u : 41u);
            EXPECT_EQ(op.name, isFolder ? L"abc" : L"x.jpg");
            EXPECT_EQ(op.nameSpace, isFolder ? kWin32 : kDos);
            // The directory attribute in the entry becomes flag value 2, and a plain file gives 0.
            // The in-use bit is not set, even for an addition, because an index entry does not
            // carry the record's own flags.
            EXPECT_EQ(op.flags, isFolder ? 2 : 0);
            EXPECT_EQ(op.size, isFolder ? 3000u : 70000u);
            EXPECT_EQ(op.creationTime, FileTime(isFolder ? 100 : 300));
            EXPECT_EQ(op.modificationTime, FileTime(isFolder ? 200 : 400));
        }
    }

    NtfsLogOperation op;
    Bytes noName = folder;
    // Byte 80 is the length of the name: the entry header takes 16 bytes and the length sits at
    // offset 64 of the file name attribute behind it. A length of zero means there is no name, and
    // the entry is refused.
    noName[80] = 0;
    EXPECT_FALSE(Decode(Logged(kLogAddIndexEntryRoot, 0, noName), op));
    // The name starts at byte 82, so the three UTF-16 characters of "abc" need 88 bytes. With 86
    // there is room for two, and the entry must be refused and not returned with a shortened name.
    Bytes cut(folder.begin(), folder.begin() + 86);  // the name's last character is missing
    EXPECT_FALSE(Decode(Logged(kLogAddIndexEntryRoot, 0, cut), op));
    // A deletion's entry is read from the undo part only.
    EXPECT_FALSE(Decode(Logged(kLogDeleteIndexEntryRoot, 0, folder), op));
}

// Operations that take their record number from the MFT position of the log record.
TEST(NtfsLogDecode, PositionedOperations) {
    // Header 0x21 announces one length byte and two start bytes: 8 clusters from cluster 0x1234,
    // stored low byte first. The final zero ends the list.
    const Bytes pairs = {0x21, 0x08, 0x34, 0x12, 0};
    struct Case {
        const char* what;
        LogRecord record;
        uint32_t kind;
        uint64_t created, modified, size;
        Bytes dataBytes;
    };
    // recordOffset is where the attribute starts in the file record, attributeOffset where the
    // change starts inside that attribute. Together they tell the decoder which field was
    // overwritten.
    auto at = [](LogRecord r, uint16_t recordOffset, uint16_t attributeOffset) {
        r.recordOffset = recordOffset;
        r.attributeOffset = attributeOffset;
        return r;
    };
    // Two neighbouring times as one logged change. The value of a resident attribute begins at
    // offset 24, so a write at 24 covers creation and modification. A write at 32 starts with the
    // modification time, which is why the first of the two lands there. At 64 neither is touched,
    // and both stay 0.
    const Bytes times = TwoTimes(FileTime(10), FileTime(20));
    // The undo cases show the fallback. When the redo part is unusable (five zero bytes as mapping
    // pairs, or eight bytes where sizes are expected), the decoder takes the value from the undo
    // part. When the redo part is good it wins, as in "pairs".
    Case cases[] = {
        {"freed", Logged(kLogDeallocFileRecord, kLogInitFileRecord, {}), kLogOpRecordFreed, 0, 0, 0, {}},
        {"both times",
         at(Logged(kLogUpdateResidentValue, kLogUpdateResidentValue, times), 56, 24),
         kLogOpTimes,
         FileTime(10),
         FileTime(20),
         0,
         {}},
        {"modification time",
         at(Logged(kLogUpdateResidentValue, kLogUpdateResidentValue, times), 56, 32),
         kLogOpTimes,
         0,
         FileTime(10),
         0,
         {}},
        {"other field",
         at(Logged(kLogUpdateResidentValue, kLogUpdateResidentValue, times), 56, 64),
         kLogOpTimes,
         0,
         0,
         0,
         {}},
        {"pairs", at(Logged(kLogUpdateMappingPairs, kLogUpdateMappingPairs, pairs, {0x11, 1, 1, 0}), 0, 0x42),
         kLogOpMappingPairs, 0, 0, 0, pairs},
        {"pairs from undo", Logged(kLogUpdateMappingPairs, kLogUpdateMappingPairs, Bytes(5, 0), pairs),
         kLogOpMappingPairs, 0, 0, 0, pairs},
        {"sizes",
         Logged(kLogSetNewAttributeSizes, kLogSetNewAttributeSizes, AttributeSizes(12345)),
         kLogOpSizes,
         0,
         0,
         12345,
         {}},
        {"sizes from undo",
         Logged(kLogSetNewAttributeSizes, kLogSetNewAttributeSizes, Bytes(8, 1), AttributeSizes(77)),
         kLogOpSizes,
         0,
         0,
         77,
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same position is given to each case, so record number 4242 can come from nowhere but
        // the position: byte 4343808 of the MFT, which is cluster 2121.
        c.record.AtRecord(4242, 1024, 2048);
        NtfsLogOperation op;
        ASSERT_TRUE(Decode(c.record, op));
        EXPECT_EQ(op.kind, c.kind);
        EXPECT_EQ(op.recordNumber, 4242u);
        EXPECT_EQ(op.creationTime, c.created);
        EXPECT_EQ(op.modificationTime, c.modified);
        EXPECT_EQ(op.size, c.size);
        EXPECT_EQ(op.dataBytes, c.dataBytes);
        // The offset tells the later rebuild where in the attribute these pairs were written, so
        // it has to survive decoding unchanged.
        if (c.kind == kLogOpMappingPairs) {
            EXPECT_EQ(op.attributeOffset, c.record.attributeOffset);
        }
    }

    // The standard information sits right after the record header: at 56 in 1024-byte records, at 72 in
    // 4096-byte ones; a change anywhere else is no change of times.
    LogRecord big = at(Logged(kLogUpdateResidentValue, kLogUpdateResidentValue, times), 72, 24);
    // A 4096-byte record covers two clusters here, so record 300 starts at cluster 600. The
    // decoder must use the record size of the geometry it is given to get back to 300.
    big.AtRecord(300, 4096, 2048);
    NtfsLogOperation op;
    ASSERT_TRUE(Decode(big, op, Geometry(2048, 4096)));
    EXPECT_EQ(op.recordNumber, 300u);
    EXPECT_EQ(op.modificationTime, FileTime(20));
    // Each offset belongs to one record size: 56 is refused with 4096-byte records, and 72 with
    // 1024-byte ones in the next line.
    EXPECT_FALSE(Decode(at(big, 56, 24), op, Geometry(2048, 4096)));
    EXPECT_FALSE(Decode(at(big, 72, 24), op, Geometry(2048, 1024)));

    // A change-journal record names its file and parent itself.
    ASSERT_TRUE(Decode(
        Logged(kLogUpdateNonresidentValue, kLogUpdateNonresidentValue, JournalEntryV2(90, 33, L"j.txt")),
        op));
    EXPECT_EQ(op.kind, kLogOpJournalEntry);
    EXPECT_EQ(op.recordNumber, 90u);
    EXPECT_EQ(op.secondNumber, 33u);
    EXPECT_EQ(op.name, L"j.txt");
}

// Bitmap changes are told apart by where the bitmap lies. Bits in $Bitmap, at cluster 10, stand
// for volume clusters and give a run and a start sector; bits in a bitmap elsewhere stand for MFT
// records and give a record number.
TEST(NtfsLogDecode, BitmapChanges) {
    // 2048-byte clusters: a bitmap cluster holds 16384 bits; a volume cluster is 4 sectors.
    struct Case {
        const char* what;
        LogRecord record;
        uint32_t kind;
        uint32_t recordNumber;
        uint64_t dataPosition;
        Bytes dataBytes;
    };
    // Places the bits in a bitmap that starts at cluster 500, away from kBitmapRuns, so that the
    // decoder reads them as MFT records being taken or released.
    auto mftBit = [](bool set, uint32_t record) { return RecordBit(0x10, 0, set, record, 2048, 500); };
    // Bit 16389 is bit 5 of the second bitmap cluster, as one cluster holds 16384. The cluster is
    // 0x4005 and needs two start bytes (05 40), hence header 0x21; its sector is 1000 + 16389 * 4.
    // Cluster changes report record number 0, because the owner is found later by
    // NtfsPropagateLogRecordNumbers. The run bytes are padded with zeros to eight.
    Case cases[] = {
        {"clusters taken",
         ClusterBits(0x10, 0, true, 100, 3, 2048, 10),
         kLogOpClustersSet,
         0,
         kStart + 400,
         {0x11, 3, 100, 0, 0, 0, 0, 0}},
        {"clusters freed in the second bitmap cluster",
         ClusterBits(0x10, 0, false, 16389, 2, 2048, 10),
         kLogOpClustersCleared,
         0,
         kStart + 16389 * 4,
         {0x21, 2, 0x05, 0x40, 0, 0, 0, 0}},
        {"one cluster of $Bitmap's own range",
         ClusterBits(0x10, 0, true, 7, 1, 2048, 10),
         kLogOpClustersSet,
         0,
         kStart + 28,
         {0x11, 1, 7, 0, 0, 0, 0, 0}},
        {"MFT record taken", mftBit(true, 45), kLogOpRecordAllocated, 45, 0, {}},
        {"MFT record freed beyond the first bitmap cluster",
         mftBit(false, 16387),
         kLogOpRecordReleased,
         16387,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsLogOperation op;
        ASSERT_TRUE(Decode(c.record, op));
        EXPECT_EQ(op.kind, c.kind);
        EXPECT_EQ(op.recordNumber, c.recordNumber);
        EXPECT_EQ(op.dataPosition, c.dataPosition);
        EXPECT_EQ(op.dataBytes, c.dataBytes);
    }

    NtfsLogOperation op;
    EXPECT_FALSE(Decode(ClusterBits(0x10, 0, true, 100, 0, 2048, 10), op));  // no bits
    // A bit range is two 32-bit numbers, the first bit and the count. Six bytes leave the first
    // whole and cut the second, so the change cannot be used.
    LogRecord shortRange = ClusterBits(0x10, 0, true, 100, 3, 2048, 10);
    shortRange.redo.resize(6);
    EXPECT_FALSE(Decode(shortRange, op));
}

// Each case has to be refused without leaving a usable operation behind. The good record at the
// end shows that the refusals come from the damage and not from the base record.
TEST(NtfsLogDecode, MalformedRecordsAreRefused) {
    const Bytes entry = IndexEntry(81, 40, L"abc", kWin32, 1, 2, 3, 0);
    // Starts from a valid record and breaks a single field. The record header takes 48 bytes;
    // behind it come the operations at 48 and 50, then offset and length of the redo part at 52
    // and 54 and of the undo part at 56 and 58. Both offsets count from byte 48, so the usual redo
    // offset of 40 means byte 88.
    auto built = [&](auto edit) {
        Bytes b = Logged(kLogAddIndexEntryRoot, 0, entry).Build();
        edit(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"shorter than a header", built([](Bytes& b) { b.resize(80); })},
        {"client data beyond the record", built([](Bytes& b) { Put32(b, 24, uint32_t(b.size())); })},
        {"redo offset beyond a page", built([](Bytes& b) { Put16(b, 52, 4104); })},
        {"undo offset beyond a page", built([](Bytes& b) { Put16(b, 56, 4104); })},
        {"redo part beyond the record", built([](Bytes& b) { Put16(b, 54, uint16_t(b.size())); })},
        {"undo part beyond the record", built([](Bytes& b) { Put16(b, 58, 200); })},
        {"an operation the replay does not use", built([](Bytes& b) { Put16(b, 48, kLogWriteEndOfRecord); })},
        {"an unknown operation", built([](Bytes& b) { Put16(b, 48, 23); })},
        {"no file record image", Logged(kLogInitFileRecord, 0, Bytes(64, 'F')).Build()},
        {"journal record of version 3",
         Logged(kLogUpdateNonresidentValue, 0, JournalEntryV2(90, 33, L"j", 3)).Build()},
        {"mapping pairs all zero", Logged(kLogUpdateMappingPairs, 0, Bytes(8, 0), Bytes(8, 0)).Build()},
        {"mapping pairs too long", Logged(kLogUpdateMappingPairs, 0, Bytes(64, 1)).Build()},
        {"sizes too short", Logged(kLogSetNewAttributeSizes, 0, Bytes(16, 1), Bytes(16, 1)).Build()},
        {"an MFT position beyond any record",
         [] {
             // A VCN of 2^62 with 2048-byte clusters would be byte 2^73, which does not fit in 64
             // bits. The decoder has to notice this before it turns the position into a record
             // number.
             LogRecord r = Logged(kLogDeallocFileRecord, 0, {});
             r.targetVcn = uint64_t{1} << 62;
             return r.Build();
         }()},
    };
    for (const Case& c : cases) {
        NtfsLogOperation op;
        // A value that is no operation kind, so the check after the call proves that the decoder
        // resets the kind on failure and does not merely leave it alone.
        op.kind = 99;
        EXPECT_FALSE(NtfsDecodeLogRecord(c.bytes.data(), c.bytes.size(), kBoot, kStart, kBitmapRuns, op))
            << c.what;
        EXPECT_EQ(op.kind, kLogOpNone) << c.what;
    }
    NtfsLogOperation op;
    const Bytes good = Logged(kLogAddIndexEntryRoot, 0, entry).Build();
    // The record is good but the boot data has no geometry filled in, so positions and sizes could
    // not be computed. The same bytes decode in the next line with kBoot.
    EXPECT_FALSE(NtfsDecodeLogRecord(good.data(), good.size(), NtfsBootInfo{}, kStart, kBitmapRuns, op));
    EXPECT_TRUE(NtfsDecodeLogRecord(good.data(), good.size(), kBoot, kStart, kBitmapRuns, op));
}

// Checks the exact bytes first and then decodes them again, so that the encoder and
// NtfsDecodeDataRuns have to agree on the format.
TEST(NtfsLogDecode, EncodeSingleRun) {
    struct Case {
        uint64_t firstSector;
        uint32_t sectorsPerCluster;
        uint64_t bytes;
        // The run, its terminating zero and padding up to a multiple of eight. For sector 2^40 the
        // header, one length byte and six start bytes fill eight bytes already, so the terminator
        // pushes the list to sixteen. Start values are signed: cluster 0x80 needs a second byte
        // 0x00, or it would read as a negative number.
        Bytes expected;  // empty: refused
    } cases[] = {
        {8, 8, 3 * 4096, {0x11, 3, 1, 0, 0, 0, 0, 0}},
        {8, 8, 3 * 4096 + 1, {0x11, 4, 1, 0, 0, 0, 0, 0}},  // a partial cluster counts whole
        {0, 1, 1, {0x11, 1, 0, 0, 0, 0, 0, 0}},             // cluster 0 keeps a start byte (no sparse run)
        {0x80 * 4, 4, 0x80 * 2048, {0x22, 0x80, 0, 0x80, 0, 0, 0, 0}},
        {uint64_t{1} << 40, 1, 512, {0x61, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {9, 8, 4096, {}},                 // not at a cluster's start
        {8, 8, 0, {}},                    // nothing to encode
        {8, 0, 4096, {}},                 // no cluster size
        {uint64_t{1} << 63, 1, 512, {}},  // a start that needs nine bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstSector);
        // Starts with leftover bytes, so a refused call must empty the output and a successful one
        // must replace it, not append to it.
        Bytes out = {1, 2, 3};
        EXPECT_EQ(NtfsEncodeSingleRun(c.firstSector, c.sectorsPerCluster, c.bytes, out), !c.expected.empty());
        EXPECT_EQ(out, c.expected);
        if (c.expected.empty()) continue;
        std::vector<ExtentRun> runs;
        // Decoded with a volume start of 0, so the run's LBA must equal the sector that went in.
        // The length is not compared, as a partial cluster was rounded up by the encoder.
        ASSERT_TRUE(NtfsDecodeDataRuns(out.data(), out.size(), 0, c.sectorsPerCluster, runs));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].lba, c.firstSector);
    }
}

// ---------------------------------------------------------------------------------------------
// Record pages

LogRecord IndexRecord(uint64_t lsn, uint64_t prevLsn, uint32_t record, const std::wstring& name,
                      size_t padding = 0) {
    LogRecord r = Logged(kLogAddIndexEntryAllocation, kLogDeleteIndexEntryAllocation,
                         IndexEntry(record, 5, name, kWin32, FileTime(1), FileTime(2), 10, 0));
    r.lsn = lsn;
    r.prevLsn = prevLsn;
    // The padding goes into the undo part because an addition is decoded from its redo part.
    // Records can be made longer this way, to reach a page or sector boundary, without changing
    // what they mean.
    r.undo = Bytes(padding, 0x5A);
    return r;
}

// An empty result stands for any refusal, so callers compare the list of entries and not a return
// value.
std::vector<NtfsLogRecordEntry> ReadPages(const Bytes& log) {
    std::vector<NtfsLogRecordEntry> entries;
    NtfsReadLogPages(log.data(), log.size(), entries);
    return entries;
}

// Also checks that the stated length of each entry equals the bytes collected for it, which covers
// the tests that compare nothing but LSNs.
std::vector<uint64_t> LsnsOf(const std::vector<NtfsLogRecordEntry>& entries) {
    std::vector<uint64_t> lsns;
    for (const auto& e : entries) {
        EXPECT_EQ(e.length, e.bytes.size());
        lsns.push_back(e.lsn);
    }
    return lsns;
}

// The page walk depends on two tests when it looks for records: whether bytes look like a record
// header, and whether the records that follow are linked by their previous LSNs. Both are tried
// here on plain buffers without pages.
TEST(NtfsLogPages, HeaderAndChainTests) {
    const Bytes base = IndexRecord(0x100, 0x80, 30, L"a").Build();
    // Copies the valid base record and applies one edit, so a case that fails differs from the
    // accepted layout in that edit alone.
    auto with = [&](auto edit) {
        Bytes b = base;
        edit(b);
        return b;
    };
    // The undo part may follow the redo part or share its offset of 40, but 48 lies inside the
    // redo part and is refused. Operation codes of 256 and 300 are too large. The limit of 88
    // bytes is the 48-byte record header plus the 40 bytes up to the first part.
    struct Case {
        const char* what;
        Bytes bytes;
        bool header;
    } cases[] = {
        {"usual layout", base, true},
        {"undo part at the redo offset", with([](Bytes& b) { Put16(b, 56, 40); }), true},
        {"undo part elsewhere", with([](Bytes& b) { Put16(b, 56, 48); }), false},
        {"redo operation of 256", with([](Bytes& b) { Put16(b, 48, 256); }), false},
        {"undo operation of 256", with([](Bytes& b) { Put16(b, 50, 300); }), false},
        {"client restart record", with([](Bytes& b) {
             // A redo offset of 0 would not pass as a normal record. With type 2 at byte 32 this
             // form is accepted as a client restart record; the next case has the same fields with
             // type 1 and must fail.
             Put16(b, 48, kLogCompensation), Put16(b, 50, 0), Put16(b, 52, 0), Put32(b, 32, 2);
         }),
         true},
        {"restart form of another record type", with([](Bytes& b) {
             Put16(b, 48, kLogCompensation), Put16(b, 50, 0), Put16(b, 52, 0), Put32(b, 32, 1);
         }),
         false},
        {"fewer than 88 bytes", Bytes(base.begin(), base.begin() + 87), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NtfsIsLogRecordHeader(c.bytes.data(), c.bytes.size()), c.header) << c.what;
    // A null pointer has to be refused even though the size claims 200 readable bytes.
    EXPECT_FALSE(NtfsIsLogRecordHeader(nullptr, 200));

    // Three records chained by their previous LSNs, then one whose previous LSN points elsewhere.
    Bytes chain;
    // The records are laid end to end. The previous LSNs lead from 0x80 to 0x100 and 0x200; the
    // third has 0 instead of 0x200, and the fourth has 0x999, which matches nothing.
    for (const LogRecord& r : {IndexRecord(0x100, 0x80, 30, L"a"), IndexRecord(0x200, 0x100, 31, L"b"),
                               IndexRecord(0x300, 0, 32, L"c"), IndexRecord(0x400, 0x999, 33, L"d")}) {
        const Bytes b = r.Build();
        chain.insert(chain.end(), b.begin(), b.end());
    }
    // A count of n tests n - 1 records. With 4 the walk covers the first three and succeeds, with
    // 5 it reaches the fourth and fails.
    EXPECT_TRUE(NtfsLogChainCheck(chain.data(), chain.size(), 0, 0x80, 4));   // previous LSN 0 passes too
    EXPECT_FALSE(NtfsLogChainCheck(chain.data(), chain.size(), 0, 0x80, 5));  // the fourth breaks the chain
    EXPECT_FALSE(NtfsLogChainCheck(chain.data(), chain.size(), 0, 0x77, 2));
    // An expected previous LSN of 0 means that it is not known, so the first record passes
    // although it holds 0x80. With 0x77 in the line above the same record fails.
    EXPECT_TRUE(NtfsLogChainCheck(chain.data(), chain.size(), 0, 0, 2));
    EXPECT_TRUE(NtfsLogChainCheck(chain.data(), chain.size(), 3, 0x80, 1));  // one record asks nothing
    // Forty bytes before the end there is no room for a record header, so the check must stop
    // there and not read past the buffer.
    EXPECT_FALSE(NtfsLogChainCheck(chain.data(), chain.size(), chain.size() - 40, 0, 2));
}

TEST(NtfsLogPages, SizeLimitsAndUpdateSequence) {
    // Record 2 covers bytes 510 and 511 of its page, the last word of the first sector.
    LogFileBuilder log(4);
    // The padding of 100 and 200 bytes places the second record across the end of the first
    // sector, where the update sequence replaces the last two bytes. The third record gets a page
    // of its own and shows that the walk goes on.
    const LogRecord r1 = IndexRecord(0x100, 0, 30, L"first", 100);
    const LogRecord r2 = IndexRecord(0x200, 0x100, 31, L"second", 200);
    const LogRecord r3 = IndexRecord(0x300, 0x200, 32, L"third");
    log.Add(r1).Add(r2).NextPage().Add(r3);
    // 0x0A0B is the update sequence number, written over the last word of each protected sector.
    // It is a value that can be recognised later where the fix-up did not take place.
    const Bytes bytes = log.Build(0x0A0B);
    ASSERT_EQ(bytes.size(), 16384u);  // two restart pages and two record pages

    const auto entries = ReadPages(bytes);
    ASSERT_EQ(LsnsOf(entries), (std::vector<uint64_t>{0x100, 0x200, 0x300}));
    EXPECT_EQ(entries[0].bytes, r1.Build());
    // Being equal to the built record proves that the fix-up restored the word at bytes 510 and
    // 511, which on disk holds the sequence number.
    EXPECT_EQ(entries[1].bytes, r2.Build());
    EXPECT_EQ(entries[2].bytes, r3.Build());

    // A log that is one byte short gives no entries at all, not even those of the pages that are
    // still complete.
    EXPECT_TRUE(ReadPages(Bytes(bytes.begin(), bytes.end() - 1)).empty());

    // A page whose third sector does not end with the sequence number is walked as read, without fix-up.
    Bytes torn = bytes;
    const size_t page = LogFileBuilder::RecordPageOffset(0);
    // The last word of the page's third sector. The first two records end before it, so they can
    // still be found, and the mismatch makes the reader leave the whole page as it is.
    Put16(torn, page + 3 * 512 - 2, 0x1234);
    const auto unfixed = ReadPages(torn);
    ASSERT_EQ(LsnsOf(unfixed), (std::vector<uint64_t>{0x100, 0x200, 0x300}));
    // Position of page byte 510 inside the second record: the records start behind the 64-byte
    // page header, and the first one lies in between. Without the fix-up the sequence number shows
    // there; with it, the record's own bytes do.
    const size_t inRecord = 510 - 64 - r1.Build().size();
    EXPECT_EQ(Get16(unfixed[1].bytes, inRecord), 0x0A0B);
    EXPECT_EQ(Get16(entries[1].bytes, inRecord), Get16(r2.Build(), inRecord));
}

// Entries are compared byte for byte with the records as built, so a page header left in the
// middle of a record, or a gap at the join, would show.
TEST(NtfsLogPages, RecordsContinuingOnTheNextPageAreCollectedWhole) {
    LogFileBuilder log(8);
    std::vector<Bytes> built;
    for (uint32_t i = 0; i < 24; ++i) {
        // About 600 bytes each: several of them cross a page boundary, at different points.
        const LogRecord r = IndexRecord(0x1000 + i * 0x100, i ? 0x1000 + (i - 1) * 0x100 : 0, 40 + i,
                                        L"file" + std::to_wstring(i), 400 + 8 * i);
        log.Add(r);
        built.push_back(r.Build());
    }
    // Guards the test itself: a record page has 4032 bytes behind its header, and without several
    // full pages no record would cross a boundary.
    ASSERT_GE(log.RecordPages(), 4u);
    const auto entries = ReadPages(log.Build());
    ASSERT_EQ(entries.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(entries[i].bytes, built[i]) << i;
}

TEST(NtfsLogPages, RepeatedRecordsAndDamagedStretches) {
    LogFileBuilder log(8);
    const LogRecord a = IndexRecord(0x100, 0, 30, L"a");
    log.Add(a).Add(IndexRecord(0x200, 0x100, 31, L"b"));
    // Only the operations the replay decodes are collected.
    LogRecord other = IndexRecord(0x280, 0x200, 31, L"b");
    // Its LSN, 0x280, is missing from the expected list, although the record is well formed and
    // the walk has to pass through it to reach what follows.
    other.redoOp = kLogWriteEndOfRecord;
    log.Add(other);
    // Damage: a broken header and a stretch of junk, then a chain of good records to resynchronise on.
    Bytes broken = IndexRecord(0x300, 0x200, 32, L"c").Build();
    // Redo offset 41 instead of 40 makes the header invalid, so the record with LSN 0x300 is lost
    // and the walk has to search for the next good one.
    Put16(broken, 52, 41);
    log.AddBytes(broken, 0x300);
    log.AddBytes(Bytes(200, 0xA7), 0x300);
    // The next records are chained by 0x300, 0x400 and 0x500. The first of them names the broken
    // record as its predecessor, so finding the place again must not require that this predecessor
    // was collected.
    log.Add(IndexRecord(0x400, 0x300, 33, L"d")).Add(IndexRecord(0x500, 0x400, 34, L"e"));
    log.Add(IndexRecord(0x600, 0x500, 35, L"f"));
    // The same record again on the next page (a page written twice) gives one entry.
    log.NextPage().Add(a).Add(IndexRecord(0x700, 0x600, 36, L"g"));
    log.NextPage().Add(IndexRecord(0x800, 0x700, 37, L"h")).Add(IndexRecord(0x900, 0x800, 38, L"i"));
    const Bytes bytes = log.Build();
    // 0x280 is left out by its operation and 0x300 by its damage. 0x100 is listed once, although
    // it was written on two pages.
    EXPECT_EQ(LsnsOf(ReadPages(bytes)),
              (std::vector<uint64_t>{0x100, 0x200, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900}));

    // A record page that is noise behind its header loses its own records only.
    Bytes damaged = bytes;
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The page header in the first 64 bytes stays intact, so the page is still walked. The damaged
    // page held a copy of 0x100 and the record 0x700: the second is lost, the first survives
    // through its copy on the page before.
    for (size_t i = 64; i < kLogPageBytes; ++i)
        damaged[LogFileBuilder::RecordPageOffset(1) + i] = uint8_t(rng());
    EXPECT_EQ(LsnsOf(ReadPages(damaged)),
              (std::vector<uint64_t>{0x100, 0x200, 0x400, 0x500, 0x600, 0x800, 0x900}));
}

// ---------------------------------------------------------------------------------------------
// Joining bitmap changes

NtfsLogRecordEntry EntryOf(const LogRecord& r) {
    // Builds the entry that the page reader would have collected. The length has to equal the size
    // of the bytes.
    NtfsLogRecordEntry e;
    e.lsn = r.lsn;
    e.bytes = r.Build();
    e.length = uint32_t(e.bytes.size());
    return e;
}

// A single allocation can cross from one bitmap cluster into the next and is then logged as
// separate changes. The first must end exactly at the boundary, and the second must start at bit 0
// of the directly following bitmap cluster with the same operation. Each of the last four cases
// breaks one of these conditions.
TEST(NtfsLogBitmapOps, ChangesContinuingAcrossABitmapClusterAreJoined) {
    // 1024-byte clusters: 8192 bits per bitmap cluster.
    constexpr uint32_t kBpc = 1024;
    struct Case {
        const char* what;
        std::vector<LogRecord> records;
        // Bits 8182 to 8191 followed by five bits from 8192 give (8182, 15). In the case with
        // three changes the joined one is extended again: 1 + 8192 + 4 = 8197 clusters from 8191.
        std::vector<std::pair<uint64_t, uint32_t>> runs;  // (first cluster, count) of each remaining change
    } cases[] = {
        {"end meets the next cluster's bit 0",
         {ClusterBits(1, 0, true, 8192 - 10, 10, kBpc, 3), ClusterBits(2, 1, true, 8192, 5, kBpc, 3)},
         {{8182, 15}}},
        {"three in a row",
         {ClusterBits(1, 0, false, 8192 - 1, 1, kBpc, 3), ClusterBits(2, 1, false, 8192, 8192, kBpc, 3),
          ClusterBits(3, 2, false, 2 * 8192, 4, kBpc, 3)},
         {{8191, 8197}}},
        {"first ends before the boundary",
         {ClusterBits(1, 0, true, 8192 - 10, 9, kBpc, 3), ClusterBits(2, 1, true, 8192, 5, kBpc, 3)},
         {{8182, 9}, {8192, 5}}},
        {"second does not start at bit 0",
         {ClusterBits(1, 0, true, 8192 - 10, 10, kBpc, 3), ClusterBits(2, 1, true, 8193, 5, kBpc, 3)},
         {{8182, 10}, {8193, 5}}},
        {"set then clear",
         {ClusterBits(1, 0, true, 8192 - 10, 10, kBpc, 3), ClusterBits(2, 1, false, 8192, 5, kBpc, 3)},
         {{8182, 10}, {8192, 5}}},
        {"a bitmap cluster skipped",
         {ClusterBits(1, 0, true, 8192 - 10, 10, kBpc, 3), ClusterBits(2, 1, true, 2 * 8192, 5, kBpc, 3)},
         {{8182, 10}, {16384, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<NtfsLogRecordEntry> entries;
        for (const LogRecord& r : c.records) entries.push_back(EntryOf(r));
        // Works in place: an absorbed change disappears from the list, and the one that stays has
        // its bytes rewritten. For this reason the result is decoded again below and not just
        // counted.
        NtfsMergeBitmapOps(entries, kBpc);
        ASSERT_EQ(entries.size(), c.runs.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            NtfsLogOperation op;
            ASSERT_TRUE(NtfsDecodeLogRecord(entries[i].bytes.data(), entries[i].bytes.size(),
                                            Geometry(kBpc, 1024), 0, {{6, 2}}, op));
            std::vector<ExtentRun> runs;
            ASSERT_TRUE(NtfsDecodeDataRuns(op.dataBytes.data(), op.dataBytes.size(), 0, 2, runs));
            // With 1024-byte clusters and a volume start of 0, a cluster is two sectors: (8182,
            // 15) becomes sector 16364 with 30 sectors.
            EXPECT_EQ(runs, (std::vector<ExtentRun>{{c.runs[i].first * 2, uint64_t{c.runs[i].second} * 2}}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Replaying operations into records

NtfsLogOperation Op(uint32_t kind, uint64_t lsn, uint64_t prevLsn, uint32_t record) {
    // Sets what every case needs to place the operation in the log. Names, times and data keep
    // their empty defaults, which the replay takes as not given.
    NtfsLogOperation op;
    op.kind = kind;
    op.lsn = lsn;
    op.previousLsn = prevLsn;
    op.recordNumber = record;
    return op;
}
NtfsLogOperation Named(NtfsLogOperation op, const std::wstring& name, uint8_t ns, uint32_t parent,
                       uint16_t flags, uint64_t size = 0) {
    // Takes the operation by value and returns it filled, so that it can wrap Op() inside an
    // initialiser list. The parent goes into secondNumber, as it does for decoded index entries.
    op.name = name;
    op.nameSpace = ns;
    op.secondNumber = parent;
    op.flags = flags;
    op.size = size;
    return op;
}

// A cluster change says which clusters were touched but not by which file. The number is borrowed
// from a nearby operation linked through the previous LSN, or failing that from a record
// allocation just before.
TEST(NtfsLogRebuild, ClusterChangesTakeTheRecordNumberOfTheirFile) {
    // Filler that is never chained to the changes under test, as its previous LSN is 0. Its number
    // 99 must not spread to a cluster change.
    const NtfsLogOperation other = Op(kLogOpRecordFreed, 1, 0, 99);
    auto set = [](uint64_t lsn, uint64_t prev) { return Op(kLogOpClustersSet, lsn, prev, 0); };
    // The search covers the three operations after the change: unchained ones such as record 41
    // are passed over, and a chained one in third place still counts. A list needs at least six
    // operations. With five, the change keeps 0 even though the next operation would name its
    // file, which is why the other cases are filled up.
    struct Case {
        const char* what;
        std::vector<NtfsLogOperation> ops;
        std::vector<uint32_t> numbers;  // the record numbers afterwards
    } cases[] = {
        {"the next operation names the file",
         {other, set(10, 0), Op(kLogOpIndexAdd, 11, 10, 40), other, other, other},
         {99, 40, 40, 99, 99, 99}},
        {"the operation after next is chained to it",
         {other, set(10, 0), Op(kLogOpRecordFreed, 11, 0, 41), Op(kLogOpMappingPairs, 12, 10, 42), other,
          other},
         {99, 42, 41, 42, 99, 99}},
        {"the third is chained to it",
         {other, set(10, 0), other, other, Op(kLogOpSizes, 12, 10, 43), other},
         {99, 43, 99, 99, 43, 99}},
        {"a rename: the new name's record wins",
         {other, set(10, 0), Op(kLogOpIndexDelete, 11, 10, 50), Op(kLogOpIndexDelete, 12, 11, 51),
          Op(kLogOpIndexAdd, 13, 12, 50), other},
         {99, 51, 50, 51, 50, 99}},
        {"changes chained before it take the number too",
         {other, set(9, 0), set(10, 9), Op(kLogOpIndexAdd, 11, 10, 44), other, other, other},
         {99, 44, 44, 44, 99, 99, 99}},
        {"no file near: the record allocation before it",
         {Op(kLogOpRecordAllocated, 5, 0, 45), set(10, 0), other, other, other, other},
         {45, 45, 99, 99, 99, 99}},
        {"no file near and no allocation before it",
         {other, set(10, 0), other, other, other, other},
         {99, 0, 99, 99, 99, 99}},
        {"fewer than six operations",
         {other, set(10, 0), Op(kLogOpIndexAdd, 11, 10, 40), other, other},
         {99, 0, 40, 99, 99}},
    };
    for (Case& c : cases) {
        // Changes the list itself, so the cases are not const. Operations that already carry a
        // number of their own must come out as they went in.
        NtfsPropagateLogRecordNumbers(c.ops);
        std::vector<uint32_t> numbers;
        for (const auto& op : c.ops) numbers.push_back(op.recordNumber);
        EXPECT_EQ(numbers, c.numbers) << c.what;
    }
}

// Feeds mixed histories of four records through the rebuild. It fixes which name, parent, size and
// flags survive when operations disagree, when one record number serves two files in turn, and
// when a number is reserved.
TEST(NtfsLogRebuild, NamesAllocationsAndSystemRecords) {
    NtfsLogOperation image = Named(Op(kLogOpRecordImage, 10, 0, 31), L"a.txt", kWin32, 5, 1, 1);
    image.resident = 1;
    image.residentBytes = {'A'};
    image.creationTime = FileTime(100);
    NtfsLogOperation pairs = Op(kLogOpMappingPairs, 70, 0, 32);
    // Two clusters from cluster 9. There is no terminating zero, so the decoding has to stop where
    // the bytes end.
    pairs.dataBytes = {0x11, 2, 9};
    pairs.attributeOffset = 0x40;  // a multiple of 8: written from the first byte of the mapping pairs
    NtfsLogOperation times = Op(kLogOpTimes, 80, 0, 30);
    times.modificationTime = FileTime(500);
    times.creationTime = 0xFFFFFF;  // too small to be a time
    NtfsLogOperation image2 = Named(Op(kLogOpRecordImage, 60, 0, 31), L"b.txt", kWin32, 6, 1, 0);
    // The list is not sorted by LSN; the replay has to follow the LSNs. Record 31 shows it: its
    // release at 55 is listed after the image at 60, yet the second file comes out in use because
    // the image is later in the log.
    const std::vector<NtfsLogOperation> ops = {
        Named(Op(kLogOpIndexAdd, 20, 0, 30), L"PHOTO~1.JPG", kDos, 7, 0, 900),
        Named(Op(kLogOpIndexAdd, 30, 0, 30), L"photo.jpg", kWin32, 8, 0, 950),
        Named(Op(kLogOpIndexDelete, 90, 0, 30), L"PHOTO~2.JPG", kDos, 9, 2, 0),
        times,
        image,
        Named(Op(kLogOpIndexDelete, 40, 0, 31), L"a.txt", kWin32, 5, 0, 0),
        Op(kLogOpRecordAllocated, 50, 0, 31),
        image2,
        Op(kLogOpRecordFreed, 55, 0, 31),
        Named(Op(kLogOpIndexAdd, 65, 0, 32), L"p.bin", kWin32, 5, 0, 4096),
        pairs,
        Named(Op(kLogOpIndexAdd, 5, 0, 24), L"$Secure", kWin32, 5, 0, 0),  // a reserved record
    };
    const uint64_t start = 2048;
    std::vector<NtfsFileRecord> out;
    NtfsBuildLogRecords(ops, Geometry(4096, 1024), start, out);
    // Five record histories go in by number, but record 24 gives nothing and record 31 gives two
    // files. The results are ordered by record number, and files that shared a number by their
    // time.
    ASSERT_EQ(out.size(), 4u);

    // The Win32 name stays against DOS names before and after it; the parent is the first one given.
    EXPECT_EQ(out[0].recordNumber, 30u);
    EXPECT_EQ(out[0].name, L"photo.jpg");
    EXPECT_EQ(out[0].parentRecordNumber, 7u);
    // The size follows the later Win32 entry, 950, and not the 900 given with the DOS name before
    // it.
    EXPECT_EQ(out[0].size, 950u);
    // The deletion at LSN 90 is the last word on this record. Its flags are 2, the directory bit
    // without the in-use bit.
    EXPECT_EQ(out[0].flags, 2);
    EXPECT_EQ(out[0].modificationTime, FileTime(500));
    EXPECT_EQ(out[0].creationTime, 0u);  // 0xFFFFFF is no time

    // A record allocated anew between two files' histories gives both.
    EXPECT_EQ(out[1].recordNumber, 31u);
    EXPECT_EQ(out[1].name, L"a.txt");
    // The image at LSN 10 was in use, and the deletion at LSN 40 clears that. The allocation at 50
    // then closes this history, so nothing after it can change the first file.
    EXPECT_EQ(out[1].flags, 0);
    EXPECT_EQ(out[1].resident, 1u);
    EXPECT_EQ(out[1].residentData, Bytes{'A'});
    EXPECT_EQ(out[1].creationTime, FileTime(100));
    EXPECT_EQ(out[2].recordNumber, 31u);
    EXPECT_EQ(out[2].name, L"b.txt");
    EXPECT_EQ(out[2].parentRecordNumber, 6u);
    EXPECT_EQ(out[2].flags, 1);

    // Mapping pairs decode against the volume's start and cluster size; the data start is their first run.
    EXPECT_EQ(out[3].name, L"p.bin");
    EXPECT_EQ(out[3].resident, 0u);
    // With 4096-byte clusters a cluster is 8 sectors: cluster 9 is sector 72, plus the start of
    // 2048 gives 2120, and two clusters are 16 sectors.
    EXPECT_EQ(out[3].dataRuns, (std::vector<ExtentRun>{{start + 9 * 8, 2 * 8}}));
    EXPECT_EQ(out[3].dataStartLba, start + 9 * 8);
}

// ---------------------------------------------------------------------------------------------
// Merging rebuilt records into a tree held in memory

// Every visible node by its path, and the tree's soundness: parents lead to the root, every node sits once
// in its parent's child list, and the file count is the number of live files.
std::map<std::wstring, uint32_t> Visible(const PartInfo& part) {
    std::map<std::wstring, uint32_t> out;
    uint32_t liveFiles = 0;
    // Ids may have gaps, so empty slots are skipped. The walk uses ids and not child lists, which
    // is how a node that was cut off from the tree is still noticed.
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty) continue;
        // Counted before the root and parent checks can skip the node, because fileCount covers a
        // live file wherever it hangs. Id 0 is left out of the count.
        if (id != 0 && node->IsFile() && node->inUse) ++liveFiles;
        if (id == part.rootId) continue;
        EXPECT_FALSE(PathOf(part, id).empty()) << "node " << id << " does not reach the root";
        const RFileNode* parent = part.nodes.At(node->parentId);
        if (!parent) {
            // Reported and skipped, since the following checks read the parent's fields.
            ADD_FAILURE() << "node " << id << " has no parent";
            continue;
        }
        EXPECT_TRUE(parent->IsFolder()) << id;
        EXPECT_EQ(std::count(parent->children.begin(), parent->children.end(), id), 1) << id;
        // Hidden nodes go through the checks above but are not returned. If two live nodes shared
        // a path, the one with the higher id would be kept.
        if (node->IsLive()) out[PathOf(part, id)] = id;
    }
    EXPECT_EQ(part.fileCount, liveFiles);
    return out;
}

// Drops the ids, which depend on the order in which new nodes were created, so that a test can
// state the expected tree by its paths alone.
std::set<std::wstring> Paths(const std::map<std::wstring, uint32_t>& visible) {
    std::set<std::wstring> paths;
    for (const auto& [path, id] : visible) paths.insert(path);
    return paths;
}

// A data start other than 0 also gives the node one run of 8 sectors there. With 0 it has no runs,
// which is how folders and files without known data are made.
void AddNode(NtfsPartInfo& part, uint32_t id, uint32_t parent, uint32_t kind, const std::wstring& name,
             uint64_t size = 0, uint64_t dataStart = 0, uint32_t modified = 0) {
    RFileNode n;
    n.id = id;
    n.parentId = parent;
    n.kind = kind;
    n.name = name;
    n.size = size;
    n.dataStart = dataStart;
    n.modified = modified;
    if (dataStart) n.runs = std::vector<ExtentRun>{{dataStart, 8}};
    part.AddNode(std::move(n));
}

// Leaving kInUse out of the flags makes a record of a deleted file or folder. A modified value of
// 0 stays 0, meaning no time, and does not turn into the 1970 epoch.
NtfsFileRecord Rec(uint32_t number, uint32_t parent, const std::wstring& name, uint16_t flags,
                   uint64_t size = 0, std::vector<ExtentRun> runs = {}, uint32_t modified = 0) {
    NtfsFileRecord r;
    r.recordNumber = number;
    r.parentRecordNumber = parent;
    r.name = name;
    r.flags = flags;
    r.size = size;
    r.dataRuns = std::move(runs);
    // The data starts at the first run that has sectors. A file made of sparse runs alone keeps a
    // start of 0, as sparse.bin below does.
    for (const ExtentRun& run : r.dataRuns)
        if (!run.IsSparse()) {
            r.dataStartLba = run.lba;
            break;
        }
    r.modificationTime = modified ? FileTime(modified) : 0;
    return r;
}

// Merges, places, applies the moves and places again, as the tree build does.
std::vector<NtfsNodeMove> MergeAndPlace(NtfsPartInfo& part, const std::vector<NtfsFileRecord>& records) {
    // The merge only collects the moves; they are carried out in a separate step once the nodes
    // have been placed. They are returned so that a test can check what was asked for apart from
    // what became of it.
    std::vector<NtfsNodeMove> moves;
    NtfsMergeLogRecords(part, records, moves, false);
    NtfsPlaceRootAndOrphans(part, false);
    NtfsApplyMoves(part, moves);
    NtfsPlaceRootAndOrphans(part, false);
    return moves;
}

// Deleted means that the in-use bit is missing: a folder keeps its directory bit, and a file has
// no bits left.
constexpr uint16_t kDeletedDir = kDirectory;
constexpr uint16_t kDeletedFile = 0;

// Covers the ways a rebuilt record can meet an existing tree: its number is taken, it is already
// there under the same or another number, its parent differs, or it has nothing worth adding.
// Nodes carry the ids of their MFT records, so 40 stands for both new.txt and the former folder.
TEST(NtfsLogMerge, DeletedFoldersAndFilesJoinTheTree) {
    NtfsPartInfo part;
    // The root is its own parent, which ends the walk upwards.
    AddNode(part, 5, 5, kNodeFolder, L".");
    AddNode(part, 30, 5, kNodeFolder, L"Docs");
    AddNode(part, 40, 30, kNodeFile, L"new.txt", 3);  // record 40 was the folder "Projects"
    // The same start sector, 7000, as the rebuilt record 45, so that record adds no second copy.
    AddNode(part, 45, 30, kNodeDeletedFile, L"same.bin", 1000, 7000, 1500000000);
    AddNode(part, 46, 30, kNodeFile, L"dup.bin", 10, 8000, 1500000100);
    AddNode(part, 47, 30, kNodeDeletedFile, L"moved.txt", 10, 9500);
    AddNode(part, 50, 5, kNodeDeletedFolder, L"Old");
    AddNode(part, 51, 50, kNodeDeletedFile, L"a.txt", 3);

    const std::vector<NtfsFileRecord> records = {
        Rec(40, 5, L"Projects", kDeletedDir),
        Rec(50, 40, L"Old", kDeletedDir),  // the MFT's folder; the log places it in Projects
        Rec(41, 40, L"report.doc", kDeletedFile, 5000, {{9000, 16}}),
        Rec(45, 30, L"same.bin", kDeletedFile, 1000, {{7000, 2}}),
        Rec(60, 30, L"dup.bin", kDeletedFile, 10, {{8000, 1}}, 1500000100),  // the same file as node 46
        Rec(61, 30, L"sparse.bin", kDeletedFile, 100, {{ExtentRun::kSparse, 8}}),
        Rec(62, 30, L"empty.txt", kDeletedFile, 0),
        Rec(63, 30, L"live.txt", kInUse, 0),
        Rec(64, 30, L"LiveDir", kInUse | kDirectory),
        Rec(47, 40, L"moved.txt", kDeletedFile, 10, {{9500, 1}}),
        Rec(65, 30, L"", kDeletedFile, 0),
    };
    // Not everything joins. same.bin and dup.bin are already present, sparse.bin has no sectors to
    // read, live.txt and LiveDir are still in use, and record 65 has no name. empty.txt does join:
    // it has no data, but its size is 0.
    const auto moves = MergeAndPlace(part, records);

    const RFileNode* projects = nullptr;
    // 51 is the highest id used above, so nodes created by the merge start at 52.
    for (uint32_t id = 52; id < part.nodes.NextId(); ++id)
        if (const RFileNode* n = part.nodes.Find(id); n && n->name.Str() == L"Projects") projects = n;
    ASSERT_NE(projects, nullptr);
    EXPECT_GT(uint32_t(projects->id), 50u) << "record 40 is taken: the folder gets a fresh id";
    EXPECT_EQ(projects->kind, kNodeDeletedFolder);
    // Pairs of node and new parent. The log names parent 40, which is now new.txt, so the merge
    // has to translate it to the folder's fresh id. a.txt is not listed, because it travels with
    // its folder Old.
    EXPECT_EQ(moves, (std::vector<NtfsNodeMove>{{50, projects->id}, {47, projects->id}}));

    const auto visible = Visible(part);
    // Old and moved.txt are gone from their former places, and the lost-path folder is listed even
    // with nothing under it.
    EXPECT_EQ(Paths(visible),
              (std::set<std::wstring>{L"\\Docs", L"\\Docs\\new.txt", L"\\Docs\\same.bin", L"\\Docs\\dup.bin",
                                      L"\\Docs\\empty.txt", L"\\Projects", L"\\Projects\\report.doc",
                                      L"\\Projects\\Old", L"\\Projects\\Old\\a.txt", L"\\Projects\\moved.txt",
                                      std::wstring(L"\\") + kLostPathFolderName}));
    // The moved nodes are copies that read their data from the records of their sources, which are hidden.
    EXPECT_EQ(part.nodes.At(visible.at(L"\\Projects\\Old"))->recordNumber, 50u);
    EXPECT_EQ(part.nodes.At(visible.at(L"\\Projects\\Old\\a.txt"))->recordNumber, 51u);
    EXPECT_EQ(part.nodes.At(visible.at(L"\\Projects\\moved.txt"))->dataStart, 9500u);
    // The sources stay in the node table but are no longer in use, a.txt (51) included, although
    // no move named it.
    for (uint32_t hidden : {47u, 50u, 51u}) EXPECT_EQ(part.nodes.At(hidden)->inUse, 0) << hidden;
    const RFileNode* report = part.nodes.At(visible.at(L"\\Projects\\report.doc"));
    EXPECT_EQ(report->kind, kNodeDeletedFile);
    EXPECT_EQ(report->dataStart, 9000u);
    EXPECT_EQ(report->size, 5000u);
}

// When the target folder already holds an equal child, a second copy would show the file twice, so
// the source is hidden and nothing is created.
TEST(NtfsLogMerge, MovesOntoAnEqualChildOnlyHide) {
    NtfsPartInfo part;
    AddNode(part, 5, 5, kNodeFolder, L".");
    AddNode(part, 10, 5, kNodeDeletedFolder, L"A");
    AddNode(part, 11, 5, kNodeDeletedFolder, L"B");
    AddNode(part, 12, 11, kNodeDeletedFile, L"x.txt", 10, 500);
    // Same name, size and start sector as node 12, which is what makes the two equal.
    AddNode(part, 13, 10, kNodeDeletedFile, L"x.txt", 10, 500);
    AddNode(part, 14, 10, kNodeDeletedFile, L"y.txt", 10, 600);
    AddNode(part, 15, 10, kNodeFile, L"z.txt", 10, 700);
    NtfsPlaceRootAndOrphans(part, false);
    // Taken after the placing, which may create nodes itself, so that the later comparison shows
    // whether the moves alone created any.
    const uint32_t next = part.nodes.NextId();

    // x.txt is already in B; y.txt goes under a file and z.txt under a missing folder: nothing to do.
    NtfsApplyMoves(part, {{13, 11}, {14, 12}, {15, 999}});
    NtfsPlaceRootAndOrphans(part, false);
    EXPECT_EQ(part.nodes.NextId(), next);
    // Hidden although no copy was made, since the file can already be seen in B.
    EXPECT_EQ(part.nodes.At(13)->inUse, 0);
    EXPECT_EQ(Paths(Visible(part)),
              (std::set<std::wstring>{L"\\A", L"\\B", L"\\B\\x.txt", L"\\A\\y.txt", L"\\A\\z.txt",
                                      std::wstring(L"\\") + kLostPathFolderName}));
}

// Wrong parents in a log could tie folders into a ring, and a path walk up such a ring would never
// end. Moves below the moved node itself must be refused, and new folders that name each other
// must be cut apart.
TEST(NtfsLogMerge, NoMoveMakesALoop) {
    NtfsPartInfo part;
    AddNode(part, 5, 5, kNodeFolder, L".");
    AddNode(part, 20, 5, kNodeDeletedFolder, L"A");
    AddNode(part, 21, 20, kNodeDeletedFolder, L"B");
    AddNode(part, 22, 21, kNodeDeletedFolder, L"C");
    AddNode(part, 23, 22, kNodeDeletedFile, L"f", 1);

    // The log puts A inside its own grandchild C, and files its two new folders under each other.
    const std::vector<NtfsFileRecord> records = {
        Rec(20, 22, L"A", kDeletedDir),
        Rec(70, 71, L"P", kDeletedDir),
        Rec(71, 70, L"Q", kDeletedDir),
        Rec(72, 71, L"z.txt", kDeletedFile, 0),
    };
    const auto moves = MergeAndPlace(part, records);
    // The merge still asks for the move; the refusal happens when the moves are applied. The
    // folder therefore stays where it was and, as checked below, is not hidden.
    EXPECT_EQ(moves, (std::vector<NtfsNodeMove>{{20, 22}}));
    const auto visible = Visible(part);  // every node reaches the root
    EXPECT_TRUE(visible.count(L"\\A\\B\\C\\f"));
    EXPECT_EQ(part.nodes.At(20)->inUse, 1);
    // One of the two looping folders was cut loose and hung under the lost-path folder.
    const std::wstring lost = std::wstring(L"\\") + kLostPathFolderName;
    // Which of the two is cut is left open, so both outcomes are accepted. If P is cut, z.txt lies
    // under P and Q; if Q is cut, it lies directly under Q.
    EXPECT_TRUE(visible.count(lost + L"\\P") || visible.count(lost + L"\\Q"));
    EXPECT_TRUE(visible.count(lost + L"\\P\\Q\\z.txt") || visible.count(lost + L"\\Q\\z.txt"));

    // Directly: into itself or below itself is refused, whatever the call.
    const uint32_t next = part.nodes.NextId();
    // The targets are the node itself, its child, its grandchild, and for node 21 its own child.
    NtfsApplyMoves(part, {{20, 20}, {20, 21}, {20, 22}, {21, 22}});
    // 0 means that no copy was made. The unchanged next id below shows that the refusal comes
    // before the first node is created, so no half-copied subtree is left behind.
    EXPECT_EQ(NtfsCopySubtree(part, 20, 22), 0u);
    EXPECT_EQ(NtfsCopySubtree(part, 21, 21), 0u);
    EXPECT_EQ(part.nodes.NextId(), next);
    EXPECT_TRUE(Visible(part).count(L"\\A\\B\\C\\f"));
}

TEST(NtfsLogMerge, SubtreeWalksEndOnLoopingChildLists) {
    NtfsPartInfo part;
    AddNode(part, 5, 5, kNodeFolder, L".");
    AddNode(part, 30, 5, kNodeDeletedFolder, L"X");
    AddNode(part, 31, 30, kNodeDeletedFolder, L"Y");
    AddNode(part, 32, 31, kNodeDeletedFile, L"f", 1);
    AddNode(part, 33, 5, kNodeDeletedFolder, L"T");
    // Damaged child lists: Y lists X again, and itself.
    part.nodes.At(5)->children = {30, 33};
    part.nodes.At(30)->children = {31};
    // Y lists its own parent, itself and f twice. A walk that does not remember where it has been
    // would either not end or copy f two times.
    part.nodes.At(31)->children = {30, 31, 32, 32};

    const uint32_t next = part.nodes.NextId();
    const uint32_t copy = NtfsCopySubtree(part, 30, 33);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(part.nodes.NextId(), next + 3) << "X, Y and f are copied once each";
    // The copy of X has just Y below it, and the copy of Y has just f; the links back to X and Y
    // and the second f are dropped.
    EXPECT_EQ(part.nodes.At(copy)->children.size(), 1u);
    EXPECT_EQ(part.nodes.At(part.nodes.At(copy)->children[0])->children.size(), 1u);

    NtfsRemoveSubtree(part, 30);
    for (uint32_t id : {30u, 31u, 32u}) EXPECT_EQ(part.nodes.At(id)->inUse, 0) << id;
    // The target folder is not part of the removed subtree and must stay, even though X was copied
    // into it before.
    EXPECT_EQ(part.nodes.At(33)->inUse, 1);
}

// ---------------------------------------------------------------------------------------------
// Whole volumes with a journal

struct VolumeGeometry {
    // Becomes the last part of the test name in the suite below. GoogleTest accepts only letters,
    // digits and underscores there.
    const char* name;
    uint64_t start;  // LBA of the boot sector
    uint32_t bytesPerCluster;
    uint32_t recordSize;
};

// Byte positions inside the volume.
constexpr uint64_t kVolumeBytes = 4 << 20;
// The positions are multiples of 4096, the largest cluster used, because Cluster() would round any
// other position down without a word. The areas must not overlap either: with 4096-byte records
// the MFT takes 512 KiB and ends at 768 KiB, before the mirror at 960 KiB.
constexpr uint64_t kMftAt = 256 << 10;
// Must be larger than the highest record number that WriteVolume stores, which is 51.
constexpr uint32_t kMftRecords = 128;
constexpr uint64_t kMirrorAt = 960 << 10;
constexpr uint64_t kLogAt = 1 << 20;
constexpr uint64_t kLogBytes = 64 << 10;
constexpr uint64_t kBitmapAt = 1152 << 10;
constexpr uint64_t kMftBitmapAt = 1184 << 10;  // the MFT's own record bitmap (only named by log records)
constexpr uint64_t kReportAt = 2 << 20;
constexpr uint64_t kPhotoAt = 2560 << 10;
constexpr uint64_t kSameAt = 3 << 20;
// None of these is a multiple of a cluster, so cluster counts have to be rounded up: 5000 bytes
// are 2, 3 or 5 clusters of 4096, 2048 or 1024 bytes.
constexpr uint64_t kReportSize = 5000, kPhotoSize = 9000, kSameSize = 1000;

// Times (Unix seconds) of the story the journal tells.
constexpr uint32_t kT1 = 1600000000, kT2 = 1600000100, kT3 = 1600000200, kT4 = 1600000300, kT5 = 1600000400;
constexpr uint32_t kSameModified = 1600000500;

// i * 7 alone repeats after 256 bytes and would make all sectors of a file equal. The i / 251 term
// shifts the pattern as it goes on, so a read from the wrong sector of the right file shows up
// too. The seed tells the files apart.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

// Holds a volume in a temporary image file and turns byte positions into clusters and sectors for
// its geometry. The constructor writes the boot sector; records, data and journal have to be
// written before Build(), which reads them through a DiskReader.
class LogVolume {
public:
    explicit LogVolume(const VolumeGeometry& g) : m_g(g), m_image(g.start * 512 + kVolumeBytes) {
        const uint32_t spc = g.bytesPerCluster / 512;
        BootParams p;
        p.sectorsPerCluster = uint8_t(spc);
        // NTFS leaves the last sector, where the copy of the boot sector belongs, out of its
        // sector count.
        p.totalSectors = kVolumeBytes / 512 - 1;
        p.mftCluster = Cluster(kMftAt);
        p.mirrorCluster = Cluster(kMirrorAt);
        // A negative value n in this signed byte means records of 2^-n bytes: 0xF6 is -10, or 1024
        // bytes, and 0xF4 is -12, or 4096 bytes. This form is needed when a record is smaller than
        // a cluster. Any record size other than 1024 is written as 4096.
        p.clustersPerRecord = g.recordSize == 1024 ? 0xF6 : 0xF4;
        m_image.WriteAtLba(g.start, MakeBootSector(p));
        // Something that is no data of any file in front of the volume, so a missing start LBA shows.
        if (g.start) m_image.WriteAtLba(1, Bytes(size_t(g.start - 1) * 512, 0xEE));
    }

    uint32_t Bpc() const { return m_g.bytesPerCluster; }
    uint32_t RecordSize() const { return m_g.recordSize; }
    // Rounds down, so it is meant for positions that start a cluster. Clusters() below takes a
    // length and rounds up: 9000 bytes are 5 clusters of 2048.
    uint64_t Cluster(uint64_t byte) const { return byte / m_g.bytesPerCluster; }
    uint64_t Clusters(uint64_t bytes) const { return (bytes + Bpc() - 1) / Bpc(); }
    // Absolute on the image, with the volume start included. Sectors() below converts a length and
    // must therefore leave the start out.
    uint64_t Lba(uint64_t cluster) const { return m_g.start + cluster * (Bpc() / 512); }
    uint64_t Sectors(uint64_t clusters) const { return clusters * (Bpc() / 512); }

    RecordBuilder Record(uint32_t number) const { return RecordBuilder(number, m_g.recordSize); }
    // The number given here decides where the record is stored and has to be the one the builder
    // was made with. The product is formed before the division by 512, which gives 2 sectors per
    // record of 1024 bytes and 8 per record of 4096.
    void Put(const RecordBuilder& r, uint32_t number) {
        m_image.WriteAtLba(Lba(Cluster(kMftAt)) + uint64_t{number} * m_g.recordSize / 512, r.Build());
    }
    void WriteAt(uint64_t volumeByte, const Bytes& bytes) {
        m_image.Write(m_g.start * 512 + volumeByte, bytes);
    }

    // Returns null if the image cannot be opened or holds no volume, so callers assert on the
    // result. The reader comes from the caller because file contents are read through it after the
    // tree is built.
    std::unique_ptr<NtfsPartInfo> Build(DiskReader& reader) const {
        if (!reader.OpenDevice(m_image.WidePath())) return nullptr;
        auto part = NtfsPartInfo::Open(&reader, m_g.start);
        if (!part) return nullptr;
        EXPECT_TRUE(part->BuildTree(&reader, {}, false, false));
        return part;
    }

private:
    VolumeGeometry m_g;
    TempImage m_image;
};

// The volume's own records, a live folder with a live file in the record a deleted folder had, a deleted
// file and a deleted folder with a deleted file that the MFT still shows, and the files' data.
void WriteVolume(LogVolume& v) {
    auto si = [](uint32_t created, uint32_t modified) {
        return StandardInfo(FileTime(created), FileTime(modified), 0x20);
    };
    v.Put(v.Record(0)
              .Flags(kInUse)
              .Add(si(kT1, kT1))
              .Add(FileName(5, L"$MFT"))
              .Add(NonResidentData({{v.Clusters(kMftRecords * v.RecordSize()), int64_t(v.Cluster(kMftAt))}},
                                   kMftRecords * v.RecordSize())),
          0);
    // Leads the tree build to the journal. The clusters themselves are not written here; a test
    // that writes nothing to kLogAt gets a volume whose log is all zeros.
    v.Put(v.Record(2)
              .Flags(kInUse)
              .Add(si(kT1, kT1))
              .Add(FileName(5, L"$LogFile"))
              .Add(NonResidentData({{v.Clusters(kLogBytes), int64_t(v.Cluster(kLogAt))}}, kLogBytes)),
          2);
    v.Put(v.Record(5).Flags(kInUse | kDirectory).Add(si(kT1, kT1)).Add(FileName(5, L".")), 5);
    // 512 bytes are 4096 bits, enough for the 4 MiB volume with its smallest clusters of 1024
    // bytes. The contents stay zero; what matters to the replay is where the bitmap lies.
    v.Put(v.Record(6)
              .Flags(kInUse)
              .Add(si(kT1, kT1))
              .Add(FileName(5, L"$Bitmap"))
              .Add(NonResidentData({{1, int64_t(v.Cluster(kBitmapAt))}}, 512)),
          6);
    v.Put(v.Record(30).Flags(kInUse | kDirectory).Add(si(kT1, kT1)).Add(FileName(5, L"Docs")), 30);
    // Record 40 now belongs to this file. In the journal it was the folder Projects before, so the
    // rebuilt folder cannot keep its number as a node id.
    v.Put(v.Record(40)
              .Flags(kInUse)
              .Add(si(kT5, kT5))
              .Add(FileName(30, L"new.txt"))
              .Add(ResidentData(Text("new"))),
          40);
    v.Put(v.Record(45)
              .Flags(0)
              .Add(si(kT1, kSameModified))
              .Add(FileName(30, L"same.bin", kWin32, kSameSize))
              .Add(NonResidentData({{1, int64_t(v.Cluster(kSameAt))}}, kSameSize)),
          45);
    // The MFT still puts Old in the root, while the journal files it in Projects. That difference
    // is what makes the merge move it.
    v.Put(v.Record(50).Flags(kDirectory).Add(si(kT1, kT1)).Add(FileName(5, L"Old")), 50);
    v.Put(v.Record(51).Flags(0).Add(si(kT1, kT1)).Add(FileName(50, L"a.txt")).Add(ResidentData(Text("aaa"))),
          51);

    v.WriteAt(kReportAt, Pattern(kReportSize, 1));
    v.WriteAt(kPhotoAt, Pattern(kPhotoSize, 2));
    v.WriteAt(kSameAt, Pattern(kSameSize, 3));
}

// The journal: a folder "Projects" in record 40 with a file report.doc (41), files notes.txt (42, resident)
// and photo.jpg (43, known only from index entries and cluster bitmap changes) in Docs, the folder Old
// filed in Projects; then all of them deleted, record 40 reused for new.txt, and same.bin (45) deleted.
Bytes Journal(const LogVolume& v) {
    // The records are written in transactions, each a first record and the ones chained to it.
    // Cluster changes name no file, so the chain is what ties report.doc and photo.jpg to their
    // sectors. Taking a record out or changing its chaining can detach a file from its data.
    const uint32_t bpc = v.Bpc(), rs = v.RecordSize();
    const uint64_t bitmapLcn = v.Cluster(kBitmapAt), mftBitmapLcn = v.Cluster(kMftBitmapAt);
    const uint64_t reportLcn = v.Cluster(kReportAt), photoLcn = v.Cluster(kPhotoAt);
    // add() raises this by 0x40 for each record, so the LSNs rise in the order of the calls and
    // the replay sees the story in that order.
    uint64_t lsn = 0x20000;
    uint64_t last = 0;
    LogFileBuilder log(kLogBytes / kLogPageBytes);
    // Overwrites the LSNs set by Logged(). A chained record points back to the one added just
    // before it; any other gets a previous LSN of 0 and begins a new transaction.
    auto add = [&](LogRecord r, bool chained = false) {
        r.lsn = lsn;
        r.prevLsn = chained ? last : 0;
        last = lsn;
        lsn += 0x40;
        log.Add(r);
    };
    auto image = [&](uint32_t number, const RecordBuilder& b) {
        LogRecord r = Logged(kLogInitFileRecord, kLogNoop, RecordImage(b));
        return r.AtRecord(number, rs, bpc);
    };
    // Uses the same code for redo and undo and leaves the undo part empty, so the value must be
    // found in the redo part.
    auto positioned = [&](uint16_t op, uint32_t number, Bytes redo) {
        return Logged(op, op, std::move(redo)).AtRecord(number, rs, bpc);
    };
    // A time of 0 is stored as 0 and not as the 1970 epoch. The entries of notes.txt use this, so
    // its times must come from the file record and the later change of times.
    auto entry = [](uint32_t file, uint32_t parent, const std::wstring& name, uint8_t ns, uint32_t created,
                    uint32_t modified, uint64_t size, uint32_t attributes) {
        return IndexEntry(file, parent, name, ns, created ? FileTime(created) : 0,
                          modified ? FileTime(modified) : 0, size, attributes);
    };
    auto addEntry = [](Bytes e) {
        return Logged(kLogAddIndexEntryAllocation, kLogDeleteIndexEntryAllocation, e);
    };
    auto deleteEntry = [](Bytes e) {
        return Logged(kLogDeleteIndexEntryAllocation, kLogAddIndexEntryAllocation, Bytes(24, 0), e);
    };
    auto si = [](uint32_t created, uint32_t modified) {
        return StandardInfo(FileTime(created), FileTime(modified), 0x20);
    };

    // Created.
    add(image(40, v.Record(40).Flags(kInUse | kDirectory).Add(si(kT1, kT1)).Add(FileName(5, L"Projects"))));
    add(addEntry(entry(40, 5, L"Projects", kWin32, kT1, kT1, 0, kDirectoryAttribute)), true);
    add(image(41, v.Record(41)
                      .Flags(kInUse)
                      .Add(si(kT2, kT3))
                      .Add(FileName(40, L"report.doc", kWin32, kReportSize))
                      .Add(NonResidentData({{v.Clusters(kReportSize), int64_t(reportLcn)}}, kReportSize))));
    add(addEntry(entry(41, 40, L"report.doc", kWin32, kT2, kT3, kReportSize, 0x20)), true);
    add(image(42, v.Record(42)
                      .Flags(kInUse)
                      .Add(si(kT2, kT2))
                      .Add(FileName(30, L"notes.txt"))
                      .Add(ResidentData(Text("hello notes")))));
    // The size of 11 is the length of "hello notes", in agreement with the resident data of the
    // image before it.
    add(addEntry(entry(42, 30, L"notes.txt", kWin32, 0, 0, 11, 0x20)), true);
    // Replaces the times kT2 from the image with kT4 and kT5, the values expected for notes.txt at
    // the end.
    LogRecord times = positioned(kLogUpdateResidentValue, 42, TwoTimes(FileTime(kT4), FileTime(kT5)));
    times.recordOffset = rs == 1024 ? 56 : 72;
    times.attributeOffset = 24;
    add(times);
    // photo.jpg never gets a file record image. This allocation starts its transaction: the
    // cluster change after it supplies the sectors, and the chained index entries supply the
    // names, the size and record number 43, which the cluster change then takes over.
    add(RecordBit(0, 0, true, 43, bpc, mftBitmapLcn));
    add(ClusterBits(0, 0, true, photoLcn, uint32_t(v.Clusters(kPhotoSize)), bpc, bitmapLcn), true);
    add(addEntry(entry(43, 30, L"PHOTO~1.JPG", kDos, kT3, kT3, kPhotoSize, 0x20)), true);
    // The long name follows the DOS name and must replace it. The deletions further down come in
    // the opposite order, and the DOS name must not return through them.
    add(addEntry(entry(43, 30, L"photo.jpg", kWin32, kT3, kT3, kPhotoSize, 0x20)), true);
    add(positioned(kLogSetNewAttributeSizes, 43, AttributeSizes(kPhotoSize)), true);
    add(addEntry(entry(50, 40, L"Old", kWin32, kT1, kT1, 0, kDirectoryAttribute)));

    // Deleted.
    add(ClusterBits(0, 0, false, reportLcn, uint32_t(v.Clusters(kReportSize)), bpc, bitmapLcn));
    // Chained to the release of the clusters before it, so that this change is credited to record
    // 41 as well.
    add(deleteEntry(entry(41, 40, L"report.doc", kWin32, kT2, kT3, kReportSize, 0x20)), true);
    add(positioned(kLogDeallocFileRecord, 41, {}));
    add(deleteEntry(entry(42, 30, L"notes.txt", kWin32, 0, 0, 11, 0x20)));
    add(ClusterBits(0, 0, false, photoLcn, uint32_t(v.Clusters(kPhotoSize)), bpc, bitmapLcn));
    add(deleteEntry(entry(43, 30, L"photo.jpg", kWin32, kT3, kT3, kPhotoSize, 0x20)), true);
    add(deleteEntry(entry(43, 30, L"PHOTO~1.JPG", kDos, kT3, kT3, kPhotoSize, 0x20)), true);
    add(deleteEntry(entry(50, 40, L"Old", kWin32, kT1, kT1, 0, kDirectoryAttribute)));
    add(deleteEntry(entry(40, 5, L"Projects", kWin32, kT1, kT1, 0, kDirectoryAttribute)));
    add(positioned(kLogDeallocFileRecord, 40, {}), true);
    add(RecordBit(0, 0, false, 40, bpc, mftBitmapLcn), true);

    // Record 40 reused; same.bin deleted.
    add(RecordBit(0, 0, true, 40, bpc, mftBitmapLcn));
    // The allocation of record 40 just before this image separates two files: what came earlier is
    // Projects, and this is new.txt. Without that break the two histories would run together in
    // one record.
    add(image(40, v.Record(40)
                      .Flags(kInUse)
                      .Add(si(kT5, kT5))
                      .Add(FileName(30, L"new.txt"))
                      .Add(ResidentData(Text("new")))),
        true);
    add(image(45, v.Record(45)
                      .Flags(kInUse)
                      .Add(si(kT1, kSameModified))
                      .Add(FileName(30, L"same.bin", kWin32, kSameSize))
                      .Add(NonResidentData({{1, int64_t(v.Cluster(kSameAt))}}, kSameSize))));
    // Clears the in-use bit that the image has set, so the rebuilt record agrees with the deleted
    // file the MFT still shows.
    add(deleteEntry(entry(45, 30, L"same.bin", kWin32, kT1, kSameModified, kSameSize, 0x20)), true);
    // A change-journal entry for a record that was freed long before. It repeats name and parent
    // of report.doc and must not lead to a second file.
    add(Logged(kLogUpdateNonresidentValue, kLogNoop, JournalEntryV2(41, 40, L"report.doc")));
    return log.Build();
}

// What the replay gives back for the journal above.
struct Expected {
    // Record number as given by the replay, before any fresh node id. The list is ordered by it,
    // which is why Old (50) comes after same.bin (45) although the journal names Old first.
    uint32_t number;
    std::wstring name;
    uint32_t parent;
    // Without the in-use bit for each file and folder that was deleted; new.txt is the one that
    // keeps it.
    uint16_t flags;
    uint64_t size;
    uint64_t dataStart;
    std::vector<ExtentRun> runs;
    Bytes resident;
    uint32_t created, modified;
};

std::vector<Expected> ExpectedRecords(const LogVolume& v) {
    // Absolute sectors. On the volume at 2048 with 2048-byte clusters report.doc starts at cluster
    // 1024, so its LBA is 2048 + 4096 = 6144, and its 3 clusters are 12 sectors.
    const uint64_t report = v.Lba(v.Cluster(kReportAt)), photo = v.Lba(v.Cluster(kPhotoAt));
    const uint64_t same = v.Lba(v.Cluster(kSameAt));
    return {
        {40, L"Projects", 5, kDirectory, 0, 0, {}, {}, kT1, kT1},
        {40, L"new.txt", 30, kInUse, 3, 0, {}, Text("new"), kT5, kT5},
        {41,
         L"report.doc",
         40,
         0,
         kReportSize,
         report,
         {{report, v.Sectors(v.Clusters(kReportSize))}},
         {},
         kT2,
         kT3},
        {42, L"notes.txt", 30, 0, 11, 0, {}, Text("hello notes"), kT4, kT5},
        {43,
         L"photo.jpg",
         30,
         0,
         kPhotoSize,
         photo,
         {{photo, v.Sectors(v.Clusters(kPhotoSize))}},
         {},
         kT3,
         kT3},
        {45, L"same.bin", 30, 0, kSameSize, same, {{same, v.Sectors(1)}}, {}, kT1, kSameModified},
        {50, L"Old", 40, kDirectory, 0, 0, {}, {}, kT1, kT1},
    };
}

// Cut down to the number of bytes actually read, so that a short read fails the comparison and
// does not pass with zeros at the end.
Bytes ReadAll(NtfsPartInfo& part, DiskReader& reader, const RFileNode& node) {
    Bytes out(static_cast<size_t>(node.size));
    const uint32_t got = part.ReadFileData(&reader, &node, 0, out.data(), uint32_t(out.size()));
    out.resize(got);
    return out;
}

class NtfsLogVolume : public ::testing::TestWithParam<VolumeGeometry> {};

// Checks the result on three levels: the records the replay returns, the tree after the merge, and
// the bytes read through the finished nodes. A wrong start sector or cluster size could leave the
// paths right and would still be caught by the contents.
TEST_P(NtfsLogVolume, JournalRebuildsTheDeletedFilesAtTheirSectors) {
    LogVolume v(GetParam());
    WriteVolume(v);
    const Bytes journal = Journal(v);
    // Written before Build(), because the tree build reads the journal itself.
    v.WriteAt(kLogAt, journal);

    DiskReader reader;
    auto part = v.Build(reader);
    ASSERT_NE(part, nullptr);

    // The replay on its own, as the tree build calls it.
    NtfsBootInfo boot;
    // Parsed from the boot sector on the image and not made with Geometry(), so the replay gets
    // the same data as in the tree build.
    ASSERT_TRUE(NtfsParseBootSector(part->bootSector.data(), GetParam().start, boot));
    std::vector<NtfsFileRecord> rebuilt;
    // Both run lists hold absolute LBAs here, with the start of the volume included. The log
    // covers 65536 / 512 = 128 sectors, and the bitmap one cluster.
    ASSERT_TRUE(NtfsScanLogFile(&reader, boot, GetParam().start,
                                {{v.Lba(v.Cluster(kLogAt)), kLogBytes / 512}}, kLogBytes,
                                {{v.Lba(v.Cluster(kBitmapAt)), v.Sectors(1)}}, rebuilt));
    const auto expected = ExpectedRecords(v);
    // Asserted because the loop uses one index for both lists.
    ASSERT_EQ(rebuilt.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const NtfsFileRecord& r = rebuilt[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(r.recordNumber, e.number);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.parentRecordNumber, e.parent);
        EXPECT_EQ(r.flags, e.flags);
        EXPECT_EQ(r.size, e.size);
        EXPECT_EQ(r.dataStartLba, e.dataStart);
        EXPECT_EQ(r.dataRuns, e.runs);
        EXPECT_EQ(r.resident, e.resident.empty() ? 0u : 1u);
        EXPECT_EQ(r.residentData, e.resident);
        EXPECT_EQ(r.creationTime, FileTime(e.created));
        EXPECT_EQ(r.modificationTime, FileTime(e.modified));
    }

    // The tree: the deleted files in their folders, Old moved into Projects, same.bin once.
    const auto visible = Visible(*part);
    const std::wstring lost = std::wstring(L"\\") + kLostPathFolderName;
    // Old is missing from the root because it was moved with its file. same.bin is there once,
    // since the rebuilt record describes the node the MFT had given, and new.txt is not added
    // again because its rebuilt record is in use.
    EXPECT_EQ(Paths(visible), (std::set<std::wstring>{L"\\Docs", L"\\Docs\\new.txt", L"\\Docs\\notes.txt",
                                                      L"\\Docs\\photo.jpg", L"\\Docs\\same.bin",
                                                      L"\\Projects", L"\\Projects\\report.doc",
                                                      L"\\Projects\\Old", L"\\Projects\\Old\\a.txt", lost}));
    // photo.jpg is the strongest case: no record in the MFT or the journal lists its runs, so its
    // contents can be right only if the cluster change was tied to it.
    struct Data {
        const wchar_t* path;
        Bytes bytes;
    } data[] = {
        {L"\\Projects\\report.doc", Pattern(kReportSize, 1)},
        {L"\\Docs\\photo.jpg", Pattern(kPhotoSize, 2)},
        {L"\\Docs\\same.bin", Pattern(kSameSize, 3)},
        {L"\\Docs\\notes.txt", Text("hello notes")},
        {L"\\Projects\\Old\\a.txt", Text("aaa")},
        {L"\\Docs\\new.txt", Text("new")},
    };
    for (const Data& d : data) {
        // at() throws for a missing path, so the test ends here if the tree lacks one of these
        // files.
        const RFileNode& node = *part->nodes.At(visible.at(d.path));
        EXPECT_EQ(ReadAll(*part, reader, node), d.bytes) << "file " << (&d - data);
    }
    const RFileNode& photo = *part->nodes.At(visible.at(L"\\Docs\\photo.jpg"));
    EXPECT_EQ(photo.kind, kNodeDeletedFile);
    EXPECT_EQ(photo.dataStart, v.Lba(v.Cluster(kPhotoAt)));
    EXPECT_EQ(photo.modified, kT3);
    EXPECT_TRUE(part->HasFileStart(photo.dataStart, photo.typeId));
}

// The geometries differ in how records and clusters fit: four records to a cluster, then two, and
// last a record that spreads over four clusters. The volume starts of 2048 and 63 show whether the
// start is added where it belongs.
INSTANTIATE_TEST_SUITE_P(Geometries, NtfsLogVolume,
                         ::testing::Values(VolumeGeometry{"AtSector0Clusters4k", 0, 4096, 1024},
                                           VolumeGeometry{"At2048Clusters2k", 2048, 2048, 1024},
                                           VolumeGeometry{"At63Clusters1kRecords4k", 63, 1024, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsLogScan, NoJournalOrNoReaderRebuildsNothing) {
    LogVolume v(VolumeGeometry{"plain", 0, 4096, 1024});
    WriteVolume(v);  // the journal's clusters hold zeros
    DiskReader reader;
    auto part = v.Build(reader);
    ASSERT_NE(part, nullptr);
    // Without a journal the tree is what the MFT gives: Old stays in the root, and Projects,
    // notes.txt and photo.jpg do not appear.
    EXPECT_EQ(Paths(Visible(*part)),
              (std::set<std::wstring>{L"\\Docs", L"\\Docs\\new.txt", L"\\Docs\\same.bin", L"\\Old",
                                      L"\\Old\\a.txt", std::wstring(L"\\") + kLostPathFolderName}));

    NtfsBootInfo boot = Geometry(4096, 1024);
    // Holds three records beforehand, so the check after the first call shows that a refused scan
    // empties the output.
    std::vector<NtfsFileRecord> out(3);
    // The place of the log on this volume: byte 1 MiB is sector 2048, and 64 KiB are 128 sectors.
    const std::vector<ExtentRun> runs = {{2048, 128}};
    EXPECT_FALSE(NtfsScanLogFile(nullptr, boot, 0, runs, kLogBytes, {}, out));
    EXPECT_TRUE(out.empty());
    // From here on the reader is a real one and other arguments are broken in turn: no runs, a log
    // size of 0, a size one byte over the limit and, last, boot data without a sector size.
    EXPECT_FALSE(NtfsScanLogFile(&reader, boot, 0, {}, kLogBytes, {}, out));
    EXPECT_FALSE(NtfsScanLogFile(&reader, boot, 0, runs, 0, {}, out));
    EXPECT_FALSE(NtfsScanLogFile(&reader, boot, 0, runs, kNtfsLogMaxBytes + 1, {}, out));
    boot.bytesPerSector = 0;
    EXPECT_FALSE(NtfsScanLogFile(&reader, boot, 0, runs, kLogBytes, {}, out));
}

// ---------------------------------------------------------------------------------------------
// Hostile journals

TEST(NtfsLogFuzz, MutatedJournalsNeverCrashOrRunAway) {
    // The journal depends on the geometry alone, so it can be built before anything is written to
    // the volume. The first loop works purely in memory, and the second goes through the image
    // file.
    LogVolume v(VolumeGeometry{"fuzz", 2048, 2048, 1024});
    const Bytes journal = Journal(v);
    const NtfsBootInfo boot = Geometry(2048, 1024);
    // The replay takes bitmap runs counted from the start of the volume: cluster 576 times 4 is
    // sector 2304. The start of 2048 is passed separately.
    const std::vector<ExtentRun> bitmapRuns = {{v.Cluster(kBitmapAt) * 4, 4}};
    // A fixed seed makes the same mutations come up on each run, so a failing iteration can be
    // repeated.
    Mutator rng(20240611);
    // Used as an index throughout, so the result has to stay below n.
    auto pick = [&](size_t n) { return rng.Below(n); };

    // Fields worth breaking: page header words and the header fields of records near the start of a page.
    const size_t fields[] = {4,       6,       8,       24,      32,      64 + 24, 64 + 48,
                             64 + 52, 64 + 54, 64 + 56, 64 + 58, 64 + 68, 64 + 72};
    std::vector<NtfsFileRecord> out;
    for (int iteration = 0; iteration < 400; ++iteration) {
        // Each iteration starts again from the good journal; otherwise the damage would pile up
        // until hardly any record could be decoded and the deeper code would no longer be reached.
        Bytes bytes = journal;
        const int edits = 1 + int(pick(24));
        for (int e = 0; e < edits; ++e) {
            const size_t page = pick(bytes.size() / kLogPageBytes) * kLogPageBytes;
            switch (pick(4)) {
                case 0:
                    rng.EditByte(bytes.data(), pick(bytes.size()));
                    break;
                case 1:
                    rng.PutExtreme16(bytes.data(), page + fields[pick(std::size(fields))]);
                    break;
                case 2:
                    // Two times out of three the value is below 9000, near real lengths and
                    // offsets on 4096-byte pages, where it may pass a first range check. Otherwise
                    // it can be any 32-bit number.
                    Put32(bytes, page + fields[pick(std::size(fields))],
                          rng() % 3 ? uint32_t(rng() % 9000) : rng());
                    break;
                default:  // a whole page of noise behind a record page header
                    for (size_t i = 64; i < kLogPageBytes; ++i) bytes[page + i] = uint8_t(rng());
                    // The signature makes the reader accept the page as a record page, while bytes
                    // 4 to 63 keep what the page had before. Restart pages can be hit by this as
                    // well.
                    std::memcpy(&bytes[page], "RCRD", 4);
                    break;
            }
        }
        // The output vector is used again without being cleared here, so the limit below also
        // fails if a replay were to append to the results of the one before.
        NtfsReplayLogRecords(bytes.data(), bytes.size(), boot, 2048, out, bitmapRuns);
        // Every rebuilt record comes from at least one log record of the 64 KiB journal.
        EXPECT_LE(out.size(), kLogBytes / 88);
        for (const NtfsFileRecord& r : out) {
            // Reserved record numbers must not come out of a damaged log, as they would be merged
            // over the volume's own files.
            EXPECT_GE(r.recordNumber, kNtfsLogFirstUserRecord);
            EXPECT_FALSE(r.name.empty());
        }
    }

    // A few whole tree builds over a mutated journal on disk: the tree stays sound.
    WriteVolume(v);
    // Far fewer rounds than above, as each one writes the journal to the image and builds a whole
    // tree from it.
    for (int iteration = 0; iteration < 12; ++iteration) {
        Bytes bytes = journal;
        for (int e = 0; e < 40; ++e) bytes[pick(bytes.size())] = uint8_t(rng());
        // Replaces the complete journal area, so nothing of the mutation before it is left. The
        // boot sector and the MFT are not touched, and for that reason the volume must still open
        // below.
        v.WriteAt(kLogAt, bytes);
        DiskReader reader;
        auto part = v.Build(reader);
        ASSERT_NE(part, nullptr);
        // The returned map is not needed; the checks inside Visible() on parents, child lists and
        // the file count are the test.
        Visible(*part);
    }
}

}  // namespace
