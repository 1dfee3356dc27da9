/*
 * Checks the FAT engine from single structures up to whole volumes. Small parsers are called
 * directly on hand-made bytes, while tree tests open an image with a DiskReader, pass it to
 * FatPartInfo::Open, run BuildTree and then look nodes up by path. Images come from packed
 * fixtures with tab-separated manifests, or from Craft, which lays out a boot sector, FAT copies
 * and directories in memory and writes them to a temporary image. The start repair tests skip the
 * tree walk and add nodes by hand. The last tests damage sectors or randomise volumes and check
 * limits instead of exact results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "carving/ParserRegistry.h"
#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/fat/Fat32StartRepair.h"
#include "fs/fat/FatDirEntry.h"
#include "fs/fat/FatPartInfo.h"
#include "fs/fat/FatShortName.h"
#include "fs/fat/FatVolume.h"
#include "support/Fixture.h"
#include "support/Mutator.h"
#include "support/TempImage.h"
#include "support/TreePaths.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

// The header test the start-cluster repair is handed, as the scan hands it the parser registry's: with
// JPEG and ZIP registered by their magic bytes and OLE documents by a header test.
bool IsOleHeader(const uint8_t* s, uint32_t n) {
    // The length is tested before the compare, so a buffer shorter than the 8 signature bytes is
    // refused without being read.
    static const uint8_t kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return n >= 8 && std::memcmp(s, kOle, 8) == 0;
}
FileHeaderTest RepairHeaderTest() {
    // A function-local static runs this lambda once, on the first call, so the many tests that
    // call the function do not register the same parsers again.
    static const bool registered = [] {
        RegisterParser(MakeParserRegistration(46, 0, {0xFF, 0xD8, 0xFF}));
        RegisterParser(MakeParserRegistration(61, 0, {'P', 'K', 3, 4}));
        // The empty magic list leaves recognition to IsOleHeader alone, which covers the
        // registry's second way of matching beside magic bytes.
        RegisterParser(MakeParserRegistration(36, 0, {}, IsOleHeader));
        return true;
    }();
    (void)registered;
    return RegistryHeaderTest();
}

// Stores the low byte first, as FAT structures need, whatever the host's byte order, and works at
// odd offsets such as the 11 used for bytes per sector.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// The low half goes first, so 0x0FFFFFF8 is stored as F8 FF FF 0F.
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}

std::string Utf8(const std::wstring& w) {
    return EncodeUtf8(w);
}

// Content(SEED, size) of make-fat-fixtures.sh: lines "SEED N\n", N = 1, 2, ..., cut to the size.
Bytes Content(const std::string& seed, uint64_t size) {
    std::string s;
    // Whole lines are added until the length is reached or passed, then the excess is cut: seed
    // "a" and size 6 build "a 1\na 2\n" and keep "a 1\na ". Size 0 gives no bytes.
    for (uint64_t i = 1; s.size() < size; ++i) s += seed + " " + std::to_string(i) + "\n";
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// A rule is a four-character prefix and a seed. "gen:" asks for the plain generated text; any
// other prefix puts four JPEG header bytes in front and generates size - 4 bytes after them. The
// subtraction is unsigned, so such a rule needs a size of at least 4.
Bytes ExpectedContent(const std::string& rule, uint64_t size) {
    if (rule.rfind("gen:", 0) == 0) return Content(rule.substr(4), size);
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    const Bytes rest = Content(rule.substr(4), size - 4);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Path of a node from the root ("\\a\\b") in UTF-8; empty when its parents do not lead to the root.
std::string Utf8PathOf(const PartInfo& part, uint32_t id) {
    return Utf8(PathOf(part, id));
}

// Every node found by the walk (ids from 3), by path.
std::map<std::string, uint32_t> Paths(const PartInfo& part) {
    std::map<std::string, uint32_t> paths;
    // Ids 1 and 2 are the lost-files folder and the root, which tests look up by id, so they are
    // left out of the map.
    for (uint32_t id = 3; id < part.nodes.NextId(); ++id) {
        const RFileNode* n = part.nodes.At(id);
        // Two nodes with the same path share one key and the later id wins. Tests that must notice
        // duplicates therefore compare NextId() as well.
        if (n && n->kind != kNodeEmpty) paths[Utf8PathOf(part, id)] = id;
    }
    return paths;
}

// Reads a file through ReadFileData piece by piece. A read that returns 0 ends the loop early and
// leaves the rest of the buffer zero, so a short read shows up as a content mismatch, not as an
// endless loop.
Bytes ReadWhole(const PartInfo& part, DiskReader& reader, const RFileNode& node) {
    Bytes out(node.size);
    for (uint64_t at = 0; at < out.size();) {
        // With 3001 bytes per request the offsets run 0, 3001, 6002 and so on, which are not
        // sector multiples, so reads start in the middle of sectors and cross their borders.
        const uint32_t want = uint32_t(std::min<uint64_t>(3001, out.size() - at));  // reads inside clusters
        const uint32_t got = part.ReadFileData(&reader, &node, at, out.data() + at, want);
        if (got == 0) break;
        at += got;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The fixtures of tests/fixtures/fat against their manifests.

struct ManifestLine {
    std::string kind, path, size, mtime, content;
};

// Splits each line at tabs into the five fields; a field that is absent stays empty. A manifest
// that cannot be opened gives an empty list, not an error, so a caller has to check the count
// before relying on its loop.
std::vector<ManifestLine> LoadManifest(const std::string& name) {
    std::ifstream in(FixturePath("fat/" + name));
    std::vector<ManifestLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        ManifestLine m;
        std::getline(s, m.kind, '\t');
        std::getline(s, m.path, '\t');
        std::getline(s, m.size, '\t');
        std::getline(s, m.mtime, '\t');
        std::getline(s, m.content, '\t');
        lines.push_back(m);
    }
    return lines;
}

// Any word other than the three tested here, a misspelt one included, is taken as a deleted
// folder.
uint32_t KindOf(const std::string& kind) {
    if (kind == "file") return kNodeFile;
    if (kind == "dir") return kNodeFolder;
    if (kind == "deleted-file") return kNodeDeletedFile;
    return kNodeDeletedFolder;
}

// An unpacked fixture, opened but not yet built. A failed open leaves part null, which is what
// tests assert on first. Members are destroyed in reverse order, so the part goes before the
// reader and the reader before the image it has open.
struct Volume {
    std::unique_ptr<TempImage> image;
    DiskReader reader;
    std::unique_ptr<FatPartInfo> part;

    explicit Volume(const std::string& fixture) : image(UnpackFixture("fat/" + fixture)) {
        if (!reader.OpenDevice(image->WidePath())) return;
        part = FatPartInfo::Open(&reader, 0, nullptr);
    }
};

// The parameter is the fixture's base name, to which the test adds ".img.xz" for the image and
// ".manifest" for the expected listing.
class FatFixture : public ::testing::TestWithParam<const char*> {};

// Compares in both directions: each manifest line must find its node, and each match is removed
// from the map, so whatever is left at the end is a node the manifest does not know.
TEST_P(FatFixture, ListingAndDataMatchTheManifest) {
    const std::string name = GetParam();
    Volume v(name + ".img.xz");
    ASSERT_TRUE(v.part);
    EXPECT_EQ(v.part->kind, name == "fat32" ? kPartFat32 : kPartFat16);
    int calls = 0, finals = 0;
    ASSERT_TRUE(v.part->BuildTree(
        &v.reader,
        [&](const ParseProgress& p) {
            ++calls;
            // The flag is added as a number, so finals counts the reports marked as final; exactly
            // one is expected.
            finals += p.final;
            // A nonzero answer lets the build go on; zero would abort it.
            return 1;
        },
        false, false));
    EXPECT_EQ(v.part->treeBuilt, 1);
    EXPECT_GT(calls, 10);
    EXPECT_EQ(finals, 1);

    const FatPartInfo& part = *v.part;
    EXPECT_EQ(part.rootId, 2u);
    EXPECT_EQ(part.lostFolderId, 1u);
    EXPECT_EQ(part.nodes.At(1)->name.Str(), L"路径丢失的文件");
    EXPECT_TRUE(part.nodes.At(1)->children.empty()) << "no orphans on a sound volume";

    const auto manifest = LoadManifest(name + ".manifest");
    // Guards against an unreadable or truncated manifest, with which the loop below would check
    // little or nothing.
    ASSERT_GT(manifest.size(), 30u);
    auto paths = Paths(part);
    uint32_t files = 0;
    for (const ManifestLine& m : manifest) {
        SCOPED_TRACE(m.path);
        auto it = paths.find(m.path);
        if (it == paths.end()) {
            ADD_FAILURE() << "missing";
            // Goes on with the next line, so one run reports all the missing paths.
            continue;
        }
        const RFileNode& node = *part.nodes.At(it->second);
        // The node reference points into the part and not into the map, so it stays usable after
        // the map entry is erased.
        paths.erase(it);
        EXPECT_EQ(node.kind, KindOf(m.kind));
        if (m.kind == "file" || m.kind == "deleted-file") ++files;
        // A dash in a manifest field means that the value is not compared for this entry.
        if (m.size != "-") {
            EXPECT_EQ(node.size, std::stoull(m.size));
        }
        if (m.mtime != "-") {
            EXPECT_EQ(node.modified, std::stoul(m.mtime));
        }
        if (m.content != "-") {
            // The expected bytes are generated for the size the node reports; whether that size is
            // right is the separate check above.
            EXPECT_TRUE(ReadWhole(part, v.reader, node) == ExpectedContent(m.content, node.size));
        }
    }
    for (const auto& [path, id] : paths) ADD_FAILURE() << "unexpected node " << path;
    // fileCount covers live and deleted files alike but no folders, the same rule by which files
    // was counted.
    EXPECT_EQ(part.fileCount, files);
    EXPECT_NE(part.earliest, 0u);
    EXPECT_GE(part.latest, part.earliest);
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixture, ::testing::Values("fat16", "fat16-4k", "fat32"),
                         [](const auto& info) {
                             // Parameterised test names may hold only letters, digits and
                             // underscores, so "fat16-4k" becomes "fat16_4k".
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Contrasts two views of the same volume: IsSectorFree, which answers for the parsed part, and the
// allocation bitmap read straight from the FAT. They disagree on purpose about live file data.
TEST(FatFixture, StructuresAreNotFreeSectorsAndTheBitmapFollowsTheFat) {
    Volume v("fat16.img.xz");
    ASSERT_TRUE(v.part);
    ASSERT_TRUE(v.part->BuildTree(&v.reader, nullptr, false, false));
    FatBootInfo boot;
    ASSERT_TRUE(FatParseBootSector(v.part->bootSector.data(), 0, boot));
    const auto paths = Paths(*v.part);
    const RFileNode& docs = *v.part->nodes.At(paths.at("\\docs"));
    const RFileNode& readme = *v.part->nodes.At(paths.at("\\readme.txt"));
    const RFileNode& deleted = *v.part->nodes.At(paths.at("\\deleted long name document.txt"));

    EXPECT_FALSE(v.part->IsSectorFree(0));
    EXPECT_FALSE(v.part->IsSectorFree(boot.firstFatLba));
    // The last sector of the second FAT and, below, the last of the root region are probed because
    // an off-by-one in a range would show there.
    EXPECT_FALSE(v.part->IsSectorFree(boot.secondFatLba + boot.fatSize - 1));
    EXPECT_FALSE(v.part->IsSectorFree(boot.rootDirLba + boot.rootDirLbas - 1));
    EXPECT_FALSE(v.part->IsSectorFree(docs.dataStart));
    // A live file's data counts as free here, since only the volume's own structures, folder
    // clusters included, are held back. The bitmap further down reports the same cluster as used.
    EXPECT_TRUE(v.part->IsSectorFree(readme.dataStart));

    VolumeAllocationBitmap bitmap;
    ASSERT_TRUE(FatReadAllocationBitmap(&v.reader, 0, bitmap));
    // Clusters are numbered from 2, so the numbers 2 to highestCluster make highestCluster - 1
    // clusters.
    EXPECT_EQ(bitmap.clusterCount, boot.highestCluster - 1);
    EXPECT_EQ(bitmap.firstLba, boot.dataLba);
    EXPECT_EQ(bitmap.sectorsPerCluster, boot.sectorsPerCluster);
    auto index = [&](const RFileNode& n) {
        // Bitmap positions start at 0 for cluster 2, so the sector distance from the data start
        // divided by the cluster size is the index, with no 2 to add.
        return uint32_t((n.dataStart - boot.dataLba) / boot.sectorsPerCluster);
    };
    EXPECT_TRUE(bitmap.IsClusterUsed(index(readme)));
    EXPECT_TRUE(bitmap.IsClusterUsed(index(docs)));
    EXPECT_FALSE(bitmap.IsClusterUsed(index(deleted)));
}

TEST(FatFixture, DeletedPicturesBeyondCluster65536GetTheirHighWordBack) {
    Volume v("fat32.img.xz");
    ASSERT_TRUE(v.part);
    ASSERT_TRUE(v.part->BuildTree(&v.reader, nullptr, false, false));
    FatBootInfo boot;
    ASSERT_TRUE(FatParseBootSector(v.part->bootSector.data(), 0, boot));
    // Without clusters above 0xFFFF there would be no high word to restore, and the test would
    // prove nothing.
    ASSERT_GT(boot.highestCluster, 0x10000u);
    const auto paths = Paths(*v.part);
    for (const char* p : {"\\photos\\_02.jpg", "\\photos\\_06.jpg", "\\photos\\_10.jpg",
                          "\\photos\\deleted holiday picture.jpg"}) {
        SCOPED_TRACE(p);
        const RFileNode& node = *v.part->nodes.At(paths.at(p));
        uint32_t cluster = 0;
        ASSERT_TRUE(FatNodeCluster(node, boot, cluster));
        // The cluster is computed back from the node's dataStart, so this shows that the position
        // itself was moved, not just a recorded number.
        EXPECT_GE(cluster, 0x10000u);
        ASSERT_EQ(node.runs.Size(), 1u);
        // The run list has to move together with dataStart; otherwise reads would still go to the
        // old place.
        EXPECT_EQ(node.runs.Value()->front().lba, node.dataStart.load());
    }
    // Deleted files that never lost a high word stay where they are.
    const RFileNode& doc = *v.part->nodes.At(paths.at("\\deleted long name document.txt"));
    uint32_t cluster = 0;
    ASSERT_TRUE(FatNodeCluster(doc, boot, cluster));
    EXPECT_LT(cluster, 0x10000u);
}

// The last two BuildTree arguments are a deleted-volume flag and a deleted-only flag. The first
// image sets both, the second just deleted-only.
TEST(FatFixture, DeletedVolumeAndDeletedOnly) {
    Volume v("fat16.img.xz");
    ASSERT_TRUE(v.part);
    ASSERT_TRUE(v.part->BuildTree(&v.reader, nullptr, true, true));
    const auto paths = Paths(*v.part);
    // The deleted-volume flag turns even the root, id 2, into a deleted folder, and the kinds of
    // live entries below it change too.
    EXPECT_EQ(v.part->nodes.At(2)->kind, kNodeDeletedFolder);
    EXPECT_EQ(v.part->nodes.At(paths.at("\\docs"))->kind, kNodeDeletedFolder);
    EXPECT_EQ(v.part->nodes.At(paths.at("\\readme.txt"))->kind, kNodeDeletedFile);
    // Since the first flag has made this file a deleted one, deleted-only leaves it in use. In the
    // second volume the same file stays live and gets inUse 0.
    EXPECT_EQ(v.part->nodes.At(paths.at("\\readme.txt"))->inUse, 1) << "deletedOnly hides live files only";

    Volume w("fat16.img.xz");
    ASSERT_TRUE(w.part->BuildTree(&w.reader, nullptr, false, true));
    const auto wp = Paths(*w.part);
    EXPECT_EQ(w.part->nodes.At(wp.at("\\readme.txt"))->inUse, 0);
    EXPECT_EQ(w.part->nodes.At(wp.at("\\_ELSHORT.TXT"))->inUse, 1);
    uint32_t deletedFiles = 0;
    for (const ManifestLine& m : LoadManifest("fat16.manifest")) deletedFiles += m.kind == "deleted-file";
    EXPECT_EQ(w.part->fileCount, deletedFiles) << "only the deleted files count";
}

TEST(FatFixture, AProgressAnswerOfZeroAbortsTheBuild) {
    Volume v("fat16.img.xz");
    ASSERT_TRUE(v.part);
    int calls = 0;
    // Calls one to four answer 1 and the fifth answers 0, so the walk is stopped after it has
    // begun.
    EXPECT_FALSE(v.part->BuildTree(
        &v.reader, [&](const ParseProgress&) { return ++calls < 5 ? 1 : 0; }, false, false));
    EXPECT_EQ(v.part->treeBuilt, 0);
    // A full listing has more than 30 entries, so fewer than 10 ids show that the walk really
    // stopped early, not just that it returned false.
    EXPECT_LT(v.part->nodes.NextId(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Crafted volumes.

// A small FAT volume built in memory: BPB, FATs, root region and clusters.
struct Craft {
    bool fat32 = false;
    // Read by the constructor to size the FAT. A test that changes it later gets a boot sector
    // with the new value but keeps fatSectors and the fat bytes as computed for 512.
    uint16_t bytesPerSector = 512;
    // This and fatCount do not enter the constructor's sums, so they may be changed after
    // construction, as long as that happens before MakeBoot, Cluster or Build uses them.
    uint8_t sectorsPerCluster = 1;
    uint16_t reserved = 1;
    uint8_t fatCount = 2;
    uint16_t rootEntries = 512;
    // The number of data clusters; the valid cluster numbers are 2 to clusters + 1.
    uint32_t clusters = 5000;
    uint32_t fatSectors = 0;
    Bytes boot = Bytes(512, 0);
    Bytes fat;
    // Sparse: a cluster gets an entry here when it is first touched, and Build writes just those.
    std::map<uint32_t, Bytes> clusterData;
    // The fixed root region of FAT16. It is empty on FAT32, where the root is cluster 2 and
    // directory entries go to AddEntries(2, ...).
    Bytes root;

    explicit Craft(bool is32, uint32_t clusterCount = 5000) : fat32(is32), clusters(clusterCount) {
        if (fat32) {
            rootEntries = 0;
            reserved = 32;
        }
        const uint32_t entryBytes = fat32 ? 4 : 2;
        // Rounds up to whole sectors and counts the two reserved entries: 5000 FAT16 clusters need
        // 5002 * 2 = 10004 bytes, which makes 20 sectors.
        fatSectors = ((clusters + 2) * entryBytes + bytesPerSector - 1) / bytesPerSector;
        fat.assign(size_t(fatSectors) * bytesPerSector, 0);
        // Entries 0 and 1 belong to no cluster. The low byte of entry 0 repeats the media byte
        // 0xF8 that MakeBoot stores at offset 21.
        SetFat(0, fat32 ? 0x0FFFFFF8 : 0xFFF8);
        SetFat(1, fat32 ? 0x0FFFFFFF : 0xFFFF);
        root.assign(size_t(rootEntries) * 32, 0);
        if (fat32) SetFat(2, 0x0FFFFFFF);  // the root directory, one cluster
    }
    // 512 entries of 32 bytes take 32 sectors of 512 bytes, or 4 sectors of 4096; FAT32 has none.
    uint32_t RootDirSectors() const { return (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector; }
    // Counted in the volume's own sectors from its start. The default FAT16 volume gives 1 + 2 *
    // 20 + 32 = 73.
    uint32_t DataStart() const { return reserved + fatCount * fatSectors + RootDirSectors(); }
    uint32_t ClusterBytes() const { return uint32_t(sectorsPerCluster) * bytesPerSector; }
    // Turns a cluster number into a 512-byte LBA, whatever the sector size, because the reader and
    // WriteAtLba count in those. On the default FAT16 volume cluster 100 is at 73 + 98 = 171. The
    // number must be 2 or more.
    uint64_t ClusterLba(uint32_t c) const {
        return (DataStart() + uint64_t(c - 2) * sectorsPerCluster) * (bytesPerSector / 512);
    }
    // Writes one table entry without a range check, so the cluster must lie within the table sized
    // by the constructor. Both FAT copies are written from this one table.
    void SetFat(uint32_t c, uint32_t v) {
        if (fat32)
            Put32(&fat[c * 4], v);
        else
            Put16(&fat[c * 2], uint16_t(v));
    }
    // A chain over the given clusters, ended by an end-of-chain mark.
    void Chain(std::initializer_list<uint32_t> cs) {
        const uint32_t* p = cs.begin();
        for (size_t i = 0; i < cs.size(); ++i)
            SetFat(p[i], i + 1 < cs.size() ? p[i + 1] : (fat32 ? 0x0FFFFFFF : 0xFFFF));
    }
    Bytes& Cluster(uint32_t c) {
        // A cluster is created zero-filled on first use, at the cluster size valid at that moment;
        // as a directory it then reads as empty, since a zero first byte ends a listing. Map
        // references survive later insertions, so the result may be kept.
        Bytes& b = clusterData[c];
        if (b.empty()) b.assign(ClusterBytes(), 0);
        return b;
    }
    // The directory's bytes: the FAT16 root region or the cluster (its first cluster only).
    Bytes& Dir(uint32_t c) { return c == 0 ? root : Cluster(c); }
    // Appends after the entries already present, at the first slot whose first byte is 0. The
    // entries must fit into this one cluster or region: nothing spills into the next cluster of a
    // chain, which a test fills by its own number.
    void AddEntries(uint32_t dir, const Bytes& entries) {
        Bytes& d = Dir(dir);
        size_t at = 0;
        while (at < d.size() && d[at] != 0) at += 32;
        // A fatal assertion leaves just this method; the test that called it is marked as failed
        // but runs on.
        ASSERT_LE(at + entries.size(), d.size());
        std::copy(entries.begin(), entries.end(), d.begin() + at);
    }
    // Writes the boot sector from the current field values. Build calls it again, so a hand edit
    // to one of the bytes set here lasts only for tests that pass boot to the parser directly.
    void MakeBoot() {
        uint8_t* b = boot.data();
        b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
        std::memcpy(b + 3, "MSWIN4.1", 8);
        Put16(b + 11, bytesPerSector);
        b[13] = sectorsPerCluster;
        Put16(b + 14, reserved);
        b[16] = fatCount;
        Put16(b + 17, rootEntries);
        const uint64_t total = DataStart() + uint64_t(clusters) * sectorsPerCluster;
        // The 16-bit total at offset 19 is for FAT16 volumes under 65536 sectors; otherwise it
        // stays 0 and the 32-bit field at offset 32 holds the total. The default volume has 73 +
        // 5000 = 5073 sectors and uses the short field.
        if (!fat32 && total < 0x10000)
            Put16(b + 19, uint16_t(total));
        else
            Put32(b + 32, uint32_t(total));
        b[21] = 0xF8;
        if (fat32) {
            Put32(b + 36, fatSectors);
            // The root directory's first cluster, which matches the end-of-chain mark the
            // constructor puts into entry 2.
            Put32(b + 44, 2);
            std::memcpy(b + 82, "FAT32   ", 8);
        } else {
            Put16(b + 22, uint16_t(fatSectors));
            std::memcpy(b + 54, "FAT16   ", 8);
        }
        b[510] = 0x55, b[511] = 0xAA;
    }
    // Turns the description into an image: boot sector, identical FAT copies, the root region
    // directly after them, then the touched clusters. Call it after the last change, since later
    // edits to the Craft do not reach the image.
    std::unique_ptr<TempImage> Build() {
        MakeBoot();
        const uint64_t sectorBytes = bytesPerSector;
        auto image =
            std::make_unique<TempImage>((DataStart() + uint64_t(clusters) * sectorsPerCluster) * sectorBytes);
        image->Write(0, boot);
        for (uint32_t i = 0; i < fatCount; ++i)
            image->Write((reserved + uint64_t(i) * fatSectors) * sectorBytes, fat);
        if (!root.empty()) image->Write((reserved + uint64_t(fatCount) * fatSectors) * sectorBytes, root);
        for (const auto& [c, bytes] : clusterData) image->WriteAtLba(ClusterLba(c), bytes);
        return image;
    }
};

// A short entry. name11 is the 8.3 name as stored (11 bytes).
Bytes Short(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size, uint8_t caseFlags = 0) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    // Bit 0x08 makes the base name lower case and bit 0x10 the extension, so 0x18 means both.
    e[12] = caseFlags;
    Put16(&e[14], 0x28C4);  // 05:06:08
    Put16(&e[16], 0x5264);  // 2021-03-04
    Put16(&e[18], 0x5264);
    // The start cluster is split: the high word goes to offset 20 and the low word to offset 26.
    // FAT16 parsing uses just the low one, so 0x12345 reads there as 0x2345.
    Put16(&e[20], uint16_t(cluster >> 16));
    Put16(&e[22], 0x28C4);
    Put16(&e[24], 0x5264);
    Put16(&e[26], uint16_t(cluster));
    Put32(&e[28], size);
    return e;
}

// The long-name entries of `name` in on-disk order (last part first), for the short entry `shortEntry`.
Bytes LongEntries(const std::u16string& name, const Bytes& shortEntry, bool deleted = false) {
    // The checksum comes from the short name as it was before deletion, so callers pass the
    // unmarked entry even when they build a deleted run.
    const uint8_t sum = FatShortNameChecksum(shortEntry.data());
    std::u16string padded = name;
    // A name that does not fill its last entry gets one zero terminator and then 0xFFFF filling.
    // One whose length is a multiple of 13, such as "long name.jpg", fills its entries exactly and
    // gets neither.
    if (padded.size() % 13) padded.push_back(0);
    while (padded.size() % 13) padded.push_back(0xFFFF);
    const size_t n = padded.size() / 13;
    Bytes out;
    // Counts down without going below zero: the test uses k before the decrement and the body sees
    // n - 1 to 0, which is the on-disk order.
    for (size_t k = n; k-- > 0;) {
        Bytes e(32, 0);
        // A live entry holds its number from 1 up, with 0x40 added on the one that comes first on
        // disk; two entries give 0x42 and 0x01. Deletion overwrites this byte, so a deleted run
        // has lost its numbering.
        e[0] = deleted ? 0xE5 : uint8_t((k + 1) | (k + 1 == n ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        // The 13 characters lie in three groups of 5, 6 and 2. The gaps keep clear of the
        // attribute at 11, the checksum at 13 and the cluster field at 26.
        static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) Put16(&e[kPos[i]], padded[k * 13 + i]);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes a copy, so the caller's entry stays live. Only the first byte is lost, as in a real
// deletion; name rest, cluster and size remain for recovery.
Bytes Deleted(Bytes entry) {
    entry[0] = 0xE5;
    return entry;
}

// Parses entries as if they came from directory cluster 7, a number that tests then expect back in
// directoryCluster.
std::vector<FatDirEntry> Parse(const Bytes& data, bool fat32 = true) {
    std::vector<FatDirEntry> out;
    FatParseDirEntries(data.data(), uint32_t(data.size()), 7, fat32, out);
    return out;
}

TEST(FatBootSector, RefusedAndAcceptedFields) {
    struct Case {
        const char* what;
        bool fat32;
        std::function<void(uint8_t*)> edit;
        bool accepted;
    };
    // Each row edits one thing in an otherwise valid sector, so a refusal can be pinned on that
    // field. The absent 0xAA55 signature is accepted on purpose.
    const std::vector<Case> cases = {
        {"valid FAT16", false, [](uint8_t*) {}, true},
        {"valid FAT32", true, [](uint8_t*) {}, true},
        {"no 0xAA55 signature", false, [](uint8_t* b) { b[510] = b[511] = 0; }, true},
        {"256 bytes per sector", false, [](uint8_t* b) { Put16(b + 11, 256); }, false},
        {"0 bytes per sector", false, [](uint8_t* b) { Put16(b + 11, 0); }, false},
        {"sectors per cluster 0", false, [](uint8_t* b) { b[13] = 0; }, false},
        {"no FAT", false, [](uint8_t* b) { b[16] = 0; }, false},
        {"FAT size 0", true, [](uint8_t* b) { Put32(b + 36, 0); }, false},
        {"total sectors 0", false, [](uint8_t* b) { Put16(b + 19, 0), Put32(b + 32, 0); }, false},
        {"exFAT name", false, [](uint8_t* b) { std::memcpy(b + 3, "EXFAT   ", 8); }, false},
        {"FAT32 with root entries", true, [](uint8_t* b) { Put16(b + 17, 512); }, false},
        {"FAT32 root cluster 1", true, [](uint8_t* b) { Put32(b + 44, 1); }, false},
    };
    for (const Case& c : cases) {
        // The FAT32 rows use 70000 clusters because a volume with fewer than 65525 lies in the
        // FAT16 range by cluster count.
        Craft craft(c.fat32, c.fat32 ? 70000 : 5000);
        craft.MakeBoot();
        c.edit(craft.boot.data());
        FatBootInfo boot;
        EXPECT_EQ(FatParseBootSector(craft.boot.data(), 100, boot), c.accepted) << c.what;
    }
}

TEST(FatBootSector, GeometryAndBoundedClusterRange) {
    Craft f16(false, 5000);
    f16.MakeBoot();
    FatBootInfo b;
    ASSERT_TRUE(FatParseBootSector(f16.boot.data(), 1000, b));
    EXPECT_EQ(b.isFat32, 0u);
    EXPECT_EQ(b.fatBits, 16);
    // 5000 clusters numbered from 2 end at 5001. With the volume at LBA 1000 the first FAT is at
    // 1001, the root at 1001 + 40 = 1041 and the data at 1073.
    EXPECT_EQ(b.highestCluster, 5001u);
    EXPECT_EQ(b.firstFatLba, 1001u);
    EXPECT_EQ(b.rootDirLba, 1001u + 2 * f16.fatSectors);
    EXPECT_EQ(b.dataLba, 1000u + f16.DataStart());
    EXPECT_EQ(FatClusterLba(b, 2), b.dataLba);

    // A total sector count below the data start, or far beyond what the FAT describes: the clusters
    // are what the FAT has entries for.
    Put16(f16.boot.data() + 19, 3);
    ASSERT_TRUE(FatParseBootSector(f16.boot.data(), 0, b));
    // The FAT's 20 sectors hold 20 * 512 / 2 = 5120 entries, numbered from 0, so the highest
    // cluster is 5119.
    EXPECT_EQ(b.highestCluster, f16.fatSectors * 512 / 2 - 1);
    Put16(f16.boot.data() + 19, 0);
    Put32(f16.boot.data() + 32, 0xFFFFFFFF);
    ASSERT_TRUE(FatParseBootSector(f16.boot.data(), 0, b));
    EXPECT_EQ(b.highestCluster, f16.fatSectors * 512 / 2 - 1);

    // FAT32 with the largest FAT: the cluster numbers stop where FAT32 stops.
    Craft f32(true, 70000);
    f32.MakeBoot();
    Put32(f32.boot.data() + 36, 0xFFFFFFFF);
    Put32(f32.boot.data() + 32, 0xFFFFFFFF);
    ASSERT_TRUE(FatParseBootSector(f32.boot.data(), 0, b));
    // 0x0FFFFFF7 is the bad-cluster mark and larger values end a chain, so 0x0FFFFFF6 is the last
    // number that can name a cluster.
    EXPECT_EQ(b.highestCluster, 0x0FFFFFF6u);

    // Fewer than 4085 clusters make FAT12, whatever the FAT16 field says.
    Craft f12(false, 3000);
    f12.MakeBoot();
    ASSERT_TRUE(FatParseBootSector(f12.boot.data(), 0, b));
    EXPECT_EQ(b.fatBits, 12);

    // 4096-byte sectors: positions in 512-byte LBAs.
    Craft k4(false, 5000);
    // Set after construction, so the FAT still has 20 sectors. The data starts at 1 + 40 + 4 = 45
    // sectors of 4096 bytes, which is LBA 360. One sector per cluster is reported as 8, since the
    // parser counts in LBAs.
    k4.bytesPerSector = 4096;
    k4.MakeBoot();
    ASSERT_TRUE(FatParseBootSector(k4.boot.data(), 0, b));
    EXPECT_EQ(b.sectorsPerCluster, 8u);
    EXPECT_EQ(b.bytesPerCluster, 4096u);
    EXPECT_EQ(b.firstFatLba, 8u);
    EXPECT_EQ(b.dataLba, uint64_t(k4.DataStart()) * 8);
}

TEST(FatTime, Conversion) {
    EXPECT_EQ(FatTimeToUnix(0, 0x28C4), 0u) << "date 0 means no time";
    // 0x5264 holds year 41 after 1980, month 3 and day 4; 0x28C4 holds 5 hours, 6 minutes and 4
    // two-second steps. The expected number is that moment taken as UTC, with no time zone shift.
    EXPECT_EQ(FatTimeToUnix(0x5264, 0x28C4), 1614834368u);
    EXPECT_EQ(FatTimeToUnix(0x0021, 0), 315532800u);  // 1980-01-01
}

TEST(FatChain, RunsLoopsAndBreaks) {
    Craft c(true, 70000);
    c.MakeBoot();
    FatBootInfo b;
    ASSERT_TRUE(FatParseBootSector(c.boot.data(), 0, b));
    // Neighbouring clusters are joined into one run: 10, 11 and 12 become a run of 3, and the jump
    // to 20 starts a second one of 2. With one sector per cluster, run lengths equal cluster
    // counts.
    c.Chain({10, 11, 12, 20, 21});
    c.SetFat(30, 31), c.SetFat(31, 32), c.SetFat(32, 31);  // a loop back to 31
    c.SetFat(40, 40);                                      // a cluster naming itself
    c.SetFat(50, 51), c.SetFat(51, 0);                     // a free entry breaks the chain
    c.SetFat(60, 0x0FFFFFF7);                              // a bad cluster
    const uint32_t bytes = uint32_t(c.fat.size());
    std::vector<ExtentRun> runs;
    auto lba = [&](uint32_t cl) { return FatClusterLba(b, cl); };

    EXPECT_TRUE(FatFatChainToRuns(10, c.fat.data(), bytes, b, runs));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(10), 3}, {lba(20), 2}}));
    // The limit of 4 keeps the first run of 3 and cuts the second to 1. Stopping at the limit
    // counts as success, although the chain's end was not reached.
    EXPECT_TRUE(FatFatChainToRuns(10, c.fat.data(), bytes, b, runs, 4));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(10), 3}, {lba(20), 1}}))
        << "runs cut to what the size needs";
    EXPECT_FALSE(FatFatChainToRuns(30, c.fat.data(), bytes, b, runs));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(30), 3}})) << "each cluster of a loop once";
    EXPECT_FALSE(FatFatChainToRuns(40, c.fat.data(), bytes, b, runs));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(40), 1}}));
    // Entry 51 is free, so the chain fails there, yet both clusters reached up to that point stay
    // in the list. A caller can thus use the good part of a broken chain.
    EXPECT_FALSE(FatFatChainToRuns(50, c.fat.data(), bytes, b, runs));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(50), 2}}));
    EXPECT_FALSE(FatFatChainToRuns(60, c.fat.data(), bytes, b, runs));
    EXPECT_EQ(runs.size(), 1u);
    // A start below 2 or above highestCluster names no data, so the result is false, and the list
    // is emptied and does not keep the runs of the call before.
    EXPECT_FALSE(FatFatChainToRuns(1, c.fat.data(), bytes, b, runs));
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(FatFatChainToRuns(b.highestCluster + 1, c.fat.data(), bytes, b, runs));
    // 40 bytes hold the four-byte entries 0 to 9, so entry 10 is just outside. The start cluster
    // is still listed, as the caller named it.
    EXPECT_FALSE(FatFatChainToRuns(10, c.fat.data(), 40, b, runs))
        << "entries beyond the loaded FAT are free";
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(10), 1}}));
}

// A table sector that no copy gave holds no entries: a chain ends at the first cluster whose entry lies
// there, that cluster included (the entry before it named it); whole entries of every width are placed.
TEST(FatChain, AChainEndsWhereTheTableIsUnknown) {
    Craft c(true, 70000);
    c.MakeBoot();
    FatBootInfo b;
    ASSERT_TRUE(FatParseBootSector(c.boot.data(), 0, b));
    // A 512-byte sector holds 128 FAT32 entries, so 120 and 121 lie in sector 0 and 300 to 302 in
    // sector 2, which covers 256 to 383.
    c.Chain({120, 121, 300, 301, 302});  // entries on table sectors 0, 0, 2, 2, 2
    const uint32_t bytes = uint32_t(c.fat.size());
    struct Case {
        const char* what;
        std::vector<uint32_t> unknownSectors;
        FatChainEnd end;
        uint32_t length;
    };
    for (const Case& k : std::vector<Case>{
             {"all known", {}, FatChainEnd::EndOfChain, 5},
             {"the first cluster's entry unknown", {0}, FatChainEnd::Unknown, 1},
             {"the middle unknown", {2}, FatChainEnd::Unknown, 3},
             {"an unrelated sector unknown", {1}, FatChainEnd::EndOfChain, 5},
         }) {
        SCOPED_TRACE(k.what);
        FatUnknownSectors unknown;
        // The first case leaves the vector empty, which has to mean that each sector is known.
        // Otherwise it needs one flag per table sector.
        if (!k.unknownSectors.empty()) unknown.assign(bytes / 512, false);
        for (const uint32_t s : k.unknownSectors) unknown[s] = true;
        // With sector 2 unknown the walk counts 120, 121 and 300, then stops because entry 300
        // cannot be read: length 3. With sector 0 unknown it stops at the start cluster itself:
        // length 1.
        const FatChainInfo info = FatMeasureChain(120, c.fat.data(), bytes, b, &unknown);
        EXPECT_EQ(info.end, k.end);
        EXPECT_EQ(info.length, k.length);
    }

    // An entry that straddles two sectors (FAT12: cluster 341 takes bytes 511 and 512) is unknown when
    // either is.
    FatBootInfo fat12;
    fat12.fatBits = 12;
    FatUnknownSectors second(4, false);
    second[1] = true;
    // FAT12 entries take one and a half bytes: 341 * 3 / 2 = 511, so the entry uses bytes 511 and
    // 512 and touches the marked sector 1. Entry 340 starts at 510 and stays in sector 0.
    EXPECT_TRUE(FatEntryUnknown(second, fat12, 341));
    EXPECT_FALSE(FatEntryUnknown(second, fat12, 340));
    FatBootInfo fat16;
    fat16.fatBits = 16;
    // Entry 256 starts at byte 512, the first of sector 1, while entry 255 takes 510 and 511.
    EXPECT_TRUE(FatEntryUnknown(second, fat16, 256));
    EXPECT_FALSE(FatEntryUnknown(second, fat16, 255));
}

TEST(FatChain, AVolumeWideLoopEndsQuicklyWithBoundedRuns) {
    // Every cluster links to the one two further on, and the last ones back to the start: one long
    // loop through alternating clusters, the worst case for run lists.
    Craft c(true, 1000000);
    c.MakeBoot();
    FatBootInfo b;
    ASSERT_TRUE(FatParseBootSector(c.boot.data(), 0, b));
    // With highestCluster 1000001, the walk from 2 visits the even numbers up to 1000000 and then
    // returns to 2. No two clusters it visits in turn are adjacent, so none can be joined into a
    // longer run.
    for (uint32_t cl = 2; cl <= b.highestCluster; ++cl) c.SetFat(cl, cl + 2 <= b.highestCluster ? cl + 2 : 2);
    std::vector<ExtentRun> runs;
    EXPECT_FALSE(FatFatChainToRuns(2, c.fat.data(), uint32_t(c.fat.size()), b, runs));
    EXPECT_LE(runs.size(), size_t(b.highestCluster));
    const FatChainInfo info = FatMeasureChain(2, c.fat.data(), uint32_t(c.fat.size()), b);
    EXPECT_EQ(info.end, FatChainEnd::Loop);
    // From 2 to 1000001 there are 500000 even numbers, and 1000001 / 2 rounds down to just that:
    // each cluster of the loop is counted once.
    EXPECT_EQ(info.length, (b.highestCluster - 1 + 1) / 2);
}

TEST(FatShortName, CaseFlagsCodePageAndMarks) {
    struct Case {
        const char* name11;
        uint8_t flags;
        const wchar_t* expected;
    };
    // The last rows cover special first and undecodable bytes: 0x05 stands for a real 0xE5 and is
    // decoded with the byte after it, a real 0xE5 is the deleted mark and becomes U+00E5, and a
    // byte the code page cannot decode becomes U+FFFD.
    const Case cases[] = {
        {"FILE    TXT", 0x18, L"file.txt"},    {"FILE    TXT", 0x08, L"file.TXT"},
        {"FILE    TXT", 0x10, L"FILE.txt"},    {"FILE       ", 0x18, L"file" /* no extension: no dot */},
        {"FILE       ", 0x00, L"FILE"},        {"\xD6\xD0\xCE\xC4    TXT", 0x18, L"中文.txt"},
        {"\x05\xA1      TXT", 0, L"濉.TXT"},   {"\xE5ILE    TXT", 0, L"\u00E5ILE.TXT"},
        {"A\xFF      TXT", 0, L"A\uFFFD.TXT"},
    };
    for (const Case& c : cases) {
        Bytes e = Short(c.name11, 0x20, 0, 0, c.flags);
        EXPECT_EQ(FatShortEntryName(e.data()), c.expected) << c.name11;
    }
}

