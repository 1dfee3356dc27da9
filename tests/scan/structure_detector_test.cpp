// The raw structure detector over sectors cut from real disk images (tests/fixtures/disks), placed at odd
// offsets of synthetic blocks, and over whole blocks of those images: candidates and their details,
// priority LBAs, volumes opened from raw data, hostile sectors and mutated blocks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "api/ScanEngineImpl.h"
#include "belkor/ScanEngine.h"
#include "core/DiskReader.h"
#include "fs/DirSectorTests.h"
#include "fs/exfat/ExfatFormat.h"
#include "fs/fat/FatVolume.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "scan/detect/RawStructureDetector.h"
#include "support/Fixture.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSector = 512;

uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t U64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
template <typename T>
void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// One of the committed disk images, unpacked once per test process.
class Disk {
public:
    static const Disk& Get(const std::string& name) {
        static std::map<std::string, std::unique_ptr<Disk>> disks;
        auto& disk = disks[name];
        if (!disk) disk.reset(new Disk(name));
        return *disk;
    }
    Bytes Read(uint64_t lba, uint64_t count = 1) const {
        Bytes out(count * kSector);
        std::ifstream in(m_image->Path(), std::ios::binary);
        in.seekg(std::streamoff(lba * kSector));
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
        return out;
    }
    const TempImage& Image() const { return *m_image; }

private:
    // A bare name is one of tests/fixtures/disks; a name with a folder is taken from tests/fixtures.
    explicit Disk(const std::string& name)
        : m_image(UnpackFixture(name.find('/') == std::string::npos ? "disks/" + name : name)) {}
    std::unique_ptr<TempImage> m_image;
};

// Partition starts of the images (tests/fixtures/disks/disks.manifest).
constexpr uint64_t kMbrNtfs = 2048, kMbrFat32 = 106496, kMbrExfat = 210944, kMbrFat16 = 317440;

// Where the structures of the images' volumes lie, from their boot sectors.
uint64_t NtfsMftLba(const Bytes& boot, uint64_t start) {
    return start + U64(&boot[48]) * boot[13];
}
uint64_t FatFirstTableLba(const Bytes& boot, uint64_t start) {
    return start + U16(&boot[14]);
}
uint64_t Fat32RootLba(const Bytes& boot, uint64_t start) {
    return start + U16(&boot[14]) + uint64_t(boot[16]) * U32(&boot[36]) + (U32(&boot[44]) - 2) * boot[13];
}
uint64_t Fat16RootLba(const Bytes& boot, uint64_t start) {
    return start + U16(&boot[14]) + uint64_t(boot[16]) * U16(&boot[22]);
}
uint64_t ExfatRootLba(const Bytes& boot, uint64_t start) {
    return start + U32(&boot[88]) + ((uint64_t(U32(&boot[96])) - 2) << boot[109]);
}

// The first sector of [first, first + count) of an image that starts with `magic` and passes `accept`.
template <typename F>
uint64_t FindSector(const Disk& disk, uint64_t first, uint64_t count, const char* magic, F accept) {
    for (uint64_t at = first; at < first + count; at += 2048) {
        const Bytes chunk = disk.Read(at, 2048);
        for (uint64_t i = 0; i < 2048; ++i)
            if (std::memcmp(&chunk[i * kSector], magic, 4) == 0 && accept(&chunk[i * kSector], at + i))
                return at + i;
    }
    return 0;
}

// A block of zeros in which the test places sectors.
struct Block {
    explicit Block(uint64_t firstLba) : lba(firstLba), data(kBlockBytes) {}
    // Places bytes at sector s; what would pass the block's end is cut off.
    void Place(uint32_t s, const Bytes& bytes) {
        const size_t n = std::min(bytes.size(), data.size() - s * kSector);
        std::copy(bytes.begin(), bytes.begin() + n, data.begin() + s * kSector);
    }
    uint8_t* At(uint32_t s) { return data.data() + s * kSector; }
    uint64_t lba;
    Bytes data;
};

struct Scan {
    std::vector<ScanItem> items;
    std::vector<uint64_t> priority;
};

Scan ScanWith(RawStructureDetector& detector, const Block& block, ScanOutput* output = nullptr) {
    Scan scan;
    detector.ScanBlock(block.lba, block.data.data(), scan.items, scan.priority, output);
    return scan;
}

const ScanItem* Find(const Scan& scan, uint64_t lba, uint32_t code) {
    for (const ScanItem& item : scan.items)
        if (item.lba == lba && item.code == code) return &item;
    return nullptr;
}

std::multiset<std::pair<uint64_t, uint32_t>> Codes(const Scan& scan) {
    std::multiset<std::pair<uint64_t, uint32_t>> out;
    for (const ScanItem& item : scan.items) out.emplace(item.lba, item.code);
    return out;
}

// Names of every stored node of a partition.
std::set<std::wstring> NodeNames(const PartInfo& part) {
    std::set<std::wstring> names;
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id)
        if (const RFileNode* node = part.nodes.At(id); node && node->kind != kNodeEmpty)
            names.insert(node->name.Str());
    return names;
}

std::shared_ptr<DiskReader> OpenReader(const std::string& path) {
    auto reader = std::make_shared<DiskReader>();
    DiskOpenParams params;
    params.devicePath = std::wstring(path.begin(), path.end());
    EXPECT_TRUE(reader->Open(params, 0, 0));
    return reader;
}

// --- Classification and requested blocks -------------------------------------------------------------------

TEST(StructureDetectorTest, ClassifiesBootSectorsAndPartitionTables) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const Disk& gpt = Disk::Get("gpt.img.xz");
    const Bytes table = mbr.Read(0), header = gpt.Read(1);
    Bytes shortEntry = table, badFlag = table, zeros(kSector), random(kSector);
    for (uint32_t i = 0; i < 4; ++i) {
        Put<uint32_t>(&shortEntry[446 + 16 * i + 12],
                      std::min<uint32_t>(U32(&table[446 + 16 * i + 12]), 102399));
        badFlag[446 + 16 * i] = 0x81;
    }
    std::mt19937 rng(7);
    for (auto& b : random) b = uint8_t(rng());

    const struct {
        const char* what;
        uint64_t lba;
        Bytes sector;
        uint8_t answer;
    } cases[] = {
        {"MBR at LBA 0", 0, table, 1},
        {"MBR elsewhere", 2048, table, 2},
        {"entries of 102399 sectors", 0, shortEntry, 0},
        {"boot flag 0x81", 0, badFlag, 0},
        {"GPT header at LBA 1", 1, header, 7},
        {"GPT header at LBA 2", 2, header, 0},
        {"NTFS", 9, mbr.Read(kMbrNtfs), 3},
        {"FAT32", 9, mbr.Read(kMbrFat32), 5},
        {"FAT16", 9, mbr.Read(kMbrFat16), 4},
        {"exFAT", 9, mbr.Read(kMbrExfat), 6},
        {"zeros at LBA 0", 0, zeros, 0},
        {"random", 0, random, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyBootSector(c.lba, c.sector.data()), c.answer) << c.what;
}

