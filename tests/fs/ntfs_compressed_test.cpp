// Tests of reading NTFS-compressed data: LZNT1 decoding on hand-made chunks, the three layouts of a
// compression unit on a synthetic stream, and the images of tests/fixtures/ntfs made by ntfs-3g with
// compression on, whose every file must read back exactly as written (whole and at random places), the
// deleted one and one rebuilt as the journal would give it included. Damaged compressed data must read
// as a failure, never as other bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "fs/RecycleBin.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/NtfsCompressedStream.h"
#include "fs/ntfs/NtfsLogReplay.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "fs/ntfs_builders.h"
#include "support/Fixture.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

using namespace ntfs_test;

namespace {

using Data = std::vector<uint8_t>;

Data Text(const std::string& s) {
    return Data(s.begin(), s.end());
}

// A chunk: its header (size, compressed flag) and its bytes.
Data Chunk(const Data& body, bool compressed = true) {
    Data out(2);
    const uint16_t header = uint16_t((body.size() - 1) | (compressed ? 0xB000 : 0x3000));
    out[0] = uint8_t(header);
    out[1] = uint8_t(header >> 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Data Cat(std::initializer_list<Data> parts) {
    Data out;
    for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A back reference token as the bytes of a chunk, for output position `pos` of its chunk.
Data Ref(size_t pos, size_t distance, size_t length) {
    unsigned distanceBits = 4;
    for (size_t p = pos - 1; p >= 0x10; p >>= 1) ++distanceBits;
    const uint16_t token = uint16_t(((distance - 1) << (16 - distanceBits)) | (length - 3));
    return {uint8_t(token), uint8_t(token >> 8)};
}

Data Repeat(uint8_t b, size_t n) {
    return Data(n, b);
}

// ---------------------------------------------------------------------------------------------
// LZNT1

TEST(Lznt1, DecodesChunks) {
    const Data alphabet = Text("abcdefghijklmnopqrst");  // 20 literals
    Data uncompressed(kLznt1ChunkBytes);
    for (size_t i = 0; i < uncompressed.size(); ++i) uncompressed[i] = uint8_t(i * 7);

    struct Case {
        const char* what;
        Data in;
        Data want;  // the first want.size() bytes of the unit
    };
    const std::vector<Case> cases = {
        {"literals", Chunk(Cat({{0x00}, Text("abc")})), Text("abc")},
        {"a reference", Chunk(Cat({{0x08}, Text("abc"), Ref(3, 3, 6)})), Text("abcabcabc")},
        {"a reference that overlaps what it makes", Chunk(Cat({{0x02}, Text("a"), Ref(1, 1, 10)})),
         Repeat('a', 11)},
        // 20 bytes into the chunk the distance takes 5 bits: a reference 17 back only decodes right
        // with the split that depends on the position.
        {"the split moves with the position",
         Chunk(Cat({{0x00},
                    Data(alphabet.begin(), alphabet.begin() + 8),
                    {0x00},
                    Data(alphabet.begin() + 8, alphabet.begin() + 16),
                    {0x10},
                    Data(alphabet.begin() + 16, alphabet.end()),
                    Ref(20, 17, 3)})),
         Cat({alphabet, Text("def")})},
        {"a chunk stored as it is", Chunk(uncompressed, false), uncompressed},
        {"a short chunk stands for 4096 bytes",
         Cat({Chunk(Cat({{0x00}, Text("x")})), Chunk(Cat({{0x00}, Text("y")}))}),
         Cat({Text("x"), Repeat(0, 4095), Text("y")})},
        {"a header of 0 ends the data",
         Cat({Chunk(Cat({{0x00}, Text("z")})), {0, 0}, Chunk(uncompressed, false)}),
         Cat({Text("z"), Repeat(0, 2 * kLznt1ChunkBytes - 1)})},
        {"the end of the input ends the data", Chunk(Cat({{0x00}, Text("q")})),
         Cat({Text("q"), Repeat(0, 100)})},
    };
    for (const Case& c : cases) {
        Data out(c.want.size(), 0xEE);
        EXPECT_TRUE(Lznt1Decompress(c.in.data(), c.in.size(), out.data(), out.size())) << c.what;
        EXPECT_EQ(out, c.want) << c.what;
    }

    // Only what is asked for is decoded: damage past it is not looked at.
    const Data damagedLater = Cat({Chunk(Cat({{0x00}, Text("ok")})), {0xFF, 0xBF, 0x01}});
    Data two(2);
    EXPECT_TRUE(Lznt1Decompress(damagedLater.data(), damagedLater.size(), two.data(), two.size()));
    EXPECT_EQ(two, Text("ok"));
}

TEST(Lznt1, RefusesDamagedChunks) {
    const std::vector<std::pair<const char*, Data>> cases = {
        {"a chunk longer than the input", Data{0x10, 0xB0, 0x00, 'a'}},
        {"a reference at the chunk's start", Chunk(Cat({{0x01}, Ref(1, 1, 3)}))},
        {"a reference before the chunk's start", Chunk(Cat({{0x04}, Text("ab"), Ref(2, 3, 3)}))},
        {"a reference past the chunk's 4096 bytes", Chunk(Cat({{0x02}, Text("a"), Ref(1, 1, 4098)}))},
        {"a reference cut by the chunk's end", Chunk(Cat({{0x02}, Text("a"), {0x05}}))},
        {"damage in a later chunk",
         Cat({Chunk(Cat({{0x00}, Text("a")})), Chunk(Cat({{0x01}, Ref(1, 1, 3)}))})},
    };
    for (const auto& [what, in] : cases) {
        Data out(2 * kLznt1ChunkBytes);
        EXPECT_FALSE(Lznt1Decompress(in.data(), in.size(), out.data(), out.size())) << what;
    }
}

// Whatever the input, nothing past the requested length is written (a guard after it keeps its bytes; the
// sanitizer sees reads and writes outside the buffers), and a shorter request decodes the same bytes as a
// longer one as far as it goes.
TEST(Lznt1, RandomInputNeverOverrunsAnything) {
    constexpr uint8_t kGuard = 0xA5;
    std::mt19937 rng(30);
    Data whole(16 * kLznt1ChunkBytes);
    for (int i = 0; i < 3000; ++i) {
        Data in(rng() % 9000);
        for (uint8_t& b : in) b = uint8_t(rng());
        // Mostly plausible headers, so that decoding gets past the first chunk.
        for (size_t at = 0; at + 1 < in.size(); at += 2 + (rng() % 4096))
            in[at + 1] = (in[at + 1] & 0x0F) | 0xB0;
        const size_t want = rng() % whole.size();
        Data out(whole.size(), kGuard);
        const bool decoded = Lznt1Decompress(in.data(), in.size(), out.data(), want);
        const auto past =
            std::find_if(out.begin() + ptrdiff_t(want), out.end(), [](uint8_t b) { return b != kGuard; });
        ASSERT_EQ(past, out.end()) << "run " << i << ": byte " << (past - out.begin()) << " written past "
                                   << want;
        if (Lznt1Decompress(in.data(), in.size(), whole.data(), whole.size())) {
            ASSERT_TRUE(decoded) << "run " << i;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + ptrdiff_t(want), whole.begin())) << "run " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A synthetic compressed stream: 512-byte clusters, units of 16 clusters (8 KiB).

constexpr uint32_t kUnitBytes = 8192;
constexpr uint8_t kUnitLog2 = 4;

struct StreamCase {
    const char* what;
    std::vector<ExtentRun> runs;
    uint64_t size;
    Data want;
    NtfsReadFailure failure = NtfsReadFailure::kNone;
    uint32_t unreadable = 0;  // of the bytes placed, those that are zeros for want of a read
};

TEST(NtfsCompressedStream, ReadsEachKindOfUnit) {
    TempImage image(1 << 20);
    // At LBA 100: a unit compressed into one cluster. At LBA 200: 16 clusters stored as they are.
    const Data packedUnit = Cat(
        {Chunk(Cat({{0x02}, Text("A"), Ref(1, 1, 4095)})), Chunk(Cat({{0x02}, Text("B"), Ref(1, 1, 4095)}))});
    image.WriteAtLba(100, packedUnit);
    Data plain(kUnitBytes);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i ^ (i >> 8));
    image.WriteAtLba(200, plain);
    const Data unitA = Cat({Repeat('A', 4096), Repeat('B', 4096)});
    // A unit whose compressed bytes do not decode.
    image.WriteAtLba(300, Chunk(Cat({{0x01}, Ref(1, 1, 3)})));
    // A unit compressed into two sectors that lie apart: 600 literals, at LBA 400 and LBA 410.
    Data literals, items;
    for (size_t i = 0; i < 600; ++i) {
        if (i % 8 == 0) items.push_back(0x00);
        literals.push_back(uint8_t(i * 13 + 1));
        items.push_back(literals.back());
    }
    const Data split = Chunk(items);
    image.WriteAtLba(400, Data(split.begin(), split.begin() + 512));
    image.WriteAtLba(410, Data(split.begin() + 512, split.end()));
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));

    const ExtentRun packed{100, 1}, rest{ExtentRun::kSparse, 15}, sparseUnit{ExtentRun::kSparse, 16},
        stored{200, 16}, damaged{300, 1};
    const std::vector<StreamCase> cases = {
        {"a compressed unit", {packed, rest}, kUnitBytes, unitA},
        {"an empty run changes nothing", {packed, {500, 0}, rest}, kUnitBytes, unitA},
        {"compressed, sparse, stored",
         {packed, rest, sparseUnit, stored},
         3 * kUnitBytes,
         Cat({unitA, Repeat(0, kUnitBytes), plain})},
        {"a last unit cut by the size",
         {stored, packed, rest},
         kUnitBytes + 5000,
         Cat({plain, Data(unitA.begin(), unitA.begin() + 5000)})},
        {"stored over two runs", {{200, 10}, {210, 6}}, kUnitBytes, plain},
        {"compressed over two runs",
         {{400, 1}, {410, 1}, {ExtentRun::kSparse, 14}},
         kUnitBytes,
         Cat({literals, Repeat(0, kUnitBytes - 600)})},
        {"runs that end inside a stored unit",
         {{200, 10}},
         kUnitBytes,
         Data(plain.begin(), plain.begin() + 10 * 512),
         NtfsReadFailure::kMissingRuns},
        {"runs that end before a unit", {stored}, 2 * kUnitBytes, plain, NtfsReadFailure::kMissingRuns},
        {"a damaged unit stops the read before it",
         {stored, damaged, rest, stored},
         3 * kUnitBytes,
         plain,
         NtfsReadFailure::kDamagedCompression},
        {"compressed bytes that cannot be read give zeros",
         {{1u << 30, 1}, rest},
         kUnitBytes,
         Repeat(0, kUnitBytes),
         NtfsReadFailure::kNone,
         kUnitBytes},
        {"stored sectors that cannot be read give zeros",
         {{200, 8}, {1u << 30, 8}, packed, rest},
         2 * kUnitBytes,
         Cat({Data(plain.begin(), plain.begin() + 8 * 512), Repeat(0, 8 * 512), unitA}),
         NtfsReadFailure::kNone,
         8 * 512},
    };
    for (const StreamCase& c : cases) {
        Data out(c.size + 100, 0xEE);
        NtfsReadFailure failure;
        uint32_t unreadable = 0;
        const uint32_t got = NtfsReadCompressedStream(&reader, {c.runs, 1, kUnitLog2, c.size}, 0, out.data(),
                                                      uint32_t(out.size()), failure, &unreadable);
        out.resize(got);
        EXPECT_EQ(out, c.want) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
        EXPECT_EQ(unreadable, c.unreadable) << c.what;
    }

    // Only the lost bytes a read hands out count: reads inside, across and outside the lost sectors.
    const std::vector<ExtentRun> halfLost = {{200, 8}, {1u << 30, 8}};
    const struct {
        uint32_t offset, length, unreadable;
    } reads[] = {{100, 1000, 0}, {8 * 512 - 100, 300, 200}, {9 * 512, 10, 10}};
    for (const auto& r : reads) {
        Data out(r.length);
        NtfsReadFailure failure;
        uint32_t unreadable = 0;
        EXPECT_EQ(NtfsReadCompressedStream(&reader, {halfLost, 1, kUnitLog2, kUnitBytes}, r.offset,
                                           out.data(), r.length, failure, &unreadable),
                  r.length);
        EXPECT_EQ(unreadable, r.unreadable) << "read at " << r.offset;
    }
}

TEST(NtfsCompressedStream, RefusesUnitsItCannotHold) {
    DiskReader reader;
    TempImage image(1 << 20);
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    const std::vector<ExtentRun> runs{{100, 1}, {ExtentRun::kSparse, 4095}};
    Data out(64);
    NtfsReadFailure failure;
    // Units of 1 cluster, of 2^17 clusters and of 16 × 64 KiB clusters (1 MiB) are refused.
    for (const auto& [spc, unit] : std::vector<std::pair<uint32_t, uint8_t>>{{8, 0}, {1, 17}, {128, 4}}) {
        EXPECT_EQ(NtfsReadCompressedStream(&reader, {runs, spc, unit, 100000}, 0, out.data(), 64, failure),
                  0u);
        EXPECT_EQ(failure, NtfsReadFailure::kUnsupportedCompression) << spc << " " << int(unit);
    }
    // Runs whose lengths add up past 64 bits, read at the far end of the stream.
    const std::vector<ExtentRun> huge{{ExtentRun::kSparse, ~0ull - 4}, {100, 16}, {ExtentRun::kSparse, 16}};
    EXPECT_EQ(NtfsReadCompressedStream(&reader, {huge, 1, 4, ~0ull}, ~0ull - 100, out.data(), 64, failure),
              64u);
    EXPECT_EQ(out, Data(64, 0));
}

// ---------------------------------------------------------------------------------------------
// Nodes: what the record says about compression and encryption, and what a read of them gives.

TEST(NtfsCompressedNodes, RecordFlagsDecideHowDataIsRead) {
    struct Case {
        const char* what;
        uint16_t dataFlags;
        uint8_t unit;
        uint32_t attributes;
        uint8_t wantUnit;
        bool wantEncrypted;
    };
    const std::vector<Case> cases = {
        {"plain", 0, 0, 0x20, 0, false},
        {"LZNT1", kNtfsDataLznt1, 4, 0x820, 4, false},
        {"another method", 0x0002, 4, 0x820, kNtfsUnusableCompressionUnit, false},
        {"compressed without a unit", kNtfsDataLznt1, 0, 0x820, kNtfsUnusableCompressionUnit, false},
        {"sparse, not compressed", kNtfsDataSparse, 4, 0x220, 0, false},
        {"encrypted data", kNtfsDataEncrypted, 0, 0x20, 0, true},
        {"encrypted by its attributes", 0, 0, 0x4020, 0, true},
    };
    for (const Case& c : cases) {
        Bytes data = NonResidentData({{16, 40}}, 20000);
        Put16(data, 12, c.dataFlags);
        data[34] = c.unit;
        const Bytes bytes = RecordBuilder(40)
                                .Flags(kInUse)
                                .Add(StandardInfo(0, 0, c.attributes))
                                .Add(FileName(5, L"f.txt"))
                                .Add(data)
                                .Build();
        NtfsFileRecord record;
        ASSERT_TRUE(NtfsParseMftRecord(bytes.data(), bytes.size(), 0, 8, record)) << c.what;
        EXPECT_EQ(record.dataFlags, c.dataFlags) << c.what;
        RFileNode node;
        NtfsFillNode(record, node, false, false);
        EXPECT_EQ(uint8_t(node.compressionUnit), c.wantUnit) << c.what;
        EXPECT_EQ(node.encrypted != 0, c.wantEncrypted) << c.what;
    }
}

TEST(NtfsCompressedNodes, EncryptedAndUnreadableFilesFailWithTheirReason) {
    TempImage image(1 << 20);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    NtfsPartInfo part;
    BootParams p;
    p.sectorsPerCluster = 8;
    const Bytes boot = MakeBootSector(p);
    std::copy_n(boot.begin(), 512, part.bootSector.begin());

    RFileNode node;
    node.kind = kNodeFile;
    node.size = 5000;
    node.runs = std::vector<ExtentRun>{{64, 16}};
    uint8_t buffer[64];
    NtfsReadFailure failure;
    EXPECT_EQ(part.ReadFileData(&reader, &node, 0, buffer, sizeof buffer, failure), sizeof buffer)
        << "plain data";
    EXPECT_EQ(failure, NtfsReadFailure::kNone);

    node.encrypted = 1;
    EXPECT_EQ(part.ReadFileData(&reader, &node, 0, buffer, sizeof buffer, failure), 0u);
    EXPECT_EQ(failure, NtfsReadFailure::kEncrypted);
    EXPECT_EQ(part.ReadFileData(&reader, &node, 0, buffer, sizeof buffer), 0u);
    EXPECT_NE(std::string(NtfsReadFailureText(failure)).find("encrypted"), std::string::npos);

    node.encrypted = 0;
    node.compressionUnit = kNtfsUnusableCompressionUnit;
    EXPECT_EQ(part.ReadFileData(&reader, &node, 0, buffer, sizeof buffer, failure), 0u);
    EXPECT_EQ(failure, NtfsReadFailure::kUnsupportedCompression);
}

// A Recycle Bin whose folder is compressed: the information file that names an item is read decompressed.
TEST(NtfsCompressedNodes, ACompressedInformationFileNamesItsItem) {
    const std::wstring path = L"C:\\Docs\\report.txt";
    Data info(544, 0);  // version 1: the former path in a field of 260 characters from byte 24
    info[0] = 1;
    info[8] = 10;
    for (size_t i = 0; i < path.size(); ++i) info[24 + 2 * i] = uint8_t(path[i]);
    Data items;  // one compressed chunk of literals
    for (size_t i = 0; i < info.size(); ++i) {
        if (i % 8 == 0) items.push_back(0x00);
        items.push_back(info[i]);
    }
    TempImage image(1 << 20);
    image.WriteAtLba(100, Chunk(items));
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));