TEST(FatDirEntries, LongNamesShortNamesAndWhatIsSkipped) {
    const Bytes readme = Short("README  TXT", 0x20, 5, 100);
    const Bytes notes = Short("NOTES~1 TXT", 0x20, 6, 100);
    const Bytes photo = Short("PHOTO~1 JPG", 0x20, 0x12345, 100);
    Bytes wrongSum = LongEntries(u"long name.txt", photo);
    // Byte 13 is the checksum. The name has 13 characters and so one entry, which makes this
    // single flip enough to part it from its short entry.
    wrongSum[13] ^= 1;
    Bytes badOrder = LongEntries(u"two entry name12.jpg", photo);  // order bytes 0x42, 0x01
    ASSERT_EQ(badOrder.size(), 64u);
    // The order bytes become 0x42, 0x02 in place of 0x42, 0x01, so the run no longer counts down
    // to 1 and the short name is used.
    badOrder[32] = 0x02;

    struct Case {
        const char* what;
        Bytes data;
        std::vector<std::wstring> names;
    };
    // A rejected long name falls back to the short one and does not lose the file. The invalid
    // rows are dropped whole: a character not allowed in short names, a folder with a size, and a
    // file with a size but no start cluster. A zero entry ends the list, so NOTES after it is not
    // seen.
    const std::vector<Case> cases = {
        {"long name with checksum", Cat({LongEntries(u"long name.jpg", photo), photo}), {L"long name.jpg"}},
        {"wrong checksum", Cat({wrongSum, photo}), {L"PHOTO~1.JPG"}},
        {"broken order", Cat({badOrder, photo}), {L"PHOTO~1.JPG"}},
        {"long name without extension, short with one",
         Cat({LongEntries(u"README", readme), readme}),
         {L"README.TXT"}},
        {"long name with extension", Cat({LongEntries(u"notes.txt", notes), notes}), {L"notes.txt"}},
        {"dots and label",
         Cat({Short(".          ", 0x10, 7, 0), Short("..         ", 0x10, 0, 0),
              Short("MYDISK     ", 0x08, 0, 0), readme}),
         {L"README.TXT"}},
        {"end mark", Cat({readme, Bytes(32, 0), notes}), {L"README.TXT"}},
        {"invalid short entries",
         Cat({Short("BAD?    TXT", 0x20, 5, 1), Short("DIR        ", 0x10, 5, 9),
              Short("NOCLUS  TXT", 0x20, 0, 9), notes}),
         {L"NOTES~1.TXT"}},
        {"chinese long name", Cat({LongEntries(u"中文文件名.txt", notes), notes}), {L"中文文件名.txt"}},
    };
    for (const Case& c : cases) {
        const auto out = Parse(c.data);
        std::vector<std::wstring> names;
        for (const auto& e : out) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.what;
    }

    const auto out = Parse(Cat({LongEntries(u"long name.jpg", photo), photo}));
    ASSERT_EQ(out.size(), 1u);
    // The high word 1 and the low word 0x2345 are joined, as the parse runs as FAT32; the same
    // entry read as FAT16 gives the low word alone below.
    EXPECT_EQ(out[0].firstCluster, 0x12345u);
    EXPECT_EQ(out[0].directoryCluster, 7u);
    EXPECT_EQ(out[0].fileSize, 100u);
    EXPECT_EQ(out[0].deleted, 0u);
    EXPECT_EQ(out[0].writeTime, 1614834368u);
    EXPECT_EQ(Parse(Cat({LongEntries(u"long name.jpg", photo), photo}), false)[0].firstCluster, 0x2345u)
        << "FAT16 takes the low word";
}