// Each kind of structure, cut from the images and placed at odd offsets of one block: its candidate, its
// detail and the blocks it asks for.
TEST(StructureDetectorTest, CandidatesOfRealSectorsAtOddOffsets) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const Bytes ntfsBoot = mbr.Read(kMbrNtfs), fat32Boot = mbr.Read(kMbrFat32);
    const Bytes fat16Boot = mbr.Read(kMbrFat16), exfatBoot = mbr.Read(kMbrExfat);
    const uint64_t mft = NtfsMftLba(ntfsBoot, kMbrNtfs);
    // The MFT record of a picture in Photos, and an INDX record of that folder.
    const uint64_t fileLba = FindSector(mbr, mft, 2048, "FILE", [](const uint8_t* s, uint64_t) {
        const uint8_t name[] = {'I', 0, 'M', 0, 'G', 0, '_', 0, '0', 0, '0', 0, '0', 0, '3', 0};
        return std::search(s, s + 512, name, name + sizeof name) != s + 512;
    });
    const uint64_t indxLba = FindSector(mbr, kMbrNtfs, 104448, "INDX", [](const uint8_t* s, uint64_t) {
        uint32_t directory = 0;
        return FindIndxDirectory(s, 4096, directory) && directory != 5;
    });
    ASSERT_NE(fileLba, 0u);
    ASSERT_NE(indxLba, 0u);
    MftRecordBrief expected;
    Bytes record = mbr.Read(fileLba, 2);
    NtfsApplyFixup(record.data(), record.size());
    ASSERT_TRUE(NtfsParseRecordBrief(record.data(), expected));
    uint32_t photos = 0;
    ASSERT_TRUE(FindIndxDirectory(mbr.Read(indxLba).data(), 4096, photos));

    Block block(5 * kBlockSectors);
    const uint64_t base = block.lba;
    std::mt19937 rng(11);
    Bytes noise(kSector);
    for (auto& b : noise) b = uint8_t(rng());
    block.Place(1, noise);
    block.Place(3, ntfsBoot);
    block.Place(101, fat32Boot);
    block.Place(257, fat16Boot);
    block.Place(1001, exfatBoot);
    Bytes table = mbr.Read(0);  // sfdisk leaves the boot code zero; a zero head would pass the sector over
    table[0] = 0xFA;
    table[1] = 0x33;
    block.Place(1501, table);
    block.Place(2001, mbr.Read(fileLba, 2));
    block.Place(3001, mbr.Read(indxLba, 8));
    block.Place(4001, mbr.Read(Fat32RootLba(fat32Boot, kMbrFat32)));
    block.Place(4003, mbr.Read(Fat16RootLba(fat16Boot, kMbrFat16)));
    block.Place(5001, mbr.Read(ExfatRootLba(exfatBoot, kMbrExfat)));
    block.Place(6001, mbr.Read(FatFirstTableLba(fat32Boot, kMbrFat32)));

    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, block);

    const std::multiset<std::pair<uint64_t, uint32_t>> codes = {
        {base + 3, kStructNtfsBoot},          {base + 101, kStructFat32Boot},
        {base + 257, kStructFat16Boot},       {base + 1001, kStructExfatBoot},
        {base + 1501, kStructPartitionTable}, {base + 2001, kStructMftRecord},
        {base + 3001, kStructIndxRecord},     {base + 4001, kStructFatDirSector},
        {base + 4003, kStructFatDirSector},   {base + 5001, kStructExfatDir},
        {base + 6001, kStructFat32Table}};
    EXPECT_EQ(Codes(scan), codes);
    for (const ScanItem& item : scan.items) {
        EXPECT_EQ(item.kind, kItemStructure);
        EXPECT_EQ(item.status, 0);
    }

    const SectorCopy* copy = Find(scan, base + 3, kStructNtfsBoot)->DetailAs<SectorCopy>();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::equal(copy->begin(), copy->end(), ntfsBoot.begin()));

    const MftRecordBrief* brief = Find(scan, base + 2001, kStructMftRecord)->DetailAs<MftRecordBrief>();
    ASSERT_NE(brief, nullptr);
    EXPECT_EQ(brief->name, u"IMG_0003.jpg");
    EXPECT_EQ(brief->recordNumber, expected.recordNumber);
    EXPECT_EQ(brief->parentRecordNumber, photos);
    EXPECT_EQ(brief->dataSize, 12288u);
    EXPECT_EQ(brief->allocatedSize, 12288u);
    EXPECT_EQ(brief->flags, MftRecordBrief::kInUse);
    EXPECT_FALSE(brief->mappingPairs.empty());
    EXPECT_GT(brief->modified, 1700000000u);

    const ScanItem* indx = Find(scan, base + 3001, kStructIndxRecord);
    EXPECT_EQ(indx->value, photos);
    EXPECT_EQ(indx->detail, nullptr);

    const FatDirSectorInfo* fatRoot =
        Find(scan, base + 4001, kStructFatDirSector)->DetailAs<FatDirSectorInfo>();
    ASSERT_NE(fatRoot, nullptr);
    EXPECT_EQ(fatRoot->kind, FatDirSectorInfo::kKindLabel);
    const ExfatDirSectorInfo* exfatRoot =
        Find(scan, base + 5001, kStructExfatDir)->DetailAs<ExfatDirSectorInfo>();
    ASSERT_NE(exfatRoot, nullptr);
    EXPECT_EQ(exfatRoot->kind, ExfatDirSectorInfo::kKindRoot);
    EXPECT_EQ(exfatRoot->Lba(), base + 5001);
    EXPECT_EQ(Find(scan, base + 6001, kStructFat32Table)->size, 0u) << "no second copy in the block";

    // What the boot sectors and the partition table ask to read next.
    const std::set<uint64_t> priority(scan.priority.begin(), scan.priority.end());
    const std::set<uint64_t> wanted = {
        NtfsMftLba(ntfsBoot, base + 3),
        base + 3 + U64(&ntfsBoot[56]) * ntfsBoot[13],
        FatFirstTableLba(fat32Boot, base + 101),
        Fat32RootLba(fat32Boot, base + 101),
        FatFirstTableLba(fat16Boot, base + 257),
        Fat16RootLba(fat16Boot, base + 257),
        base + 1001 + U32(&exfatBoot[80]),
        ExfatRootLba(exfatBoot, base + 1001),
        base + 1501 + kMbrNtfs,  // the first entry of a table met away from LBA 0
    };
    EXPECT_EQ(priority, wanted);

    // The same MBR at LBA 0 and the GPT header at LBA 1 ask for nothing.
    Block first(0);
    first.Place(0, mbr.Read(0));
    first.Place(1, Disk::Get("gpt.img.xz").Read(1));
    const Scan head = ScanWith(detector, first);
    EXPECT_EQ(Codes(head),
              (std::multiset<std::pair<uint64_t, uint32_t>>{{0, kStructMbr}, {1, kStructGptHeader}}));
    EXPECT_TRUE(head.priority.empty());
    EXPECT_EQ(Find(head, 1, kStructGptHeader)->detail, nullptr);
}

