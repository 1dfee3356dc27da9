// The rebuilds of damaged NTFS, FAT and exFAT volumes: the shared closing steps, the votes that infer a
// volume's geometry, the exFAT walk, and whole rebuilds from the candidates that the structure detector
// finds in the damaged fixture images, as they are and mutated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core/DiskReader.h"
#include "scan/detect/RawStructureDetector.h"
#include "fs/FileSystemFormatReaders.h"
#include "rebuild/ExfatRebuild.h"
#include "rebuild/FatRebuild.h"
#include "rebuild/NtfsRebuild.h"
#include "rebuild/Rebuild.h"
#include "rebuild/RebuiltVolume.h"
#include "support/Fixture.h"
#include "support/TreePaths.h"

namespace {

RFileNode FileNode(uint32_t id, uint32_t parent, std::wstring name) {
    RFileNode node;
    node.id = id;
    node.parentId = parent;
    node.kind = kNodeFile;
    node.name = std::move(name);
    return node;
}

// Every live node leads to the root without a loop, and is listed once, in its parent's child list.
void ExpectSoundTree(const PartInfo& volume) {
    const uint32_t next = volume.nodes.NextId();
    // Counts how often each id appears in any child list. Lists of dead nodes are counted too, so
    // a live node still listed by a dead parent shows up as 2.
    std::map<uint32_t, uint32_t> listed;
    volume.nodes.ForEachSlot(next, [&](uint32_t, RFileNode& node) {
        for (uint32_t child : node.children) ++listed[child];
    });
    volume.nodes.ForEachSlot(next, [&](uint32_t id, RFileNode& node) {
        // The root is left out because it is its own parent and stands in no child list.
        if (!node.IsLive() || id == volume.rootId) return;
        EXPECT_FALSE(PathOf(volume, id).empty()) << "node " << id << " does not lead to the root";
        // An id that no list mentions is created here with a count of 0 and fails, so this catches
        // orphans as well as duplicates.
        EXPECT_EQ(listed[id], 1u) << "node " << id;
        const RFileNode* parent = volume.nodes.At(node.parentId);
        // Inside the lambda a failed ASSERT leaves only this call; the remaining nodes are still
        // checked.
        ASSERT_TRUE(parent) << "node " << id;
        EXPECT_EQ(std::count(parent->children.begin(), parent->children.end(), id), 1) << "node " << id;
        // Paths are joined with backslashes, so a separator inside a name would make one node look
        // like two levels.
        EXPECT_EQ(node.name.Str().find_first_of(L"\\/"), std::wstring::npos) << "node " << id;
    });
}

TEST(RebuildShared, StrayNodesGoToTheLostFolderAndLoopsAreCut) {
    RebuiltVolume v(kPartExfat, 0, 0);
    v.AddNode(MakeFolderNode(1, 1, kNodeFolder, L"\\"));
    v.AddNode(MakeFolderNode(2, 1, kNodeDeletedFolder, kLostPathFolderName));
    v.AddNode(MakeFolderNode(3, 1, kNodeFolder, L"kept"));
    // Nodes 4 to 6 are the three ways to have no usable parent: being one's own parent, naming a
    // file as parent, and naming an id that does not exist.
    v.AddNode(FileNode(4, 4, L"own parent"));
    v.AddNode(FileNode(5, 4, L"parent is a file"));
    v.AddNode(FileNode(6, 999, L"parent missing"));
    v.AddNode(MakeFolderNode(7, 8, kNodeFolder, L"a"));  // 7 <-> 8
    v.AddNode(MakeFolderNode(8, 7, kNodeFolder, L"b"));
    v.AddNode(MakeFolderNode(9, 11, kNodeFolder, L"x"));  // 9 -> 11 -> 10 -> 9
    v.AddNode(MakeFolderNode(10, 9, kNodeFolder, L"y"));
    v.AddNode(MakeFolderNode(11, 10, kNodeFolder, L"z"));
    v.AddNode(FileNode(12, 9, L"in a loop"));
    v.rootId = 1;
    // The two ids are the root and the lost-path folder. Nodes without a usable way to the root
    // are moved under the second.
    RebuildChildLists(v, 1, 2);

    // Folder 3 has the higher id and yet comes first, so the order is not simply that of the ids.
    EXPECT_EQ(v.nodes.At(1)->children, (std::vector<uint32_t>{3, 2})) << "the lost-path folder comes last";
    for (uint32_t id : {4u, 5u, 6u}) EXPECT_EQ(v.nodes.At(id)->parentId, 2u) << id;
    // Followed upwards from node 9 the parents are 11, 10 and then 9 again. Node 10, "y", is the
    // last new one, so it is cut from 9 and hung under the lost-path folder, which gives y, z, x
    // and then the file. The pair 7 and 8 goes the same way: 8 is met last, so "b" ends up above
    // "a".
    EXPECT_EQ(PathOf(v, 12), L"\\路径丢失的文件\\y\\z\\x\\in a loop")
        << "the folder met last on a loop of parents is cut from it";
    EXPECT_EQ(PathOf(v, 7), L"\\路径丢失的文件\\b\\a");
    ExpectSoundTree(v);
}

TEST(RebuildShared, NamesAndTheDiscardRule) {
    // Both separators and the two control characters are replaced one for one, so the name keeps
    // its length.
    EXPECT_EQ(CleanNodeName(L"a\\b/c\x01\x7F.txt"), L"a_b_c__.txt");
    EXPECT_EQ(CleanNodeName(L"照片 1.jpg"), L"照片 1.jpg");

    auto bare = std::make_unique<RebuiltVolume>(kPartFat32, 0, 0);
    bare->AddNode(MakeFolderNode(1, 1, kNodeFolder, L"\\"));
    bare->AddNode(MakeFolderNode(2, 1, kNodeDeletedFolder, kLostPathFolderName));
    // A volume with nothing but the two folders that the rebuild adds by itself is dropped, and
    // the result is null.
    EXPECT_FALSE(FinishRebuiltVolume(std::move(bare), 1, 2)) << "root and lost-path folder only";

    auto folders = std::make_unique<RebuiltVolume>(kPartFat32, 0, 0);
    folders->AddNode(MakeFolderNode(1, 1, kNodeFolder, L"\\"));
    folders->AddNode(MakeFolderNode(2, 1, kNodeDeletedFolder, kLostPathFolderName));
    // The third node has no name. It is enough to keep the volume, but it cannot stay under the
    // root.
    folders->AddNode(MakeFolderNode(3, 1, kNodeFolder, L""));
    const auto kept = FinishRebuiltVolume(std::move(folders), 1, 2);
    ASSERT_TRUE(kept) << "three live nodes are kept for the stage to judge";
    EXPECT_EQ(kept->nodes.At(3)->parentId, 2u) << "a nameless folder goes to the lost-path folder";
}

// ---- NTFS ------------------------------------------------------------------------------------------

std::vector<MftCandidate> RecordRun(std::vector<MftRecordBrief>& briefs, uint64_t lba, uint32_t first,
                                    uint32_t count) {
    std::vector<MftCandidate> out;
    // Record numbers and addresses advance together, two sectors for each record. The candidates
    // point into the caller's vector, which must therefore not grow while they are in use.
    for (uint32_t i = 0; i < count; ++i) out.push_back({lba + 2ull * i, &briefs[first + i]});
    return out;
}

TEST(NtfsRebuild, GroupsAreRunsOfFiftyOneRecordsInStep) {
    std::vector<MftRecordBrief> briefs(300);
    for (uint32_t i = 0; i < briefs.size(); ++i) briefs[i].recordNumber = i;

    // The boundary is checked from both sides: 50 records in step give no group and 51 give one.
    EXPECT_TRUE(GroupMftRecords(RecordRun(briefs, 1000, 30, 50)).empty()) << "50 records are too few";
    const auto one = GroupMftRecords(RecordRun(briefs, 1000, 30, 51));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].records.size(), 51u);

    // A record of another volume inside a run ends it there; the rest forms a group of its own.
    auto split = RecordRun(briefs, 1000, 0, 200);
    // Record 299 is placed at index 60 with address 1120, where record 60 belongs, so its number
    // does not fit its place. The run before it keeps records 0 to 59. The one after it starts at
    // record 60 and, with 140 records, is long enough to count by itself.
    split.insert(split.begin() + 60, MftCandidate{1000 + 2 * 60, &briefs[299]});
    const auto two = GroupMftRecords(split);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].records.size(), 60u);
    EXPECT_EQ(two[1].records.front().record, &briefs[60]);
}