    NtfsPartInfo part;
    BootParams p;
    p.sectorsPerCluster = 1;
    const Bytes boot = MakeBootSector(p);
    std::copy_n(boot.begin(), 512, part.bootSector.begin());
    auto store = [&](uint32_t id, uint32_t parent, const std::wstring& name, uint32_t kind, uint64_t size) {
        RFileNode n;
        n.id = id;
        n.parentId = parent;
        n.name = name;
        n.kind = kind;
        n.size = size;
        if (name.rfind(L"$I", 0) == 0) {
            n.runs = std::vector<ExtentRun>{{100, 2}, {ExtentRun::kSparse, 14}};
            n.compressed = 1;
            n.compressionUnit = kNtfsStandardCompressionUnit;
        }
        part.AddNode(std::move(n));
    };
    store(5, 5, L".", kNodeFolder, 0);
    store(20, 5, L"$RECYCLE.BIN", kNodeFolder, 0);
    store(21, 20, L"S-1-5-21-1", kNodeFolder, 0);
    store(22, 21, L"$RABC.txt", kNodeFile, 10);
    store(23, 21, L"$IABC.txt", kNodeFile, info.size());
    NtfsPlaceRootAndOrphans(part, false);
    ApplyRecycleBinNames(part, &reader, 512);

    bool placed = false;
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* n = part.nodes.Find(id);
        const RFileNode* parent = n ? part.nodes.Find(n->parentId) : nullptr;
        placed |= n && parent && n->name.Str() == L"report.txt" && parent->name.Str() == L"Docs";
    }
    EXPECT_TRUE(placed) << "the item is not back under its former path";
}