// --- FAT32 tables and exFAT directories
// ----------------------------------------------------------------------

TEST(StructureDetectorTest, Fat32TableCopiesAreMeasuredAndSkipped) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const Bytes boot = mbr.Read(kMbrFat32);
    const Bytes table = mbr.Read(FatFirstTableLba(boot, kMbrFat32), 16);
    const Bytes directory = mbr.Read(Fat32RootLba(boot, kMbrFat32));

    Block block(kBlockSectors);
    block.Place(500, table);
    block.Place(600, table);
    block.Place(650, directory);  // inside the recognised copies: passed over
    block.Place(701, directory);
    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, block);
    EXPECT_EQ(Codes(scan),
              (std::multiset<std::pair<uint64_t, uint32_t>>{{block.lba + 500, kStructFat32Table},
                                                            {block.lba + 701, kStructFatDirSector}}));
    EXPECT_EQ(Find(scan, block.lba + 500, kStructFat32Table)->size, 100u * 512);
    ASSERT_EQ(detector.Fat32Tables().size(), 1u);
    EXPECT_EQ(detector.Fat32Tables()[0].copyDistance, 100u);

    // The whole block of the real volume that holds both copies: the table is measured by its FAT size.
    const uint64_t fatLba = FatFirstTableLba(boot, kMbrFat32);
    Block real(BlockOf(fatLba));
    real.data = mbr.Read(real.lba, kBlockSectors);
    const Scan volume = ScanWith(detector, real);
    const ScanItem* measured = Find(volume, fatLba, kStructFat32Table);
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(measured->size, uint64_t(U32(&boot[36])) * 512);
    EXPECT_EQ(Find(volume, fatLba + U32(&boot[36]), kStructFat32Table), nullptr);
}

// Builds exFAT directory sectors from the entry sets of a real root directory.
struct ExfatSectors {
    explicit ExfatSectors(const Bytes& root) {
        // The root holds a label, the bitmap, the up-case table and then complete entry sets.
        for (uint32_t i = 3; i < 16 && root[i * 32] != 0; ++i)
            entries.emplace_back(&root[i * 32], &root[i * 32 + 32]);
        bitmap.assign(&root[32], &root[64]);
        upcase.assign(&root[64], &root[96]);
    }
    // Sixteen entries: the given ones, then the first entry set over and over; `more` fills every slot
    // (the directory goes on in the next sector), otherwise one set follows and the rest is zeros (it
    // ends here).
    Bytes Sector(const std::vector<Bytes>& head, bool more) const {
        Bytes s;
        for (const Bytes& e : head) s.insert(s.end(), e.begin(), e.end());
        for (size_t i = 0; s.size() < 512 && (more || i < 3); ++i)
            s.insert(s.end(), entries[i % 3].begin(), entries[i % 3].end());
        s.resize(512, 0);
        return s;
    }
    std::vector<Bytes> entries;
    Bytes bitmap, upcase;
};

TEST(StructureDetectorTest, ExfatDirectoriesGiveOneCandidatePerRun) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const Bytes boot = mbr.Read(kMbrExfat);
    const ExfatSectors make(mbr.Read(ExfatRootLba(boot, kMbrExfat)));
    ASSERT_GE(make.entries.size(), 3u);
    const Bytes middle = make.Sector({}, true), last = make.Sector({}, false);
    ASSERT_TRUE(IsExfatDirBlock(middle.data(), 0));
    ASSERT_NE(middle[480], 0);
    ASSERT_EQ(last[480], 0);

    // Ten sectors of one directory: one candidate, at the first.
    Block block(0);
    for (uint32_t s = 100; s < 110; ++s) block.Place(s, middle);
    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, block);
    EXPECT_EQ(Codes(scan), (std::multiset<std::pair<uint64_t, uint32_t>>{{100, kStructExfatDir}}));
    EXPECT_EQ(detector.LastExfatDirLba(), 109u);

    // A root directory without a label entry that starts four sectors before a block's end and ends two
    // sectors into the next: one candidate at its start, recorded with the next block, measured whole and
    // analysed from the device.
    const Bytes rootStart = make.Sector({make.bitmap, make.upcase}, true);
    ASSERT_FALSE(IsExfatDirBlock(rootStart.data(), 0));
    TempImage image(3 * kBlockBytes);
    Block a(kBlockSectors), b(2 * kBlockSectors);
    a.Place(kBlockSectors - 4, rootStart);
    for (uint32_t s = kBlockSectors - 3; s < kBlockSectors; ++s) a.Place(s, middle);
    b.Place(0, middle);
    b.Place(1, last);
    image.Write(a.lba * kSector, a.data);
    image.Write(b.lba * kSector, b.data);
    const auto reader = OpenReader(image.Path());
    detector.Reset(reader.get(), {});
    EXPECT_TRUE(ScanWith(detector, a).items.empty());
    ASSERT_EQ(detector.PendingRuns().size(), 1u);
    const Scan next = ScanWith(detector, b);
    EXPECT_TRUE(detector.PendingRuns().empty());
    ASSERT_EQ(next.items.size(), 1u);
    const ScanItem& root = next.items[0];
    EXPECT_EQ(root.lba, a.lba + kBlockSectors - 4);
    EXPECT_EQ(root.code, kStructExfatDir);
    EXPECT_EQ(root.size, 6u * 512);
    const ExfatDirSectorInfo* info = root.DetailAs<ExfatDirSectorInfo>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Lba(), root.lba);
    EXPECT_EQ(info->sectorsCovered, 6u);
}

// --- MFT records ----------------------------------------------------------------------------------------

// An NTFS volume whose own sectors all count as free, so that only the detector's own-MFT rule decides.
class OpenNtfsVolume : public NtfsPartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