// What votes is the slack, the allocated size less the data size, since it must fit into the last
// cluster. For 5000 bytes in 8192 the slack is 3192, which rounds up to 4096 bytes or 8 sectors.
// For 1 byte in 200192 it is 200191, which rounds up to 262144 bytes or 512 sectors. With no
// usable vote the answer is 8.
TEST(NtfsRebuild, ClusterVoteIsAlwaysAPowerOfTwo) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> files;  // (data size, allocated size)
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"no vote", {}, 8},
        {"4 KiB clusters", {{5000, 8192}, {100, 4096}, {4097, 8192}}, 8},
        {"a slack of 128 KiB means 256 sectors", {{1, 131072}}, 256},
        {"a slack of 200000 bytes votes for 256 KiB", {{1, 200192}}, 512},
        {"a slack beyond 2 MiB cannot lie in one cluster", {{1, 4u << 20}, {100, 4096}}, 8},
        {"512-byte clusters", {{100, 512}, {1000, 1024}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<MftRecordBrief> briefs;
        for (const auto& [size, allocated] : c.files) {
            MftRecordBrief b;
            // Numbering from 100 keeps these ordinary files clear of record 0, which is added
            // below and must not vote.
            b.recordNumber = 100 + uint32_t(briefs.size());
            b.flags = MftRecordBrief::kInUse;
            b.mappingPairs = {0x11, 0x01, 0x10};
            b.dataSize = size;
            b.allocatedSize = allocated;
            briefs.push_back(b);
        }
        MftRecordBrief system = briefs.empty() ? MftRecordBrief{} : briefs[0];
        system.recordNumber = 0;  // the MFT itself, allocated far ahead of its data
        system.dataSize = 1;
        // The slack here is one byte short of 1 MiB, which would stand for 2048 sectors. The
        // expected values hold only if record 0 is ignored, most plainly in the case without
        // files, where it is the only record.
        system.allocatedSize = 1 << 20;
        briefs.push_back(system);
        MftRecordGroup group;
        // The group stores pointers to the records, so it is filled only after the last push_back;
        // growing the vector later would leave them dangling.
        for (const MftRecordBrief& b : briefs) group.records.push_back({0, &b});
        EXPECT_EQ(VoteSectorsPerCluster(group), c.expected) << c.what;
    }
}