// ---------------------------------------------------------------------------------------------
// Volumes made by ntfs-3g with compression on.

uint32_t PosixCksum(const Data& data) {
    uint32_t crc = 0;
    auto feed = [&crc](uint8_t b) {
        crc ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (uint8_t b : data) feed(b);
    for (uint64_t n = data.size(); n != 0; n >>= 8) feed(uint8_t(n));
    return ~crc;
}

struct ManifestFile {
    bool deleted = false;
    uint32_t record = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string path;
};

std::vector<ManifestFile> ReadManifest(const std::string& relative) {
    std::ifstream in(FixturePath(relative));
    std::vector<ManifestFile> files;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
        if (f.size() != 5) continue;
        files.push_back({f[0] == "deleted", uint32_t(std::stoul(f[1])), std::stoull(f[2]),
                         uint32_t(std::stoul(f[3])), f[4]});
    }
    return files;
}

// Reads a node's data in pieces of `piece` bytes, as an export does; stops at the first read that gives
// nothing.
Data ReadAll(const NtfsPartInfo& part, DiskReader& reader, const RFileNode& node, uint32_t piece,
             NtfsReadFailure& failure) {
    Data out(static_cast<size_t>(node.size));
    uint64_t done = 0;
    failure = NtfsReadFailure::kNone;
    while (done < out.size()) {
        const uint32_t want = uint32_t(std::min<uint64_t>(out.size() - done, piece));
        const uint32_t got = part.ReadFileData(&reader, &node, done, out.data() + done, want, failure);
        if (got == 0) break;
        done += got;
    }
    out.resize(size_t(done));
    return out;
}

