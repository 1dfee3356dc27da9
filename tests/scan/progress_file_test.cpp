// The scan progress files against golden files made from the format alone (tests/fixtures/progress),
// their limits and refusals, and a fuzz-style run of the reader over damaged copies of the golden files.

#include <gtest/gtest.h>

#include <belkor/FileTypes.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "api/ScanEngineImpl.h"
#include "core/CarvedFileInfo.h"
#include "core/VideoPieceRecords.h"
#include "encoding/TextCodec.h"
#include "fs/DirSectorTests.h"
#include "scan/progress/ProgressFileReader.h"
#include "scan/progress/ProgressFileWriter.h"
#include "scan/progress/ProgressIndex.h"
#include "support/Fixture.h"
#include "support/HeldImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A temporary folder, removed with everything in it.
class TempDir {
public:
    // mkdtemp replaces the X's in the buffer it is given, so the pattern must be a writable
    // string, and it holds the name of the created folder only after the call.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-progress-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::wstring Wide() const { return m_path.wstring(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A file that cannot be opened comes back as empty bytes, so a missing output shows up as a
// mismatch against its golden file, not as an exception.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a test hands its name to a reader.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::wstring GoldenFolder() {
    return std::filesystem::absolute(FixturePath("progress")).wstring();
}

Bytes Golden(const std::string& name) {
    return ReadFile(FixturePath("progress/" + name));
}

// Wraps a plain record in the detail type that DetailAs<T>() looks for. CarvedFileInfo and
// CountedU32BlobList are set as the detail directly, without this wrapper, and are read back in
// other ways.
template <typename T>
void Attach(ScanItem& item, T value) {
    item.detail = std::make_shared<ScanItemDetailOf<T>>(std::move(value));
}

// Leaves value and detail at their defaults. A caller whose kind and code need a record in the
// file must attach it afterwards, or the write fails, as AFailedWriteKeepsTheEarlierFile shows for
// an NTFS boot sector.
ScanItem Item(uint32_t kind, uint32_t code, uint8_t status, uint64_t lba, uint64_t size) {
    ScanItem item;
    item.kind = kind;
    item.code = code;
    item.status = status;
    item.lba = lba;
    item.size = size;
    return item;
}

// Copies the characters and no terminator. The field must already be zeroed and must be longer
// than the text, or a reader that stops at the first zero would run on.
template <size_t N>
void SetField(char16_t (&field)[N], std::u16string_view text) {
    std::copy(text.begin(), text.end(), field);
}

// In the golden snapshots the tail repeats the low bytes of the values, filled up with zeros: the
// values 16 and 300 (0x12C) go with the tail 16, 44, 0, 0, 0.
std::shared_ptr<CountedU32Blob> Blob(std::vector<uint32_t> values, std::array<uint8_t, 5> tail) {
    auto blob = std::make_shared<CountedU32Blob>();
    blob->values = std::move(values);
    blob->tail = tail;
    return blob;
}

// The bytes wrap at 256, so Pattern(3, 1) holds 1, 4, 7 and so on, and 0 at index 85. Different
// factors give the two sector copies different contents, so a swapped or shifted sector does not
// compare equal.
SectorCopy Pattern(unsigned mul, unsigned add) {
    SectorCopy copy;
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = uint8_t(i * mul + add);
    return copy;
}

// The records of the golden files, built in memory (the script's comments say the same).
ScanProgressSnapshot CarvedSnapshot() {
    ScanProgressSnapshot s;
    s.header = L"Disk 1 (测试)";
    s.blockStates = {2, 2, 0};
    // The file is written with an item base of 20000, which lies in the second block of 16384
    // sectors. The region therefore starts at the rounded-down 16384, while item positions count
    // from 20000 itself.
    s.regionStart = 16384;
    // The cursor stands two blocks behind the region start. The rebase test relies on this
    // distance: from a region start at block 11 it expects the cursor at block 13.
    s.cursor = s.regionEnd = 49152;
    s.items.push_back(Item(kItemCarvedFile, 37, kParseComplete, 20100, 4096));
    ScanItem doc = Item(kItemCarvedFile, 36, kParseUnmeasured, 30000, 0);
    // The braces zero the whole record, which gives the fields filled below their terminating
    // zeros.
    _FILE_CREATE_INFO info{};
    SetField(info.Author, u"Ann");
    SetField(info.Modifier, u"Writer 2.0");
    SetField(info.Text, u"Quarterly report");
    SetField(info.Date, u"2021:03:04");
    // This detail is what CarvedInfoOf finds when the file is read back. The item before it has
    // none, so the golden file covers a carved file with and without its information.
    doc.detail = std::make_shared<CarvedFileInfo>(info);
    s.items.push_back(doc);
    return s;
}

// Holds structures with a detail record of their own next to ones that need none. The item base is
// 0, so stored and absolute positions are equal here and the bytes show the record layouts alone.
// Tests pick items by index (2 for the MFT record, 3 for the INDX record, 6 for the exFAT
// directory), so new ones belong at the end.
ScanProgressSnapshot StructuresSnapshot() {
    ScanProgressSnapshot s;
    s.header = L"/dev/sdz";
    s.blockStates = {2};
    s.cursor = 16384;
    ScanItem mbr = Item(kItemStructure, kStructMbr, 0, 0, 0);
    Attach(mbr, Pattern(1, 0));
    ScanItem ntfs = Item(kItemStructure, kStructNtfsBoot, 0, 2048, 0);
    Attach(ntfs, Pattern(3, 1));
    ScanItem mft = Item(kItemStructure, kStructMftRecord, 0, 2100, 0);
    MftRecordBrief brief;
    brief.recordNumber = 40;
    brief.parentRecordNumber = 5;
    brief.created = 1600000000;
    brief.modified = 1600000500;
    brief.name = u"a.txt";
    brief.mappingPairs = {0x31, 0x04, 0x10};
    brief.dataSize = 12345;
    brief.allocatedSize = 16384;
    brief.flags = MftRecordBrief::kInUse;
    Attach(mft, brief);
    ScanItem indx = Item(kItemStructure, kStructIndxRecord, 0, 2200, 0);
    // An INDX record carries its directory number in the item's value instead of a detail. Both
    // entries in indxEntries below name the same 77.
    indx.value = 77;
    // The FAT32 table has a size and no detail record, as the GPT header further down has neither.
    ScanItem table = Item(kItemStructure, kStructFat32Table, 0, 3000, 51200);
    ScanItem fatDir = Item(kItemStructure, kStructFatDirSector, 0, 4000, 0);
    FatDirSectorInfo fat;
    fat.kind = FatDirSectorInfo::kKindDotDot;
    fat.time.value = 0x12345678;
    fat.dotCluster = 10;
    fat.dotDotCluster = 2;
    fat.minCluster = 11;
    fat.maxCluster = 40;
    fat.shortCount = 5;
    fat.longNameCount = 3;
    fat.directoryCount = 1;
    Attach(fatDir, fat);
    ScanItem exfatDir = Item(kItemStructure, kStructExfatDir, 0, 5000, 1024);
    ExfatDirSectorInfo exfat;
    exfat.kind = ExfatDirSectorInfo::kKindRoot;
    // The record holds a position of its own next to the item's. Both are 5000 and must still
    // agree after reading.
    exfat.SetLba(5000);
    exfat.sectorsCovered = 2;
    exfat.earliestCreated = 1600000000;
    exfat.minCluster = 5;
    exfat.maxCluster = 9;
    exfat.directorySize = 4096;
    exfat.directorySizeCount = 2;
    Attach(exfatDir, exfat);
    ScanItem gpt = Item(kItemStructure, kStructGptHeader, 0, 1, 0);
    s.items = {mbr, ntfs, mft, indx, table, fatDir, exfatDir, gpt};

    // The third value is the start of the data. It is 0 here, and since INDX entries are stored
    // absolute it must stay 0 whatever start the reader is given.
    IndxFileEntry report{100, 77, 0, 600000, 1600000000, 1600000001, 36, L"报告.doc"};
    // 300 characters take 600 bytes in the file. The writer stores the entry, but the reader skips
    // it, so a test that reads this file and writes it again has to put the entry back first.
    IndxFileEntry longName{101, 77, 777, 5000, 0, 0, 37, std::wstring(300, L'x')};
    s.indxEntries = {report, longName};
    return s;
}