// ---- FAT -------------------------------------------------------------------------------------------

TEST(FatRebuild, FewDirectoriesOfOneVolumeAreEnough) {
    // (directory starts of volume A, of volume B) -> accepted pairs. Each start also votes for seven
    // pairs of other cluster sizes, which no other start of its volume agrees with.
    struct Case {
        uint32_t a, b;
        size_t accepted;
    };
    // Three directories are too few and four suffice when they are alone. Four against four gives
    // no volume, while six against six gives both, so the number needed depends on the other
    // starts in the list too.
    for (const Case c : {Case{3, 0, 0}, Case{4, 0, 1}, Case{5, 0, 1}, Case{4, 4, 0}, Case{6, 6, 2}}) {
        // Sized in full beforehand, because the candidates keep pointers to its elements.
        std::vector<FatDirSectorInfo> infos(c.a + c.b);
        std::vector<FatDirCandidate> starts;
        for (uint32_t i = 0; i < c.a + c.b; ++i) {
            const bool inA = i < c.a;
            infos[i].kind = FatDirSectorInfo::kKindDotDot;
            infos[i].dotCluster = 10 + 7 * i;
            const uint64_t dataStart = inA ? 2000 : 900000, spc = inA ? 8 : 4;
            // Directory 0 of volume A has cluster 10 and so lies at 2000 + 8 * 8 = 2064; directory
            // 1 has cluster 17 and lies at 2120. Taken as 8 sectors per cluster both lead back to
            // 2000. Taken as 4 they lead to 2032 and 2060, so a wrong cluster size finds no
            // agreement.
            starts.push_back({dataStart + (infos[i].dotCluster - 2) * spc, &infos[i]});
        }
        std::sort(starts.begin(), starts.end(), [](auto& x, auto& y) { return x.lba < y.lba; });
        const auto accepted = VoteFatDataStart(starts);
        EXPECT_EQ(accepted.size(), c.accepted) << c.a << " + " << c.b;
        // One accepted pair occurs only in the cases without volume B, so it has to be the
        // geometry of A.
        if (c.accepted == 1) {
            EXPECT_EQ(accepted[0].dataStart, 2000u);
            EXPECT_EQ(accepted[0].sectorsPerCluster, 8u);
        }
    }
}