TEST(FatDirEntries, LongNamesAreNeverJoinedAcrossUnreadSectors) {
    // Directory data of three sectors (16 entries each) whose middle one could not be read (zeros), with
    // entries placed around it by entry index; the rest are labels, which the parse skips.
    const Bytes one = Short("F106_A~1 TXT", 0x20, 100, 6605);
    const Bytes two = Short("F110_A~1 TXT", 0x20, 200, 11701);
    const Bytes after = Short("AFTER   TXT", 0x20, 300, 5);
    const std::u16string name30 = u"f106_abcdefghijklmnopqrstu.txt";  // three long entries
    const std::u16string name31 = u"f110_abcdefghijklmnopqrstuv.txt";
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, Bytes>> placed;
        std::vector<std::pair<std::wstring, uint32_t>> want;  // name, first cluster
        uint32_t cut;
    };
    // Sector 1 covers entries 16 to 31. The run placed at 14 loses its last long part and its
    // short entry at 17, so nothing can be listed for it. The run at 31 loses just its first
    // stored part, "v.txt", so the 26 known characters are kept with an ellipsis in place of the
    // rest.
    const Case cases[] = {
        {"a short entry on the gap, and a run whose last-entry mark was on it",
         {{14, Cat({LongEntries(name30, one), one})},
          {31, Cat({LongEntries(name31, two), two})},
          {40, after}},
         {{L"f110_abcdefghijklmnopqrstu\u2026", 200}, {L"AFTER.TXT", 300}},
         2},
        {"deleted runs the same way",
         {{14, Cat({LongEntries(name30, one, true), Deleted(one)})},
          {31, Cat({LongEntries(name31, two, true), Deleted(two)})},
          {40, after}},
         {{L"f110_abcdefghijklmnopqrstu\u2026", 200}, {L"AFTER.TXT", 300}},
         2},
        {"whole runs on either side",
         {{12, Cat({LongEntries(name30, one), one})}, {32, Cat({LongEntries(name31, two), two})}},
         {{L"f106_abcdefghijklmnopqrstu.txt", 100}, {L"f110_abcdefghijklmnopqrstuv.txt", 200}},
         0},
    };
    UnreadSectors gap;
    // Marks one sector, number 1, as unread, so the parser can tell its zeros from a real end
    // mark.
    gap.Add(1, 1);
    const Bytes label = Short("LABEL      ", 0x08, 0, 0);
    for (const Case& c : cases) {
        Bytes data;
        // All 48 slots start as labels because a zero slot in a readable sector would end the
        // listing before the later entries.
        for (int i = 0; i < 48; ++i) data.insert(data.end(), label.begin(), label.end());
        for (const auto& [at, bytes] : c.placed)
            std::copy(bytes.begin(), bytes.end(), data.begin() + at * 32);
        // Done after placing, so it wipes whichever parts of the runs fell on entries 16 to 31, as
        // a failed read would.
        std::fill(data.begin() + 512, data.begin() + 1024, 0);
        std::vector<FatDirEntry> out;
        uint32_t cut = 0;
        ASSERT_TRUE(FatParseDirEntries(data.data(), uint32_t(data.size()), 7, true, out, &gap, &cut));
        std::vector<std::pair<std::wstring, uint32_t>> got;
        for (const FatDirEntry& e : out) got.emplace_back(e.name, e.firstCluster);
        EXPECT_EQ(got, c.want) << c.what;
        // In these cases the count equals the number of runs the gap damaged: both in the first
        // two cases, none when the runs lie on either side of it.
        EXPECT_EQ(cut, c.cut) << c.what;
    }
}