// Goes through the layouts a video piece can have: no detail, a record, a list of blobs, and a
// list that is absent. The piece order is fixed by DetailRecordsComeBackWithAbsolutePositions,
// which addresses pieces by index.
ScanProgressSnapshot VideoSnapshot() {
    ScanProgressSnapshot s;
    s.blockStates = {0};
    s.videoPieces.push_back(Item(kItemVideoPiece, kVideoFtyp, 4, 1000, 1234));
    ScanItem moov = Item(kItemVideoPiece, kVideoMoov, 4, 2000, 5000);
    MoovPieceRecord record;
    // The record counts in bytes where the item counts in sectors: sector 2000 is byte 1024000.
    // With an item base of 100, the reader has to bring both back to their absolute values.
    record.offset = 2000 * 512;
    record.atomSize = 5000;
    record.coding = 0x61766331;  // avc1
    record.nalLengthBytes = 4;
    record.walkValue = 7;
    record.sampleTables = std::make_shared<CountedU32BlobList>();
    // The second blob has no values and a zero tail, which covers a count of zero between records
    // that must still be read from the right place.
    record.sampleTables->blobs = {Blob({1, 2, 0x103}, {1, 2, 3, 0, 0}), Blob({}, {})};
    Attach(moov, record);
    s.videoPieces.push_back(moov);
    // Status 0 means the piece is not complete, so no record goes with it. Writer and reader must
    // decide this by the same rule, or the pieces behind it would be read from the wrong bytes.
    s.videoPieces.push_back(Item(kItemVideoPiece, kVideoMoov, 0, 3000, 0));
    ScanItem mdat = Item(kItemVideoPiece, kVideoMdat, 4, 4000, 65536);
    Attach(mdat, MdatPieceRecord{4000 * 512, 65536});
    s.videoPieces.push_back(mdat);
    ScanItem markers = Item(kItemVideoPiece, 4, 4, 5000, 0);
    auto list = std::make_shared<CountedU32BlobList>();
    list->blobs = {Blob({0x11223344, 5}, {0x44, 5, 0, 0, 0})};
    // The list is the detail object itself, so it is assigned without Attach.
    markers.detail = list;
    s.videoPieces.push_back(markers);
    // A marker piece without a list is still written with a blob count, of zero, and comes back
    // without a detail.
    s.videoPieces.push_back(Item(kItemVideoPiece, 5, 4, 6000, 0));
    ScanItem mts = Item(kItemVideoPiece, kVideoMtsFragment, 0, 7000, 1880);
    MtsFragmentRecord fragment;
    fragment.bytes = {1, 2, 3, 4};
    // Bytes 12 to 39 get the distinct values 7, 12 and so on up to 142, so a byte stored at the
    // wrong place changes the comparison with the golden file.
    for (size_t i = 0; i < 28; ++i) fragment.bytes[12 + i] = uint8_t(i * 5 + 7);
    fragment.SetFirstSector(7000);
    fragment.SetEndSector(7100);
    Attach(mts, fragment);
    s.videoPieces.push_back(mts);
    s.videoPieces.push_back(Item(kItemVideoPiece, kVideoNalUnits, 4, 8000, 0));
    // This file has no sections, so nothing in it can hold a list for this piece. The reader must
    // leave its detail empty.
    s.videoPieces.push_back(Item(kItemVideoPiece, 11, 4, 9000, 0));
    return s;
}

// A video scan read to its end, with the sections behind the lists.
ScanProgressSnapshot SectionsSnapshot() {
    ScanProgressSnapshot s;
    s.header = L"/tmp/video.img";
    s.blockStates = {2, 2};
    s.cursor = 32768;
    s.regionEnd = 16384;
    s.videoPieces.push_back(Item(kItemVideoPiece, kVideoFtyp, 4, 1000, 1234));
    // The lists of the atom-header pieces are stored in a section behind the main lists. That
    // section has 29 bytes here: a count of 4, then 4 + (4 + 8 + 5) for this piece with its one
    // blob of two values, and 4 for the zero count of the next piece.
    ScanItem atoms = Item(kItemVideoPiece, kVideoAtomHeaders, 4, 2000, 0);
    auto list = std::make_shared<CountedU32BlobList>();
    list->blobs = {Blob({16, 300}, {16, 44, 0, 0, 0})};
    atoms.detail = list;
    s.videoPieces.push_back(atoms);
    s.videoPieces.push_back(Item(kItemVideoPiece, kVideoAtomHeaders, 4, 16384, 0));
    // A file must fit in its runs. The first has 88 + 80 = 168 sectors, 86016 bytes, for a size of
    // 85586; the second 196 sectors, 100352 bytes, for 100000. The first one's runs go backwards
    // on the device because runs are kept in the order of the file's content. The sparse run has
    // no place on the device and must come back with its mark unchanged.
    s.videoFiles = std::vector<RebuiltVideoFile>{
        {true, L"2024-06-15_1345_2800.mp4", 85586, 1718459130, {{10240, 88}, {2048, 80}}},
        {false, L"0x4000_partial.mov", 100000, 0, {{16384, 100}, {ExtentRun::kSparse, 96}}},
    };
    return s;
}

// Ties a golden file to the function that builds its snapshot and to the first sector it was
// written with. The same itemBase must go to writer and reader, or the positions read back are
// shifted by the difference.
struct GoldenCase {
    const char* file;
    ScanProgressSnapshot (*make)();
    uint64_t itemBase;
};

// The bases cover three roundings: 20000 goes down to the block start 16384, 100 goes down to 0,
// and 0 stays as it is.
const GoldenCase kGoldenCases[] = {
    {"carved.dat", CarvedSnapshot, 20000},
    {"structures.dat", StructuresSnapshot, 0},
    {"video.dat", VideoSnapshot, 100},
    {"sections.dat", SectionsSnapshot, 100},
};

// Compares whole files, so a changed field order, width or padding byte in the writer fails here
// even if the reader were changed to match it. The output name is reused, which also makes each
// write after the first replace an existing file.
TEST(ProgressDataFile, WritesEachRecordKindAsTheGoldenFile) {
    TempDir dir;
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"out.dat", c.make(), c.itemBase));
        EXPECT_EQ(ReadFile(dir.File("out.dat")), Golden(c.file));
    }
}