// ---- exFAT, with directories crafted through the decoder table -------------------------------------

// Directory contents by the LBA written into the first 8 bytes of the directory's first sector.
std::map<uint64_t, std::vector<DirEntryBrief>>& CraftedDirectories() {
    static std::map<uint64_t, std::vector<DirEntryBrief>> dirs;
    return dirs;
}

// Takes the place of the real directory decoder. The image holds only markers, and the entries
// come from the map, looked up by the address that the marker contains. An unknown address is a
// directory without entries, not an error; only a buffer too short for the marker is refused.
bool ParseCrafted(const uint8_t* data, uint32_t bytes, std::vector<DirEntryBrief>& out) {
    uint64_t lba = 0;
    if (bytes < 8) return false;
    std::memcpy(&lba, data, 8);
    auto it = CraftedDirectories().find(lba);
    if (it != CraftedDirectories().end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return true;
}

// The chain flag marks a file whose clusters are linked through the FAT; without it the file is
// contiguous and its extent follows from first cluster and size.
DirEntryBrief Entry(std::wstring name, uint32_t cluster, uint64_t size, bool directory, bool deleted = false,
                    bool chain = false) {
    DirEntryBrief e;
    e.name = std::move(name);
    e.firstCluster = cluster;
    e.size = size;
    e.directory = directory;
    e.deleted = deleted;
    e.usesFatChain = chain;
    return e;
}

TEST(ExfatRebuild, DeletedContiguousFilesKeepTheirDataAndLoopsAreCut) {
    constexpr uint64_t kHeap = 1000;
    constexpr uint32_t kSpc = 8;
    // Cluster numbers start at 2, so cluster 2 lies at the heap start, cluster 3 at 1008 and
    // cluster 10 at 1064.
    auto at = [](uint32_t cluster) { return kHeap + uint64_t(cluster - 2) * kSpc; };
    TempImage image(4 << 20);
    for (uint32_t c : {3u, 4u, 5u}) {
        std::vector<uint8_t> marker(512, 0);
        // The sector holds its own address, which is how ParseCrafted tells which directory it has
        // been given.
        const uint64_t lba = at(c);
        std::memcpy(marker.data(), &lba, 8);
        image.WriteAtLba(lba, marker);
    }
    auto& dirs = CraftedDirectories();
    // The map is static and outlives a test, so entries from an earlier use are removed first.
    dirs.clear();
    dirs[at(3)] = {Entry(L"deleted.jpg", 10, 5000, false, true),
                   Entry(L"chained.jpg", 20, 5000, false, false, true), Entry(L"B", 4, 0, true),
                   Entry(L"sl/ash", 30, 10, false)};
    dirs[at(4)] = {Entry(L"A", 3, 0, true), Entry(L"C", 5, 0, true, true)};  // A and B name each other
    dirs[at(5)] = {Entry(L"in C.txt", 40, 600, false)};

    VolumeFormatReaders readers;
    readers.parseExfatDirectory = ParseCrafted;
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    ExfatVolumeHypothesis h;
    h.heapStart = kHeap;
    h.sectorsPerCluster = kSpc;
    // Only the directories at clusters 3 and 4 are given as found. The one at cluster 5 can be
    // reached only by following the entry "C", which is deleted.
    for (uint32_t c : {3u, 4u}) h.directories.push_back({at(c), ExfatDirSectorInfo::kKindOther, 4096, 0, 0});
    const auto volume = BuildExfatVolume(&reader, h, readers);
    ASSERT_TRUE(volume);
    ExpectSoundTree(*volume);

    std::map<std::wstring, const RFileNode*> byName;
    volume->nodes.ForEachSlot(volume->nodes.NextId(), [&](uint32_t, RFileNode& n) {
        if (n.IsLive()) byName[n.name.Str()] = &n;
    });
    // Checked before the lookups below, since the map's index operator would add a null pointer
    // for a missing name and the test would then dereference it.
    ASSERT_TRUE(byName.count(L"deleted.jpg") && byName.count(L"chained.jpg") && byName.count(L"in C.txt"));
    EXPECT_EQ(byName[L"deleted.jpg"]->kind, kNodeDeletedFile);
    // The file needs two clusters, as 5000 bytes exceed the 4096 of one. Being contiguous, it
    // becomes a single run of 16 sectors from address 1064, although it is deleted.
    EXPECT_EQ(*byName[L"deleted.jpg"]->runs.Value(), (std::vector<ExtentRun>{{at(10), 2 * kSpc}}));
    EXPECT_TRUE(byName[L"chained.jpg"]->runs.Empty()) << "a chain cannot be followed without the FAT";
    // The starting address is still kept, so the place of the first cluster is not lost with the
    // runs.
    EXPECT_EQ(byName[L"chained.jpg"]->dataStart, at(20));
    EXPECT_TRUE(byName.count(L"sl_ash")) << "a name never splits a node path";
    EXPECT_EQ(byName[L"C"]->kind, kNodeDeletedFolder);
    // The first nine characters are the lost-path folder's seven with a backslash on either side.
    // A and B name each other as children and no directory leads to them from the root, so this
    // branch ends up there.
    EXPECT_EQ(PathOf(*volume, byName[L"in C.txt"]->id).substr(0, 9), L"\\路径丢失的文件\\");
}

// ---- whole rebuilds from the damaged fixtures ------------------------------------------------------

struct Damaged {
    std::unique_ptr<TempImage> image;
    std::vector<ScanItem> items;
};

struct FixtureCase {
    const char* name;
    std::vector<uint64_t> zeroed;  // boot sector and backup; UINT64_MAX: the image's last sector
    // The kind expected of the rebuilt volume. The FAT16 image expects kPartFat32 as well, so the
    // kind does not tell the two apart.
    uint32_t kind;
};

const std::vector<FixtureCase>& Fixtures() {
    static const std::vector<FixtureCase> cases = {
        {"ntfs", {0, UINT64_MAX}, kPartNtfs},
        {"fat16", {0}, kPartFat32},
        {"fat32", {0, 6}, kPartFat32},
        {"exfat", {0, 12}, kPartExfat},
    };
    return cases;
}

// The fixture with its boot sectors zeroed, and the candidates the structure detector finds in it.
Damaged ZeroedFixture(const FixtureCase& c) {
    Damaged d;
    d.image = UnpackFixture(std::string("rebuild/") + c.name + ".img.xz");
    // Opened at its end, so the position is the file size, from which the last sector's number is
    // worked out.
    std::ifstream in(d.image->Path(), std::ios::binary | std::ios::ate);
    const uint64_t sectors = uint64_t(in.tellg()) / 512;
    for (uint64_t lba : c.zeroed)
        d.image->WriteAtLba(lba == UINT64_MAX ? sectors - 1 : lba, std::vector<uint8_t>(512, 0));

    // A new stream opened after the writes, so the detector sees the zeroed sectors and not bytes
    // buffered earlier.
    std::ifstream image(d.image->Path(), std::ios::binary);
    RawStructureDetector detector;
    std::vector<uint8_t> block(kBlockBytes);
    std::vector<uint64_t> priority;
    for (uint64_t lba = 0; lba < sectors; lba += kBlockSectors) {
        // The last block can be shorter than the buffer. Clearing first keeps bytes of the
        // previous block from being scanned again at a wrong address.
        std::fill(block.begin(), block.end(), 0);
        image.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        image.clear();
        detector.ScanBlock(lba, block.data(), d.items, priority, nullptr);
    }
    return d;
}

// POSIX cksum of a byte string.
uint32_t Cksum(const std::vector<uint8_t>& data) {
    auto step = [](uint32_t crc, uint8_t b) {
        crc ^= uint32_t(b) << 24;
        // Works bit by bit from the highest bit down: a set top bit is shifted out and the
        // polynomial applied.
        for (int i = 0; i < 8; ++i) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        return crc;
    };
    uint32_t crc = 0;
    for (uint8_t b : data) crc = step(crc, b);
    // The length is fed in after the data, lowest byte first and only as many bytes as it needs:
    // 256 adds 0 and then 1. Empty input adds nothing, so its result is 4294967295.
    for (uint64_t n = data.size(); n; n >>= 8) crc = step(crc, uint8_t(n));
    return ~crc;
}

std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t b = uint8_t(utf8[i]);
        // The lead byte tells how many bytes follow and how many of its own bits count. For C3 A9
        // one byte follows, the mask 0x1F leaves 3, and 3 << 6 | 0x29 gives 0xE9. The input is
        // taken to be valid UTF-8; a sequence cut off at the end is read only up to the last byte.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = c << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        // Each code point goes into one wchar_t, which relies on the 32-bit wchar_t of Linux.
        out.push_back(wchar_t(c));
        i += size_t(extra) + 1;
    }
    return out;
}