// Long-name runs cut anywhere by gaps and by the end of the data: the parse stays inside the data.
TEST(FatDirEntries, GapsAndCutRunsStayInsideTheData) {
    // The fixed seed repeats the same 2000 layouts on each run, so a failure can be reproduced.
    Mutator rng(92);
    const Bytes one = Short("F106_A~1 TXT", 0x20, 100, 6605);
    const Bytes run = Cat({LongEntries(u"a name of three long entries, more than 26", one), one});
    for (int i = 0; i < 2000; ++i) {
        Bytes data;
        while (data.size() < 3 * 512) data.insert(data.end(), run.begin(), run.end());
        // Cuts the data to between 1 and 48 entries, so the end may fall inside a run. The loop
        // above made at least 48 entries, so this never lengthens it.
        data.resize(32 * (1 + rng.Below(48)));
        Bytes exact(data.begin(), data.end());  // no room behind the data for a read that runs over
        UnreadSectors gaps;
        for (uint32_t sector = 0; sector < 3; ++sector) {
            if (!rng.OneIn(2)) continue;
            gaps.Add(sector, 1);
            // Both ends are clamped, since the data may stop before or inside a sector chosen as a
            // gap; such a gap is still reported to the parser.
            std::fill(exact.begin() + std::min<size_t>(sector * 512, exact.size()),
                      exact.begin() + std::min<size_t>(sector * 512 + 512, exact.size()), 0);
        }
        std::vector<FatDirEntry> out;
        uint32_t cut = 0;
        FatParseDirEntries(exact.data(), uint32_t(exact.size()), 7, true, out, &gaps, &cut);
        // The data repeats one file, so another start cluster could only come from bytes that were
        // wrongly taken for a short entry.
        for (const FatDirEntry& e : out) EXPECT_EQ(e.firstCluster, 100u);
    }
}