TEST(StructureDetectorTest, FileRecords) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const uint64_t mft = NtfsMftLba(mbr.Read(kMbrNtfs), kMbrNtfs);
    // Record 69 is the folder Photos, whose index allocation lies in the record's second half; record 70
    // is IMG_0001.jpg.
    const Bytes folder = mbr.Read(mft + 2 * 69, 2);
    const Bytes picture = mbr.Read(mft + 2 * 70, 2);
    ASSERT_EQ(std::memcmp(folder.data(), "FILE", 4), 0);
    ASSERT_EQ(std::memcmp(picture.data(), "FILE", 4), 0);

    // A record in the block's last sector is completed from the device.
    TempImage image(2 * kBlockBytes);
    image.WriteAtLba(kBlockSectors - 1, folder);
    Block block(0);
    block.Place(kBlockSectors - 1, Bytes(folder.begin(), folder.begin() + 512));
    RawStructureDetector detector;
    const auto reader = OpenReader(image.Path());
    for (const bool withReader : {true, false}) {
        detector.Reset(withReader ? reader.get() : nullptr, {});
        const Scan scan = ScanWith(detector, block);
        const ScanItem* item = Find(scan, kBlockSectors - 1, kStructMftRecord);
        ASSERT_NE(item, nullptr);
        const MftRecordBrief* brief = item->DetailAs<MftRecordBrief>();
        EXPECT_EQ(brief->recordNumber, 69u);
        EXPECT_EQ(brief->name, u"Photos");
        EXPECT_EQ(brief->flags & 3, MftRecordBrief::kInUse | MftRecordBrief::kDirectory);
        EXPECT_EQ((brief->flags & MftRecordBrief::kHasIndexAllocation) != 0, withReader);
    }

    // A record whose update-sequence words do not match is still read, without the fix-up.
    Bytes broken = picture;
    broken[510] ^= 0xFF;
    Block one(0);
    one.Place(40, broken);
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, one);
    ASSERT_NE(Find(scan, 40, kStructMftRecord), nullptr);
    EXPECT_FALSE(Find(scan, 40, kStructMftRecord)->DetailAs<MftRecordBrief>()->name.empty());

    // Records of a published volume's MFT (or its mirror) are that volume's when another record stands two
    // sectors away; a lone one, or one outside those runs, is a candidate.
    ScanOutput output;
    auto volume = std::make_shared<OpenNtfsVolume>();
    volume->mftRuns = {{kBlockSectors + 100, 64}};
    volume->mftMirrorLba = kBlockSectors + 300;
    output.AddPartition(volume);
    Block own(kBlockSectors);
    for (uint32_t s : {100u, 102u, 110u, 200u, 202u, 300u, 302u}) own.Place(s, picture);
    const Scan mine = ScanWith(detector, own, &output);
    std::set<uint64_t> found;
    for (const ScanItem& item : mine.items)
        if (item.code == kStructMftRecord) found.insert(item.lba - own.lba);
    EXPECT_EQ(found, (std::set<uint64_t>{110, 200, 202}));
}

// --- INDX records ---------------------------------------------------------------------------------------

// An INDX record of one directory as NTFS writes it: entries, the end entry, then the update-sequence
// words in place of each sector's last two bytes.
struct IndxEntrySpec {
    std::u16string name;
    uint64_t size;
    uint32_t reference;
    bool folder = false;
    uint64_t allocated = 0;  // the size on disk; 0: the size itself
};

Bytes MakeIndx(uint32_t directory, const std::vector<IndxEntrySpec>& live,
               const std::vector<IndxEntrySpec>& slack, uint16_t usn = 7) {
    Bytes r(4096, 0);
    std::memcpy(r.data(), "INDX", 4);
    Put<uint16_t>(&r[4], 40);  // update-sequence array at 40, 1 + 8 words
    Put<uint16_t>(&r[6], 9);
    Put<uint32_t>(&r[24], 40);  // entries from 24 + 40
    uint32_t at = 64;
    auto put = [&](const IndxEntrySpec& e) {
        const uint32_t length = (82 + 2 * uint32_t(e.name.size()) + 7) / 8 * 8;
        uint8_t* p = &r[at];
        Put<uint64_t>(p, e.reference);
        Put<uint16_t>(p + 8, uint16_t(length));
        Put<uint16_t>(p + 10, uint16_t(66 + 2 * e.name.size()));
        Put<uint64_t>(p + 16, directory);
        Put<uint64_t>(p + 24, 132000000000000000ull);  // 2019
        Put<uint64_t>(p + 32, 132000000000000000ull);
        Put<uint64_t>(p + 56, e.allocated != 0 ? e.allocated : e.size);
        Put<uint64_t>(p + 64, e.size);
        Put<uint32_t>(p + 72, e.folder ? 0x10000000 : 0x20);
        p[80] = uint8_t(e.name.size());
        p[81] = 1;
        for (size_t i = 0; i < e.name.size(); ++i) Put<uint16_t>(p + 82 + 2 * i, e.name[i]);
        at += length;
    };
    for (const auto& e : live) put(e);
    Put<uint16_t>(&r[at + 8], 16);  // the end entry
    Put<uint16_t>(&r[at + 12], 2);
    at += 16;
    Put<uint32_t>(&r[28], at - 24);  // the bytes the live entries use
    for (const auto& e : slack) put(e);
    Put<uint16_t>(&r[40], usn);
    for (uint32_t i = 1; i <= 8; ++i) {
        std::memcpy(&r[40 + 2 * i], &r[i * 512 - 2], 2);
        Put<uint16_t>(&r[i * 512 - 2], usn);
    }
    return r;
}

TEST(StructureDetectorTest, IndxRecordsNameTheFilesWorthMatching) {
    const std::vector<IndxEntrySpec> live = {
        {u"exact.doc", 524288, 40}, {u"larger.doc", 524289, 41}, {u"small.jpg", 4096, 42},
        {u"photo.jpg", 4097, 43},   {u"notes.txt", 900000, 44},  {u"Folder.jpg", 90000, 45, true},
    };
    const std::vector<IndxEntrySpec> slack = {{u"gone.jpg", 8000, 46}};
    const Bytes record = MakeIndx(77, live, slack);

    Block block(0);
    block.Place(10, record);
    block.Place(kBlockSectors - 7, record);  // too close to the block's end for the entries
    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, block);
    EXPECT_EQ(Codes(scan), (std::multiset<std::pair<uint64_t, uint32_t>>{
                               {10, kStructIndxRecord}, {kBlockSectors - 7, kStructIndxRecord}}));
    EXPECT_EQ(Find(scan, 10, kStructIndxRecord)->value, 77u);

    std::map<std::wstring, IndxFileEntry> entries;
    for (const IndxFileEntry& e : detector.IndxEntries()) entries[e.name] = e;
    EXPECT_EQ(entries.size(), 3u);
    ASSERT_TRUE(entries.count(L"larger.doc"));
    ASSERT_TRUE(entries.count(L"photo.jpg"));
    ASSERT_TRUE(entries.count(L"gone.jpg")) << "entries left in the slack are kept too";
    const IndxFileEntry& doc = entries[L"larger.doc"];
    EXPECT_EQ(doc.recordNumber, 41u);
    EXPECT_EQ(doc.parentRecordNumber, 77u);
    EXPECT_EQ(doc.size, 524289u);
    EXPECT_EQ(doc.typeId, 36u);
    EXPECT_EQ(doc.dataStartLba, 0u);
    EXPECT_EQ(doc.created, 1555526400u);

    // A record whose first sector does not end with its sequence number is not read; Reset empties the
    // list.
    Bytes torn = record;
    torn[511] ^= 1;
    Block other(0);
    other.Place(10, torn);
    detector.Reset(nullptr, {});
    const Scan tornScan = ScanWith(detector, other);
    EXPECT_NE(Find(tornScan, 10, kStructIndxRecord), nullptr);
    EXPECT_TRUE(detector.IndxEntries().empty());
}