class CompressedFixture : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string name = GetParam();
        if (!FixtureExists("ntfs/" + name + ".img.xz")) GTEST_SKIP() << "fixture " << name << " missing";
        image = UnpackFixture("ntfs/" + name + ".img.xz");
        files = ReadManifest("ntfs/" + name + ".manifest");
        ASSERT_EQ(files.size(), 7u);
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        part = NtfsPartInfo::Open(&reader, 0);
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->BuildTree(&reader, {}, false, false));
        NtfsBootInfo boot;
        ASSERT_TRUE(NtfsParseBootSector(part->bootSector.data(), 0, boot));
        unitBytes = boot.bytesPerCluster * 16;
    }
    const RFileNode& Node(const std::string& path) {
        for (const ManifestFile& f : files)
            if (f.path == path) return *part->nodes.At(f.record);
        throw std::runtime_error("no " + path + " in the manifest");
    }
    const ManifestFile& File(const std::string& path) {
        for (const ManifestFile& f : files)
            if (f.path == path) return f;
        throw std::runtime_error("no " + path + " in the manifest");
    }

    std::unique_ptr<TempImage> image;
    std::vector<ManifestFile> files;
    DiskReader reader;
    std::unique_ptr<NtfsPartInfo> part;
    uint32_t unitBytes = 0;
};