TEST(FatDirEntries, DeletedRuns) {
    const Bytes photo = Short("PHOTO~1 JPG", 0x20, 0x345, 100);
    // A deleted long name: no checksum is compared (the short entry's first byte is gone).
    auto out = Parse(Cat({LongEntries(u"holiday picture.jpg", photo, true), Deleted(photo)}));
    ASSERT_EQ(out.size(), 1u);
    // The run has two entries whose order bytes are both 0xE5, so the parts are joined by position
    // alone, the nearest to the short entry first.
    EXPECT_EQ(out[0].name, L"holiday picture.jpg");
    EXPECT_EQ(out[0].deleted, 1u);
    EXPECT_FALSE(out[0].shortName);

    // A deleted short entry without a long name keeps the mark as its first character.
    out = Parse(Deleted(photo));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, L"\u00E5HOTO~1.JPG");
    EXPECT_TRUE(out[0].shortName);

    // A stale deleted run before a live short entry names nothing.
    out = Parse(Cat({LongEntries(u"stale name.jpg", photo, true), photo}));
    // The short entry is live and the run before it deleted, so they do not belong together even
    // though the checksum would fit.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, L"PHOTO~1.JPG");
    EXPECT_EQ(out[0].deleted, 0u);

    // A deleted run longer than any name (25 entries sharing one checksum): no long name, no overrun.
    Bytes longRun;
    // Each part is a full 13-character entry. 25 of them make 325 characters, more than the 255 a
    // long name can have.
    for (int i = 0; i < 25; ++i) {
        Bytes part = LongEntries(u"abcdefghijklm", photo, true);
        longRun.insert(longRun.end(), part.begin(), part.end());
    }
    out = Parse(Cat({longRun, Deleted(photo)}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, L"\u00E5HOTO~1.JPG");

    // The longest name (20 entries, 255 characters) still comes through.
    const std::u16string longest = std::u16string(251, u'x') + u".jpg";
    // 251 + 4 = 255 characters need 20 entries, the largest run that must still be accepted.
    out = Parse(Cat({LongEntries(longest, photo, true), Deleted(photo)}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, std::wstring(251, L'x') + L".jpg");

    // A run that reaches the end of the data is dropped; a huge one is dropped in one step.
    Bytes tail;
    // 20000 deleted long entries with no short entry after them. Rescanning the rest from each one
    // would take some 200 million steps, which the time limit below is meant to catch.
    for (int i = 0; i < 20000; ++i) tail.insert(tail.end(), longRun.begin(), longRun.begin() + 32);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Parse(tail).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A crafted FAT16 volume opened and built.
struct Built {
    std::unique_ptr<TempImage> image;
    DiskReader reader;
    std::unique_ptr<FatPartInfo> part;
    std::map<std::string, uint32_t> paths;
    // Opens, builds and indexes in one go. If a step fails, part may be null or paths empty, so a
    // test checks part first; Node then gives null for a path that is not there.
    explicit Built(Craft& craft) : image(craft.Build()) {
        if (!reader.OpenDevice(image->WidePath())) return;
        part = FatPartInfo::Open(&reader, 0, nullptr);
        if (part && part->BuildTree(&reader, nullptr, false, false)) paths = Paths(*part);
    }
    const RFileNode* Node(const std::string& path) const {
        auto it = paths.find(path);
        return it == paths.end() ? nullptr : part->nodes.At(it->second);
    }
};

// A folder's first two entries, its own cluster and its parent's. A parent of 0 stands for the
// root, as it does on disk.
Bytes DirStart(uint32_t self, uint32_t parent) {
    return Cat({Short(".          ", 0x10, self, 0), Short("..         ", 0x10, parent, 0)});
}

TEST(FatTree, DeletedRunsAndDeletedFolders) {
    Craft c(false, 5000);
    // A deleted file of 10 clusters at 100 whose fourth cluster is in use again, one whose first
    // cluster is in use, and a live file under a deleted folder.
    c.SetFat(103, 0xFFFF);
    // Cluster 200 belongs to INUSE.BIN, so the deleted REUSED.BIN that names the same start must
    // get no runs.
    c.SetFat(200, 0xFFFF);
    // A folder deleted whole leaves its files' entries unmarked and their clusters free; a wiped table
    // leaves a live file's first cluster free too: both take the free clusters from their first one.
    c.AddEntries(0, Cat({Deleted(Short("TENCLUSTBIN", 0x20, 100, 10 * 512 - 7)),
                         Deleted(Short("REUSED  BIN", 0x20, 200, 512)), Short("INUSE   BIN", 0x20, 200, 512),
                         Deleted(Short("OLDDIR     ", 0x10, 300, 0)), Short("NOCHAIN TXT", 0x20, 500, 700)}));
    c.AddEntries(300, Cat({DirStart(300, 0), Short("KEPT    TXT", 0x20, 301, 600),
                           Short("FREED   TXT", 0x20, 400, 1000)}));
    // KEPT.TXT has 600 bytes and so needs two clusters. Its chain is intact, and it is followed in
    // spite of the deleted folder above it.
    c.Chain({301, 302});
    c.Cluster(301)[0] = 'k';
    Built b(c);
    ASSERT_TRUE(b.part);

    // In the tree the lost first character of a deleted short name shows as an underscore, while
    // the entry parser alone gives U+00E5.
    const RFileNode* ten = b.Node("\\_ENCLUST.BIN");
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->kind, kNodeDeletedFile);
    // 5113 bytes need ten clusters from 100 on, but 103 is in use, so just 100 to 102 are taken.
    // The run stops there and does not skip over the used cluster.
    EXPECT_EQ(*ten->runs.Value(), (std::vector<ExtentRun>{{c.ClusterLba(100), 3}}));
    const RFileNode* reused = b.Node("\\_EUSED.BIN");
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->runs.Empty());
    const RFileNode* kept = b.Node("\\_LDDIR\\KEPT.TXT");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind, kNodeDeletedFile) << "everything below a deleted folder is deleted";
    EXPECT_EQ(*kept->runs.Value(), (std::vector<ExtentRun>{{c.ClusterLba(301), 2}}))
        << "but follows its chain";
    EXPECT_EQ(b.part->nodes.At(b.paths.at("\\_LDDIR"))->kind, kNodeDeletedFolder);
    // Both sizes, 1000 and 700 bytes, round up to two clusters of 512 bytes.
    for (const auto& [path, lba, sectors] : {std::tuple{"\\_LDDIR\\FREED.TXT", c.ClusterLba(400), 2},
                                             std::tuple{"\\NOCHAIN.TXT", c.ClusterLba(500), 2}}) {
        const RFileNode* node = b.Node(path);
        ASSERT_TRUE(node) << path;
        EXPECT_EQ(*node->runs.Value(), (std::vector<ExtentRun>{{lba, uint64_t(sectors)}})) << path;
    }
}