// Reading a golden file and writing it again gives the same bytes; the decoded values are spot-checked
// where the file stores them relative to the item base.
TEST(ProgressDataFile, ReadsTheGoldenFilesBack) {
    TempDir dir;
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.file);
        ScanProgressSnapshot read;
        // The name is widened character by character, which is enough for the ASCII names in the
        // table.
        ASSERT_TRUE(ReadScanProgressDataFile(
            GoldenFolder(), std::wstring(c.file, c.file + std::strlen(c.file)), read, c.itemBase));
        const ScanProgressSnapshot expected = c.make();
        EXPECT_EQ(read.header, expected.header);
        EXPECT_EQ(read.blockStates, expected.blockStates);
        EXPECT_EQ(read.cursor, expected.cursor);
        EXPECT_EQ(read.regionEnd, expected.regionEnd);
        // The sizes are asserted, not just expected, because the loops below index both lists with
        // the same counter.
        ASSERT_EQ(read.items.size(), expected.items.size());
        ASSERT_EQ(read.videoPieces.size(), expected.videoPieces.size());
        for (size_t i = 0; i < read.items.size(); ++i) {
            EXPECT_EQ(read.items[i].lba, expected.items[i].lba);
            EXPECT_EQ(read.items[i].code, expected.items[i].code);
            EXPECT_EQ(read.items[i].kind, expected.items[i].kind);
        }
        for (size_t i = 0; i < read.videoPieces.size(); ++i)
            EXPECT_EQ(read.videoPieces[i].lba, expected.videoPieces[i].lba);
        if (std::string(c.file) == "structures.dat") {
            // The entry with a 600-byte name is skipped, the reading goes on behind it.
            ASSERT_EQ(read.indxEntries.size(), 1u);
            EXPECT_EQ(read.indxEntries[0].name, L"报告.doc");
            // The skipped entry is added again so that the rewritten file can match the golden
            // one, which still contains it.
            read.indxEntries.push_back(expected.indxEntries[1]);
        }
        // Writing the decoded snapshot checks the fields that are not compared above: a value lost
        // or altered in reading would change the bytes.
        ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"again.dat", read, c.itemBase));
        EXPECT_EQ(ReadFile(dir.File("again.dat")), Golden(c.file));
    }
}

// Checks what the reader builds for the details, including the pieces that must come back without
// one. The base passed for each file is the one it was written with, so positions must equal those
// in the snapshot functions.
TEST(ProgressDataFile, DetailRecordsComeBackWithAbsolutePositions) {
    ScanProgressSnapshot video;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"video.dat", video, 100));
    const auto* moov = video.videoPieces[1].DetailAs<MoovPieceRecord>();
    ASSERT_TRUE(moov);
    EXPECT_EQ(moov->offset, 2000u * 512);
    // VideoSnapshot leaves the creation time unset, and it has to read back as kUnknownTime.
    EXPECT_EQ(moov->created, MoovPieceRecord::kUnknownTime);
    EXPECT_EQ(moov->nalLengthBytes, 4u);
    ASSERT_TRUE(moov->sampleTables);
    EXPECT_EQ(moov->sampleTables->blobs[0]->values, (std::vector<uint32_t>{1, 2, 0x103}));
    EXPECT_FALSE(video.videoPieces[2].detail) << "a moov piece that is not complete has no record";
    EXPECT_EQ(video.videoPieces[3].DetailAs<MdatPieceRecord>()->offset, 4000u * 512);
    // The list is its own detail class and not a ScanItemDetailOf wrapper, hence the dynamic_cast
    // in place of DetailAs.
    EXPECT_TRUE(dynamic_cast<const CountedU32BlobList*>(video.videoPieces[4].detail.get()));
    EXPECT_FALSE(video.videoPieces[5].detail) << "a marker list written as a zero count";
    const auto* mts = video.videoPieces[6].DetailAs<MtsFragmentRecord>();
    ASSERT_TRUE(mts);
    EXPECT_EQ(mts->FirstSector(), 7000u);
    EXPECT_EQ(mts->EndSector(), 7100u);

    EXPECT_FALSE(video.videoPieces[8].detail)
        << "a file without sections keeps its atom headers without a list";
    EXPECT_FALSE(video.videoFiles) << "nor does it hold the files of a rebuild";

    ScanProgressSnapshot sections;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"sections.dat", sections, 100));
    const auto* atoms = dynamic_cast<const CountedU32BlobList*>(sections.videoPieces[1].detail.get());
    ASSERT_TRUE(atoms);
    EXPECT_EQ(atoms->blobs[0]->values, (std::vector<uint32_t>{16, 300}));
    EXPECT_FALSE(sections.videoPieces[2].detail);
    // The comparison covers the names, sizes and times as well as the runs, among them the sparse
    // one, which must not be moved by the base.
    EXPECT_EQ(sections.videoFiles, SectionsSnapshot().videoFiles) << "runs at their absolute sectors";

    ScanProgressSnapshot carved;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"carved.dat", carved, 20000));
    const auto info = CarvedInfoOf(carved.items[1]);
    ASSERT_TRUE(info);
    // Building the string from the field stops at its first zero, so the unused rest of the array
    // does not take part.
    EXPECT_EQ(std::u16string(info->Record().Text), u"Quarterly report");
    EXPECT_FALSE(carved.items[0].detail);

    ScanProgressSnapshot structures;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"structures.dat", structures, 0));
    EXPECT_EQ(structures.items[3].value, 77u) << "the INDX record's directory";
    EXPECT_EQ(structures.items[2].DetailAs<MftRecordBrief>()->name, u"a.txt");
    EXPECT_EQ(structures.items[6].DetailAs<ExfatDirSectorInfo>()->Lba(), 5000u);
}

// Positions are relative to the rounded region start, item LBAs to the unrounded first sector, INDX
// entries absolute; an item below the base is stored as 0 and comes back at the base.
TEST(ProgressDataFile, RebasesPositionsAndItemsOnTheReadersStart) {
    ScanProgressSnapshot moved;
    // With blocks of 16384 sectors this is 183840, which lies in block 11. The region start
    // becomes 180224, the cursor 212992 (block 13), and the first item 183840 + 100 = 183940.
    const uint64_t start = 20000 + 10 * kBlockSectors;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"carved.dat", moved, start));
    EXPECT_EQ(moved.regionStart, 11 * kBlockSectors);
    EXPECT_EQ(moved.cursor, 13 * kBlockSectors);
    EXPECT_EQ(moved.items[0].lba, start + 100);
    ScanProgressSnapshot structures;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"structures.dat", structures, 5 * kBlockSectors));
    // Had the entry been rebased like an item, its start would be 81920 here instead of 0.
    EXPECT_EQ(structures.indxEntries[0].dataStartLba, 0u);

    TempDir dir;
    ScanProgressSnapshot below;
    below.blockStates = {0};
    // Sector 10 lies below the base of 500. The plain unsigned difference would wrap to a huge
    // number, so 0 is stored and the position comes back as 500.
    below.items.push_back(Item(kItemCarvedFile, 37, 4, 10, 512));
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"below.dat", below, 500));
    ScanProgressSnapshot back;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"below.dat", back, 500));
    EXPECT_EQ(back.items[0].lba, 500u);
}

