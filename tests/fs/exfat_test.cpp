/*
 * Tests the exFAT reader from single structures up to whole volumes. The helpers at the top encode
 * little-endian fields, turn a built tree into a map of paths and read files back, and a Volume
 * unpacks or takes an image, opens it and walks it. Fixture images are held against their
 * manifests, while BootSector, Entries and Synthetic build boot sectors, directory entry sets and
 * small volumes in memory for layouts with loops, broken chains and cross-linked folders. The last
 * tests mutate boot sectors, FATs and directories from fixed seeds and require that the resulting
 * tree still hangs together. The order is open first, then build: nodes can be checked once
 * BuildTree has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "fs/exfat/ExfatPartInfo.h"
#include "storage/FaultInjection.h"
#include "support/Fixture.h"
#include "support/Mutator.h"
#include "support/TempImage.h"
#include "support/TreePaths.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first by shifting, so the result does not depend on the host's byte order
// and p needs no alignment. exFAT stores its fields little-endian: 0xAA55 becomes the bytes 55 AA.
// Put32 and Put64 split their value in halves and end up here.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

std::string Utf8(const std::wstring& w) {
    return EncodeUtf8(w);
}

// The bytes of the fixtures' content rule lines:SEED (see make-exfat-fixtures.sh).
Bytes RuleBytes(int seed, uint64_t size) {
    std::string s;
    char line[64];
    // With a one-digit seed a line is 19 bytes, so a size of 20 takes two lines (38 bytes) and the
    // resize below cuts them back to 20. A size of 0 never enters the loop and gives no bytes.
    for (unsigned long long i = 0; s.size() < size; ++i) {
        std::snprintf(line, sizeof line, "corvane-%d-%08llu\n", seed, i);
        s += line;
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// Path of a node from the root in UTF-8, "/"-separated without a leading one ("" for the root); empty
// when its parents do not lead to the root.
std::string SlashPathOf(const PartInfo& part, uint32_t id) {
    std::string path = Utf8(PathOf(part, id));
    // The engine's paths start with a backslash, so "\big\fragmented.bin" loses that one and has
    // the others turned, giving "big/fragmented.bin" as the manifests write it. The root's path is
    // empty and must not be erased from.
    if (!path.empty()) path.erase(0, 1);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Every stored node's path, for nodes below the root other than the lost-path folder.
std::map<std::string, uint32_t> Paths(const PartInfo& part) {
    std::map<std::string, uint32_t> paths;
    // Ids 1 and 2 are the lost-path folder and the root, so the listing starts at 3. Ids may have
    // gaps, hence the null check.
    for (uint32_t id = 3; id < part.nodes.NextId(); ++id) {
        const RFileNode* n = part.nodes.At(id);
        // The path is the key: two nodes with the same path leave one entry, that of the higher
        // id. Tests that check the map's size therefore count distinct paths, not nodes.
        if (n && n->kind != kNodeEmpty) paths[SlashPathOf(part, id)] = id;
    }
    return paths;
}

// True when every stored node's parents lead to the root within the node count.
bool EveryNodeReachesRoot(const PartInfo& part) {
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* n = part.nodes.At(id);
        if (!n || n->kind == kNodeEmpty || id == part.rootId) continue;
        uint32_t at = id, steps = 0;
        // The step count ends the climb when parents form a loop. A path without a loop visits a
        // node at most once and so needs fewer steps than NextId(); after that many the climb
        // stops away from the root and the check below reports it. A missing parent ends it the
        // same way.
        while (at != part.rootId && steps++ <= part.nodes.NextId()) {
            const RFileNode* p = part.nodes.At(at);
            if (!p) break;
            at = p->parentId;
        }
        if (at != part.rootId) return false;
    }
    return true;
}

// Reads a file through repeated calls, advancing by what each call returned. The buffer starts as
// zeros of the node's size, so a read that stops early leaves a zero tail, and the comparison with
// the expected bytes fails instead of the loop hanging.
Bytes ReadWhole(ExfatPartInfo& part, DiskReader& reader, const RFileNode& node) {
    Bytes out(node.size);
    // Pieces of an odd size, so that reads start inside sectors and clusters.
    for (uint64_t at = 0; at < out.size();) {
        // 70001 is 136 sectors of 512 bytes and 369 more, so the second read starts 369 bytes into
        // a sector. A file of 150000 bytes is read as 70001, 70001 and 9998.
        const uint32_t want = uint32_t(std::min<uint64_t>(70001, out.size() - at));
        const uint32_t got = part.ReadFileData(&reader, &node, at, out.data() + at, want);
        // Without this a read that yields nothing would repeat at the same offset for ever.
        if (got == 0) break;
        at += got;
    }
    return out;
}

// One line of a manifest. The optional fields stay empty where the manifest gives no value, and
// the tests then skip that comparison rather than compare with 0.
struct ManifestEntry {
    char kind = 0;  // 'F' or 'D'
    bool deleted = false;
    std::optional<uint64_t> size;
    std::optional<uint32_t> mtime;
    std::optional<int> seed;
    std::string path;
};

// Reads tab-separated lines of six fields: kind, state, size, modification time, content rule and
// path. A file that cannot be opened gives an empty list, not an error, so a test that relies on
// the entries has to check that there are some.
std::vector<ManifestEntry> LoadManifest(const std::string& name) {
    std::ifstream in(FixturePath("exfat/" + name + ".manifest"));
    std::vector<ManifestEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
        // Lines with another number of fields are dropped whole; the accesses to f[0] to f[5]
        // below rely on it.
        if (f.size() != 6) continue;
        ManifestEntry e;
        e.kind = f[0][0];
        e.deleted = f[1] == "deleted";
        if (f[2] != "-") e.size = std::stoull(f[2]);
        if (f[3] != "-") e.mtime = uint32_t(std::stoul(f[3]));
        // "lines:7" gives seed 7: the prefix is six characters long. Content described in another
        // way leaves the seed empty, and the data comparison passes over the file.
        if (f[4].rfind("lines:", 0) == 0) e.seed = std::stoi(f[4].substr(6));
        e.path = f[5];
        entries.push_back(e);
    }
    return entries;
}

// A fixture image opened and walked.
struct Volume {
    // Members are destroyed in reverse order, so the tree and the reader go before the image they
    // were opened on. Keep the image first.
    std::unique_ptr<TempImage> image;
    DiskReader reader;
    std::unique_ptr<ExfatPartInfo> part;
    bool built = false;

    // Opens and walks in the constructor and reports failure through the members: part stays null
    // when the device or the volume is refused, and built stays false when the walk fails or is
    // aborted. Tests must check these before they use nodes.
    explicit Volume(std::unique_ptr<TempImage> img, const ParseProgressFn& progress = {},
                    bool deletedVolume = false, bool deletedOnly = false)
        : image(std::move(img)) {
        if (!reader.OpenDevice(image->WidePath())) return;
        part = ExfatPartInfo::Open(&reader, 0, nullptr);
        if (part) built = part->BuildTree(&reader, progress, deletedVolume, deletedOnly);
    }
};

const char* const kFixtures[] = {"exfat-tree", "exfat-4k"};

std::unique_ptr<TempImage> Fixture(const std::string& name) {
    return UnpackFixture("exfat/" + name + ".img.xz");
}

// ---- the fixture images against their manifests --------------------------------------------------

TEST(ExfatFixture, ListingMatchesManifest) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        Volume v(Fixture(name));
        ASSERT_TRUE(v.part) << "the volume was refused";
        ASSERT_TRUE(v.built);
        EXPECT_EQ(v.part->kind, uint32_t(kPartExfat));
        // The image is 8 MiB, so 16384 sectors of 512 bytes. The count is in 512-byte sectors for
        // the fixture with 4096-byte sectors too.
        EXPECT_EQ(v.part->sectorCount, 8u * 1024 * 1024 / 512);
        EXPECT_NE(v.part->treeBuilt.load(), 0);

        const RFileNode* root = v.part->nodes.At(2);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name.Str(), L"\\");
        EXPECT_EQ(root->kind, uint32_t(kNodeFolder));
        const RFileNode* lost = v.part->nodes.At(1);
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->name.Str(), L"路径丢失的文件");
        EXPECT_EQ(lost->kind, uint32_t(kNodeDeletedFolder));
        EXPECT_EQ(lost->parentId, 2u);
        EXPECT_TRUE(lost->children.empty());  // a sound volume leaves no orphans
        EXPECT_NE(std::find(root->children.begin(), root->children.end(), 1u), root->children.end());
        EXPECT_EQ(v.part->rootId, 2u);
        EXPECT_EQ(v.part->lostFolderId, 1u);

        const auto manifest = LoadManifest(name);
        ASSERT_FALSE(manifest.empty());
        // A working copy: entries are erased as the manifest accounts for them, and what remains
        // after the loop was listed without being in the manifest. The comparison thus runs in
        // both directions.
        auto paths = Paths(*v.part);
        uint32_t files = 0, earliest = 0, latest = 0;
        for (const ManifestEntry& e : manifest) {
            SCOPED_TRACE(e.path);
            auto it = paths.find(e.path);
            // A missing path is recorded and skipped, so that one gap does not hide the results
            // for the other entries and the end iterator is not dereferenced.
            if (it == paths.end()) {
                ADD_FAILURE() << "not listed";
                continue;
            }
            const RFileNode* n = v.part->nodes.At(it->second);
            uint32_t kind = e.kind == 'F' ? (e.deleted ? kNodeDeletedFile : kNodeFile)
                                          : (e.deleted ? kNodeDeletedFolder : kNodeFolder);
            // The manifest has the folder as live, so the expected kind is overridden here after
            // the general rule above has set it.
            if (e.path == "$RECYCLE.BIN") kind = kNodeDeletedFolder;  // the bin is shown as deleted
            EXPECT_EQ(n->kind, kind);
            EXPECT_EQ(n->inUse, 1);
            if (e.size) {
                EXPECT_EQ(n->size, *e.size);
            }
            if (e.mtime) {
                EXPECT_EQ(n->modified, *e.mtime);
            }
            EXPECT_NE(n->created, 0u);
            files += e.kind == 'F';
            if (e.kind == 'D') {
                EXPECT_EQ(n->directory, 1);
            }
            paths.erase(it);
        }
        for (const auto& [path, id] : paths) ADD_FAILURE() << "listed but not in the manifest: " << path;
        EXPECT_EQ(v.part->fileCount, files);  // live and deleted

        // The time range covers the files' times, created and modified.
        for (uint32_t id = 3; id < v.part->nodes.NextId(); ++id) {
            const RFileNode* n = v.part->nodes.At(id);
            if (!n->IsFile()) continue;
            for (uint32_t t : {uint32_t(n->created), uint32_t(n->modified)}) latest = std::max(latest, t);
            // The earliest time is taken from creation times alone, while the latest takes both
            // times. A value of 0 means that none has been taken yet, so the first file sets it
            // whatever its time.
            if (earliest == 0 || n->created < earliest) earliest = n->created;
        }
        EXPECT_EQ(v.part->earliest, earliest);
        EXPECT_EQ(v.part->latest, latest);
    }
}

// Regenerates each file's content from its seed and compares it with what the tree's runs yield,
// for live and deleted files alike. This checks the runs and the read path together, where the
// listing test sees names, sizes and times.
TEST(ExfatFixture, FileDataMatchesOriginals) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        Volume v(Fixture(name));
        ASSERT_TRUE(v.built);
        const auto paths = Paths(*v.part);
        int compared = 0, deletedCompared = 0;
        for (const ManifestEntry& e : LoadManifest(name)) {
            if (e.kind != 'F' || !e.seed) continue;
            SCOPED_TRACE(e.path);
            auto it = paths.find(e.path);
            ASSERT_NE(it, paths.end());
            const RFileNode* n = v.part->nodes.At(it->second);
            // A manifest line with a seed must carry a size as well, since the size is
            // dereferenced here without a check.
            EXPECT_TRUE(ReadWhole(*v.part, v.reader, *n) == RuleBytes(*e.seed, *e.size)) << "data differ";
            ++compared;
            deletedCompared += e.deleted;
        }
        // These counts keep the test from passing on nothing, for example when the manifest is
        // missing or its content rules are no longer recognised.
        EXPECT_GT(compared, 5);
        EXPECT_GT(deletedCompared, 0);
    }
}

TEST(ExfatFixture, FragmentedFilesFollowTheirChains) {
    for (const auto& [name, path] :
         {std::pair{"exfat-tree", "big/fragmented.bin"}, {"exfat-4k", "chained.bin"}}) {
        SCOPED_TRACE(name);
        Volume v(Fixture(name));
        ASSERT_TRUE(v.built);
        const auto paths = Paths(*v.part);
        ASSERT_TRUE(paths.count(path));
        // A run is one contiguous stretch of sectors, so a fragmented file must have at least two.
        // With a single run the fixture would no longer exercise the following of a FAT chain.
        EXPECT_GT(v.part->nodes.At(paths.at(path))->runs.Size(), 1u)
            << "the fixture's file is not fragmented";
    }
}

// IsSectorFree is false for sectors that hold the volume's structures and true for others. It does
// not tell whether a sector is allocated: the data of live files counts as free here.
TEST(ExfatFixture, StructureSectorsAndRecycleBin) {
    struct Case {
        const char* name;
        uint64_t backupBoot;
    };
    // The backup boot region starts at sector 12 counted in the volume's own sectors. With
    // 4096-byte sectors one of these is 8 device sectors, so the backup lies at 96.
    for (const Case& c : {Case{"exfat-tree", 12}, Case{"exfat-4k", 12 * 8}}) {
        SCOPED_TRACE(c.name);
        Volume v(Fixture(c.name));
        ASSERT_TRUE(v.built);
        ExfatBootInfo boot;
        ASSERT_TRUE(ExfatParseBootSector(v.part->bootSector.data(), 0, boot));
        EXPECT_FALSE(v.part->IsSectorFree(0));
        EXPECT_FALSE(v.part->IsSectorFree(c.backupBoot));
        EXPECT_TRUE(v.part->IsSectorFree(c.backupBoot + 1));
        ASSERT_NE(v.part->fatBytes, 0u);
        EXPECT_FALSE(v.part->IsSectorFree(boot.fatLba));
        EXPECT_FALSE(v.part->IsSectorFree(boot.fatLba + boot.fatSectors - 1));
        EXPECT_FALSE(v.part->IsSectorFree(boot.ClusterLba(boot.rootCluster)));
        for (const auto& [path, id] : Paths(*v.part)) {
            const RFileNode* n = v.part->nodes.At(id);
            // A start of 0 stands for a node without data on the disk, such as an empty file.
            // Sector 0 is the boot sector, so testing it would say nothing about the node.
            if (n->dataStart == 0) continue;
            // Listed folders' first sectors are structure sectors; live files' sectors are not.
            if (n->kind == kNodeFolder) {
                EXPECT_FALSE(v.part->IsSectorFree(n->dataStart)) << path;
            }
            if (n->kind == kNodeFile) {
                EXPECT_TRUE(v.part->IsSectorFree(n->dataStart)) << path;
            }
        }
        // Only the Recycle Bin folder carries the name it is shown under.
        for (const auto& [path, id] : Paths(*v.part)) {
            const auto recycle = v.part->nodes.At(id)->RecycleName();
            EXPECT_EQ(bool(recycle), path == "$RECYCLE.BIN") << path;
            if (recycle) {
                EXPECT_EQ(recycle->Name(), L"回收站");
            }
        }
    }
}

TEST(ExfatFixture, DeletedVolumeAndDeletedOnly) {
    struct Case {
        bool deletedVolume, deletedOnly;
    };
    // The manifest serves both cases; what changes is how the same entries are expected to be
    // shown. The two counts below give the expected file count: all files when the volume counts
    // as deleted, the deleted ones when only those are wanted.
    const auto manifest = LoadManifest("exfat-tree");
    uint32_t files = 0, deletedFiles = 0;
    for (const ManifestEntry& e : manifest)
        files += e.kind == 'F', deletedFiles += e.kind == 'F' && e.deleted;
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.deletedVolume ? "deleted volume" : "deleted only");
        Volume v(Fixture("exfat-tree"), {}, c.deletedVolume, c.deletedOnly);
        ASSERT_TRUE(v.built);
        if (c.deletedVolume) {
            EXPECT_EQ(v.part->nodes.At(2)->kind, uint32_t(kNodeDeletedFolder));
        }
        const auto paths = Paths(*v.part);
        for (const ManifestEntry& e : manifest) {
            // Every path must be present in both modes. Asking for deleted files only does not
            // drop live files from the tree: they remain as nodes with inUse 0, and the file count
            // leaves them out.
            ASSERT_TRUE(paths.count(e.path)) << e.path;
            const RFileNode* n = v.part->nodes.At(paths.at(e.path));
            if (c.deletedVolume) {
                EXPECT_EQ(n->kind, uint32_t(e.kind == 'F' ? kNodeDeletedFile : kNodeDeletedFolder)) << e.path;
                EXPECT_EQ(n->inUse, 1);
            } else {
                // Live files are kept hidden; deleted files and every folder stay visible.
                EXPECT_EQ(n->inUse, e.kind == 'F' && !e.deleted ? 0 : 1) << e.path;
            }
        }
        EXPECT_EQ(v.part->fileCount, c.deletedVolume ? files : deletedFiles);
        EXPECT_TRUE(EveryNodeReachesRoot(*v.part));
    }
}

TEST(ExfatFixture, ProgressCountsAndAbort) {
    const auto manifest = LoadManifest("exfat-tree");
    // The expected counters come from the manifest, so the root and the lost-path folder are not
    // part of them.
    ParseProgress expected;
    for (const ManifestEntry& e : manifest) {
        if (e.kind == 'F') ++(e.deleted ? expected.deletedFiles : expected.files);
        if (e.kind == 'D') ++(e.deleted ? expected.deletedFolders : expected.folders);
    }
    ParseProgress last;
    int finals = 0;
    // The callback keeps the latest report, which after the build is the final one, and adds up
    // the final flags; a second final report would make the sum 2. Returning nonzero lets the walk
    // go on, and 0 stops it.
    Volume v(Fixture("exfat-tree"), [&](const ParseProgress& p) {
        last = p;
        finals += p.final;
        return 1;
    });
    ASSERT_TRUE(v.built);
    EXPECT_EQ(last.files, expected.files);
    EXPECT_EQ(last.folders, expected.folders);
    EXPECT_EQ(last.deletedFiles, expected.deletedFiles);
    EXPECT_EQ(last.deletedFolders, expected.deletedFolders);
    EXPECT_EQ(finals, 1);

    // An abort part-way leaves the nodes stored so far and no built flag.
    int calls = 0;
    // Calls 1 to 39 return 1 and the 40th returns 0. The fixture must cause at least 40 reports,
    // or the walk would finish and the checks below would fail.
    Volume aborted(Fixture("exfat-tree"), [&](const ParseProgress&) { return ++calls < 40 ? 1 : 0; });
    ASSERT_TRUE(aborted.part);
    EXPECT_FALSE(aborted.built);
    EXPECT_EQ(aborted.part->treeBuilt.load(), 0);
    // NextId() is above 3 once a node beyond the lost-path folder and the root has been stored.
    // Together with the next check it shows that the walk stopped in the middle.
    EXPECT_GT(aborted.part->nodes.NextId(), 3u);
    EXPECT_LT(aborted.part->nodes.NextId(), v.part->nodes.NextId());
}

// ---- boot sectors -------------------------------------------------------------------------------

// A boot sector of a small sound volume: 512-byte sectors and clusters, the FAT at 24 (8 sectors),
// the heap at 64 with 256 clusters, the root directory at cluster 4.
Bytes BootSector(uint8_t sectorShift = 9, uint8_t clusterShift = 0, uint32_t clusters = 256) {
    // Lengths and offsets are written in the volume's own sectors, not in bytes or device sectors.
    // A larger sectorShift therefore moves the structures further out on the device without any
    // change to the numbers here.
    Bytes s(512, 0);
    s[0] = 0xEB, s[1] = 0x76, s[2] = 0x90;
    std::memcpy(&s[3], "EXFAT   ", 8);
    // The volume ends where the heap ends: 64 + 256 = 320 sectors by default, or 64 + (256 << 3) =
    // 2112 with a cluster shift of 3. The count is widened before the shift so that large values
    // are not cut to 32 bits.
    Put64(&s[72], 64 + (uint64_t(clusters) << clusterShift));
    Put32(&s[80], 24);
    Put32(&s[84], 8);
    Put32(&s[88], 64);
    Put32(&s[92], clusters);
    Put32(&s[96], 4);
    // Both sizes are stored as powers of two: 9 is 512-byte sectors, and the cluster shift counts
    // sectors, so 9 and 3 give 8 x 512 = 4096 bytes.
    s[108] = sectorShift;
    s[109] = clusterShift;
    s[110] = 1;
    Put16(&s[510], 0xAA55);
    return s;
}

// Each case takes a fresh sound sector, changes what it names, and expects both the parse and Open
// to refuse it. A case must leave the other rules satisfied, or the refusal would prove nothing
// about the field it is meant for.
TEST(ExfatBoot, RefusesUnsoundBootSectors) {
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
    };
    // The limits follow from BootSector's layout. Shifts of 10 and 16 make clusters of 2^26 bytes,
    // 64 MiB. A FAT of 41 sectors from 24 ends at 65, past the heap's start at 64, and 257
    // clusters from 64 end at 321 in a volume of 320. The last case raises the volume length as
    // far as it goes so that the cluster count alone is at fault.
    const Case cases[] = {
        {"sector shift 8", [](uint8_t* s) { s[108] = 8; }},
        {"sector shift 13", [](uint8_t* s) { s[108] = 13; }},
        {"cluster shift 26", [](uint8_t* s) { s[109] = 26; }},
        {"cluster above 32 MiB", [](uint8_t* s) { s[108] = 10, s[109] = 16; }},
        {"root cluster 1", [](uint8_t* s) { Put32(s + 96, 1); }},
        {"FAT offset 0", [](uint8_t* s) { Put32(s + 80, 0); }},
        {"FAT length 0", [](uint8_t* s) { Put32(s + 84, 0); }},
        {"heap offset 0", [](uint8_t* s) { Put32(s + 88, 0); }},
        {"cluster count 0", [](uint8_t* s) { Put32(s + 92, 0); }},
        {"volume length 0", [](uint8_t* s) { Put64(s + 72, 0); }},
        {"no 0xAA55", [](uint8_t* s) { s[511] = 0; }},
        {"other name", [](uint8_t* s) { std::memcpy(s + 3, "EXFAT  X", 8); }},
        {"FAT reaching into the heap", [](uint8_t* s) { Put32(s + 84, 41); }},
        {"heap past the volume's end", [](uint8_t* s) { Put32(s + 92, 257); }},
        {"heap offset past the volume's end", [](uint8_t* s) { Put32(s + 88, 400), Put32(s + 80, 1); }},
        {"more clusters than exFAT numbers",
         [](uint8_t* s) { Put32(s + 92, 0xFFFFFFF6), Put64(s + 72, ~0ull); }},
    };
    TempImage image(Bytes(320 * 512, 0));
    image.Write(0, BootSector());
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    {
        // The control: the unchanged sector passes both calls, so the refusals below are due to
        // the changes.
        const Bytes sound = BootSector();
        ExfatBootInfo boot;
        ASSERT_TRUE(ExfatParseBootSector(sound.data(), 0, boot));
        ASSERT_TRUE(ExfatPartInfo::Open(&reader, 0, sound.data()));
    }
    for (const Case& c : cases) {
        Bytes s = BootSector();
        c.change(s.data());
        ExfatBootInfo boot;
        EXPECT_FALSE(ExfatParseBootSector(s.data(), 0, boot)) << c.what;
        EXPECT_FALSE(ExfatPartInfo::Open(&reader, 0, s.data())) << c.what;
    }
    EXPECT_FALSE(ExfatPartInfo::Open(nullptr, 0, BootSector().data()));
    // A FAT of 4 GiB + 512 bytes is sound, but a 32-bit product makes it 512 bytes: only what the
    // 256 clusters need is held, and the reads stay inside it.
    {
        Bytes s = BootSector();
        // 0x00800001 sectors of 512 bytes are 0x100000200 bytes, which cut to 32 bits leave 0x200.
        // The heap is moved behind this FAT and the volume length is the heap's offset plus 256
        // clusters, so that the layout rules still hold.
        Put32(&s[84], 0x00800001), Put32(&s[88], 0x01000000), Put64(&s[72], 0x01000100);
        auto part = ExfatPartInfo::Open(&reader, 0, s.data());
        ASSERT_TRUE(part);
        // 258 entries take 1032 bytes, which is two sectors and 8 bytes, hence three sectors.
        EXPECT_EQ(part->fat.size(), 1536u);  // (256 + 2) x 4 bytes, in whole sectors
        EXPECT_TRUE(part->BuildTree(&reader, {}, false, false));
    }
    EXPECT_FALSE(ExfatPartInfo::Open(&reader, 100, nullptr));  // the sector there is zeros
    // A volume whose end would lie beyond 64-bit LBAs.
    ExfatBootInfo boot;
    // The volume is 320 sectors of 4096 bytes, or 2560 device sectors, and starts 100 below the
    // largest LBA, so the sum would wrap.
    EXPECT_FALSE(ExfatParseBootSector(BootSector(12).data(), ~0ull - 100, boot));
}

// The boot sector counts in the volume's sectors, the parsed result in 512-byte device sectors
// from the start of the disk. Scale is the factor between them, 1 for 512-byte sectors and 8 for
// 4096.
TEST(ExfatBoot, GeometryIsCountedInDeviceSectors) {
    struct Case {
        uint8_t sectorShift, clusterShift;
        uint32_t sectorsPerCluster, bytesPerCluster, scale;
    };
    for (const Case& c : {Case{9, 0, 1, 512, 1}, Case{9, 3, 8, 4096, 1}, Case{12, 0, 8, 4096, 8},
                          Case{11, 2, 16, 8192, 4}, Case{12, 13, 65536, 32u << 20, 8}}) {
        // Packs both shifts into one number for the failure message: 1213 is sector shift 12 with
        // cluster shift 13.
        SCOPED_TRACE(int(c.sectorShift) * 100 + c.clusterShift);
        ExfatBootInfo boot;
        ASSERT_TRUE(ExfatParseBootSector(BootSector(c.sectorShift, c.clusterShift).data(), 1000, boot));
        EXPECT_EQ(boot.bytesPerSector, 1u << c.sectorShift);
        EXPECT_EQ(boot.sectorsPerCluster, c.sectorsPerCluster);
        EXPECT_EQ(boot.bytesPerCluster, c.bytesPerCluster);
        // For a volume at LBA 1000 with 4096-byte sectors, the FAT at 24 lies at 1000 + 192 =
        // 1192, and the heap at 64 lies at 1512.
        EXPECT_EQ(boot.fatLba, 1000 + 24u * c.scale);
        EXPECT_EQ(boot.fatSectors, 8u * c.scale);
        EXPECT_EQ(boot.heapLba, 1000 + 64u * c.scale);
        // Clusters are numbered from 2, so cluster 5 lies three clusters into the heap.
        EXPECT_EQ(boot.ClusterLba(5), 1000 + 64u * c.scale + 3ull * c.sectorsPerCluster);
        EXPECT_EQ(boot.BackupBootLba(), 1000 + 12u * c.scale);
    }
}

TEST(ExfatBoot, BackupBootSectorOnlyInVolumesLongerThanTwelveSectors) {
    TempImage image(Bytes(16 * 512, 0));
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    for (uint64_t length : {12, 13}) {
        Bytes s = BootSector();
        Put64(&s[72], length);
        // The smallest layout that is still sound: the FAT in sector 1, the heap from sector 2
        // with one cluster, and the root directory in that cluster. It fits both lengths, so these
        // differ only in whether sector 12 belongs to the volume.
        Put32(&s[80], 1), Put32(&s[84], 1), Put32(&s[88], 2), Put32(&s[92], 1), Put32(&s[96], 2);
        auto part = ExfatPartInfo::Open(&reader, 0, s.data());
        ASSERT_TRUE(part);
        EXPECT_EQ(part->sectorCount, length);
        EXPECT_FALSE(part->IsSectorFree(0));
        // Sectors 0 to 11 make up a volume of length 12, so its sector 12 is no structure of it
        // and stays free. With length 13 it is the last sector and holds the backup.
        EXPECT_EQ(part->IsSectorFree(12), length == 12);
    }
}

// ---- the FAT and entry sets ---------------------------------------------------------------------

TEST(ExfatFat, ChainsToRuns) {
    ExfatBootInfo boot;
    ASSERT_TRUE(ExfatParseBootSector(BootSector(9, 1).data(), 0, boot));  // 2 sectors per cluster
    auto lba = [&](uint32_t c) { return boot.ClusterLba(c); };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        uint32_t first;
        bool result;
        std::vector<ExtentRun> runs;
    };
    // With two sectors per cluster, cluster 10 starts at 64 + 8 x 2 = 80, so 10, 11 and 12 give
    // one run of 6 sectors from 80. In the second case 11 to 40 and 40 to 5 are jumps, and each
    // starts a new run. A cluster whose own entry is free or bad still counts, as the link before
    // it has reached it.
    const Case cases[] = {
        {"one stretch", {{10, 11}, {11, 12}, {12, ~0u}}, 10, true, {{lba(10), 6}}},
        {"three stretches",
         {{10, 11}, {11, 40}, {40, 5}, {5, ~0u}},
         10,
         true,
         {{lba(10), 4}, {lba(40), 2}, {lba(5), 2}}},
        {"free entry", {{10, 11}, {11, 0}}, 10, false, {{lba(10), 4}}},
        {"bad cluster", {{10, 30}, {30, 0xFFFFFFF7}}, 10, false, {{lba(10), 2}, {lba(30), 2}}},
        {"beyond the heap", {{10, 258}}, 10, false, {{lba(10), 2}}},
        {"loop back to the start", {{10, 11}, {11, 10}}, 10, false, {}},
        {"loop further on", {{10, 20}, {20, 21}, {21, 22}, {22, 20}}, 10, false, {}},
        {"self loop", {{10, 10}}, 10, false, {}},
        {"first cluster 1", {}, 1, false, {}},
        {"first cluster beyond the heap", {}, 258, false, {}},
        {"last cluster", {{257, ~0u}}, 257, true, {{lba(257), 2}}},
    };
    for (const Case& c : cases) {
        Bytes fat(8 * 512, 0);
        for (auto [from, to] : c.links) Put32(&fat[from * 4], to);
        // Filled beforehand to show that the function replaces the contents of runs, even where it
        // fails and the expected list is empty.
        std::vector<ExtentRun> runs{{1, 1}};
        EXPECT_EQ(ExfatFatChainToRuns(c.first, fat.data(), uint32_t(fat.size()), boot, runs), c.result)
            << c.what;
        EXPECT_EQ(runs, c.runs) << c.what;
    }

    // A chain reaching past the loaded part of the FAT breaks there; an exhausted budget breaks it too.
    Bytes fat(64, 0);
    Put32(&fat[10 * 4], 11), Put32(&fat[11 * 4], 12), Put32(&fat[12 * 4], 20);
    std::vector<ExtentRun> runs;
    EXPECT_FALSE(ExfatFatChainToRuns(10, fat.data(), uint32_t(fat.size()), boot, runs));
    EXPECT_EQ(runs, (std::vector<ExtentRun>{{lba(10), 6}, {lba(20), 2}}));
    // The budget is passed by address and counted down; it stands at 0 afterwards, so a caller can
    // share one budget over several chains.
    uint64_t budget = 1;
    EXPECT_FALSE(ExfatFatChainToRuns(10, fat.data(), uint32_t(fat.size()), boot, runs, &budget));
    EXPECT_EQ(budget, 0u);
    EXPECT_FALSE(ExfatFatChainToRuns(10, nullptr, 0, boot, runs));
    EXPECT_TRUE(runs.empty());
}

// An entry set: file entry, stream extension, name entries.
struct EntrySet {
    std::u16string name;
    bool directory = false;
    uint32_t first = 0;
    uint64_t length = 0;
    bool chain = false;
    bool deleted = false;
    // The date holds the years since 1980 from bit 9, the month from bit 5 and the day below. The
    // time's lowest field counts two-second steps, so 4 means 8 seconds.
    uint16_t date = (41 << 9) | (3 << 5) | 4;  // 2021-03-04
    uint16_t time = (5 << 11) | (6 << 5) | 4;  // 05:06:08
    uint16_t createdDate = (40 << 9) | (1 << 5) | 1;
    int secondaries = -1;  // -1: as many as the set holds
};

// Encodes a set as one file entry, one stream entry and as many name entries of 15 UTF-16 units as
// the name needs, at least one. "readme.txt" gives three entries, 96 bytes, with a secondary count
// of 2. The checksum in bytes 2 and 3 stays zero, so these tests rely on the parse accepting such
// sets.
Bytes Entries(const EntrySet& s) {
    const size_t names = std::max<size_t>(1, (s.name.size() + 14) / 15);
    Bytes b((2 + names) * 32, 0);
    // The top bit of the type marks an entry in use. Deletion clears it and leaves the rest in
    // place: 0x85, 0xC0 and 0xC1 become 0x05, 0x40 and 0x41.
    b[0] = s.deleted ? 0x05 : 0x85;
    b[1] = uint8_t(s.secondaries < 0 ? 1 + names : s.secondaries);
    Put32(&b[4], s.directory ? 0x10 : 0x20);
    Put16(&b[8], 0);
    Put16(&b[10], s.createdDate);
    Put16(&b[12], s.time);
    Put16(&b[14], s.date);
    uint8_t* st = &b[32];
    st[0] = s.deleted ? 0x40 : 0xC0;
    // Bit 0 says that the entry has an allocation, bit 1 that it is contiguous and the FAT is not
    // to be followed. A chained file thus has 1 and a contiguous one 3.
    st[1] = s.chain ? 1 : 3;
    // The field is one byte, so a name of 270 units stores 14. The test with such a name still
    // expects 255 characters, so the parse does not cut the name to this field.
    st[3] = uint8_t(s.name.size());
    // The valid data length at 8 and the data length at 24 get the same value, so the sets
    // describe files that are written in full.
    Put64(st + 8, s.length);
    Put32(st + 20, s.first);
    Put64(st + 24, s.length);
    for (size_t i = 0; i < names; ++i) {
        uint8_t* n = &b[(2 + i) * 32];
        n[0] = s.deleted ? 0x41 : 0xC1;
        for (size_t k = 0; k < 15 && i * 15 + k < s.name.size(); ++k)
            Put16(n + 2 + 2 * k, s.name[i * 15 + k]);
    }
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ExfatEntries, ParsesEntrySets) {
    EntrySet a{u"readme.txt", false, 7, 1234, true};
    EntrySet b{u"folder", true, 9, 4096};
    b.deleted = true;
    // The sets take 96 bytes each. The 32 zero bytes at 192 begin with type 0, the end marker, so
    // the copy of the first set behind them must not appear.
    const Bytes data = Cat({Entries(a), Entries(b), Bytes(32, 0), Entries(a)});
    std::vector<ExfatDirEntry> out;
    ASSERT_TRUE(ExfatParseDirEntries(data.data(), uint32_t(data.size()), out));
    ASSERT_EQ(out.size(), 2u);  // the end marker ends the parse
    EXPECT_EQ(out[0].name, L"readme.txt");
    EXPECT_EQ(out[0].firstCluster, 7u);
    EXPECT_EQ(out[0].dataLength, 1234u);
    EXPECT_EQ(out[0].usesFatChain, 1u);
    EXPECT_EQ(out[0].isDirectory, 0u);
    EXPECT_EQ(out[0].isDeleted, 0u);
    EXPECT_EQ(out[0].modified, 1614834368u);  // 2021-03-04 05:06:08 UTC
    EXPECT_EQ(out[0].created, 1577836800u);   // 2020-01-01 00:00:00 UTC
    EXPECT_EQ(out[1].name, L"folder");
    EXPECT_EQ(out[1].isDirectory, 1u);
    EXPECT_EQ(out[1].isDeleted, 1u);
    EXPECT_EQ(out[1].usesFatChain, 0u);

    EXPECT_FALSE(ExfatParseDirEntries(nullptr, 64, out));
    // 31 bytes are less than one entry. The list still holds two entries from the parse above, so
    // the check after this shows that a refused call empties it.
    EXPECT_FALSE(ExfatParseDirEntries(data.data(), 31, out));
    EXPECT_TRUE(out.empty());
}

// Sets are expected to be listed only when complete, and a damaged one must not harm the good one
// behind it. The cases put "ok.txt" after the damage to show that the parse finds its footing
// again at the next file entry.
TEST(ExfatEntries, IncompleteSetsAndNames) {
    struct Case {
        const char* what;
        Bytes data;
        std::vector<std::wstring> names;
    };
    EntrySet onlyStreamSet{u"x.txt"};
    // The count of 1 agrees with the stream entry alone, so this set is complete by its own count
    // but has no name, and is not listed. The cut set below is different: it promises two
    // secondaries and has one.
    onlyStreamSet.secondaries = 1;
    Bytes onlyStream = Entries(onlyStreamSet);
    onlyStream.resize(64);
    EntrySet ok{u"ok.txt"};
    const Bytes okEntries = Entries(ok);
    const Bytes okSecondaries(okEntries.begin() + 32, okEntries.end());
    Bytes cut = Entries(EntrySet{u"cut.txt"});
    cut.resize(64);  // file and stream entry, then a new set starts
    // 255 units fill 17 name entries exactly. In the longer name an 18th would take the total to
    // 270, so it is dropped and again 255 characters remain.
    std::u16string longName(255, u'n');
    std::u16string tooLong(270, u'm');  // the entries reaching 260 units are dropped
    const Case cases[] = {
        {"a set whose secondaries end at the stream", Cat({onlyStream, okEntries}), {L"ok.txt"}},
        {"a set cut short by a new file entry", Cat({cut, okEntries}), {L"ok.txt"}},
        {"stream and name entries outside a set", Cat({okSecondaries, okEntries}), {L"ok.txt"}},
        {"255 characters", Entries(EntrySet{longName}), {std::wstring(255, L'n')}},
        {"name entries beyond 260 units are dropped", Entries(EntrySet{tooLong}), {std::wstring(255, L'm')}},
        {"a surrogate pair split over two name entries",
         Entries(EntrySet{std::u16string(14, u'a') + u"\xD83D\xDE00" + u"b"}),
         {std::wstring(14, L'a') + L"\U0001F600b"}},
    };
    for (const Case& c : cases) {
        std::vector<ExfatDirEntry> out;
        ExfatParseDirEntries(c.data.data(), uint32_t(c.data.size()), out);
        std::vector<std::wstring> names;
        for (const auto& e : out) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

// A sector that could not be read comes back as zeros, which alone would look like the end marker.
// Told of the gap, the parse goes on behind it but must not attach names found there to a set that
// began before it. A set whose stream entry was read is kept, with an ellipsis for the lost part
// of its name.
TEST(ExfatEntries, SetsAreNeverJoinedAcrossUnreadSectors) {
    // Directory data of three sectors (16 entries each) whose middle one could not be read (zeros), with
    // sets placed around it by entry index; the rest are entries the parse skips.
    struct Placed {
        uint32_t at;
        EntrySet set;
    };
    struct Want {
        std::wstring name;
        uint32_t first;
        uint64_t length;
    };
    struct Case {
        const char* what;
        std::vector<Placed> sets;
        std::vector<Want> want;
        uint32_t cut;
    };
    const std::u16string twenty = u"f106_abcdefghijklmno";                      // two name entries
    const std::u16string forty = u"f110_abcdefghijklmnopqrstuvwxyz0123456789";  // three
    // The gap covers entries 16 to 31. In the first case the set at 14 has its file and stream
    // entries before it and both names on it; the set at 30 loses its file and stream entries, and
    // its names from 32 on stay unused. In the second, two of three name entries survive, so 30
    // characters remain. In the third, neither damaged set has both its file and stream entries,
    // and both count as cut.
    const Case cases[] = {
        {"names on the gap, and the names of the set whose file entry was on it",
         {{14, {twenty, false, 7, 6605}}, {30, {forty, false, 9, 11701}}, {36, {u"after.txt", false, 11, 5}}},
         {{L"\u2026", 7, 6605}, {L"after.txt", 11, 5}},
         1},
        {"a name cut inside",
         {{12, {forty, false, 7, 100}}, {32, {u"after.txt", false, 11, 5}}},
         {{L"f110_abcdefghijklmnopqrstuvwxy\u2026", 7, 100}, {L"after.txt", 11, 5}},
         1},
        {"a stream entry on the gap, and one after it without its file entry",
         {{15, {twenty, false, 7, 100}}, {31, {twenty, false, 9, 200}}, {36, {u"after.txt", false, 11, 5}}},
         {{L"after.txt", 11, 5}},
         2},
        {"sets that end before the gap and start after it",
         {{12, {u"before.txt", false, 7, 100}}, {32, {u"after.txt", false, 11, 5}}},
         {{L"before.txt", 7, 100}, {L"after.txt", 11, 5}},
         0},
    };
    UnreadSectors gap;
    gap.Add(1, 1);
    for (const Case& c : cases) {
        Bytes data(3 * 512, 0);
        // Type 0x20 is neither in use nor the end marker, so the parse steps over these entries.
        // Zeros here would end the directory at the first free place.
        for (size_t at = 0; at < data.size(); at += 32) data[at] = 0x20;
        for (const Placed& p : c.sets) {
            const Bytes e = Entries(p.set);
            std::copy(e.begin(), e.end(), data.begin() + p.at * 32);
        }
        // The gap is cleared after the sets are placed, because some of them reach into it and
        // would otherwise still be readable there.
        std::fill(data.begin() + 512, data.begin() + 1024, 0);
        std::vector<ExfatDirEntry> out;
        uint32_t cut = 0;
        ASSERT_TRUE(ExfatParseDirEntries(data.data(), uint32_t(data.size()), out, &gap, &cut));
        std::vector<std::tuple<std::wstring, uint32_t, uint64_t>> got, want;
        for (const ExfatDirEntry& e : out) got.emplace_back(e.name, e.firstCluster, e.dataLength);
        for (const Want& w : c.want) want.emplace_back(w.name, w.first, w.length);
        EXPECT_EQ(got, want) << c.what;
        EXPECT_EQ(cut, c.cut) << c.what;
    }
}

TEST(ExfatEntries, TimesAreUtcCalendarTimes) {
    struct Case {
        uint16_t date, time;
        uint64_t unix;
    };
    // The last valid time is beyond 32 bits, so the result must be 64 bits wide. Months out of
    // range carry over into the neighbouring year: 13 becomes January of the next one, 0 December
    // of the one before. A date and time of zero stay 0, for no time at all.
    const Case cases[] = {
        {0, 0, 0},
        {(0 << 9) | (1 << 5) | 1, 0, 315532800},                                 // 1980-01-01
        {(41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4, 1614834368},        // 2021-03-04 05:06:08
        {(44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, 1709251198},    // 2024-02-29 23:59:58
        {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 4354819198},  // 2107-12-31 23:59:58
        {(41 << 9) | (13 << 5) | 1, 0, 1640995200},                              // month 13: 2022-01-01
        {(41 << 9) | (0 << 5) | 1, 0, 1606780800},                               // month 0: 2020-12-01
    };
    for (const Case& c : cases) EXPECT_EQ(ExfatTimeToUnix(c.date, c.time), c.unix) << c.date << " " << c.time;
}

// ---- synthetic volumes --------------------------------------------------------------------------

// A small volume built in memory on the layout of BootSector(): 512-byte clusters (256 unless told),
// the root directory in clusters 4 and 5 (a chain).
class Synthetic {
public:
    static constexpr uint32_t kRoot = 4;

    // The image is the 64 sectors before the heap plus one sector per cluster, 320 for the
    // default. Entries 0 and 1 of the FAT are reserved, and the root's chain is 4, 5, end.
    // Clusters left untouched are zeros, so a directory in one of them is empty.
    explicit Synthetic(uint32_t clusters = 256) : m_bytes((64 + size_t(clusters)) * 512, 0) {
        const Bytes boot = BootSector(9, 0, clusters);
        std::copy(boot.begin(), boot.end(), m_bytes.begin());
        Fat(0, 0xFFFFFFF8), Fat(1, ~0u), Fat(kRoot, kRoot + 1), Fat(kRoot + 1, ~0u);
    }
    void Fat(uint32_t c, uint32_t next) { Put32(&m_bytes[24 * 512 + c * 4], next); }
    // Fills the rest of a cluster with entries the parse skips, so that its list runs on into the next.
    void Fill(uint32_t c) {
        // Starts where Add has stopped in this cluster. Without the filler the zeros after the
        // last set would be the end marker, and clusters further along the directory would not be
        // looked at.
        for (uint32_t at = m_used[c]; at < 512; at += 32) Cluster(c)[at] = 0x20;
    }
    // Cluster 2 is the first of the heap, at sector 64, so cluster 4 lies at sector 66. The
    // pointer leads into the image's buffer.
    uint8_t* Cluster(uint32_t c) { return &m_bytes[(64 + c - 2) * 512]; }
    // Appends entry sets to a directory that starts at cluster dir and runs on through the clusters
    // after it.
    void Add(uint32_t dir, const EntrySet& s) {
        const Bytes e = Entries(s);
        // The number of bytes used is kept per starting cluster. The root's two clusters hold 1024
        // bytes, enough for ten sets of three entries; the caller has to keep within the
        // directory's room, as sets beyond it would land in the next cluster.
        uint32_t& used = m_used[dir];
        std::copy(e.begin(), e.end(), Cluster(dir) + used);
        used += uint32_t(e.size());
    }
    // A folder entry in dir for a one-cluster contiguous folder.
    void Folder(uint32_t dir, const std::u16string& name, uint32_t cluster,
                uint16_t createdDate = 1 << 5 | 1) {
        EntrySet s{name, true, cluster, 512};
        s.createdDate = createdDate;
        Add(dir, s);
    }
    // Writes the bytes as they are now, so changes made to the object afterwards do not reach the
    // image.
    std::unique_ptr<TempImage> Image() const { return std::make_unique<TempImage>(m_bytes); }

private:
    Bytes m_bytes;
    std::map<uint32_t, uint32_t> m_used;
};

// January 1st of the given year in exFAT's date form. The merge of folders goes by creation time,
// so the tests use this to say which of two folders is the newer one.
uint16_t Year(int y) {
    return uint16_t((y - 1980) << 9 | 1 << 5 | 1);
}

// Returns 0 when the path is not listed. This cannot be mistaken for a node, as Paths starts at id
// 3. The map is built anew on each call.
uint32_t IdOf(const PartInfo& part, const std::string& path) {
    const auto paths = Paths(part);
    auto it = paths.find(path);
    return it == paths.end() ? 0 : it->second;
}

TEST(ExfatSynthetic, DuplicateFoldersMergeWithoutLoops) {
    Synthetic s;
    // Two siblings naming cluster 10: the older one is opened, the newer one receives the contents.
    s.Folder(Synthetic::kRoot, u"old", 10, Year(2020));
    s.Folder(Synthetic::kRoot, u"new", 10, Year(2021));
    s.Add(10, EntrySet{u"inside.txt", false, 30, 10});
    // A folder containing a newer folder that names its own cluster: moving the contents below it
    // would hang the folder below itself.
    s.Folder(Synthetic::kRoot, u"outer", 12, Year(2020));
    s.Folder(12, u"self", 12, Year(2022));
    s.Add(12, EntrySet{u"file.txt", false, 31, 10});
    // A folder naming the root's cluster is listed without children.
    s.Folder(Synthetic::kRoot, u"root-again", Synthetic::kRoot, Year(2023));

    Volume v(s.Image());
    ASSERT_TRUE(v.built);
    const ExfatPartInfo& p = *v.part;
    const uint32_t oldId = IdOf(p, "old"), newId = IdOf(p, "new");
    ASSERT_TRUE(oldId && newId);
    EXPECT_TRUE(p.nodes.At(oldId)->children.empty());
    EXPECT_EQ(p.nodes.At(newId)->children.size(), 1u);
    EXPECT_TRUE(IdOf(p, "new/inside.txt"));

    const uint32_t outer = IdOf(p, "outer");
    ASSERT_TRUE(outer);
    EXPECT_TRUE(IdOf(p, "outer/self"));
    EXPECT_TRUE(IdOf(p, "outer/file.txt"));
    EXPECT_EQ(p.nodes.At(outer)->children.size(), 2u);
    EXPECT_TRUE(p.nodes.At(IdOf(p, "outer/self"))->children.empty());

    EXPECT_TRUE(p.nodes.At(IdOf(p, "root-again"))->children.empty());
    EXPECT_TRUE(EveryNodeReachesRoot(p));
    // old, new, new/inside.txt, outer, outer/self, outer/file.txt and root-again. An eighth path
    // would mean that a shared cluster was listed twice.
    EXPECT_EQ(Paths(p).size(), 7u);
}

TEST(ExfatSynthetic, MergeSkipsMovesIntoTheGiversSubtree) {
    // The same rule on a table built by hand: 3 (older) holds 4, which holds 5; 5 names 3's cluster
    // and is newer, so 3's children may not move to 5. 6 and 7 name another cluster and merge.
    struct Tree : PartInfo {
        bool IsSectorFree(uint64_t) const override { return true; }
        void Add(uint32_t id, uint32_t parent, uint64_t start, uint32_t created) {
            RFileNode n;
            // Nodes are made with the fields the merge compares: kind, starting sector and
            // creation time. The next lines link the child to its parent in both directions, as
            // the merge has to change parentId and children together.
            n.id = id, n.parentId = parent, n.kind = kNodeFolder, n.dataStart = start, n.created = created;
            AddNode(std::move(n));
            if (RFileNode* p = nodes.Find(parent); p && id != parent) p->children.push_back(id);
        }
    } t;
    t.rootId = 2;
    t.Add(2, 0, 0, 0);
    t.Add(3, 2, 100, 10);
    t.Add(4, 3, 200, 10);
    t.Add(5, 4, 100, 20);
    t.Add(6, 2, 300, 10);
    t.Add(7, 2, 300, 30);
    t.Add(8, 6, 0, 0);
    MergeDuplicateDirectories(t);
    // Had 4 moved to 5, then 5 would hang below 4 and 4 below 5, and neither would reach the root.
    EXPECT_EQ(t.nodes.At(4)->parentId, 3u);
    EXPECT_TRUE(t.nodes.At(5)->children.empty());
    EXPECT_EQ(t.nodes.At(8)->parentId, 7u);
    EXPECT_EQ(t.nodes.At(7)->children, std::vector<uint32_t>{8});
    EXPECT_TRUE(EveryNodeReachesRoot(t));
}

TEST(ExfatSynthetic, BrokenChainsAndCrossLinkedFolders) {
    Synthetic s;
    // Live files through the FAT: whole, broken by a free entry, broken by a bad-cluster mark, looping.
    s.Add(Synthetic::kRoot, EntrySet{u"whole.bin", false, 20, 1500, true});
    // The file needs three clusters for 1500 bytes. 20 and 21 are neighbours and 40 is not, so two
    // runs are expected: two sectors from LBA 82 and one from 102.
    s.Fat(20, 21), s.Fat(21, 40), s.Fat(40, ~0u);
    s.Add(Synthetic::kRoot, EntrySet{u"free.bin", false, 22, 1500, true});
    s.Fat(22, 23);
    s.Add(Synthetic::kRoot, EntrySet{u"bad.bin", false, 24, 1500, true});
    s.Fat(24, 0xFFFFFFF7);
    s.Add(Synthetic::kRoot, EntrySet{u"loop.bin", false, 26, 1500, true});
    // 26 and 27 point at each other. For a file this voids the whole chain, whereas the folder
    // below with the same kind of loop still has its two clusters listed, once each.
    s.Fat(26, 27), s.Fat(27, 26);
    // A chained folder whose chain loops, and one whose chain runs into the root directory.
    EntrySet looping{u"looping", true, 50, 1024, true};
    s.Add(Synthetic::kRoot, looping);
    s.Fat(50, 51), s.Fat(51, 50);
    s.Add(50, EntrySet{u"a.txt", false, 60, 1});
    s.Fill(50);
    s.Add(51, EntrySet{u"b.txt", false, 61, 1});
    EntrySet crossed{u"crossed", true, 70, 1024, true};
    s.Add(Synthetic::kRoot, crossed);
    s.Fat(70, Synthetic::kRoot);
    s.Add(70, EntrySet{u"c.txt", false, 62, 1});

    Volume v(s.Image());
    ASSERT_TRUE(v.built);
    const ExfatPartInfo& p = *v.part;
    ExfatBootInfo boot;
    ASSERT_TRUE(ExfatParseBootSector(p.bootSector.data(), 0, boot));
    // Copies the list out, so the comparison does not hold on to the node. The path must be
    // listed, since the node is dereferenced without a check.
    auto runsOf = [&](const char* path) { return *p.nodes.At(IdOf(p, path))->runs.Value(); };
    EXPECT_EQ(runsOf("whole.bin"),
              (std::vector<ExtentRun>{{boot.ClusterLba(20), 2}, {boot.ClusterLba(40), 1}}));
    for (const char* broken : {"free.bin", "bad.bin", "loop.bin"}) {
        ASSERT_TRUE(IdOf(p, broken)) << broken;
        EXPECT_TRUE(runsOf(broken).empty()) << broken;
        // A broken chain costs the file its runs but not its size, so the listing still shows how
        // large it was.
        EXPECT_EQ(p.nodes.At(IdOf(p, broken))->size, 1500u) << broken;
    }
    EXPECT_TRUE(IdOf(p, "looping/a.txt"));
    EXPECT_TRUE(IdOf(p, "looping/b.txt"));
    EXPECT_EQ(p.nodes.At(IdOf(p, "looping"))->children.size(), 2u);
    EXPECT_TRUE(IdOf(p, "crossed/c.txt"));
    EXPECT_EQ(p.nodes.At(IdOf(p, "crossed"))->children.size(),
              1u);  // the root's entries are not listed again
    EXPECT_EQ(Paths(p).size(), 9u);
}

// A chain that breaks at an entry of a table sector that could not be read keeps the clusters before the
// break, and then, as a guess told apart, the clusters that follow them up to the file's size; one that
// breaks in a table that was read keeps none, as above.
TEST(ExfatSynthetic, ChainsBrokenByAnUnreadTableKeepTheirFirstRuns) {
    Synthetic s;
    // 2000 bytes take four clusters. The FAT starts at sector 24 with 128 entries per sector, so
    // entry 129 lies in sector 25. That sector cannot be read, so nothing after cluster 129 is
    // known from the table.
    s.Add(Synthetic::kRoot, EntrySet{u"unread.bin", false, 129, 2000, true});
    s.Fat(129, 130), s.Fat(130, 140), s.Fat(140, ~0u);  // entries 128 to 255: the table's second sector
    s.Add(Synthetic::kRoot, EntrySet{u"free.bin", false, 20, 1500, true});
    s.Fat(20, 21);
    const std::unique_ptr<TempImage> image = s.Image();
    storage::ScopedFaults faults;
    storage::SetCachedReadsForTests(false);
    storage::FaultRule rule;
    rule.path = image->Path();
    rule.offsetBegin = 25 * 512;
    rule.offsetEnd = 26 * 512;
    // The fault must be in place before the volume is opened, because Open already loads the FAT.
    faults.Add(rule);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
    const std::unique_ptr<ExfatPartInfo> part = ExfatPartInfo::Open(&reader, 0, nullptr);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->BuildTree(&reader, {}, false, false));
    ExfatBootInfo boot;
    ASSERT_TRUE(ExfatParseBootSector(part->bootSector.data(), 0, boot));
    auto runsOf = [&](const char* path) { return *part->nodes.At(IdOf(*part, path))->runs.Value(); };
    // Cluster 129 comes from the directory entry itself. The remaining three are guessed as 130 to
    // 132 although the true chain goes on to 140, and they form a run of their own even though
    // they adjoin the first.
    EXPECT_EQ(runsOf("unread.bin"),
              (std::vector<ExtentRun>{{boot.ClusterLba(129), 1}, {boot.ClusterLba(130), 3}}));
    EXPECT_TRUE(part->nodes.At(IdOf(*part, "unread.bin"))->guessedTail != 0);
    EXPECT_TRUE(runsOf("free.bin").empty());
    // Guessed clusters do not count as found: the 512 bytes of the first cluster are certain, and
    // the other 1488 are reported as without sectors.
    EXPECT_EQ(part->BytesWithoutSectors(part->nodes.At(IdOf(*part, "unread.bin"))), 2000u - 512);
}

TEST(ExfatSynthetic, LiveFoldersKeepClustersThatDeletedOnesListed) {
    Synthetic s;
    // A deleted folder's old range (80-81) reaches into cluster 81, which a live folder's chain
    // (90, 81) now owns; the deleted folder comes first in the walk.
    EntrySet stale{u"stale", true, 80, 1024};
    stale.deleted = true;
    s.Add(Synthetic::kRoot, stale);
    s.Add(Synthetic::kRoot, EntrySet{u"live", true, 90, 1024, true});
    s.Fat(90, 81), s.Fat(81, ~0u);
    s.Add(80, EntrySet{u"old.txt", false, 0, 0});
    // Cluster 80 has to be filled so that the deleted folder's list runs on into 81. The same
    // holds for 90 and for 99 below, where it shows that a missing second part is due to the
    // cluster's owner and not to an end marker.
    s.Fill(80);
    s.Add(90, EntrySet{u"one.txt", false, 0, 0});
    s.Fill(90);
    s.Add(81, EntrySet{u"two.txt", false, 0, 0});
    // A live folder in cluster 100 comes first; a deleted folder whose range 99-100 covers it does not
    // list its entries again.
    s.Add(Synthetic::kRoot, EntrySet{u"live2", true, 100, 512});
    s.Add(100, EntrySet{u"x.txt", false, 0, 0});
    EntrySet stale2{u"stale2", true, 99, 1024};
    stale2.deleted = true;
    s.Add(Synthetic::kRoot, stale2);
    s.Add(99, EntrySet{u"y.txt", false, 0, 0});
    s.Fill(99);

    Volume v(s.Image());
    ASSERT_TRUE(v.built);
    std::vector<std::string> paths;
    for (const auto& [path, id] : Paths(*v.part)) paths.push_back(path);
    // "two.txt" appears under both folders: the deleted one came first and listed it, and the live
    // one must not lose it for that. In the other order the live folder keeps "x.txt" to itself.
    // The paths are in the map's sorted order.
    EXPECT_EQ(paths, (std::vector<std::string>{"live", "live/one.txt", "live/two.txt", "live2", "live2/x.txt",
                                               "stale", "stale/old.txt", "stale/two.txt", "stale2",
                                               "stale2/y.txt"}));
}

TEST(ExfatSynthetic, DeletedFoldersDeepTreesAndLoops) {
    Synthetic s;
    EntrySet gone{u"gone", true, 10, 512};
    gone.deleted = true;
    s.Add(Synthetic::kRoot, gone);
    // An entry that is itself still marked in use inside a deleted folder. It is expected to stay
    // a live file with its own runs: 700 bytes make two clusters from 11.
    s.Add(10, EntrySet{u"alive.txt", false, 11, 700});
    EntrySet undated{u"undated.txt", false, 12, 5};
    undated.date = undated.time = undated.createdDate = 0;
    s.Add(Synthetic::kRoot, undated);
    // Folders d0 (in the root) to d39, each in its own cluster and holding the next; the last holds a
    // folder naming the cluster of d0, its ancestor.
    s.Folder(Synthetic::kRoot, u"d0", 100);
    for (uint32_t i = 1; i < 40; ++i) {
        std::u16string name = u"d";
        name += char16_t(u'0' + i / 10);
        name += char16_t(u'0' + i % 10);
        s.Folder(100 + i - 1, name, 100 + i);
    }
    s.Folder(139, u"loop", 100);

    Volume v(s.Image());
    ASSERT_TRUE(v.built);
    const ExfatPartInfo& p = *v.part;
    EXPECT_EQ(p.nodes.At(IdOf(p, "gone"))->kind, uint32_t(kNodeDeletedFolder));
    const RFileNode* alive = p.nodes.At(IdOf(p, "gone/alive.txt"));
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->kind, uint32_t(kNodeFile));
    ExfatBootInfo boot;
    ASSERT_TRUE(ExfatParseBootSector(p.bootSector.data(), 0, boot));
    EXPECT_EQ(*alive->runs.Value(), (std::vector<ExtentRun>{{boot.ClusterLba(11), 2}}));
    const RFileNode* undatedNode = p.nodes.At(IdOf(p, "undated.txt"));
    EXPECT_EQ(undatedNode->created, 0u);
    EXPECT_EQ(undatedNode->modified, 0u);

    // Every level is walked; the folder naming an ancestor's cluster is listed but not opened again.
    uint32_t deepest = 0;
    for (const auto& [path, id] : Paths(p))
        if (path[0] == 'd')
            deepest = std::max<uint32_t>(deepest, uint32_t(std::count(path.begin(), path.end(), '/')));
    // d0 has no slash in its path and d39 has 39, so the folder "loop" inside it has 40. A higher
    // number would mean that cluster 100 had been opened again through it.
    EXPECT_EQ(deepest, 40u);
    const uint32_t loop = IdOf(p,
                               "d0/d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/d14/d15/d16/d17/d18/"
                               "d19/d20/d21/d22/d23/d24/d25/d26/d27/d28/d29/d30/d31/d32/d33/d34/d35/d36/d37/"
                               "d38/d39/loop");
    ASSERT_NE(loop, 0u);
    EXPECT_TRUE(p.nodes.At(loop)->children.empty());
}

// A chain of nested folders deeper than the deepest level a tree is taken to is cut there: its folder
// at that level is listed, not opened.
TEST(ExfatSynthetic, DeepChainsAreCutAtTheDepthLimit) {
    // Fifty folders more than the limit allows. The clusters 100 and up hold one folder each, and
    // the volume is made large enough for the last of them.
    constexpr uint32_t kChain = kMaxFolderDepth + 50;
    Synthetic s(kChain + 200);
    s.Folder(Synthetic::kRoot, u"d", 100);
    for (uint32_t i = 1; i < kChain; ++i) s.Folder(100 + i - 1, u"d", 100 + i);
    Volume v(s.Image());
    ASSERT_TRUE(v.built);
    const ExfatPartInfo& p = *v.part;
    // Depths by id: the walk makes a folder before anything in it.
    std::vector<uint32_t> depth(p.nodes.NextId(), 0);
    uint32_t deepest = 0, folders = 0;
    for (uint32_t id = 0; id < depth.size(); ++id) {
        const RFileNode* node = p.nodes.At(id);
        if (!node || node->name.Str() != L"d") continue;
        // The depth of a folder is computed from its parent's, so the parent must come earlier in
        // this single pass.
        ASSERT_LT(node->parentId.load(), id);
        // The root's depth remains 0, so the first folder has depth 1. The number of folders
        // equals the deepest level because there is one folder per level.
        depth[id] = depth[node->parentId] + 1;
        deepest = std::max(deepest, depth[id]);
        ++folders;
    }
    EXPECT_EQ(deepest, kMaxFolderDepth);
    EXPECT_EQ(folders, kMaxFolderDepth);
}

TEST(ExfatSynthetic, OrphansLandInTheLostFolder) {
    // Nodes stored before the walk (as the rebuilders of damaged volumes add them) whose folder is
    // missing or is no folder hang under the lost-path folder, with their own children.
    Synthetic s;
    s.Add(Synthetic::kRoot, EntrySet{u"file.txt", false, 20, 10});
    auto image = s.Image();
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
    auto part = ExfatPartInfo::Open(&reader, 0, nullptr);
    ASSERT_TRUE(part);
    auto add = [&](uint32_t id, uint32_t parent, uint32_t kind, const wchar_t* name) {
        RFileNode n;
        n.id = id, n.parentId = parent, n.kind = kind, n.name = name;
        part->AddNode(std::move(n));
    };
    // The high ids keep these nodes clear of those the walk hands out from 3. The parent 4999 does
    // not exist, and the last node's parent 3 exists by the time orphans are sorted out but is a
    // file.
    add(5000, 4999, kNodeDeletedFolder, L"old");
    add(5001, 5000, kNodeDeletedFile, L"kept.txt");
    add(5002, 3, kNodeDeletedFile, L"under-a-file.txt");  // 3 is the walk's file.txt
    ASSERT_TRUE(part->BuildTree(&reader, {}, false, false));
    // 5001 is not among the children, as its own parent exists: it moves along with 5000 instead
    // of being hung up separately.
    EXPECT_EQ(part->nodes.At(1)->children, (std::vector<uint32_t>{5000, 5002}));
    EXPECT_EQ(SlashPathOf(*part, 5001), "路径丢失的文件/old/kept.txt");
    EXPECT_EQ(SlashPathOf(*part, 5002), "路径丢失的文件/under-a-file.txt");
    EXPECT_EQ(SlashPathOf(*part, 3), "file.txt");
}

TEST(ExfatSynthetic, AllocationBitmap) {
    Synthetic s;
    Bytes bitmap(32, 0);
    // Bit 0 stands for cluster 2, so 0x07 marks clusters 2 to 4, and the top bit of byte 31 is bit
    // 255, cluster 257, the last one. Marking both ends shows that no byte is lost. 256 clusters
    // need 32 bytes.
    bitmap[0] = 0x07, bitmap[31] = 0x80;
    uint8_t* entry = s.Cluster(Synthetic::kRoot);
    entry[0] = 0x83;  // a volume label first
    // Type 0x81 is the allocation bitmap's entry, with its first cluster at offset 20 and its
    // length at 24. It stands second to show that the search goes past other entries.
    entry[32] = 0x81;
    Put32(entry + 32 + 20, 2);
    Put64(entry + 32 + 24, bitmap.size());
    std::copy(bitmap.begin(), bitmap.end(), s.Cluster(2));
    auto image = s.Image();
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
    VolumeAllocationBitmap out;
    ASSERT_TRUE(ExfatReadAllocationBitmap(&reader, 0, out));
    EXPECT_EQ(out.clusterCount, 256u);
    EXPECT_EQ(out.firstLba, 64u);
    EXPECT_EQ(out.sectorsPerCluster, 1u);
    EXPECT_EQ(out.bits, bitmap);
    EXPECT_FALSE(ExfatReadAllocationBitmap(nullptr, 0, out));
    // Sector 1 of this image is zeros and so no boot sector.
    EXPECT_FALSE(ExfatReadAllocationBitmap(&reader, 1, out));
}

TEST(ExfatFixture, AllocationBitmapMatchesTheFiles) {
    Volume v(Fixture("exfat-tree"));
    ASSERT_TRUE(v.built);
    VolumeAllocationBitmap bitmap;
    ASSERT_TRUE(ExfatReadAllocationBitmap(&v.reader, 0, bitmap));
    ExfatBootInfo boot;
    ASSERT_TRUE(ExfatParseBootSector(v.part->bootSector.data(), 0, boot));
    EXPECT_EQ(bitmap.bits.size(), (boot.clusterCount + 7) / 8);
    for (const auto& [path, id] : Paths(*v.part)) {
        const RFileNode* n = v.part->nodes.At(id);
        if (n->kind != kNodeFile || n->dataStart == 0) continue;
        // The index counts from the start of the heap, so it is the cluster number less 2, which
        // is how the bitmap's bits are numbered.
        const uint32_t cluster = uint32_t((n->dataStart - boot.heapLba) / boot.sectorsPerCluster);
        EXPECT_TRUE(bitmap.IsClusterUsed(cluster)) << path;
    }
}

// ---- hostile input ------------------------------------------------------------------------------

// Mutations that favour the fields a parser trusts: extreme values at the offsets of 32-bit fields and of
// 64-bit ones (sizes), references to other clusters (cluster count given) at those of cluster numbers,
// else byte edits anywhere.
struct Fields {
    std::vector<size_t> narrow, wide, clusters;
    uint32_t clusterCount = 0;
};

// Makes one to four edits in place. About two thirds are byte edits anywhere, the others pick one
// of the listed fields. The caller's offsets are relative to data.
void Mutate(uint8_t* data, size_t size, Mutator& m, const Fields& fields) {
    const size_t narrow = fields.narrow.size(), wide = fields.wide.size();
    const size_t all = narrow + wide + fields.clusters.size();
    for (int edits = 1 + int(m.Below(4)); edits > 0; --edits) {
        if (all == 0 || !m.OneIn(3)) {
            m.EditByte(data, m.Below(size));
            continue;
        }
        // One number selects from the three lists laid end to end. With 9 narrow and 2 wide
        // fields, 0 to 8 are narrow, 9 and 10 wide, and the rest cluster references.
        const size_t pick = m.Below(all);
        if (pick < narrow) {
            // Offsets that do not fit into size are skipped, so one list can serve buffers of
            // different lengths. Such an edit counts but changes nothing.
            if (fields.narrow[pick] + 4 <= size) m.PutExtreme32(data, fields.narrow[pick]);
        } else if (pick < narrow + wide) {
            if (fields.wide[pick - narrow] + 8 <= size) m.PutExtreme64(data, fields.wide[pick - narrow]);
        } else if (const size_t at = fields.clusters[pick - narrow - wide]; at + 4 <= size) {
            m.PutReference32(data, at, 0, fields.clusterCount + 2);
        }
    }
}

TEST(ExfatFuzz, MutatedBootSectors) {
    auto image = Fixture("exfat-tree");
    const uint64_t imageBytes = 8u << 20;
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
    Bytes original(512);
    ASSERT_TRUE(reader.ReadSectors(original.data(), 0, 1));
    const std::vector<size_t> fields = {72, 76, 80, 84, 88, 92, 96, 106, 108};
    Mutator rng(101);
    int opened = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes boot = original;
        // The window starts at byte 64 of the sector, so offset 8 here is byte 72, the volume
        // length, and 28 is byte 92, the cluster count. Leaving out the signature and the name
        // keeps many sectors acceptable, so that the walk behind the checks is reached too.
        Mutate(boot.data() + 64, 48, rng, {{8, 12, 16, 20, 24, 28, 32, 42, 44}, {0, 8}, {}, 0});
        if (rng() % 8 == 0) Mutate(boot.data(), boot.size(), rng, {fields, {64, 72}, {}, 0});
        auto part = ExfatPartInfo::Open(&reader, 0, boot.data());
        if (!part) continue;
        ++opened;
        // The FAT's length comes from the mutated sector. It must not lead to a buffer larger than
        // the image, whatever the sector claims.
        ASSERT_LE(part->fat.size(), imageBytes) << "iteration " << i;
        part->BuildTree(&reader, {}, false, false);
        ASSERT_TRUE(EveryNodeReachesRoot(*part)) << "iteration " << i;
    }
    // If nearly every mutation were refused, the tree checks above would hardly run and the test
    // would prove little.
    EXPECT_GT(opened, 100);
}

TEST(ExfatFuzz, MutatedEntrySets) {
    Mutator rng(7);
    const Bytes sound =
        Cat({Entries(EntrySet{u"a.txt", false, 5, 100}), Entries(EntrySet{u"dir", true, 6, 512}),
             Entries(EntrySet{std::u16string(40, u'x'), false, 7, 9, true})});
    std::vector<ExfatDirEntry> out;
    for (int i = 0; i < 20000; ++i) {
        Bytes data = sound;
        // The first set takes bytes 0 to 95. Of its fields, 1 is the secondary count, 33 the
        // stream's flags, 52 the first cluster and 64 the type of its name entry; 96 starts the
        // second set. The wide ones, 40 and 56, are its two lengths.
        Mutate(data.data(), data.size(), rng, {{1, 4, 33, 52, 64, 96, 97, 128, 160}, {40, 56}, {}, 0});
        // One time in four the data is also cut at a random length, down to nothing, so sets end
        // in the middle of an entry.
        if (rng() % 4 == 0) data.resize(rng() % data.size());
        ExfatParseDirEntries(data.data(), uint32_t(data.size()), out);
        for (const auto& e : out) ASSERT_LT(e.name.size(), 260u);
    }
}

// Damaged metadata of real volumes, a 200-level tree among them: boot sectors, the FAT, and directory
// entries (their sizes, counts and cluster numbers most of all). Every build ends with a tree whose nodes
// all reach the root and whose sizes the volume can hold.
TEST(ExfatFuzz, MutatedImageMetadata) {
    const std::pair<const char*, int> images[] = {
        {"exfat/exfat-tree", 300}, {"exfat/exfat-4k", 300}, {"deep/exfat-deep", 100}};
    for (const auto& [name, iterations] : images) {
        SCOPED_TRACE(name);
        auto image = UnpackFixture(std::string(name) + ".img.xz");
        Bytes all;
        {
            std::ifstream in(image->Path(), std::ios::binary);
            all.assign(std::istreambuf_iterator<char>(in), {});
        }
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        // The undamaged volume is built first: it must succeed, and its folders tell where the
        // directory clusters lie that are mutated below.
        auto clean = ExfatPartInfo::Open(&reader, 0, nullptr);
        ASSERT_TRUE(clean && clean->BuildTree(&reader, {}, false, false));
        ExfatBootInfo boot;
        ASSERT_TRUE(ExfatParseBootSector(clean->bootSector.data(), 0, boot));

        // The metadata region: the boot sector, the FAT's used part, and the first cluster of the root
        // and of every folder. Directory bytes are mutated at entry-field offsets most often.
        struct Region {
            uint64_t offset, bytes;
            bool directory;
        };
        std::vector<Region> regions = {{0, 512, false}, {boot.fatLba * 512, 1024, false}};
        regions.push_back({boot.ClusterLba(boot.rootCluster) * 512, boot.bytesPerCluster, true});
        for (uint32_t id = 3; id < clean->nodes.NextId(); ++id)
            if (const RFileNode* n = clean->nodes.At(id); n->IsFolder() && n->dataStart)
                regions.push_back({n->dataStart * 512, boot.bytesPerCluster, true});
        Fields entryFields{{}, {}, {}, boot.clusterCount};
        // Covers 4096 bytes, 128 entries. In smaller clusters the offsets past the end are skipped
        // by Mutate.
        for (size_t e = 0; e < 4096; e += 32) {
            for (size_t f : {0, 1, 4}) entryFields.narrow.push_back(e + f);
            for (size_t f : {8, 24}) entryFields.wide.push_back(e + f);  // valid data length, data length
            entryFields.clusters.push_back(e + 20);
        }

        Mutator rng(2024);
        for (int i = 0; i < iterations; ++i) {
            const Region& r = regions[rng() % regions.size()];
            ASSERT_LE(r.offset + r.bytes, all.size());
            // Taken from the copy made before the first mutation, so it is the sound content of
            // the region and can be written back below.
            const Bytes before(all.begin() + r.offset, all.begin() + r.offset + r.bytes);
            Bytes after = before;
            Mutate(after.data(), after.size(), rng,
                   r.directory ? entryFields : Fields{{80, 84, 88, 92, 96}, {72}, {}, 0});
            image->Write(r.offset, after);
            // A damaged boot sector may be refused, which is a valid outcome. Only a volume that
            // opens is built and checked.
            if (auto part = ExfatPartInfo::Open(&reader, 0, nullptr)) {
                ASSERT_LE(part->fat.size(), uint64_t(8) << 20);
                part->BuildTree(&reader, {}, false, false);
                ASSERT_TRUE(EveryNodeReachesRoot(*part)) << "iteration " << i;
                // A bound on the tree's size: damaged entries that make folders share clusters
                // must not multiply the nodes without limit.
                ASSERT_LT(part->nodes.NextId(), 100000u) << "iteration " << i;
                ASSERT_EQ(FirstSizeBeyondVolume(*part), 0u) << "iteration " << i;
            }
            // Restores the region so that damage does not add up over the iterations, and a
            // failure can be traced to the one mutation of its iteration.
            image->Write(r.offset, before);
        }
    }
}

}  // namespace