TEST(RebuildFromFixtures, ZeroedBootSectorsGiveTheVolumeBackWithItsTreeAndData) {
    for (const FixtureCase& c : Fixtures()) {
        SCOPED_TRACE(c.name);
        Damaged d = ZeroedFixture(c);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(d.image->WidePath()));
        std::vector<std::unique_ptr<PartInfo>> volumes;
        RebuildDamagedVolumes(&reader, d.items, volumes, 0, FileSystemFormatReaders());
        // Exactly one volume: the leftover structures must neither be missed nor be split into
        // several.
        ASSERT_EQ(volumes.size(), 1u);
        const PartInfo& v = *volumes[0];
        EXPECT_EQ(v.kind, c.kind);
        ExpectSoundTree(v);

        std::map<std::wstring, const RFileNode*> byPath;
        v.nodes.ForEachSlot(v.nodes.NextId(), [&](uint32_t id, RFileNode& n) {
            if (n.IsLive()) byPath[PathOf(v, id)] = &n;
        });
        // The volume's own root directory is found as one directory among others: it hangs, nameless, under
        // the lost-path folder (NTFS: as the record of its own named "."), and the tree lies below it.
        auto find = [&](const std::wstring& tail) {
            // Matches the end of a path, since the depth at which the old root hangs is not known
            // in advance. The tail begins with a backslash, so whole names are compared and
            // "\a.txt" does not match "ba.txt". If several paths fit, the first in map order is
            // taken.
            for (auto it = byPath.begin(); it != byPath.end(); ++it)
                if (it->first.size() >= tail.size() &&
                    it->first.compare(it->first.size() - tail.size(), tail.size(), tail) == 0)
                    return it;
            return byPath.end();
        };
        std::ifstream manifest(FixturePath(std::string("rebuild/") + c.name + ".manifest"));
        std::string line;
        uint32_t files = 0;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string kind, size, sum, path;
            std::getline(fields, kind, '\t'), std::getline(fields, size, '\t'),
                std::getline(fields, sum, '\t');
            // The path is the last field and is read to the end of the line, so a tab within it
            // would do no harm.
            std::getline(fields, path);
            std::wstring tail = L"\\" + Widen(path);
            std::replace(tail.begin(), tail.end(), L'/', L'\\');
            const auto it = find(tail);
            ASSERT_NE(it, byPath.end()) << path;
            // For anything but a file, being present in the tree is all that is checked.
            if (kind != "file") continue;
            ++files;
            const RFileNode& node = *it->second;
            // Asserted and not just expected, because the next line allocates a buffer of this
            // size.
            ASSERT_EQ(node.size, std::stoull(size)) << path;
            std::vector<uint8_t> data(node.size);
            EXPECT_EQ(v.ReadFileData(&reader, &node, 0, data.data(), uint32_t(data.size())), data.size())
                << path;
            EXPECT_EQ(Cksum(data), std::stoul(sum)) << path;
        }
        // Keeps an unreadable or nearly empty manifest from passing unnoticed, since the loop
        // above would then check little or nothing.
        EXPECT_GT(files, 10u);
    }
}