TEST_P(CompressedFixture, EveryFileReadsAsWrittenWholeAndAtRandomPlaces) {
    std::mt19937 rng(7);
    for (const ManifestFile& f : files) {
        const RFileNode* node = part->nodes.At(f.record);
        ASSERT_NE(node, nullptr) << f.path;
        EXPECT_EQ(node->kind, f.deleted ? kNodeDeletedFile : kNodeFile) << f.path;
        ASSERT_EQ(node->size, f.size) << f.path;
        EXPECT_EQ(uint8_t(node->compressed), 1) << f.path;
        if (!node->resident) {
            EXPECT_EQ(uint8_t(node->compressionUnit), kNtfsStandardCompressionUnit) << f.path;
        }

        NtfsReadFailure failure;
        const Data whole = ReadAll(*part, reader, *node, 1 << 20, failure);
        ASSERT_EQ(whole.size(), f.size) << f.path << ": " << NtfsReadFailureText(failure);
        EXPECT_EQ(PosixCksum(whole), f.crc) << f.path << " differs from what was written";
        // Pieces that do not line up with units.
        EXPECT_EQ(ReadAll(*part, reader, *node, 7777, failure), whole) << f.path;

        for (int i = 0; i < 150; ++i) {
            const uint64_t offset = rng() % (f.size + 10);
            const uint32_t length = 1 + rng() % (i % 3 == 0 ? 3 * unitBytes : 700);
            Data got(length);
            const uint32_t n = part->ReadFileData(&reader, node, offset, got.data(), length, failure);
            const uint64_t expected = offset >= f.size ? 0 : std::min<uint64_t>(length, f.size - offset);
            ASSERT_EQ(n, expected) << f.path << " at " << offset;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, whole.begin() + offset))
                << f.path << " at " << offset;
        }
    }
}