TEST(FatTree, DirectoryLoopsAndCrossLinksAreListedOnce) {
    Craft c(false, 5000);
    // A: a folder at 100 whose chain runs 100 -> 101 -> 100 (a loop); B: a folder whose first
    // cluster is A's second cluster (a cross-link); C, inside A, points back at A; D's "..", and its
    // only folder, name D itself.
    c.AddEntries(0, Cat({Short("A          ", 0x10, 100, 0), Short("B          ", 0x10, 101, 0),
                         Short("D          ", 0x10, 300, 0)}));
    // With this loop A's list still has to reach INA2.TXT in cluster 101, and must not go through
    // cluster 100 a second time.
    c.SetFat(100, 101), c.SetFat(101, 100);
    c.AddEntries(
        100, Cat({DirStart(100, 0), Short("C          ", 0x10, 100, 0), Short("INA     TXT", 0x20, 0, 0)}));
    for (int i = 0; i < 12; ++i) {  // fill A's first cluster, so that its list goes on in the second
        char name[12];
        std::snprintf(name, sizeof name, "F%02d     TXT", i);
        c.AddEntries(100, Short(name, 0x20, 0, 0));
    }
    c.AddEntries(101, Short("INA2    TXT", 0x20, 0, 0));
    c.SetFat(300, 0xFFFF);
    c.AddEntries(300, Cat({DirStart(300, 300), Short("SELF       ", 0x10, 300, 0)}));
    Built b(c);
    ASSERT_TRUE(b.part);
    // Three folders in the root, fifteen entries in A (C, INA, twelve F files, INA2) and SELF in D
    // make 19 nodes, after the ids 0 to 2. A directory read twice would raise the count, even
    // where paths coincide.
    EXPECT_EQ(b.part->nodes.NextId(), 3u + 19u) << "A B D, in A: C INA F00-F11 INA2, in D: SELF; each once";
    EXPECT_TRUE(b.Node("\\A\\INA2.TXT"));
    for (const char* p : {"\\B", "\\A\\C", "\\D\\SELF"}) {
        ASSERT_TRUE(b.Node(p)) << p;
        // The entry is listed, but its cluster was already read as part of another folder, so it
        // is not opened again.
        EXPECT_TRUE(b.Node(p)->children.empty()) << p;
    }
}