// Mutates the candidates of a detector run: details, places and the list itself.
void Mutate(std::vector<ScanItem>& items, std::mt19937& rng) {
    // With an empty list pick(0) would divide by zero.
    if (items.empty()) return;
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint32_t edits = 1 + pick(12);
    for (uint32_t e = 0; e < edits; ++e) {
        const uint32_t chosen = pick(uint32_t(items.size()));
        if (pick(6) == 1) {  // the same candidate twice
            ScanItem twin = items[chosen];
            items.push_back(std::move(twin));
            continue;
        }
        // The reference is taken after the branch that can grow the vector, so it stays valid to
        // the end of this round.
        ScanItem& item = items[chosen];
        switch (pick(6)) {
            case 0:
                // Flips one of the lowest 24 bits, which moves the candidate by anything from one
                // sector to about eight million.
                item.lba ^= uint64_t(1) << pick(24);
                break;
            case 2:
                item.value = rng();
                break;
            default:
                break;
        }
        if (const auto* mft = item.DetailAs<MftRecordBrief>()) {
            // The detail is copied, changed and stored as a new object. Copies of the item list
            // share their details, so a change in place would carry over into the original list
            // and every later round.
            MftRecordBrief b = *mft;
            switch (pick(7)) {
                case 0:
                    // In three of four cases the number moves by 0 to 7, which breaks the step
                    // between neighbours; otherwise it is arbitrary.
                    b.recordNumber = pick(4) ? b.recordNumber + pick(8) : rng();
                    break;
                case 1:
                    // Either the record becomes its own parent or it gets one of the first 400
                    // records, which can create loops and missing parents.
                    b.parentRecordNumber = pick(2) ? b.recordNumber : rng() % 400;
                    break;
                case 2:
                    b.flags = uint8_t(rng());
                    break;
                case 3:
                    // Values within 3 of the 64-bit maximum make any rounding up to whole clusters
                    // overflow unless it is guarded.
                    b.dataSize = pick(2) ? rng() : ~0ull - pick(4);
                    break;
                case 4:
                    b.allocatedSize = uint64_t(rng()) << pick(20);
                    break;
                case 5:
                    for (uint8_t& x : b.mappingPairs)
                        if (pick(4) == 0) x = uint8_t(rng());
                    // The run list can shrink to nothing, end in the middle of a run, or be
                    // lengthened to as many as 39 bytes.
                    if (pick(3) == 0) b.mappingPairs.resize(pick(40), uint8_t(rng()));
                    break;
                default:
                    // Adds a path separator to the name, which ExpectSoundTree then requires to be
                    // gone from the rebuilt node.
                    b.name += pick(2) ? u"\\x" : u"/";
                    break;
            }
            item.detail = std::make_shared<ScanItemDetailOf<MftRecordBrief>>(b);
        } else if (const auto* fat = item.DetailAs<FatDirSectorInfo>()) {
            FatDirSectorInfo f = *fat;
            switch (pick(3)) {
                case 0:
                    f.kind = pick(5);
                    break;
                case 1:
                    // Moves the cluster by -2 to +2, so the start disagrees slightly with its
                    // neighbours; the unsigned value wraps if it is below 2.
                    f.dotCluster = pick(2) ? f.dotCluster + pick(5) - 2 : rng();
                    break;
                default:
                    // Half of the time the directory names itself as its parent.
                    f.dotDotCluster = pick(2) ? f.dotCluster : rng();
                    break;
            }
            item.detail = std::make_shared<ScanItemDetailOf<FatDirSectorInfo>>(f);
        } else if (const auto* ex = item.DetailAs<ExfatDirSectorInfo>()) {
            ExfatDirSectorInfo x = *ex;
            switch (pick(3)) {
                case 0:
                    x.kind = pick(5);
                    break;
                case 1:
                    // A power of two from 512 bytes to 16 MiB.
                    x.directorySize = 512u << pick(16);
                    break;
                default:
                    x.minCluster = pick(2) ? x.minCluster + pick(5) : rng();
                    break;
            }
            item.detail = std::make_shared<ScanItemDetailOf<ExfatDirSectorInfo>>(x);
        }
    }
    // No edit removes an item, so the list still has at least one here and pick is never given
    // zero.
    if (pick(4) == 0) items.erase(items.begin() + pick(uint32_t(items.size())));
    // The detector was fed ascending addresses; shuffling checks that the rebuild does not depend
    // on the order of the list.
    if (pick(4) == 0) std::shuffle(items.begin(), items.end(), rng);
}