// A section of a tag the reader does not know is passed over; a section whose records run past its
// byte count, and files of the rebuild that would not lie within their runs, refuse the file.
TEST(ProgressDataFile, SectionsAreReadToTheirOwnEnd) {
    TempDir dir;
    const Bytes golden = Golden("sections.dat");
    // Counted from the end: a section begins with a tag of 4 bytes and a length of 8. The 194
    // bytes behind them are a file count of 4, then 21 fixed bytes per file plus its name and 16
    // per run: 21 + 48 + 32 = 101 and 21 + 36 + 32 = 89.
    const size_t videos =
        golden.size() - 4 - 8 - 194;  // where section 2 begins, behind 29 bytes of section 1
    // These two checks guard the offsets. If the golden file changes its layout, the test stops
    // here instead of damaging some other field than the one named in the case.
    ASSERT_EQ(golden[videos], 2);
    ASSERT_EQ(golden[videos - 29], 2) << "the count of atom-header lists";
    const auto put32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // Offsets in the cases count from the section's start: 12 bytes of tag and length, 4 of file
    // count, 1 for the container, 4 for the name length and 48 for the name lead to the first
    // file's size. 86017 is one byte more than its 168 sectors hold. The container byte takes 0 or
    // 1, so 2 is refused, and three lists are one more than there are atom-header pieces.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool read;
    } cases[] = {
        {"an unknown section behind",
         [](Bytes& b) {
             // Tag 99, a length of 3 and three bytes of content. The length alone has to be enough
             // for the reader to get past it.
             const uint8_t unknown[] = {99, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
             b.insert(b.end(), std::begin(unknown), std::end(unknown));
         },
         true},
        {"a section longer than the file", [&](Bytes& b) { put32(b, videos + 4, 195); }, false},
        {"a section shorter than its records",
         [&](Bytes& b) {
             // Length and file are both cut by one byte, so the section still ends exactly at the
             // end of the file and the only thing wrong is that its last run is a byte short.
             put32(b, videos + 4, 193);
             b.pop_back();
         },
         false},
        {"a tag and no byte count",
         [](Bytes& b) {
             // Four bytes hold the tag but leave no room for the length, so this is a broken
             // section and not an unknown one to pass over.
             b.insert(b.end(), {7, 0, 0, 0});
         },
         false},
        {"a file larger than its runs", [&](Bytes& b) { put32(b, videos + 12 + 4 + 1 + 4 + 48, 86017); },
         false},
        {"a container that is none", [&](Bytes& b) { b[videos + 12 + 4] = 2; }, false},
        {"more atom-header lists than pieces", [&](Bytes& b) { b[videos - 29] = 3; }, false},
    };
    for (const Case& c : cases) {
        Bytes bytes = golden;
        c.change(bytes);
        WriteFile(dir.File("f.dat"), bytes);
        ScanProgressSnapshot s;
        EXPECT_EQ(ReadScanProgressDataFile(dir.Wide(), L"f.dat", s, 100), c.read) << c.what;
    }
}

// What was scanned comes back as it was written, with the parts of its fingerprint that could not be read;
// a record of it whose fingerprint reaches past its section, whose kind is neither an image nor a block
// device, or whose mark of unread parts is none makes the file unreadable. A record written before the
// mark was kept (no byte behind the parts) reads as both parts read.
TEST(ProgressDataFile, TheScannedIdentityComesBack) {
    TempDir dir;
    ScanProgressSnapshot s;
    s.header = L"/tmp/a.img";
    s.blockStates = {2};
    // The last two values say that the first part was read and the last was not. Both parts have
    // 4096 bytes and different contents, so exchanging them would be noticed.
    s.identity = ScannedIdentity{0, 0x801, 12345, 1 << 20, Bytes(4096, 0xeb), Bytes(4096, 0), true, false};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"f.dat", s, 0));
    ScanProgressSnapshot back;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"f.dat", back, 0));
    EXPECT_EQ(back.identity, s.identity);
    const Bytes written = ReadFile(dir.File("f.dat"));
    // The section is the last thing in the file. Its 8222 bytes of content are a kind byte, three
    // 8-byte numbers, the 4-byte length that both parts share, the parts and the mark; tag and
    // length come before them.
    const size_t section = written.size() - (4 + 8 + 1 + 8 + 8 + 8 + 4 + 2 * 4096 + 1);
    ASSERT_EQ(written[section], 4);
    ASSERT_EQ(written.back(), 2) << "the last part is marked unread";
    // The mark is a set of two bits, 1 for the first part unread and 2 for the last, so 3 means
    // neither was read and 4 is refused. The shared length lies 25 bytes into the content; its low
    // byte goes from 0 to 1, turning 4096 into 4097. firstRead and lastRead count only where the
    // file is read.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool read;
        bool firstRead = true, lastRead = true;
    } cases[] = {
        {"a fingerprint past its section", [&](Bytes& b) { b[section + 12 + 25] = 0x01; },
         false},  // 4097 bytes
        {"a kind of its own", [&](Bytes& b) { b[section + 12] = 2; }, false},
        {"a mark of its own", [&](Bytes& b) { b.back() = 4; }, false},
        {"the first part unread", [&](Bytes& b) { b.back() = 1; }, true, false, true},
        {"neither part read", [&](Bytes& b) { b.back() = 3; }, true, false, false},
        {"the older record without the mark",
         [&](Bytes& b) {
             b.pop_back();
             // The content length 8222 is 0x201E, so lowering its first byte to 0x1D gives 8221
             // without a borrow from the next byte.
             --b[section + 4];
         },
         true},
    };
    for (const Case& c : cases) {
        Bytes bytes = written;
        c.change(bytes);
        WriteFile(dir.File("g.dat"), bytes);
        ScanProgressSnapshot got;
        ASSERT_EQ(ReadScanProgressDataFile(dir.Wide(), L"g.dat", got, 0), c.read) << c.what;
        if (!c.read) continue;
        ASSERT_TRUE(got.identity) << c.what;
        EXPECT_EQ(got.identity->first, s.identity->first) << c.what;
        EXPECT_EQ(std::pair(got.identity->firstRead, got.identity->lastRead),
                  std::pair(c.firstRead, c.lastRead))
            << c.what;
    }
}