// One sector of an INDX record that could not be read (zeros, known to the reader as unreadable) or that
// was torn when written (it does not end in the sequence number), each sector in turn: every entry that
// lies wholly in the other sectors is kept, in the chain after the gap and in the slack; none that reaches
// the sector is, and the entries whose start was read but which the unreadable sector cut are counted.
TEST(StructureDetectorTest, IndxRecordKeepsTheEntriesAroundASectorThatCouldNotBeRead) {
    std::vector<IndxEntrySpec> live;
    for (uint32_t k = 0; k < 27; ++k) {
        const std::u16string digits = {char16_t(u'0' + k / 10), char16_t(u'0' + k % 10)};
        live.push_back({u"picture number " + digits + u".jpg", 9000 + k, 100 + k});
    }
    // A stale entry whose size on disk is rounded up to clusters is no entry the slack gives: it is not
    // taken, also where the end of the live entries could not be read.
    const std::vector<IndxEntrySpec> slack = {{u"deleted picture 1.jpg", 8000, 200},
                                              {u"stale picture 123.jpg", 5000, 201, false, 8192}};
    const Bytes record = MakeIndx(77, live, slack);
    // Where each entry lies in the record: 128 bytes each from 64, the end entry, then the slack's.
    struct Placed {
        std::wstring name;
        uint32_t begin, end;
        bool slack;
        uint32_t reference;
    };
    std::vector<Placed> placed;
    uint32_t at = 64;
    for (const bool inSlack : {false, true}) {
        for (const IndxEntrySpec& e : inSlack ? slack : live) {
            placed.push_back(
                {std::wstring(e.name.begin(), e.name.end()), at, at + 128, inSlack, e.reference});
            at += 128;
        }
        at += 16;
    }

    constexpr uint32_t kAt = 10;  // the record's first sector in the block
    for (uint32_t bad = 1; bad < 8; ++bad) {
        for (const bool unread : {true, false}) {
            SCOPED_TRACE("sector " + std::to_string(bad) + (unread ? " unreadable" : " torn"));
            Bytes damaged = record;
            if (unread)
                std::fill_n(damaged.begin() + bad * 512, 512, 0);
            else
                damaged[bad * 512 + 200] ^= 1, damaged[bad * 512 + 511] ^= 1;
            DiskReader reader;
            auto known = std::make_shared<SectorRuns>();
            if (unread) known->Add(kAt + bad, 1);
            reader.ShareKnownBad(known);
            RawStructureDetector detector;
            detector.Reset(&reader, {});
            Block block(0);
            block.Place(kAt, damaged);
            ScanWith(detector, block);

            std::set<std::wstring> expected;
            std::set<uint32_t> cut;  // the references of the entries whose start was read and end was not
            for (const Placed& p : placed) {
                if (p.name == L"stale picture 123.jpg") continue;
                if (p.end <= bad * 512 || p.begin >= (bad + 1) * 512)
                    expected.insert(p.name);
                else if (p.begin + (p.slack ? 72 : 16) <= bad * 512)  // what tells a slack entry: its sizes
                    cut.insert(p.reference);
            }
            std::set<std::wstring> got;
            for (const IndxFileEntry& e : detector.IndxEntries()) {
                EXPECT_TRUE(got.insert(e.name).second) << "taken twice";
                EXPECT_EQ(e.parentRecordNumber, 77u);
                if (e.recordNumber == 200) continue;
                EXPECT_EQ(e.size, 9000u + e.recordNumber - 100);
                EXPECT_EQ(e.name.substr(15, 2), std::to_wstring(e.recordNumber).substr(1));
            }
            EXPECT_EQ(got, expected);
            std::set<uint32_t> counted;
            for (const IndxCutEntry& c : detector.IndxCuts()) {
                EXPECT_EQ(c.recordLba, kAt);
                EXPECT_EQ(c.parentRecordNumber, 77u);
                counted.insert(c.recordNumber);
            }
            EXPECT_EQ(detector.IndxCuts().size(), counted.size());
            EXPECT_EQ(counted, unread ? cut : std::set<uint32_t>{}) << "a torn sector is no read failure";
        }
    }
}

// The INDX records of a real folder of 40 pictures, two of them deleted: the files that the records name
// are kept with their sizes (those of the folder's index root, in its MFT record, are not in an INDX
// record).
TEST(StructureDetectorTest, RealIndxRecordsOfAFolder) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    for (uint64_t lba = BlockOf(kMbrNtfs); lba < kMbrNtfs + 104448; lba += kBlockSectors) {
        Block block(lba);
        block.data = mbr.Read(lba, kBlockSectors);
        ScanWith(detector, block);
    }
    std::set<std::wstring> names, live;
    for (int i = 1; i <= 40; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"IMG_%04d.jpg", i);
        names.insert(name);
        if (i != 7 && i != 31) live.insert(name);
    }
    size_t liveFound = 0;
    std::set<std::wstring> seen;
    for (const IndxFileEntry& e : detector.IndxEntries()) {
        EXPECT_TRUE(names.count(e.name)) << "not a file of the folder";
        EXPECT_EQ(e.size, 12288u);
        EXPECT_EQ(e.typeId, 46u);
        EXPECT_EQ(e.parentRecordNumber, 69u);
        if (live.count(e.name) && seen.insert(e.name).second) ++liveFound;
    }
    EXPECT_GE(liveFound, live.size() - 2);
}

// --- Volumes opened from raw data -----------------------------------------------------------------------

struct Opened {
    ScanOutput output;
    std::shared_ptr<DiskReader> reader;
    RawStructureDetector detector;
    Scan ScanAt(uint64_t lba, const Disk& disk) {
        Block block(BlockOf(lba));
        block.data = disk.Read(block.lba, kBlockSectors);
        return ScanWith(detector, block, &output);
    }
};