// A chain of nested folders is walked to its end, the last naming its grandparent's cluster (a loop that
// is listed but not opened again); a chain deeper than the deepest level a tree is taken to is cut there:
// its folder at that level is listed, not opened.
TEST(FatTree, DeepNestingIsWalkedToTheDepthLimit) {
    // The root's folder is at level 1 and the one listed in cluster 100 + d at level d + 2, so 200
    // clusters reach level 201. The second case is built 50 clusters longer than the limit and
    // must stop exactly at it.
    const struct { uint32_t chain, deepest; } cases[] = {{200, 201}, {kMaxFolderDepth + 50, kMaxFolderDepth}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        // Leaves room for the clusters 100 to 100 + chain - 1.
        Craft craft(false, std::max(5000u, c.chain + 200));
        craft.AddEntries(0, Short("L          ", 0x10, 100, 0));
        for (uint32_t d = 0; d < c.chain; ++d) {
            craft.SetFat(100 + d, 0xFFFF);
            // The last folder's entry names the cluster two before its own: for d = 199 that is
            // 297, read from cluster 299.
            const uint32_t next = d + 1 < c.chain ? 101 + d : 98 + d;
            craft.AddEntries(100 + d,
                             Cat({DirStart(100 + d, d ? 99 + d : 0), Short("L          ", 0x10, next, 0)}));
        }
        const std::unique_ptr<TempImage> image = craft.Build();
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        const std::unique_ptr<FatPartInfo> part = FatPartInfo::Open(&reader, 0, nullptr);
        ASSERT_TRUE(part);
        ASSERT_TRUE(part->BuildTree(&reader, nullptr, false, false));
        // Depths by id: the walk makes a folder before anything in it.
        std::vector<uint32_t> depth(part->nodes.NextId(), 0);
        uint32_t deepest = 0;
        for (uint32_t id = 3; id < depth.size(); ++id) {
            const RFileNode* node = part->nodes.At(id);
            ASSERT_TRUE(node);
            const uint32_t parent = node->parentId;
            // A parent's depth is looked up while filling the vector in id order, which is correct
            // only if its id is smaller.
            ASSERT_LT(parent, id);
            depth[id] = parent == 2 ? 1 : depth[parent] + 1;
            deepest = std::max(deepest, depth[id]);
        }
        EXPECT_EQ(deepest, c.deepest);
        // One folder per level and no siblings, so the id count gives the depth a second time and
        // would expose a folder made twice.
        EXPECT_EQ(part->nodes.NextId(), 3u + c.deepest);
    }
}

// A long name "." or ".." on an ordinary entry is kept (with what the folder holds); the folders' own "."
// and ".." entries are not listed.
TEST(FatTree, DotNamesOfOrdinaryEntriesAreKept) {
    Craft c(false, 5000);
    c.SetFat(100, 0xFFFF);
    const Bytes dotDot = Short("DOTDOT     ", 0x10, 100, 0), dot = Short("DOT        ", 0x20, 0, 0);
    // The short names are ordinary, so these are real entries whose long names merely look like
    // the links to self and parent. A filter on the final name would drop them and INSIDE.TXT.
    c.AddEntries(0, Cat({LongEntries(u"..", dotDot), dotDot, LongEntries(u".", dot), dot}));
    c.AddEntries(100, Cat({DirStart(100, 0), Short("INSIDE  TXT", 0x20, 0, 0)}));
    Built b(c);
    ASSERT_TRUE(b.part);
    EXPECT_TRUE(b.Node("\\.."));
    EXPECT_TRUE(b.Node("\\..\\INSIDE.TXT"));
    EXPECT_TRUE(b.Node("\\."));
    EXPECT_EQ(b.part->nodes.NextId(), 3u + 3u);
}

// ---------------------------------------------------------------------------------------------
// Start-cluster repair on a FAT32 volume of 0x30000 clusters of 4 KiB.

struct RepairVolume {
    Craft craft{true, 0x30000};
    FatBootInfo boot;
    std::unique_ptr<TempImage> image;
    DiskReader reader;
    FatPartInfo part;
    uint32_t nextId = 3;

    RepairVolume() {
        // Set before MakeBoot so that the parsed boot data has clusters of 8 sectors.
        craft.sectorsPerCluster = 8;
        craft.fatCount = 1;
        craft.MakeBoot();
        FatParseBootSector(craft.boot.data(), 0, boot);
        image = std::make_unique<TempImage>((boot.dataLba + uint64_t(0x30000) * 8) * 512);
        reader.OpenDevice(image->WidePath());
        part.isFat32 = 1;
        part.kind = kPartFat32;
    }
    // Copies the table as it is now, so entries set afterwards do not reach the part.
    void UseFat() {
        part.fat.reset(new uint8_t[craft.fat.size()]);
        std::memcpy(part.fat.get(), craft.fat.data(), craft.fat.size());
        part.fatBytes = uint32_t(craft.fat.size());
    }
    void Header(uint32_t cluster, const Bytes& bytes) {
        image->WriteAtLba(FatClusterLba(boot, cluster), bytes);
    }
    // Stores a node and returns the stored one. The id is saved first, because the local node is
    // moved from. Tests keep this reference while adding more nodes, so stored nodes must stay
    // where they are. Runs are left for the repair to fill.
    RFileNode& Add(uint32_t kind, uint32_t typeId, uint32_t cluster, uint32_t size, uint32_t created) {
        RFileNode n;
        n.id = nextId++;
        n.parentId = 2;
        n.kind = kind;
        n.typeId = typeId;
        n.size = size;
        n.created = created;
        n.dataStart = FatClusterLba(boot, cluster);
        const uint32_t id = n.id;
        part.AddNode(std::move(n));
        return *part.nodes.At(id);
    }
    // Gives 0, which is no valid cluster, when FatNodeCluster sets none.
    uint32_t ClusterOf(const RFileNode& n) const {
        uint32_t c = 0;
        FatNodeCluster(n, boot, c);
        return c;
    }
};

// JPEG uses the number registered in RepairHeaderTest. No parser is registered there under the
// docx and xls numbers, which are tested through their container formats.
constexpr uint32_t kJpg = 46, kTxt = 161, kDocx = 37, kXls = 87;

const Bytes kJpegHeader = {0xFF, 0xD8, 0xFF, 0xE0};

TEST(Fat32StartRepair, HeaderMatchesAloneChooseTheFirstHighWord) {
    RepairVolume v;
    v.Header(0x21234, kJpegHeader);
    v.Header(0x11234, kJpegHeader);
    // Rules out high word 0, so the header matches at 0x11234 and 0x21234 are left and the lower
    // one wins. Created time 0 and no neighbours mean there is nothing else to go by.
    v.craft.SetFat(0x1234, 0x0FFFFFFF);  // the recorded cluster is in use
    v.UseFat();
    RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 10000, 0);
    RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
    EXPECT_EQ(v.ClusterOf(n), 0x11234u);
    EXPECT_EQ(*n.runs.Value(), (std::vector<ExtentRun>{{n.dataStart, 3 * 8}}))
        << "10000 bytes: 3 clusters of 4 KiB";
}