// The sectors a scan could not read come back as saved, at their sectors of the device, with the INDX
// entries they cut; runs out of order, empty or of an unknown kind, and cut entries past the section's end
// are damage. A section that ends behind its runs (as one saved before cut entries were kept) has none.
TEST(ProgressDataFile, UnreadableSectorsComeBackAsSaved) {
    TempDir dir;
    ScanProgressSnapshot saved = SectionsSnapshot();
    // The second run starts where the first ends (50 + 8 = 58), which is allowed. Both lie below
    // the base of 100 used here and still come back unchanged, unlike the position of an item
    // below the base.
    saved.unreadable = {{50, 8, true}, {58, 4, false}, {900000, 1, true}};
    // The second entry needs more than 32 bits for its sector and sets the top bit of both other
    // numbers, so a narrowed or signed read would not return it.
    saved.indxCuts = {{900000, 41, 5}, {123456789012, 0xfffffff0, 0x80000001}};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"s.dat", saved, 100));
    const Bytes written = ReadFile(dir.File("s.dat"));
    // Counted back from the end: two cut entries of 16 bytes, their 4-byte count, then three runs
    // of 17 bytes, made of sector, length and kind. Ahead of the runs stand their count (4), the
    // section's length (8) and its tag (4).
    const size_t cuts = written.size() - 4 - 2 * 16;  // the section is the last one
    const size_t runs = cuts - 3 * 17;
    ASSERT_EQ(written[runs - 16], 3) << "its tag";
    ASSERT_EQ(written[cuts], 2) << "the count of cut entries";
    const auto put64 = [](Bytes& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); };
    // The section as a save without cut entries writes it.
    const auto withoutCuts = [&](Bytes& b) {
        // Cutting the file is not enough. The section's length must shrink to 4 + 3 * 17 = 55 as
        // well, or the section would reach past the end of the file and be refused for that
        // instead.
        b.resize(cuts);
        put64(b, runs - 12, 4 + 3 * 17);
    };
    // Within a run the length lies at 8 and the kind at 16. A start of ~0 with a length of 1 has
    // an end that does not fit in 64 bits. A count of 3 cut entries asks for 48 bytes where 32 are
    // left, and a count of 1 leaves 16 unread; both are refused, since the entries must fill the
    // section exactly.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool read;
        size_t cutsRead;
    } cases[] = {
        {"as written", [](Bytes&) {}, true, 2},
        {"a run before the one ahead of it", [&](Bytes& b) { put64(b, runs + 17, 40); }, false, 0},
        {"an empty run", [&](Bytes& b) { put64(b, runs + 8, 0); }, false, 0},
        {"a run of an unknown kind", [&](Bytes& b) { b[runs + 16] = 2; }, false, 0},
        {"a run past the last sector", [&](Bytes& b) { put64(b, runs + 2 * 17, ~0ull); }, false, 0},
        {"more cut entries than the section holds", [&](Bytes& b) { b[cuts] = 3; }, false, 0},
        {"fewer cut entries than the section holds", [&](Bytes& b) { b[cuts] = 1; }, false, 0},
        {"a section that ends behind its runs", withoutCuts, true, 0},
        {"a count of cut entries and no room for it",
         [&](Bytes& b) {
             withoutCuts(b);
             // Two bytes behind the runs are neither the end of the section nor a whole 4-byte
             // count. The length becomes 57 to cover them, so only this is wrong.
             b.insert(b.end(), {1, 0});
             put64(b, runs - 12, 4 + 3 * 17 + 2);
         },
         false, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes = written;
        c.change(bytes);
        WriteFile(dir.File("f.dat"), bytes);
        ScanProgressSnapshot read;
        ASSERT_EQ(ReadScanProgressDataFile(dir.Wide(), L"f.dat", read, 100), c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(read.unreadable, saved.unreadable) << c.what;
        // cutsRead is the number of saved entries expected back: both for the untouched file, none
        // for a section without them.
        EXPECT_EQ(read.indxCuts,
                  std::vector<IndxCutEntry>(saved.indxCuts.begin(), saved.indxCuts.begin() + c.cutsRead))
            << c.what;
    }
    // Entries cut where no sector failed (a torn record) are kept without runs.
    ScanProgressSnapshot torn = SectionsSnapshot();
    torn.indxCuts = saved.indxCuts;
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"t.dat", torn, 100));
    ScanProgressSnapshot read;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"t.dat", read, 100));
    EXPECT_TRUE(read.unreadable.empty());
    EXPECT_EQ(read.indxCuts, torn.indxCuts);

    ScanProgressSnapshot without;
    ASSERT_TRUE(ReadScanProgressDataFile(GoldenFolder(), L"sections.dat", without, 100));
    EXPECT_TRUE(without.unreadable.empty()) << "a file saved before the section held none";
    EXPECT_TRUE(without.indxCuts.empty());
}

// Kind and code share one byte. Carved files keep their code below 200, video pieces are stored as
// 199 + code (1 gives 200, 20 gives 219), structures as 220 + code up to 255. A code past its
// range would land in the next one, as piece 21 would at 220, or wrap, as structure 36 does from
// 256 to 0, so such items are not storable.
TEST(ProgressDataFile, StoredItemCodes) {
    struct Case {
        uint32_t kind, code;
        uint8_t stored;
        bool storable;
    } cases[] = {
        {kItemCarvedFile, 37, 37, true},    {kItemCarvedFile, 177, 177, true},
        {kItemCarvedFile, 200, 200, false},  // would read back as a video piece
        {kItemVideoPiece, 1, 200, true},    {kItemVideoPiece, 20, 219, true},
        {kItemVideoPiece, 21, 220, false},  {kItemStructure, 0, 220, true},
        {kItemStructure, 12, 232, true},    {kItemStructure, 35, 255, true},
        {kItemStructure, 36, 0, false},     {7, 5, 0, true},  // another kind: code 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.code);
        EXPECT_EQ(EncodeStoredItemCode(c.kind, c.code), c.stored);
        EXPECT_EQ(IsStorableScanItem(Item(c.kind, c.code, 0, 0, 0)), c.storable);
    }
    uint32_t kind, code;
    // A byte of 190 decodes as a structure, although structures are written from 220 up. The
    // subtraction wraps: 190 - 220 gives 0xFFFFFFE2, a code far from the real ones.
    DecodeStoredItemCode(190, kind, code);
    EXPECT_EQ(kind, uint32_t(kItemStructure));
    EXPECT_GT(code, 0xFFFFFF00u);
}

// A carved file of a type id the code byte cannot hold is left out instead of being stored as a piece
// whose detail layout the reader would then misread.
TEST(ProgressDataFile, LeavesOutItemsThatWouldReadBackAsAnotherKind) {
    TempDir dir;
    ScanProgressSnapshot s;
    s.blockStates = {0};
    // Stored as it is, 201 would decode as video piece 2. The second item shows that only the
    // unfit one is dropped and the write itself succeeds.
    s.items = {Item(kItemCarvedFile, 201, kParseComplete, 1, 1),
               Item(kItemCarvedFile, 37, kParseComplete, 2, 2)};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"a.dat", s, 0));
    ScanProgressSnapshot back;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"a.dat", back, 0));
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0].code, 37u);
}

// A failed write (a required record missing, a string no reader takes) leaves the earlier file whole
// and no temporary file behind.
TEST(ProgressDataFile, AFailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"s.dat", CarvedSnapshot(), 20000));
    const Bytes before = ReadFile(dir.File("s.dat"));

    ScanProgressSnapshot missing = CarvedSnapshot();
    // An NTFS boot sector must have its sector copy attached. The write finds this at the last
    // item, after others have been handled, which is the case where a half-written file could
    // replace the good one.
    missing.items.push_back(Item(kItemStructure, kStructNtfsBoot, 0, 20000, 0));  // no sector copy
    EXPECT_FALSE(WriteScanProgressDataFile(dir.Wide(), L"s.dat", missing, 20000));
    ScanProgressSnapshot longHeader = CarvedSnapshot();
    // 32769 characters make 65538 bytes, just over the 65536 that ReadProgressWString accepts, so
    // a file with this header could not be read back.
    longHeader.header.assign(32769, L'h');
    EXPECT_FALSE(WriteScanProgressDataFile(dir.Wide(), L"s.dat", longHeader, 20000));

    EXPECT_EQ(ReadFile(dir.File("s.dat")), before);
    // The one entry left in the folder is s.dat itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A saved scan whose file system stops answering its reads after the open (a FUSE daemon stopped then)