TEST(StructureDetectorTest, VolumesFoundInRawDataAreOpenedAsDeletedPartitions) {
    const Disk& disk = Disk::Get("mbr-wiped.img.xz");
    Opened o;
    o.reader = OpenReader(disk.Image().Path());
    int goOnCalls = 0;
    o.detector.Reset(o.reader.get(), [&] {
        ++goOnCalls;
        return true;
    });

    const struct {
        uint64_t lba;
        uint32_t kind;
        StructureCode code;
        std::vector<std::wstring> names;
    } volumes[] = {
        {kMbrNtfs, kPartNtfs, kStructNtfsBoot, {L"photo.jpg", L"notes.txt", L"IMG_0040.jpg"}},
        {kMbrFat32, kPartFat32, kStructFat32Boot, {L"photo.jpg", L"notes.txt", L"readme.txt"}},
        {kMbrExfat, kPartExfat, kStructExfatBoot, {L"photo.jpg", L"notes.txt", L"readme.txt"}},
        {kMbrFat16, kPartFat16, kStructFat16Boot, {L"photo.jpg", L"notes.txt", L"readme.txt"}},
    };
    uint64_t files = 0;
    for (size_t i = 0; i < std::size(volumes); ++i) {
        const auto& v = volumes[i];
        const Scan scan = o.ScanAt(v.lba, disk);
        EXPECT_NE(Find(scan, v.lba, v.code), nullptr);
        const auto list = o.output.Partitions();
        ASSERT_EQ(list->size(), i + 1) << "volume at " << v.lba;
        const PartInfo& part = *list->back();
        EXPECT_EQ(part.kind, v.kind);
        EXPECT_EQ(part.originLba, v.lba);
        EXPECT_EQ(part.start, v.lba);
        EXPECT_EQ(part.displayName, L"已删除的分区" + std::to_wstring(i + 1));
        EXPECT_EQ(part.listed, 0);
        EXPECT_EQ(part.liveOnlyTimeRange, 0);
        EXPECT_EQ(part.devicePath, o.reader->DevicePath());
        EXPECT_EQ(part.treeBuilt.load(), 1);
        const std::set<std::wstring> names = NodeNames(part);
        for (const std::wstring& name : v.names)
            EXPECT_TRUE(names.count(name)) << "missing file in volume " << i;
        files += part.fileCount;
        EXPECT_EQ(o.output.foundFiles.load(), files);
        // The opened volume's own tables and directories in the same block give no candidates.
        for (const ScanItem& item : scan.items)
            EXPECT_TRUE(item.code != kStructFat32Table && item.code != kStructFatDirSector &&
                        item.code != kStructExfatDir && item.code != kStructMftRecord)
                << "code " << item.code << " at " << item.lba;
    }
    EXPECT_GT(goOnCalls, 0) << "the tree builds asked whether to go on";

    // Scanned again: nothing is opened twice; the FAT32 backup boot sector is not a volume of its own.
    o.ScanAt(kMbrNtfs, disk);
    const Scan again = o.ScanAt(kMbrFat32, disk);
    EXPECT_NE(Find(again, kMbrFat32 + 6, kStructFat32Boot), nullptr) << "the backup is still a candidate";
    EXPECT_EQ(o.output.Partitions()->size(), std::size(volumes));
}

// Volumes with 4096-byte sectors (tests/fixtures/disks4k): their boot sectors are classified, ask for
// the blocks of their own structures in 512-byte LBAs, and are opened with their files. NTFS volumes of
// such sectors have MFT records of one sector; exFAT ones a sector shift of 12.
TEST(StructureDetectorTest, VolumesWith4096ByteSectors) {
    const Disk& disk = Disk::Get("disks4k/gpt4k.img.xz");
    constexpr uint64_t kFat32 = 2048, kNtfs = 34816, kExfat = 67584;  // disks4k.manifest
    const Bytes fat32 = disk.Read(kFat32), ntfs = disk.Read(kNtfs), exfat = disk.Read(kExfat);
    ASSERT_EQ(U16(&fat32[11]), 4096);
    ASSERT_EQ(U16(&ntfs[11]), 4096);
    ASSERT_EQ(exfat[108], 12);

    // Classification, with the record-size and sector-shift rules at their edges.
    const auto edited = [](Bytes sector, size_t at, uint8_t value) {
        sector[at] = value;
        return sector;
    };
    Bytes ntfs512 = ntfs;
    Put<uint16_t>(&ntfs512[11], 512);
    const struct {
        const char* what;
        Bytes sector;
        uint8_t answer;
    } cases[] = {
        {"FAT32", fat32, 5},
        {"NTFS, records of one cluster of one sector", ntfs, 3},
        {"NTFS, records of 2^12 bytes", edited(ntfs, 64, 0xF4), 3},
        {"NTFS, records of 1024 bytes", edited(ntfs, 64, 0xF6), 3},
        {"NTFS, records of two sectors", edited(ntfs, 64, 2), 0},
        {"NTFS, records of 2^11 bytes", edited(ntfs, 64, 0xF5), 0},
        {"NTFS of 512-byte sectors with records of one 4 KiB cluster", edited(ntfs512, 13, 8), 0},
        {"NTFS of 512-byte sectors with records of two clusters of one sector",
         edited(edited(ntfs512, 13, 1), 64, 2), 3},
        {"NTFS of 512-byte sectors with records of one 1 KiB cluster", edited(edited(ntfs512, 13, 2), 64, 1),
         3},
        {"NTFS of 512-byte sectors with records of two 1 KiB clusters", edited(edited(ntfs512, 13, 2), 64, 2),
         0},
        {"exFAT", exfat, 6},
        {"exFAT, sector shift 13", edited(exfat, 108, 13), 0},
        {"exFAT, clusters of 64 MiB", edited(exfat, 109, 14), 0},
        {"exFAT, clusters of 32 MiB", edited(exfat, 109, 13), 6},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyBootSector(9, c.sector.data()), c.answer) << c.what;

    // The blocks asked for are where the file systems' own parsers place the structures.
    NtfsBootInfo ntfsInfo;
    FatBootInfo fatInfo;
    ExfatBootInfo exfatInfo;
    ASSERT_TRUE(NtfsParseBootSector(ntfs.data(), kNtfs, ntfsInfo));
    ASSERT_TRUE(FatParseBootSector(fat32.data(), kFat32, fatInfo));
    ASSERT_TRUE(ExfatParseBootSector(exfat.data(), kExfat, exfatInfo));
    const struct {
        const char* what;
        uint64_t lba;
        const Bytes& sector;
        StructureCode code;
        std::vector<uint64_t> wanted;
    } requests[] = {
        {"NTFS", kNtfs, ntfs, kStructNtfsBoot, {ntfsInfo.mftLba, ntfsInfo.mftMirrorLba}},
        {"FAT32",
         kFat32,
         fat32,
         kStructFat32Boot,
         {fatInfo.firstFatLba, FatClusterLba(fatInfo, fatInfo.rootCluster)}},
        {"exFAT",
         kExfat,
         exfat,
         kStructExfatBoot,
         {exfatInfo.fatLba, exfatInfo.ClusterLba(exfatInfo.rootCluster)}},
    };
    for (const auto& r : requests) {
        std::vector<uint64_t> priority;
        RequestStructureBlocks(r.lba, r.sector.data(), r.code, priority);
        EXPECT_EQ(priority, r.wanted) << r.what;
        uint64_t tableBytes = 0;
        EXPECT_TRUE(IsPlausibleVolumeBootSector(r.code, r.sector.data(), r.lba, 114687, tableBytes))
            << r.what;
    }

    // Met in raw data, each is opened as a deleted partition with its files; the FAT32 and exFAT backup
    // boot sectors (6 and 12 volume sectors on) are not volumes of their own.
    Opened o;
    o.reader = OpenReader(disk.Image().Path());
    o.detector.Reset(o.reader.get(), {});
    const struct {
        uint64_t lba;
        uint32_t kind;
    } volumes[] = {{kFat32, kPartFat32}, {kNtfs, kPartNtfs}, {kExfat, kPartExfat}};
    for (size_t i = 0; i < std::size(volumes); ++i) {
        const Scan scan = o.ScanAt(volumes[i].lba, disk);
        const auto list = o.output.Partitions();
        ASSERT_EQ(list->size(), i + 1) << "volume at " << volumes[i].lba;
        const PartInfo& part = *list->back();
        EXPECT_EQ(part.kind, volumes[i].kind);
        EXPECT_EQ(part.originLba, volumes[i].lba);
        const std::set<std::wstring> names = NodeNames(part);
        for (const wchar_t* name : {L"readme.txt", L"photo.jpg", L"big.bin", L"notes.txt", L"old.txt"})
            EXPECT_TRUE(names.count(name)) << name << " in the volume at " << volumes[i].lba;
    }
    EXPECT_NE(Find(o.ScanAt(kFat32, disk), kFat32 + 48, kStructFat32Boot), nullptr);
    o.ScanAt(kExfat, disk);  // its backup at + 96 is one of the volume's own sectors
    EXPECT_EQ(o.output.Partitions()->size(), std::size(volumes));
}