// The fixture holds what it is meant to: units of each kind, and a file whose units are split.
TEST_P(CompressedFixture, UnitsOfEveryKindAreThere) {
    const auto runs = [&](const std::string& path) { return *Node(path).runs.Value(); };
    const uint64_t unitSectors = unitBytes / 512;
    auto sparseUnits = [&](const std::vector<ExtentRun>& rs) {
        return std::count_if(rs.begin(), rs.end(),
                             [&](const ExtentRun& r) { return r.IsSparse() && r.sectors >= unitSectors; });
    };
    const auto random = runs("packed/random.bin");
    EXPECT_TRUE(std::any_of(random.begin(), random.end(), [&](const ExtentRun& r) {
        return !r.IsSparse() && r.sectors >= unitSectors;
    })) << "random data is stored as it is";
    EXPECT_GE(sparseUnits(runs("packed/mixed.bin")), 1) << "zeros make a sparse unit";
    const auto text = runs("packed/text.txt");
    EXPECT_GE(std::count_if(text.begin(), text.end(), [](const ExtentRun& r) { return r.IsSparse(); }), 10)
        << "text is compressed unit by unit";
    // The units' clusters do not follow one another on the disk (ntfs-3g puts the other file's clusters
    // between them where clusters are 4 KiB; with 512-byte clusters it keeps the units together).
    if (std::string(GetParam()) != "compressed-4k") return;
    std::vector<ExtentRun> frag = runs("packed/fragmented.bin");
    frag.erase(std::remove_if(frag.begin(), frag.end(), [](const ExtentRun& r) { return r.IsSparse(); }),
               frag.end());
    size_t apart = 0;
    for (size_t i = 1; i < frag.size(); ++i) apart += frag[i].lba != frag[i - 1].lba + frag[i - 1].sectors;
    EXPECT_GE(apart, 4u) << "fragmented.bin is not fragmented";
}