// fails to read once its file system has had its time to answer: it never holds the reader, and what is
// read after that fails at once.
TEST(ProgressStrings, AFileWhoseReadsStallFailsToRead) {
    TempDir dir;
    WriteFile(dir.File("s.dat"), Bytes(4096, 'a'));
    HeldImage held(dir.File("s.dat"), 0);
    // Why() gives the reason when the stalling file cannot be set up on this machine. The test is
    // then skipped, not failed.
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    ProgressFileIn in;
    // Opening succeeds because only reads are held, so the failure must come from the first read
    // below.
    ASSERT_TRUE(in.Open(held.Path()));
    uint32_t value = 0;
    EXPECT_FALSE(in.U32(value));
    // Confirms that the failed read really reached the file system and was held there, and did not
    // fail for another reason.
    EXPECT_TRUE(held.WaitUntilHeld());
    EXPECT_FALSE(in.U32(value));
    EXPECT_FALSE(in.Good());
    held.Release();
}

// A saved scan or an index whose file system does not answer its reads is told apart from one that is
// damaged.
TEST(ProgressDataFile, ASaveWhoseReadsStallDidNotAnswer) {
    TempDir dir;
    ScanProgressSnapshot s;
    s.header = L"/tmp/a.img";
    s.blockStates = {2};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"s.dat", s, 0));
    WriteFile(dir.File("damaged.dat"), {'R', 'V', 'Q', '4', 9});
    ScanProgressSnapshot back;
    // The flag starts as the opposite of the expected answer here and below, so a reader that
    // leaves it untouched fails the test.
    bool noAnswer = true;
    EXPECT_FALSE(ReadScanProgressDataFile(dir.Wide(), L"damaged.dat", back, 0, &noAnswer));
    EXPECT_FALSE(noAnswer);
    std::vector<ScanProgressIndexItem> listed;
    noAnswer = true;
    EXPECT_FALSE(ReadScanProgressIndexFile(dir.Wide(), L"damaged.dat", listed, &noAnswer));
    EXPECT_FALSE(noAnswer);
    // The damaged files are checked first so that this part of the test still runs where the held
    // file cannot be set up and the rest is skipped.
    HeldImage held(dir.File("s.dat"), 0);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    // The readers take folder and name separately, so the served path is split.
    const std::filesystem::path served = held.Path();
    EXPECT_FALSE(ReadScanProgressDataFile(served.parent_path().wstring(), served.filename().wstring(), back,
                                          0, &noAnswer));
    EXPECT_TRUE(noAnswer);
    noAnswer = false;
    EXPECT_FALSE(ReadScanProgressIndexFile(served.parent_path().wstring(), served.filename().wstring(),
                                           listed, &noAnswer));
    EXPECT_TRUE(noAnswer);
    held.Release();
}

// A string is stored as a byte count and its UTF-16 text. 65536 bytes (32768 characters) is the
// largest accepted, and an odd count such as 7 is refused because it does not divide into
// characters. The bytes are present in every case, so a refusal comes from the count and not from
// the end of the file.
TEST(ProgressStrings, LengthLimits) {
    TempDir dir;
    struct Case {
        uint32_t length;
        bool accepted;
    } cases[] = {{0, true}, {65536, true}, {65538, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes bytes(4 + c.length, 'a');
        for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(c.length >> (8 * i));
        WriteFile(dir.File("s"), bytes);
        ProgressFileIn in;
        ASSERT_TRUE(in.Open(dir.File("s")));
        // Starts filled so that the case of length 0 shows an accepted empty string replacing the
        // old text.
        std::wstring text = L"old";
        EXPECT_EQ(ReadProgressWString(in, text), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(text.size(), c.length / 2);
        }
    }
}

// Counts are checked against the bytes left before anything is allocated for them.
TEST(ProgressDataFile, RefusesCountsBeyondTheFile) {
    TempDir dir;
    const Bytes carved = Golden("carved.dat");
    // The offsets follow from CarvedSnapshot. The header text has 11 characters, so 4 leading
    // bytes, a 4-byte length and 22 bytes of text put the block count at 30. Three state bytes and
    // 24 more bytes separate it from the item count at 61. No INDX entries are stored, so the
    // piece count follows their count directly. A change to that snapshot moves these offsets.
    struct Case {
        const char* what;
        size_t at;  // offset of a u32 count in carved.dat
    } cases[] = {{"block count", 30}, {"item count", 61}, {"INDX entry count", 383}, {"piece count", 387}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = carved;
        ASSERT_LE(c.at + 4, bytes.size());
        // Sets the count to 0xFFFFFFFF, more records than the small file could hold.
        std::memset(&bytes[c.at], 0xFF, 4);
        WriteFile(dir.File("big.dat"), bytes);
        ScanProgressSnapshot s;
        EXPECT_FALSE(ReadScanProgressDataFile(dir.Wide(), L"big.dat", s, 20000));
    }
}

// A blob larger than the format's old limit of 0xFFFFF values is read whole when its values are in the
// file, so that what follows it is read from the right place.
TEST(ProgressDataFile, ReadsALargeBlobWhole) {
    TempDir dir;
    ScanProgressSnapshot s;
    s.blockStates = {0};
    ScanItem markers = Item(kItemVideoPiece, 4, kParseComplete, 10, 0);
    auto list = std::make_shared<CountedU32BlobList>();
    // 0x100001 is two more than 0xFFFFF. The short blob and the ftyp piece behind it come out
    // right only if the values of this one were consumed to the last.
    std::vector<uint32_t> values(0x100001);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i);
    list->blobs = {Blob(values, {}), Blob({9}, {9})};
    markers.detail = list;
    s.videoPieces = {markers, Item(kItemVideoPiece, kVideoFtyp, 4, 20, 77)};
    ASSERT_TRUE(WriteScanProgressDataFile(dir.Wide(), L"blob.dat", s, 0));
    ScanProgressSnapshot back;
    ASSERT_TRUE(ReadScanProgressDataFile(dir.Wide(), L"blob.dat", back, 0));
    const auto* read = dynamic_cast<const CountedU32BlobList*>(back.videoPieces[0].detail.get());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->blobs.size(), 2u);
    EXPECT_EQ(read->blobs[0]->values.size(), values.size());
    EXPECT_EQ(read->blobs[1]->values, std::vector<uint32_t>{9});
    EXPECT_EQ(back.videoPieces[1].size, 77u);
}