TEST(StructureDetectorTest, TreeBuildObeysPauseAndStop) {
    const Disk& disk = Disk::Get("mbr-wiped.img.xz");
    {  // stopped before the volume is met: nothing is opened
        Opened o;
        o.reader = OpenReader(disk.Image().Path());
        o.detector.Reset(o.reader.get(), [] { return false; });
        o.ScanAt(kMbrFat32, disk);
        EXPECT_TRUE(o.output.Partitions()->empty());
    }
    {  // stopped once the volume is published, during its build: it stays with what was found, not counted
        Opened o;
        o.reader = OpenReader(disk.Image().Path());
        o.detector.Reset(o.reader.get(), [&o] { return o.output.Partitions()->empty(); });
        o.ScanAt(kMbrFat32, disk);
        ASSERT_EQ(o.output.Partitions()->size(), 1u);
        EXPECT_EQ(o.output.Partitions()->front()->treeBuilt.load(), 0);
        EXPECT_EQ(o.output.foundFiles.load(), 0u);
    }
    {  // paused during the build: it waits in the go-on function until the scan goes on
        Opened o;
        o.reader = OpenReader(disk.Image().Path());
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, resumed = false;
        std::atomic<bool> returned{false};
        o.detector.Reset(o.reader.get(), [&] {
            if (o.output.Partitions()->empty()) return true;  // not yet in the build
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, 30s, [&] { return resumed; });
            return true;
        });
        std::thread analyser([&] {
            o.ScanAt(kMbrFat32, disk);
            returned = true;
        });
        {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, 30s, [&] { return entered; });
            EXPECT_FALSE(returned.load()) << "the build went on while paused";
            ASSERT_EQ(o.output.Partitions()->size(), 1u) << "published before its tree is built";
            EXPECT_EQ(o.output.Partitions()->front()->treeBuilt.load(), 0);
            resumed = true;
            cv.notify_all();
        }
        analyser.join();
        EXPECT_EQ(o.output.Partitions()->front()->treeBuilt.load(), 1);
        EXPECT_GT(o.output.foundFiles.load(), 0u);
    }
}

// Boot sectors that carry a type string and a few right bytes but describe no volume: candidates, but
// nothing is opened.
TEST(StructureDetectorTest, GarbageBootSectorsAreNotOpened) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const Bytes ntfs = mbr.Read(kMbrNtfs), fat32 = mbr.Read(kMbrFat32), exfat = mbr.Read(kMbrExfat);
    const Bytes fat16 = mbr.Read(kMbrFat16);
    auto with = [](Bytes s, size_t at, auto value) {
        Put(&s[at], value);
        return s;
    };
    // Only what the classification looks at.
    auto stub = [](const Bytes& real, std::initializer_list<std::pair<size_t, size_t>> keep) {
        Bytes s(512, 0);
        for (auto [from, to] : keep) std::copy(real.begin() + from, real.begin() + to, s.begin() + from);
        s[510] = 0x55;
        s[511] = 0xAA;
        return s;
    };
    const struct {
        const char* what;
        Bytes sector;
        StructureCode code;
    } cases[] = {
        {"NTFS type string only", stub(ntfs, {{0, 22}, {64, 65}}), kStructNtfsBoot},
        {"NTFS of no sectors", with(ntfs, 40, uint64_t(0)), kStructNtfsBoot},
        {"NTFS whose MFT lies beyond the volume", with(ntfs, 48, uint64_t(1) << 40), kStructNtfsBoot},
        {"FAT32 type string only", stub(fat32, {{0, 22}, {82, 90}}), kStructFat32Boot},
        {"FAT32 with a FAT far larger than its clusters", with(fat32, 36, uint32_t(0x7FFFFFF)),
         kStructFat32Boot},
        {"FAT32 with its root beyond its clusters", with(fat32, 44, uint32_t(0x0FFFFFF0)), kStructFat32Boot},
        {"FAT32 with no reserved sector", with(fat32, 14, uint16_t(0)), kStructFat32Boot},
        {"FAT16 type string only", stub(fat16, {{0, 30}, {54, 62}}), kStructFat16Boot},
        {"FAT16 whose FATs fill the volume", with(fat16, 19, uint16_t(40)), kStructFat16Boot},
        {"exFAT type string only", stub(exfat, {{0, 11}, {108, 110}}), kStructExfatBoot},
        {"exFAT with a FAT too short for its clusters", with(exfat, 84, uint32_t(1)), kStructExfatBoot},
        {"exFAT whose root is outside the heap", with(exfat, 96, uint32_t(0x7FFFFFFF)), kStructExfatBoot},
    };
    TempImage image(4 * kBlockBytes);
    const auto reader = OpenReader(image.Path());
    for (const auto& c : cases) {
        ASSERT_EQ(StructureCodeOfBootClass(ClassifyBootSector(9, c.sector.data())), c.code) << c.what;
        uint64_t table = 0;
        EXPECT_FALSE(
            IsPlausibleVolumeBootSector(c.code, c.sector.data(), 9, reader->LastReadableSector(), table))
            << c.what;
        Block block(kBlockSectors);
        block.Place(9, c.sector);
        image.Write(block.lba * kSector, block.data);
        ScanOutput output;
        RawStructureDetector detector;
        detector.Reset(reader.get(), [] { return true; });
        const Scan scan = ScanWith(detector, block, &output);
        EXPECT_NE(Find(scan, block.lba + 9, c.code), nullptr) << c.what;
        EXPECT_TRUE(output.Partitions()->empty()) << c.what;
    }
    // The real sectors pass.
    for (const auto& [sector, code] :
         {std::pair{ntfs, kStructNtfsBoot}, std::pair{fat32, kStructFat32Boot},
          std::pair{fat16, kStructFat16Boot}, std::pair{exfat, kStructExfatBoot}}) {
        uint64_t table = 0;
        EXPECT_TRUE(IsPlausibleVolumeBootSector(code, sector.data(), 9, 1 << 20, table)) << code;
    }
}