// A file rebuilt from the journal: the index entry says it is compressed, the mapping pairs give its runs.
TEST_P(CompressedFixture, AFileRebuiltFromTheJournalReadsAsWritten) {
    const ManifestFile& f = File("packed/text.txt");
    const RFileNode& live = Node(f.path);
    NtfsBootInfo boot;
    ASSERT_TRUE(NtfsParseBootSector(part->bootSector.data(), 0, boot));
    std::vector<ClusterRun> clusters;
    for (const ExtentRun& r : *live.runs.Value())
        clusters.push_back(r.IsSparse() ? Sparse(r.sectors / boot.sectorsPerCluster)
                                        : ClusterRun{r.sectors / boot.sectorsPerCluster,
                                                     int64_t(r.lba / boot.sectorsPerCluster)});

    NtfsLogOperation named;
    named.kind = kLogOpIndexAdd;
    named.recordNumber = 900;
    named.secondNumber = 5;
    named.name = L"text.txt";
    named.nameSpace = 1;
    named.size = f.size;
    named.fileAttributes = 0x820;
    NtfsLogOperation pairs;
    pairs.kind = kLogOpMappingPairs;
    pairs.recordNumber = 900;
    pairs.dataBytes = EncodeMappingPairs(clusters);
    pairs.dataBytes.push_back(0);
    std::vector<NtfsFileRecord> rebuilt;
    NtfsRebuildRecordFromOps({named, pairs}, rebuilt, boot, 0);
    ASSERT_EQ(rebuilt.size(), 1u);

    RFileNode node;
    NtfsFillNode(rebuilt[0], node, true, false);
    EXPECT_EQ(uint8_t(node.compressionUnit), kNtfsStandardCompressionUnit);
    NtfsReadFailure failure;
    EXPECT_EQ(PosixCksum(ReadAll(*part, reader, node, 1 << 20, failure)), f.crc);
}