TEST(RebuildFromFixtures, MutatedCandidateListsGiveSoundTrees) {
    // The fixed seed makes a failure repeatable. One generator runs through all fixtures, so
    // leaving out a fixture or changing the number of rounds alters every mutation after it.
    std::mt19937 rng(20261213);
    for (const FixtureCase& c : Fixtures()) {
        SCOPED_TRACE(c.name);
        // Unpacked and scanned once for each fixture, as the rounds change only copies of the
        // candidate list and not the image.
        const Damaged d = ZeroedFixture(c);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(d.image->WidePath()));
        for (int round = 0; round < 60; ++round) {
            std::vector<ScanItem> items = d.items;
            Mutate(items, rng);
            std::vector<std::unique_ptr<PartInfo>> volumes;
            RebuildDamagedVolumes(&reader, items, volumes, uint32_t(round % 3), FileSystemFormatReaders());
            for (const auto& v : volumes) {
                // The number of volumes is left open, because a mutated list may rightly give none
                // or several; what is returned must be non-null and sound.
                ASSERT_TRUE(v);
                ExpectSoundTree(*v);
                // Reading any node's data stays inside its buffer.
                std::vector<uint8_t> buffer(4096);
                v->nodes.ForEachSlot(v->nodes.NextId(), [&](uint32_t, RFileNode& n) {
                    if (n.IsFile()) {
                        EXPECT_LE(v->ReadFileData(&reader, &n, 0, buffer.data(), 4096), 4096u);
                    }
                });
            }
        }
    }
}

}  // namespace