// Names from callers and names found in an index are both kept to the folder itself. The backslash
// is refused as well as the slash, and so are the two dot names and names of 256 characters. Data
// file and index functions are each tried with a name that leads outside.
TEST(ProgressFileNames, StayInsideTheirFolder) {
    for (const wchar_t* name : {L"", L".", L"..", L"../x.dat", L"a/b.dat", L"a\\b.dat"})
        EXPECT_FALSE(IsPlainFileName(name)) << EncodeUtf8(name);
    EXPECT_FALSE(IsPlainFileName(std::wstring(256, L'a')));
    EXPECT_TRUE(IsPlainFileName(L"Save_20240102_030405.dat"));
    EXPECT_TRUE(IsPlainFileName(L"扫描 1.dat"));

    TempDir dir;
    fs::create_directory(dir.Path() / "inner");
    const std::wstring inner = (dir.Path() / "inner").wstring();
    EXPECT_FALSE(WriteScanProgressDataFile(inner, L"../escaped.dat", CarvedSnapshot(), 0));
    EXPECT_FALSE(fs::exists(dir.Path() / "escaped.dat"));
    ScanProgressSnapshot s;
    EXPECT_FALSE(ReadScanProgressDataFile(inner, L"../escaped.dat", s, 0));
    EXPECT_FALSE(UpsertScanProgressIndexItem(inner, L"ScanSave.idx",
                                             ScanProgressIndexItem{1, 0, 0, 0, 0, L"../x.dat"}));

    // An index naming a file outside its folder never hands that name out.
    ScanProgressIndexItem good{1, 0, 10, 0xFFFFFFFF, 0, L"good.dat"};
    ScanProgressIndexItem evil = good;
    evil.m_strSaveFile = L"../../etc/passwd";
    // This call writes the items with the names they are given, which is how the test gets such an
    // index at all. The loader drops the bad item and keeps the good one behind it.
    ASSERT_TRUE(WriteScanProgressIndexFile(dir.File("inner/ScanSave.idx"), {evil, good}));
    std::vector<ScanProgressIndexItem> items;
    ASSERT_TRUE(LoadScanProgressIndexFile(inner, L"ScanSave.idx", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].m_strSaveFile, L"good.dat");
}

// An empty folder stays empty and does not become "/", which would turn a relative place into the
// root. A trailing backslash is replaced by a slash, not followed by one.
TEST(ProgressFileNames, FoldersAreJoinedWithASlash) {
    EXPECT_EQ(NormalizeFolderPath(L""), L"");
    EXPECT_EQ(NormalizeFolderPath(L"ScanSave"), L"ScanSave/");
    EXPECT_EQ(NormalizeFolderPath(L"/a/b/"), L"/a/b/");
    EXPECT_EQ(NormalizeFolderPath(L"/a/b\\"), L"/a/b/");

    // The facade takes the folder with or without its separator.
    TempDir dir;
    fs::copy_file(FixturePath("progress/index.idx"), dir.Path() / "ScanSave.idx");
    for (const std::wstring& folder : {dir.Wide(), dir.Wide() + L"/", dir.Wide() + L"\\"}) {
        std::vector<ScanProgressIndexItem> items;
        EXPECT_TRUE(ScanEngine::LoadScanProgressIndex(folder, L"ScanSave.idx", items));
        EXPECT_EQ(items.size(), 2u);
    }
}

// Covers both directions with one file: the decoded items are spot-checked and then written again,
// and the bytes must equal the golden index, which also covers the fields not looked at.
TEST(ProgressIndex, ReadsAndWritesTheGoldenIndex) {
    std::vector<ScanProgressIndexItem> items;
    ASSERT_TRUE(LoadScanProgressIndexFile(GoldenFolder(), L"index.idx", items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].m_nDiskNumber, 12u);
    EXPECT_EQ(items[0].m_nEndSector, 33554432u);
    EXPECT_EQ(items[1].m_nTargetKind, 2u);
    EXPECT_EQ(items[1].m_nScanMode, 1u);
    EXPECT_EQ(items[1].m_strSaveFile, L"扫描 1.dat");

    TempDir dir;
    ASSERT_TRUE(WriteScanProgressIndexFile(dir.File("out.idx"), items));
    EXPECT_EQ(ReadFile(dir.File("out.idx")), Golden("index.idx"));
}

// The folder does not exist beforehand either, so the load has to create both. The list starts
// with one item to show that it is emptied. The new file has 12 bytes: 8 that mark the format and
// a 4-byte count of zero.
TEST(ProgressIndex, AMissingIndexIsCreatedEmpty) {
    TempDir dir;
    const std::wstring folder = (dir.Path() / "ScanSave").wstring();
    std::vector<ScanProgressIndexItem> items{ScanProgressIndexItem{}};
    ASSERT_TRUE(LoadScanProgressIndexFile(folder, L"ScanSave.idx", items));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(ReadFile(dir.File("ScanSave/ScanSave.idx")),
              (Bytes{'B', 'K', 'I', 'D', 'X', '0', '1', 0, 0, 0, 0, 0}));
    // With no name there is no file to create, so the load fails instead.
    EXPECT_FALSE(LoadScanProgressIndexFile(folder, L"", items));
}

// A folder held open takes the index below its descriptor, wherever its path leads by then; an index
// that is a FIFO fails the load at once instead of waiting for a writer.
TEST(ProgressIndex, AHeldFolderTakesTheIndexBelowItsDescriptor) {
    TempDir dir;
    fs::create_directories(dir.Path() / "held");
    fs::create_directories(dir.Path() / "elsewhere");
    const int held = open((dir.Path() / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // After the rename the descriptor still refers to the folder now called "moved", while the old
    // path is a link to "elsewhere". An update that went by path would leave its file in
    // "elsewhere".
    fs::rename(dir.Path() / "held", dir.Path() / "moved");
    fs::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "held");
    EXPECT_TRUE(UpsertScanProgressIndexItem(ProgressFolder::Held(held), L"ScanSave.idx",
                                            ScanProgressIndexItem{1, 0, 100, 0, 0, L"a.dat"}));
    close(held);
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / "moved" / "ScanSave.idx"));
    EXPECT_TRUE(fs::is_empty(dir.Path() / "elsewhere"));

    // A plain blocking open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here, so the test would hang.
    ASSERT_EQ(mkfifo(dir.File("fifo.idx").c_str(), 0600), 0);
    std::vector<ScanProgressIndexItem> items;
    EXPECT_FALSE(LoadScanProgressIndexFile(dir.Wide(), L"fifo.idx", items));
}

// 100000 items are accepted and one more is refused. Both files hold as many items as their count
// says, so the limit itself is what refuses the larger one.
TEST(ProgressIndex, ItemCountLimit) {
    TempDir dir;
    for (uint32_t count : {100000u, 100001u}) {
        Bytes bytes = {'B', 'K', 'I', 'D', 'X', '0', '1', 0};
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(count >> (8 * i)));
        // One item of 34 bytes: 28 of fixed fields, a 4-byte name length of 2, and the one
        // character "a".
        const Bytes item = {1, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,   0,
                            0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0};
        for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), item.begin(), item.end());
        WriteFile(dir.File("i.idx"), bytes);
        std::vector<ScanProgressIndexItem> items;
        EXPECT_EQ(LoadScanProgressIndexFile(dir.Wide(), L"i.idx", items), count <= 100000) << count;
    }
}