// --- Hostile blocks -------------------------------------------------------------------------------------

// Blocks full of real structures, mutated at random: the detector neither crashes nor keeps more than a
// bounded amount per block, and each block takes little time.
TEST(StructureDetectorTest, MutatedBlocks) {
    const Disk& mbr = Disk::Get("mbr.img.xz");
    const uint64_t mft = NtfsMftLba(mbr.Read(kMbrNtfs), kMbrNtfs);
    const std::vector<Bytes> pieces = {
        mbr.Read(kMbrNtfs),
        mbr.Read(kMbrFat32),
        mbr.Read(kMbrFat16),
        mbr.Read(kMbrExfat),
        mbr.Read(0),
        mbr.Read(mft, 64),
        mbr.Read(FatFirstTableLba(mbr.Read(kMbrFat32), kMbrFat32), 32),
        mbr.Read(Fat32RootLba(mbr.Read(kMbrFat32), kMbrFat32), 8),
        mbr.Read(ExfatRootLba(mbr.Read(kMbrExfat), kMbrExfat), 8),
        MakeIndx(5, {{u"a.jpg", 9000, 70}, {u"b.doc", 900000, 71}}, {{u"c.jpg", 9000, 72}}),
    };
    TempImage image(2 * kBlockBytes);
    const auto reader = OpenReader(image.Path());
    ScanOutput output;
    RawStructureDetector detector;
    detector.Reset(reader.get(), [] { return true; });
    std::mt19937 rng(1234);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    size_t indxEntries = 0;
    for (int round = 0; round < 24 && std::chrono::steady_clock::now() < deadline; ++round) {
        Block block(kBlockSectors);
        for (uint32_t s = 0; s < kBlockSectors;) {
            const Bytes& piece = pieces[rng() % pieces.size()];
            const uint32_t n = std::min<uint32_t>(uint32_t(piece.size() / kSector), kBlockSectors - s);
            std::copy(piece.begin(), piece.begin() + n * kSector, block.At(s));
            s += n + rng() % 3;
        }
        // Byte flips, and fields overwritten with extreme values.
        for (int i = 0; i < 20000; ++i) {
            uint8_t* at = block.data.data() + rng() % (kBlockBytes - 8);
            if (rng() % 4)
                *at = uint8_t(rng());
            else
                Put<uint64_t>(at, rng() % 2 ? ~0ull : uint64_t(rng()) << (rng() % 32));
        }
        image.Write(block.lba * kSector, block.data);
        const size_t pending = detector.PendingRuns().size();
        const Scan scan = ScanWith(detector, block, &output);
        EXPECT_LE(scan.items.size(), kBlockSectors + pending);
        EXPECT_LE(scan.priority.size(), 2 * kBlockSectors);
        for (const ScanItem& item : scan.items)
            if (const MftRecordBrief* brief = item.DetailAs<MftRecordBrief>()) {
                EXPECT_LE(brief->name.size(), 255u);
                EXPECT_LE(brief->mappingPairs.size(), 1023u);
            }
        EXPECT_LE(detector.IndxEntries().size() - indxEntries, kBlockSectors * 50);
        indxEntries = detector.IndxEntries().size();
    }
    EXPECT_LE(output.Partitions()->size(), RawStructureDetector::kMaxVolumesOpened);
}

// A block whose every sector starts like a FAT32 table and whose copies never match keeps the search for a
// second copy bounded.
TEST(StructureDetectorTest, TableSearchIsBoundedOnHostileBlocks) {
    Block block(0);
    for (uint32_t s = 0; s < kBlockSectors; ++s) {
        Put<uint32_t>(block.At(s), 0x0FFFFFF8);
        Put<uint32_t>(block.At(s) + 4, 0x0FFFFFFF);
        Put<uint32_t>(block.At(s) + 508, s + 2);  // every sector differs at its end
    }
    RawStructureDetector detector;
    detector.Reset(nullptr, {});
    const Scan scan = ScanWith(detector, block);
    EXPECT_EQ(scan.items.size(), kBlockSectors);
    EXPECT_TRUE(detector.Fat32Tables().empty());
}

// --- Through the engine ---------------------------------------------------------------------------------

struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<Finished*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        self->done = true;
        self->cv.notify_all();
    }
};

// A disk whose partition table is gone: the scan finds each volume from its boot sector and shows it as a
// deleted partition with its files.
TEST(StructureDetectorTest, ScanOfAWipedDiskFindsItsVolumes) {
    const Disk& disk = Disk::Get("mbr-wiped.img.xz");
    ScanEngine engine;
    Finished finished;
    engine.SetNotifyCallback(&Finished::OnNotify, &finished);
    ScanInput input;
    input.m_strDiskSymlink = disk.Image().WidePath();
    input.m_nStartSector = 0;
    input.m_nSectorCount = 450560;
    input.m_nScanMode = 0;
    input.m_nTargetKind = 1;
    ASSERT_TRUE(engine.Start(input));
    {
        std::unique_lock lock(finished.mutex);
        ASSERT_TRUE(finished.cv.wait_for(lock, 300s, [&] { return finished.done; }));
    }

    // The manifest's volumes of the wiped disk, by first LBA.
    std::map<uint64_t, std::set<std::wstring>> wanted;
    std::ifstream manifest(FixturePath("disks/disks.manifest"));
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string what, image, start, state, size, path;
        fields >> what >> image >> start;
        if (image != "mbr-wiped.img.xz") continue;
        if (what == "part") wanted[std::stoull(start)];
        if (what != "file") continue;
        fields >> state >> size >> path;
        if (state != "live") continue;
        const std::string leaf = path.substr(path.rfind('/') + 1);
        wanted[std::stoull(start)].insert(std::wstring(leaf.begin(), leaf.end()));
    }
    ASSERT_EQ(wanted.size(), 4u);

    const ScanOutput::Snapshot list = ScanEngineImpl::Of(engine).GetPartitionList();
    ASSERT_TRUE(list);
    for (const auto& [start, names] : wanted) {
        const PartInfo* part = nullptr;
        for (const auto& p : *list)
            if (p->originLba == start && p->kind != kPartSignature) part = p.get();
        ASSERT_NE(part, nullptr) << "no volume at " << start;
        EXPECT_EQ(part->displayName.rfind(L"已删除的分区", 0), 0u);
        EXPECT_EQ(part->listed, 0);
        const std::set<std::wstring> found = NodeNames(*part);
        for (const std::wstring& name : names) EXPECT_TRUE(found.count(name)) << "volume at " << start;
    }
}

}  // namespace