// Damaged compression units: never a crash, and a unit that does not decode is a failed read rather than
// other bytes; the units before and after it still read.
TEST_P(CompressedFixture, DamagedUnitsFailWithoutHarm) {
    const ManifestFile& f = File("packed/text.txt");
    const RFileNode& node = Node(f.path);
    NtfsReadFailure failure;
    const Data original = ReadAll(*part, reader, node, 1 << 20, failure);
    ASSERT_EQ(PosixCksum(original), f.crc);
    const std::vector<ExtentRun> runs = *node.runs.Value();
    // The third unit's compressed clusters: the second data run (each unit is a data run and a sparse one).
    std::vector<ExtentRun> data;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(data),
                 [](const ExtentRun& r) { return !r.IsSparse(); });
    ASSERT_GE(data.size(), 4u);
    const ExtentRun target = data[2];
    ASSERT_LT(target.sectors, unitBytes / 512) << "the third unit is compressed";
    const uint64_t targetStart = 2ull * unitBytes;

    Data sectors(size_t(target.sectors) * 512);
    ASSERT_TRUE(reader.ReadSectors(sectors.data(), target.lba, uint32_t(target.sectors)));
    TempImage& img = *image;
    auto restore = [&] { img.WriteAtLba(target.lba, sectors); };

    // The first item of the first chunk made a back reference: nothing before it to refer to.
    {
        Data bad = sectors;
        bad[2] |= 0x01;
        img.WriteAtLba(target.lba, bad);
        const Data got = ReadAll(*part, reader, node, 1 << 20, failure);
        EXPECT_EQ(failure, NtfsReadFailure::kDamagedCompression);
        EXPECT_EQ(got, Data(original.begin(), original.begin() + targetStart))
            << "the units before still read";
        Data after(unitBytes);
        EXPECT_EQ(
            part->ReadFileData(&reader, &node, targetStart + unitBytes, after.data(), unitBytes, failure),
            unitBytes);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), original.begin() + targetStart + unitBytes));
        restore();
    }

    // Random damage anywhere in the unit's bytes: whatever it decodes to, the read stays inside its buffer
    // and a failure stops it at that unit.
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        Data bad = sectors;
        for (int k = 0; k < 1 + int(rng() % 4); ++k) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        img.WriteAtLba(target.lba, bad);
        const Data got = ReadAll(*part, reader, node, 1 << 20, failure);
        if (got.size() < original.size()) {
            EXPECT_EQ(got.size(), targetStart);
            EXPECT_EQ(failure, NtfsReadFailure::kDamagedCompression);
        }
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::min<size_t>(got.size(), targetStart),
                               original.begin()));
    }
    restore();
}

INSTANTIATE_TEST_SUITE_P(Volumes, CompressedFixture, ::testing::Values("compressed-4k", "compressed-512"));

}  // namespace