// The save file's name is the key of an item. An update with a known name changes that item at its
// place in the list, and a new name goes to the end, so the order of the first saves is kept.
TEST(ProgressIndex, UpsertReplacesInPlaceAndAppendsNewNames) {
    TempDir dir;
    const ScanProgressIndexItem a{1, 0, 100, 0, 0, L"a.dat"}, b{1, 0, 200, 1, 0, L"b.dat"};
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", a));
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", b));
    ScanProgressIndexItem a2 = a;
    a2.m_nEndSector = 300;
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", a2));
    ScanProgressIndexItem upper = a;
    upper.m_strSaveFile = L"A.dat";  // names that differ in case are different keys
    ASSERT_TRUE(UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", upper));
    std::vector<ScanProgressIndexItem> items;
    ASSERT_TRUE(LoadScanProgressIndexFile(dir.Wide(), L"ScanSave.idx", items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].m_strSaveFile, L"a.dat");
    EXPECT_EQ(items[0].m_nEndSector, 300u);
    EXPECT_EQ(items[1].m_strSaveFile, L"b.dat");
    EXPECT_EQ(items[2].m_strSaveFile, L"A.dat");

    // An update that cannot be written leaves the index as it was.
    const Bytes before = ReadFile(dir.File("ScanSave.idx"));
    ScanProgressIndexItem overlong = b;
    // 40000 characters take 80000 bytes, more than the 65536 a stored string may have.
    overlong.m_strSaveFile.assign(40000, L'n');
    items.push_back(overlong);
    EXPECT_FALSE(WriteScanProgressIndexFile(dir.File("ScanSave.idx"), items));
    EXPECT_EQ(ReadFile(dir.File("ScanSave.idx")), before);
    // A damaged index is not replaced by an update.
    WriteFile(dir.File("ScanSave.idx"), Bytes{'B', 'K', 'I', 'D', 'X', '0', '2', 0, 0, 0, 0, 0});
    EXPECT_FALSE(UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", a));
    // The size of 12 shows that no item was added to the damaged index and that it was not
    // replaced by a fresh one holding the item.
    EXPECT_EQ(ReadFile(dir.File("ScanSave.idx")).size(), 12u);
}

// Saves into one folder at the same moment, from threads of one process as from several processes, each
// keep their item: an update reads the index again, under the folder's lock, before it writes it back.
TEST(ProgressIndex, UpdatesAtTheSameMomentKeepEveryItem) {
    TempDir dir;
    constexpr int kThreads = 8, kEach = 10;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> savers;
    // The threads wait for one another before the first update, so that they run against each
    // other instead of one finishing before the next has started. t is captured by value because
    // the loop goes on changing it.
    for (int t = 0; t < kThreads; ++t)
        savers.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                const std::wstring name = L"s" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L".dat";
                if (!UpsertScanProgressIndexItem(dir.Wide(), L"ScanSave.idx", {1, 0, 100, 0, 0, name}))
                    ++failed;
            }
        });
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(failed, 0);
    std::vector<ScanProgressIndexItem> items;
    ASSERT_TRUE(ReadScanProgressIndexFile(dir.Wide(), L"ScanSave.idx", items));
    // The names are all different, so 8 threads with 10 saves each must leave 80 items. A smaller
    // number means that an update wrote back a list it had read before another one's change.
    EXPECT_EQ(items.size(), size_t(kThreads * kEach));
}

// 0xFFFFFFFF stands for a path without a disk number. It is returned when anything but digits
// follows the prefix or when nothing does, and the prefix is matched regardless of case. The
// number 4294967295 has the same value, so it cannot be told from the mark.
TEST(ProgressIndex, DiskNumbers) {
    struct Case {
        const wchar_t* path;
        uint32_t number;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive12", 12},
        {L"\\\\.\\physicaldrive3", 3},
        {L"\\\\.\\PhysicalDrive12a", 0xFFFFFFFF},
        {L"\\\\.\\PhysicalDrive", 0xFFFFFFFF},
        {L"\\\\.\\C:", 0xFFFFFFFF},
        {L"\\\\.\\PhysicalDrive4294967295", 0xFFFFFFFF},
        {L"/tmp/disk.img", 0xFFFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDiskNumber(c.path), c.number) << EncodeUtf8(c.path);
}

// Damaged copies of the golden files: the reader never crashes, never reads outside the file, and
// never takes more records than the file could hold.
TEST(ProgressFileFuzz, DamagedFilesAreRefusedOrReadWithinTheirSize) {
    TempDir dir;
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(20240102);
    const char* files[] = {"carved.dat", "structures.dat", "video.dat", "sections.dat", "index.idx"};
    int accepted = 0;
    for (const char* file : files) {
        const Bytes golden = Golden(file);
        for (int round = 0; round < 1500; ++round) {
            Bytes bytes = golden;
            switch (random() % 4) {
                case 0:  // flip a few bytes
                    // XOR with 1 to 255 changes the byte at every step; a zero would leave it as
                    // it was.
                    for (int i = 1 + random() % 4; i > 0; --i)
                        bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
                    break;
                case 1:  // cut
                    // The remainder is below the current size, so at least one byte is lost, and
                    // the file may end up empty.
                    bytes.resize(random() % bytes.size());
                    break;
                case 2: {  // a count or length of extreme size
                    // The largest offset is the size less 4, so the four bytes written below stay
                    // inside the buffer.
                    const size_t at = random() % (bytes.size() - 3);
                    // 0x10001 is one byte over the longest string and 0x100000 one over the blob
                    // limit of 0xFFFFF; the other two are the largest signed and unsigned numbers
                    // of 32 bits.
                    const uint32_t v =
                        std::array<uint32_t, 4>{0xFFFFFFFF, 0x7FFFFFFF, 0x100000, 0x10001}[random() % 4];
                    std::memcpy(&bytes[at], &v, 4);
                    break;
                }
                default: {  // a stretch repeated
                    const size_t at = random() % bytes.size(),
                                 n = std::min<size_t>(1 + random() % 64, bytes.size() - at);
                    bytes.insert(bytes.begin() + long(at), bytes.begin() + long(at),
                                 bytes.begin() + long(at + n));
                    break;
                }
            }
            WriteFile(dir.File("f"), bytes);
            if (std::string(file) == "index.idx") {
                std::vector<ScanProgressIndexItem> items;
                LoadScanProgressIndexFile(dir.Wide(), L"f", items);
                // The result of the load does not matter here, only that the list stays within the
                // file: an item takes at least 28 bytes of fields and 4 for the length of its
                // name.
                EXPECT_LE(items.size() * 32, bytes.size());
                continue;
            }
            ScanProgressSnapshot s;
            // One base serves all the files because positions are not compared here. A refusal is
            // a good outcome, so the round just ends.
            if (!ReadScanProgressDataFile(dir.Wide(), L"f", s, 20000)) continue;
            ++accepted;
            size_t runs = 0;
            for (const RebuiltVideoFile& f : s.videoFiles.value_or(std::vector<RebuiltVideoFile>{}))
                runs += f.runs.size();
            // Each factor is a lower bound for the bytes one record takes in the file, such as 21
            // for a rebuilt file without name and runs, and 17 for an unreadable run. If the sum
            // exceeded the file's size, the reader would have produced records that were not
            // there. A new kind of record needs its own term.
            EXPECT_LE(s.blockStates.size() + 18 * (s.items.size() + s.videoPieces.size()) +
                          87 * s.indxEntries.size() + 21 * (s.videoFiles ? s.videoFiles->size() : 0) +
                          16 * runs + 17 * s.unreadable.size() + 16 * s.indxCuts.size(),
                      bytes.size());
        }
    }
    EXPECT_GT(accepted, 0);  // some damage (in text or reserved bytes) leaves a readable file
}

}  // namespace