TEST(Fat32StartRepair, NeighboursAndMatchesDecideTogether) {
    {
        // Live neighbours created before the file predict high word 2 (5 s apart) and 1 (10 s apart);
        // only 0x11234 holds a header: the first candidate that is a match wins, not the closest.
        RepairVolume v;
        v.Header(0x11234, kJpegHeader);
        v.UseFat();
        v.Add(kNodeFile, kJpg, 0x20000, 4096, 1000);
        RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 4096, 1005);
        v.Add(kNodeFile, kJpg, 0x11000, 4096, 995);
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        // The closest neighbour points to 0x21234, where no header lies; the next one points to
        // 0x11234, where one does.
        EXPECT_EQ(v.ClusterOf(n), 0x11234u);
    }
    {
        // A candidate that is a match beats the first match.
        RepairVolume v;
        v.Header(0x01234, kJpegHeader);
        v.Header(0x21234, kJpegHeader);
        v.UseFat();
        v.Add(kNodeFile, kJpg, 0x2FFF0, 4096,
              100);  // written before: the file follows it, 0x2FFF1 -> 0x21234
        RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 4096, 200);
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        // The header at 0x01234 would win if matches alone decided. The neighbour's prediction,
        // with high word 2, picks the other match.
        EXPECT_EQ(v.ClusterOf(n), 0x21234u);
    }
    {
        // No candidate is a match: the match nearest the best candidate (0x21234).
        RepairVolume v;
        v.Header(0x01234, kJpegHeader);
        v.Header(0x11234, kJpegHeader);
        v.UseFat();
        v.Add(kNodeFile, kTxt, 0x28000, 4096, 100);
        RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 4096, 200);
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        // The live text file at 0x28000 makes 0x21234 the best candidate, but it has no header. Of
        // the two matches, 0x11234 is 0x10000 clusters away from it and 0x01234 is 0x20000.
        EXPECT_EQ(v.ClusterOf(n), 0x11234u);
    }
    {
        // No match at all: the best candidate, without a header test. A neighbour created after the
        // file predicts a start one span before its own.
        RepairVolume v;
        v.UseFat();
        RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 3 * 4096, 100);
        v.Add(kNodeFile, kTxt, 0x21236, 4096, 200);
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        // The neighbour at 0x21236 gives high word 2, and with no header anywhere that prediction
        // is used as it is.
        EXPECT_EQ(v.ClusterOf(n), 0x21234u);
        EXPECT_EQ(*n.runs.Value(), (std::vector<ExtentRun>{{n.dataStart, 3 * 8}}));
    }
    {
        // Deleted neighbours below 0x10000 predict nothing, and a prediction that is in use is dropped.
        RepairVolume v;
        v.craft.SetFat(0x21234, 0x0FFFFFFF);
        v.UseFat();
        v.Add(kNodeDeletedFile, kTxt, 0x9000, 4096, 100);
        v.Add(kNodeFile, kTxt, 0x21000, 4096, 100);
        RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 4096, 200);
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        // High word 2 is predicted by the live neighbour, but 0x21234 is in use, so the recorded
        // start is kept.
        EXPECT_EQ(v.ClusterOf(n), 0x1234u);
    }
}

TEST(Fat32StartRepair, WhatIsLeftAlone) {
    RepairVolume v;
    // A tempting target: if one of the excluded nodes with low word 0x1234 were repaired after
    // all, it would move here and the check would fail.
    v.Header(0x11234, kJpegHeader);
    v.UseFat();
    struct Case {
        const char* what;
        uint32_t kind, type, cluster;
    };
    const Case cases[] = {
        {"start above 0xFFFF", kNodeDeletedFile, kJpg, 0x21234},
        {"live file", kNodeFile, kJpg, 0x1234},
        {"deleted folder", kNodeDeletedFolder, kJpg, 0x1234},
        {"type 0", kNodeDeletedFile, 0, 0x1234},
        {"type 178", kNodeDeletedFile, 178, 0x1234},
    };
    for (const Case& c : cases) {
        RFileNode& n = v.Add(c.kind, c.type, c.cluster, 4096, 0);
        const uint64_t before = n.dataStart;
        RepairDeletedFat32Start(n, v.boot, &v.reader, v.part, RepairHeaderTest());
        EXPECT_EQ(n.dataStart, before) << c.what;
    }
    FatBootInfo fat16 = v.boot;
    // A copy of the FAT32 boot data with just this flag changed, so nothing but the volume type
    // can be what holds the repair back.
    fat16.isFat32 = 0;
    RFileNode& n = v.Add(kNodeDeletedFile, kJpg, 0x1234, 4096, 0);
    RepairDeletedFat32Start(n, fat16, &v.reader, v.part, RepairHeaderTest());
    EXPECT_EQ(v.ClusterOf(n), 0x1234u) << "FAT16 volumes";
}

TEST(Fat32StartRepair, CarrierTypesUseTheirContainersTests) {
    RepairVolume v;
    v.Header(0x11234, {'P', 'K', 3, 4});
    v.Header(0x12222, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    v.UseFat();
    RFileNode& docx = v.Add(kNodeDeletedFile, kDocx, 0x1234, 100, 0);
    RFileNode& xls = v.Add(kNodeDeletedFile, kXls, 0x2222, 100, 0);
    // Type 37 is accepted through the ZIP test registered as 61, and type 87 below through the OLE
    // test registered as 36. The same bytes do not match JPEG, so the match still depends on the
    // type.
    EXPECT_TRUE(HeaderMatchesType(RepairHeaderTest(), &v.reader, FatClusterLba(v.boot, 0x11234), kDocx));
    EXPECT_FALSE(HeaderMatchesType(RepairHeaderTest(), &v.reader, FatClusterLba(v.boot, 0x11234), kJpg));
    EXPECT_TRUE(HeaderMatchesType(RepairHeaderTest(), &v.reader, FatClusterLba(v.boot, 0x12222), kXls));
    EXPECT_FALSE(HeaderMatchesType(RepairHeaderTest(), &v.reader, FatClusterLba(v.boot, 0x12222), 178));
    RepairDeletedFat32Start(docx, v.boot, &v.reader, v.part, RepairHeaderTest());
    RepairDeletedFat32Start(xls, v.boot, &v.reader, v.part, RepairHeaderTest());
    EXPECT_EQ(v.ClusterOf(docx), 0x11234u);
    EXPECT_EQ(v.ClusterOf(xls), 0x12222u);
}

// ---------------------------------------------------------------------------------------------
// Hostile input: mutated boot sectors, FATs, directories (their sizes and cluster links among them, on a
// deep tree too) and small random volumes. Nothing may crash, hang or grow without bound, and no size
// may outgrow the volume (the sanitizer build checks memory errors and arithmetic).

void BuildEverything(TempImage& image) {
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    VolumeAllocationBitmap bitmap;
    FatReadAllocationBitmap(&reader, 0, bitmap);
    // One bit per cluster up to the highest FAT32 number, the most that a forged cluster count may
    // make the bitmap hold.
    EXPECT_LE(bitmap.bits.size(), size_t(0x0FFFFFF6 / 8 + 1));
    auto part = FatPartInfo::Open(&reader, 0, nullptr);
    // Refusing a damaged boot sector is a valid result, so the function ends here without a
    // failure.
    if (!part) return;
    EXPECT_LE(part->FatBytes(), reader.DeviceSize()) << "no FAT is held beyond what the device has";
    // The result is ignored, as damaged input may fail to build; the size check below applies to
    // whatever nodes were made.
    part->BuildTree(&reader, nullptr, false, false);
    EXPECT_EQ(FirstSizeBeyondVolume(*part), 0u);
}

// A fixed number of runs, whatever the machine's speed.
TEST(FatFuzz, MutatedFixturesAndRandomVolumes) {
    // The fixed seed makes the sequence of damage the same on each run, so a failing round can be
    // repeated.
    Mutator rng(20240601);
    for (const char* name : {"fat/fat16.img.xz", "fat/fat32.img.xz", "deep/fat32-deep.img.xz"}) {
        auto image = UnpackFixture(name);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        auto part = FatPartInfo::Open(&reader, 0, nullptr);
        ASSERT_TRUE(part);
        FatBootInfo boot;
        ASSERT_TRUE(FatParseBootSector(part->bootSector.data(), 0, boot));
        ASSERT_TRUE(part->BuildTree(&reader, nullptr, false, false));
        // The sectors worth mutating: the boot sector, the FAT's first sectors, the directories.
        std::vector<uint64_t> targets = {0, boot.firstFatLba, boot.firstFatLba + 1};
        for (uint32_t id = 3; id < part->nodes.NextId(); ++id)
            if (part->nodes.At(id)->IsFolder() && part->nodes.At(id)->dataStart)
                targets.push_back(part->nodes.At(id)->dataStart);
        // The loop above starts at id 3 and so leaves out the root. The FAT16 root region has an
        // LBA of its own, which is added here.
        if (!boot.isFat32) targets.push_back(boot.rootDirLba);

        for (int i = 0; i < 100; ++i) {
            const uint64_t lba = targets[rng() % targets.size()];
            Bytes original(512);
            // Kept so that the sector can be written back after the round. Damage therefore does
            // not pile up, and each round differs from the sound image in one sector.
            ASSERT_TRUE(reader.ReadSectors(original.data(), lba, 1));
            Bytes mutated = original;
            for (int flips = 1 + int(rng.Below(24)); flips > 0; --flips) {
                const size_t at = rng.Below(512);
                // References are written at four-byte steps and sizes at offset 28 of the 32-byte
                // entry that holds the chosen byte: 100 lies in the entry at 96, whose size field
                // is at 124.
                if (rng.OneIn(4))  // a cluster number of the volume: links, loops and cross-links
                    rng.PutReference32(mutated.data(), at & ~size_t(3), 0, boot.highestCluster + 1);
                else if (rng.OneIn(4))  // a directory entry's size
                    rng.PutExtreme32(mutated.data(), (at & ~size_t(31)) + 28);
                else
                    rng.EditByte(mutated.data(), at);
            }
            image->WriteAtLba(lba, mutated);
            BuildEverything(*image);
            image->WriteAtLba(lba, original);
        }
    }
    // Small random volumes: a plausible BPB with random fields over random sectors.
    for (int i = 0; i < 150; ++i) {
        // From 4100 to 6099 clusters, which is above the FAT12 limit of 4085, so the FAT16 volumes
        // start out as FAT16.
        Craft c(rng() % 2 == 0, 4100 + rng() % 2000);
        c.MakeBoot();
        // 64 KiB is 128 sectors, far fewer than the 4100 or more that the boot sector announces,
        // so most of the positions it describes lie beyond the end of the image.
        Bytes image(64 * 1024);
        // About three quarters of the bytes stay zero, which leaves free table entries and
        // directory ends among the noise.
        for (auto& b : image) b = (rng() % 4 == 0) ? uint8_t(rng()) : 0;
        std::copy(c.boot.begin(), c.boot.end(), image.begin());
        // Overwrites six bytes at random among offsets 11 to 50, the range that holds the geometry
        // fields. The same offset may be hit twice, so fewer than six may change.
        for (int f = 0; f < 6; ++f) image[11 + rng() % 40] = uint8_t(rng());
        TempImage t(image);
        BuildEverything(t);
    }
}

}  // namespace
