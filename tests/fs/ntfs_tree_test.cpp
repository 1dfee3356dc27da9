// Tests of the NTFS volume tree: the MFT walk, the node fill, the root and lost-path placement, the
// structure sectors and the allocation bitmap. Synthetic MFTs (tests/fs/ntfs_builders.h) show single
// rules; the images of tests/fixtures/ntfs, made by ntfs-3g, show that a whole volume comes out as its
// manifest says, data included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"
#include "fs/ntfs_builders.h"
#include "storage/FaultInjection.h"
#include "support/Fixture.h"
#include "support/Mutator.h"
#include "support/TreePaths.h"

using namespace belkor;  // the engine's own units under test

using namespace ntfs_test;

namespace {

constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;
uint64_t FileTime(uint32_t unixSeconds) {
    return kFileTimeEpoch + uint64_t{unixSeconds} * 10000000ull;
}

// ---------------------------------------------------------------------------------------------
// Reading a built tree

// Every visible node (kind set, in use) by its path.
std::map<std::wstring, uint32_t> VisibleByPath(const PartInfo& part) {
    std::map<std::wstring, uint32_t> out;
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.Find(id);
        if (node) out[PathOf(part, id)] = id;
    }
    return out;
}

// Every stored node's parents lead to the root, and every node sits in its parent's child list.
void ExpectSoundTree(const PartInfo& part) {
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty || id == part.rootId) continue;
        EXPECT_FALSE(PathOf(part, id).empty()) << "node " << id << " does not reach the root";
        const RFileNode* parent = part.nodes.At(node->parentId);
        ASSERT_NE(parent, nullptr) << id;
        EXPECT_TRUE(parent->IsFolder()) << id;
        EXPECT_EQ(std::count(parent->children.begin(), parent->children.end(), id), 1) << id;
    }
}

std::vector<uint8_t> ReadAll(NtfsPartInfo& part, DiskReader& reader, const RFileNode& node) {
    std::vector<uint8_t> out(static_cast<size_t>(node.size));
    uint64_t done = 0;
    while (done < out.size()) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(out.size() - done, 65536));
        const uint32_t got = part.ReadFileData(&reader, &node, done, out.data() + done, want);
        if (got == 0) break;
        done += got;
    }
    out.resize(static_cast<size_t>(done));
    return out;
}

// ---------------------------------------------------------------------------------------------
// A synthetic volume: 1 KiB clusters and records, the boot sector at kStart, record 0 describing the
// MFT's runs, record 5 the root.

constexpr uint64_t kStart = 128;
constexpr uint64_t kImageBytes = 4 << 20;

Bytes Record(uint32_t number, uint16_t flags, uint32_t parent, const std::wstring& name,
             const std::vector<Bytes>& more = {}, uint32_t attributes = 0x20,
             uint32_t modified = 1500000000) {
    RecordBuilder b(number);
    b.Flags(flags).Add(StandardInfo(FileTime(1400000000), FileTime(modified), attributes));
    b.Add(FileName(parent, name));
    for (const Bytes& a : more) b.Add(a);
    return b.Build();
}
Bytes FileRec(uint32_t number, uint32_t parent, const std::wstring& name, bool inUse = true) {
    return Record(number, inUse ? kInUse : 0, parent, name, {ResidentData({'d', 'a', 't', 'a'})});
}
Bytes DirRec(uint32_t number, uint32_t parent, const std::wstring& name, bool inUse = true) {
    return Record(number, uint16_t((inUse ? kInUse : 0) | kDirectory), parent, name);
}

class Volume {
public:
    explicit Volume(std::vector<ClusterRun> mftRuns = {{150, 16}}, uint64_t totalSectors = 0)
        : m_image(kImageBytes), m_mftRuns(std::move(mftRuns)) {
        BootParams p;
        p.sectorsPerCluster = 2;
        p.totalSectors = totalSectors ? totalSectors : kImageBytes / 512 - kStart - 1;
        p.mftCluster = uint64_t(m_mftRuns.front().lcn);
        p.mirrorCluster = 8;
        m_image.WriteAtLba(kStart, MakeBootSector(p));
        uint64_t records = 0;
        for (const ClusterRun& r : m_mftRuns) records += r.clusters;
        Put(0, RecordBuilder(0)
                   .Flags(kInUse)
                   .Add(StandardInfo(FileTime(1400000000), FileTime(1400000000), 6))
                   .Add(FileName(5, L"$MFT"))
                   .Add(NonResidentData(m_mftRuns, records * 1024))
                   .Build());
        Put(5, DirRec(5, 5, L"."));
    }

    uint64_t ClusterLba(uint64_t cluster) const { return kStart + cluster * 2; }
    // The record slot's LBA through the MFT's runs (one record per cluster).
    uint64_t SlotLba(uint64_t slot) const {
        for (const ClusterRun& r : m_mftRuns) {
            if (slot < r.clusters) return ClusterLba(uint64_t(r.lcn) + slot);
            slot -= r.clusters;
        }
        throw std::out_of_range("slot beyond the MFT");
    }
    void Put(uint64_t slot, const Bytes& record) { m_image.WriteAtLba(SlotLba(slot), record); }
    std::string Path() const { return m_image.Path(); }
    void Write(uint64_t lba, const Bytes& bytes) { m_image.WriteAtLba(lba, bytes); }

    std::unique_ptr<NtfsPartInfo> Open(DiskReader& reader) const {
        if (!reader.OpenDevice(m_image.WidePath())) return nullptr;
        return NtfsPartInfo::Open(&reader, kStart);
    }
    // Opens the volume and builds its tree; the build's answer in `built`.
    std::unique_ptr<NtfsPartInfo> Build(DiskReader& reader, bool& built, bool deletedVolume = false,
                                        bool deletedOnly = false,
                                        const ParseProgressFn& progress = {}) const {
        auto part = Open(reader);
        built = part && part->BuildTree(&reader, progress, deletedVolume, deletedOnly);
        return part;
    }
    std::unique_ptr<NtfsPartInfo> Build(DiskReader& reader) const {
        bool built = false;
        auto part = Build(reader, built);
        EXPECT_TRUE(built);
        return part;
    }

private:
    TempImage m_image;
    std::vector<ClusterRun> m_mftRuns;
};

// ---------------------------------------------------------------------------------------------
// NtfsFillNode

TEST(NtfsFillNode, KindTypeTimesAndAttributeFlags) {
    struct Case {
        uint16_t flags;
        bool forceDeleted;
        uint32_t kind;
    } cases[] = {
        {kInUse, false, kNodeFile},
        {0, false, kNodeDeletedFile},
        {kInUse, true, kNodeDeletedFile},
        {kInUse | kDirectory, false, kNodeFolder},
        {kDirectory, false, kNodeDeletedFolder},
        {kInUse | kDirectory, true, kNodeDeletedFolder},
    };
    for (const Case& c : cases) {
        NtfsFileRecord rec;
        rec.recordNumber = 42;
        rec.parentRecordNumber = 7;
        rec.flags = c.flags;
        rec.name = L"Photo.JPG";
        rec.size = 1234;
        rec.dataStartLba = 999;
        rec.dataRuns = {{999, 8}};
        rec.creationTime = kFileTimeEpoch;                 // exactly the epoch: no time
        rec.modificationTime = kFileTimeEpoch + 10000000;  // one second after it
        rec.fileAttributes = 0x1 | 0x4 | 0x20 | 0x800 | 0x4000;
        RFileNode node;
        NtfsFillNode(rec, node, c.forceDeleted, false);
        EXPECT_EQ(node.kind, c.kind) << c.flags << c.forceDeleted;
        EXPECT_EQ(node.typeId, node.IsFile() ? FileTypeFromName(L"x.jpg") : 0u);
        EXPECT_EQ(node.id, 42u);
        EXPECT_EQ(node.parentId, 7u);
        EXPECT_EQ(node.size, 1234u);
        EXPECT_EQ(node.dataStart, 999u);
        EXPECT_EQ(*node.runs.Value(), rec.dataRuns);
        EXPECT_EQ(node.created, 0u);
        EXPECT_EQ(node.modified, 1u);
        EXPECT_EQ(node.recordNumber, RFileNode::kRecordIsId);
        EXPECT_EQ(node.inUse, 1);
        EXPECT_EQ(node.directory, (c.flags & kDirectory) ? 1 : 0);
        const uint8_t flags[] = {node.readOnly, node.hidden,     node.system,    node.volumeLabel,
                                 node.archive,  node.compressed, node.encrypted, node.sparse};
        const uint8_t expected[] = {1, 0, 1, 0, 1, 1, 1, 0};
        EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(expected)));
    }

    NtfsFileRecord resident;
    resident.recordNumber = 3;
    resident.name = L"a";
    resident.resident = 1;
    resident.residentData = {1, 2, 3};
    resident.creationTime = kFileTimeEpoch + (uint64_t{1} << 32) * 10000000 + 50000000;  // past 2106
    for (bool copy : {false, true}) {
        RFileNode node;
        NtfsFillNode(resident, node, false, copy);
        EXPECT_EQ(node.resident, 1);
        EXPECT_EQ(node.residentData.Size(), copy ? 3u : 0u);
        EXPECT_EQ(node.created, 0xFFFFFFFFu);  // the last time 32 bits hold, not a wrap to 1970
    }
}

// ---------------------------------------------------------------------------------------------
// The MFT walk on synthetic volumes

TEST(NtfsTree, SystemRecordsHiddenAndRecycleBinShownByItsName) {
    Volume v;
    v.Put(2, FileRec(2, 5, L"$LogFile"));
    v.Put(6, FileRec(6, 5, L"$Bitmap"));
    v.Put(11, DirRec(11, 5, L"$Extend"));
    v.Put(24, FileRec(24, 11, L"$Quota"));
    v.Put(30, DirRec(30, 5, L"$recycle.bin"));
    v.Put(31, DirRec(31, 5, L"$RECYCLE.BIN1"));
    v.Put(32, FileRec(32, 30, L"$IABC.txt"));
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);

    for (uint32_t id : {0u, 2u, 6u}) {
        ASSERT_NE(part->nodes.At(id), nullptr);
        EXPECT_NE(part->nodes.At(id)->kind, uint32_t(kNodeEmpty)) << id;
        EXPECT_EQ(part->nodes.At(id)->inUse, 0) << "system record " << id << " is stored hidden";
    }
    for (uint32_t id : {11u, 24u, 30u, 31u, 32u}) EXPECT_NE(part->nodes.Find(id), nullptr) << id;
    ASSERT_NE(part->nodes.At(30)->RecycleName(), nullptr);
    EXPECT_EQ(part->nodes.At(30)->RecycleName()->Name(), L"回收站");
    EXPECT_EQ(part->nodes.At(30)->name.Str(), L"$recycle.bin");
    EXPECT_EQ(part->nodes.At(31)->RecycleName(), nullptr);
    EXPECT_EQ(part->fileCount, 2u) << "$Quota and $IABC.txt; the hidden system files do not count";
    EXPECT_EQ(part->rootId, 5u);
    EXPECT_TRUE(part->treeBuilt);
    ExpectSoundTree(*part);
}

// With deletedVolume every node is deleted; with deletedOnly the files in use are hidden.
TEST(NtfsTree, DeletedVolumeAndDeletedOnly) {
    struct Mode {
        bool deletedVolume, deletedOnly, withRoot;
        uint32_t rootKind, liveFileKind, liveDirKind;
        uint8_t liveFileShown;
        ParseProgress counts;
    } modes[] = {
        {false, false, true, kNodeFolder, kNodeFile, kNodeFolder, 1, {2, 2, 1, 1, 1}},
        {true, false, true, kNodeDeletedFolder, kNodeDeletedFile, kNodeDeletedFolder, 1, {0, 0, 3, 3, 1}},
        {true, false, false, kNodeDeletedFolder, kNodeDeletedFile, kNodeDeletedFolder, 1, {0, 0, 3, 2, 1}},
        {false, true, true, kNodeFolder, kNodeFile, kNodeFolder, 0, {2, 2, 1, 1, 1}},
    };
    for (const Mode& m : modes) {
        Volume v;
        if (!m.withRoot) v.Put(5, Bytes(1024, 0));
        v.Put(20, DirRec(20, 5, L"dir"));
        v.Put(21, FileRec(21, 20, L"live.txt"));
        v.Put(22, FileRec(22, 20, L"gone.txt", false));
        v.Put(23, DirRec(23, 5, L"gone-dir", false));
        ParseProgress last;
        auto progress = [&](const ParseProgress& p) {
            if (p.final) last = p;
            return 1;
        };
        DiskReader r;
        bool built = false;
        auto part = v.Build(r, built, m.deletedVolume, m.deletedOnly, progress);
        ASSERT_TRUE(built);
        const RFileNode* root = part->nodes.Find(5);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, m.rootKind);
        EXPECT_EQ(root->name.Str(), m.withRoot ? L"." : L"\\");
        EXPECT_EQ(part->nodes.At(20)->kind, m.liveDirKind);
        EXPECT_EQ(part->nodes.At(20)->inUse, 1);
        EXPECT_EQ(part->nodes.At(21)->kind, m.liveFileKind);
        EXPECT_EQ(part->nodes.At(21)->inUse, m.liveFileShown);
        EXPECT_EQ(part->nodes.At(22)->kind, uint32_t(kNodeDeletedFile));
        EXPECT_EQ(part->nodes.At(22)->inUse, 1);
        EXPECT_EQ(part->fileCount, m.liveFileShown ? 2u : 1u) << "shown files, deleted ones included";
        // $MFT (record 0) counts like any record.
        EXPECT_EQ(last.files, m.counts.files);
        EXPECT_EQ(last.folders, m.counts.folders);
        EXPECT_EQ(last.deletedFiles, m.counts.deletedFiles);
        EXPECT_EQ(last.deletedFolders, m.counts.deletedFolders);
        EXPECT_EQ(last.final, 1u);
        ExpectSoundTree(*part);
    }
}

TEST(NtfsTree, OrphansGoToTheLostFolderAndLoopsAreBroken) {
    Volume v;
    v.Put(20, DirRec(20, 5, L"deleted-dir", false));
    v.Put(21, FileRec(21, 20, L"in-deleted-dir.txt", false));  // stays with its deleted folder
    v.Put(22, FileRec(22, 23, L"parent-is-file.txt", false));
    v.Put(23, FileRec(23, 5, L"plain.txt"));
    v.Put(24, FileRec(24, 99, L"parent-missing.txt", false));
    v.Put(25, DirRec(25, 25, L"own-parent", false));
    // Deleted folders whose parent records were reused by each other: 30 -> 31 -> 32 -> 30.
    v.Put(30, DirRec(30, 32, L"loop-a", false));
    v.Put(31, DirRec(31, 30, L"loop-b", false));
    v.Put(32, DirRec(32, 31, L"loop-c", false));
    v.Put(33, FileRec(33, 31, L"under-loop.txt", false));
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);

    const uint32_t lost = part->lostFolderId;
    EXPECT_EQ(lost, 34u) << "the first id above the records";
    const RFileNode* lostNode = part->nodes.Find(lost);
    ASSERT_NE(lostNode, nullptr);
    EXPECT_EQ(lostNode->name.Str(), L"路径丢失的文件");
    EXPECT_EQ(lostNode->kind, uint32_t(kNodeDeletedFolder));
    EXPECT_EQ(lostNode->parentId, 5u);
    EXPECT_EQ(lostNode->recordNumber, RFileNode::kRecordIsId);

    EXPECT_EQ(part->nodes.At(21)->parentId, 20u);
    for (uint32_t id : {22u, 24u, 25u}) EXPECT_EQ(part->nodes.At(id)->parentId, lost) << id;
    ExpectSoundTree(*part);  // also: the loop is cut, every node reaches the root
    EXPECT_EQ(PathOf(*part, 33).substr(0, 9), L"\\路径丢失的文件\\");

    // A second placement reuses the folder and gives the same tree.
    const auto before = VisibleByPath(*part);
    NtfsPlaceRootAndOrphans(*part, false);
    EXPECT_EQ(part->lostFolderId, lost);
    EXPECT_EQ(VisibleByPath(*part), before);
    ExpectSoundTree(*part);
}

// A run of 300 sectors is read in chunks of 128, 128 and 44 sectors: records on each side of a chunk
// boundary and in the short last chunk are all found, and nothing beyond the run.
TEST(NtfsTree, EveryRecordOfALongRunIsRead) {
    Volume v({{150, 16}, {10, 400}});  // 300 sectors, then a second run of 20 sectors
    const uint32_t slots[] = {63, 64, 127, 128, 149, 150, 159};
    for (uint32_t n : slots) v.Put(n, FileRec(n, 5, L"r" + std::to_wstring(n) + L".txt"));
    v.Write(v.ClusterLba(166), FileRec(166, 5, L"beyond.txt"));  // right after the first run: not MFT
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);
    for (uint32_t n : slots) EXPECT_NE(part->nodes.Find(n), nullptr) << n;
    EXPECT_EQ(part->nodes.Find(166), nullptr);
    EXPECT_EQ(part->fileCount, 7u);
}

// Record slots with a sector that could not be read: a record whose header sector was read keeps what it
// holds, and counts as lost only where the bytes it uses reach the sector; one whose header sector was not
// read is lost.
TEST(NtfsTree, RecordsAreLostToUnreadSectorsOnlyWhereTheyUseThem) {
    Volume v;
    v.Put(20, FileRec(20, 5, L"short.txt"));  // its first sector holds all of it
    v.Put(21, Record(21, kInUse, 5, L"long.txt", {ResidentData(Bytes(600, 'x'))}));  // reaches its second
    v.Put(22, FileRec(22, 5, L"headless.txt"));
    storage::ScopedFaults faults;
    storage::SetCachedReadsForTests(false);
    for (const uint64_t lba : {v.SlotLba(20) + 1, v.SlotLba(21) + 1, v.SlotLba(22)}) {
        storage::FaultRule rule;
        rule.path = v.Path();
        rule.offsetBegin = lba * 512;
        rule.offsetEnd = rule.offsetBegin + 512;
        faults.Add(rule);
    }
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);
    ASSERT_NE(part->nodes.Find(20), nullptr);
    EXPECT_EQ(part->nodes.Find(20)->name.Str(), L"short.txt");
    for (const auto& [path, id] : VisibleByPath(*part))
        EXPECT_EQ(path.find(L"headless"), std::wstring::npos) << "a record whose header was not read";
    EXPECT_EQ(part->unreadableRecords, 2u);
}

// With clusters smaller than records the MFT's runs may end inside a record: the record is put together
// from both runs, and the next run's records, which begin after that piece, are all found.
TEST(NtfsTree, RecordsSplitAcrossMftRunsAreFound) {
    TempImage image(kImageBytes);
    BootParams p;
    p.sectorsPerCluster = 1;  // 512-byte clusters, 1 KiB records
    p.totalSectors = kImageBytes / 512 - kStart - 1;
    p.mftCluster = 1000;
    p.mirrorCluster = 8;
    image.WriteAtLba(kStart, MakeBootSector(p));
    const std::vector<ClusterRun> runs = {{5, 1000}, {9, 2000}};  // records 0, 1, half of 2 | rest of 2, 3-6
    auto sectorOf = [&](uint64_t streamSector) {                  // where a sector of the MFT's data lies
        return kStart + (streamSector < 5 ? 1000 + streamSector : 2000 + streamSector - 5);
    };
    auto put = [&](uint64_t number, const Bytes& record) {
        for (uint64_t s = 0; s < 2; ++s)
            image.WriteAtLba(sectorOf(number * 2 + s),
                             Bytes(record.begin() + s * 512, record.begin() + (s + 1) * 512));
    };
    put(0, RecordBuilder(0)
               .Flags(kInUse)
               .Add(StandardInfo(FileTime(1400000000), FileTime(1400000000), 6))
               .Add(FileName(5, L"$MFT"))
               .Add(NonResidentData(runs, 7 * 1024))
               .Build());
    put(5, DirRec(5, 5, L"."));
    put(2, FileRec(2, 5, L"split.txt"));
    put(3, FileRec(3, 5, L"after.txt"));
    put(6, FileRec(6, 5, L"last.txt"));

    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));
    auto part = NtfsPartInfo::Open(&reader, kStart);
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->BuildTree(&reader, {}, false, false));
    for (uint32_t n : {2u, 3u, 6u}) ASSERT_NE(part->nodes.Find(n), nullptr) << n;
    EXPECT_EQ(part->nodes.Find(3)->name.Str(), L"after.txt");
    NtfsFileRecord record;
    NtfsBootInfo boot;
    ASSERT_TRUE(NtfsParseBootSector(part->bootSector.data(), kStart, boot));
    EXPECT_TRUE(NtfsReadMftRecord(&reader, boot, kStart, part->mftRuns, 3, record))
        << "located past the split";
    EXPECT_EQ(record.name, L"after.txt");
}

TEST(NtfsTree, ProgressAnswerZeroStopsTheBuild) {
    Volume v;
    for (uint32_t n = 20; n < 40; ++n) v.Put(n, FileRec(n, 5, L"f.txt"));
    int calls = 0;
    DiskReader r;
    bool built = true;
    auto part = v.Build(r, built, false, false, [&](const ParseProgress&) { return ++calls, 0; });
    ASSERT_NE(part, nullptr);
    EXPECT_FALSE(built);
    EXPECT_EQ(calls, 1) << "no record after the first is read";
    EXPECT_EQ(part->nodes.NextId(), 1u) << "record 0 stays stored";
    EXPECT_FALSE(part->treeBuilt);

    // Stopping at the last call (after the walk) fails the build as well.
    calls = 0;
    auto part2 = v.Build(r, built, false, false, [&](const ParseProgress& p) {
        ++calls;
        return p.files + p.folders + p.final == 0 ? 0 : 1;
    });
    EXPECT_FALSE(built);
    EXPECT_EQ(part2->nodes.At(39)->kind, uint32_t(kNodeFile));
    EXPECT_EQ(calls, 2 + 20 + 1 + 1) << "records 0 and 5, twenty files, the final call, the last call";
}

// Files whose many names or streams need extension records.
TEST(NtfsTree, RecordsWithAttributeLists) {
    Volume v;
    // 20: its name lives in extension record 21 only (the base record alone does not parse).
    v.Put(20, RecordBuilder(20)
                  .Flags(kInUse)
                  .Add(StandardInfo(FileTime(1), FileTime(2), 0x20))
                  .Add(ResidentAttributeList({AttrListEntry(kFileName, 0, 21), AttrListEntry(kData, 0, 20)}))
                  .Add(ResidentData({'b', 'a', 's', 'e'}))
                  .Build());
    Bytes ext = RecordBuilder(21).Flags(kInUse).Add(FileName(5, L"moved-name.txt")).Build();
    Put64(ext, 32, 20 | (uint64_t{1} << 48));  // base record 20
    v.Put(21, ext);
    // 22: data in an extension record that is gone: a file with a size and nothing to read.
    v.Put(22, RecordBuilder(22)
                  .Flags(kInUse)
                  .Add(StandardInfo(FileTime(1), FileTime(2), 0x20))
                  .Add(ResidentAttributeList({AttrListEntry(kData, 0, 23)}))
                  .Add(FileName(5, L"lost-data.bin", kWin32, 5000))
                  .Build());
    // 24: an extension record of a deleted base (25 holds nothing) is no file of its own either.
    Bytes orphanExt = RecordBuilder(24).Flags(0).Add(FileName(5, L"link-name.txt")).Build();
    Put64(orphanExt, 32, 25 | (uint64_t{1} << 48));
    v.Put(24, orphanExt);
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);

    const RFileNode* moved = part->nodes.Find(20);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->name.Str(), L"moved-name.txt");
    EXPECT_EQ(moved->parentId, 5u);
    EXPECT_EQ(ReadAll(*part, r, *moved), (Bytes{'b', 'a', 's', 'e'}));
    for (uint32_t id : {22u, 24u}) {
        const RFileNode* n = part->nodes.At(id);
        EXPECT_TRUE(!n || n->kind == kNodeEmpty) << id;
    }
    EXPECT_EQ(part->lostFolderId, 21u) << "extension record 21 made no node";
    EXPECT_EQ(part->fileCount, 1u);
}

// Run lists and record numbers that no real volume has: the walk reads no more than the device holds
// and stores no id that the device could not hold.
TEST(NtfsTree, HostileRunsAndRecordNumbersStayBounded) {
    // Record 0 claims 2^40 clusters of MFT, and record 0's size is the same.
    Volume v({{uint64_t{1} << 40, 16}});
    v.Put(20, FileRec(20, 5, L"real.txt"));
    Bytes far = FileRec(21, 5, L"far.txt");
    Put32(far, 44, 60000000);  // a record number beyond what 4 MiB can hold
    v.Put(21, far);
    Bytes duplicate = FileRec(20, 5, L"copy.txt");  // a second record claiming number 20
    v.Put(22, duplicate);
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->nodes.Find(20)->name.Str(), L"copy.txt");
    EXPECT_EQ(part->fileCount, 1u) << "a replaced file is not counted twice";
    uint32_t page, slot;
    ASSERT_TRUE(RFileNodeTable::Locate(60000000, page, slot));
    EXPECT_FALSE(part->nodes.HasPage(page));
    EXPECT_LE(part->nodes.NextId(), kImageBytes / 1024 + 1);
    ExpectSoundTree(*part);
}

TEST(NtfsTree, StructureSectorsAndTimeRange) {
    Volume v({{150, 16}}, 6000);
    // A folder whose index blocks are two short runs and one of 16 clusters (not remembered).
    v.Put(20, Record(20, kInUse | kDirectory, 5, L"indexed",
                     {IndexAllocation({{2, 300}, {3, 310}, {16, 330}}, 4096)}));
    Bytes early = Record(21, kInUse, 5, L"a.txt", {ResidentData({'a'})}, 0x20, 1500000000);
    Bytes late = Record(22, 0, 5, L"b.txt", {ResidentData({'b'})}, 0x20, 1600000000);
    v.Put(21, early);
    v.Put(22, late);
    DiskReader r;
    auto part = v.Build(r);
    ASSERT_NE(part, nullptr);

    for (uint64_t c : {300, 301, 310, 311, 312}) EXPECT_FALSE(part->IsSectorFree(v.ClusterLba(c))) << c;
    EXPECT_TRUE(part->IsSectorFree(v.ClusterLba(300) + 1)) << "only a cluster's first sector";
    EXPECT_TRUE(part->IsSectorFree(v.ClusterLba(330)));
    EXPECT_FALSE(part->IsSectorFree(kStart + 6000)) << "the backup boot sector";
    EXPECT_FALSE(part->IsSectorFree(v.SlotLba(149)));
    EXPECT_TRUE(part->IsSectorFree(v.SlotLba(149) + 2));

    EXPECT_EQ(part->earliest, 1400000000u);
    EXPECT_EQ(part->latest, 1600000000u) << "deleted files count towards the range";
}

TEST(NtfsAllocationBitmap, ReadsRecord6CutToTheDevice) {
    struct Case {
        uint64_t totalSectors;
        uint32_t clusters;
    } cases[] = {
        {1000, 500},                                                      // the volume's own count
        {uint64_t{1} << 40, uint32_t((kImageBytes / 512 - kStart) / 2)},  // cut to the device
    };
    for (const Case& c : cases) {
        Volume v({{150, 16}}, c.totalSectors);
        Bytes bits(4096);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 37 + 1);
        v.Write(v.ClusterLba(1000), Bytes(bits.begin(), bits.begin() + 2048));
        v.Write(v.ClusterLba(1500), Bytes(bits.begin() + 2048, bits.end()));
        v.Put(6, Record(6, kInUse, 5, L"$Bitmap", {NonResidentData({{2, 1000}, {2, 1500}}, 4096)}));
        DiskReader r;
        auto part = v.Open(r);
        ASSERT_NE(part, nullptr);
        VolumeAllocationBitmap bm;
        ASSERT_TRUE(NtfsReadAllocationBitmap(&r, kStart, bm));
        EXPECT_EQ(bm.clusterCount, c.clusters);
        EXPECT_EQ(bm.firstLba, kStart);
        EXPECT_EQ(bm.sectorsPerCluster, 2u);
        ASSERT_EQ(bm.bits.size(), (c.clusters + 7) / 8);
        const size_t n = std::min(bits.size(), bm.bits.size());
        EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + n, bm.bits.begin()));
        EXPECT_TRUE(std::all_of(bm.bits.begin() + n, bm.bits.end(), [](uint8_t b) { return b == 0; }));
    }

    Volume noBitmap;
    DiskReader r;
    ASSERT_NE(noBitmap.Open(r), nullptr);
    VolumeAllocationBitmap bm;
    EXPECT_FALSE(NtfsReadAllocationBitmap(&r, kStart, bm));
    EXPECT_FALSE(NtfsReadAllocationBitmap(&r, kStart + 1, bm));
    DiskReader closed;
    EXPECT_FALSE(NtfsReadAllocationBitmap(&closed, kStart, bm));
    EXPECT_FALSE(NtfsReadAllocationBitmap(nullptr, kStart, bm));
}

// ---------------------------------------------------------------------------------------------
// Volumes made by ntfs-3g (tests/fixtures/ntfs/make-ntfs-fixtures.sh)

std::wstring FromUtf8(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
        out += wchar_t(cp);
        i += 1 + extra;
    }
    return out;
}

// A path for messages: ASCII as it is, anything else as '?'.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c > 0 && c < 0x80 ? char(c) : '?';
    return s;
}

// The POSIX cksum CRC of the data and its length.
uint32_t PosixCksum(const std::vector<uint8_t>& data) {
    uint32_t crc = 0;
    auto feed = [&crc](uint8_t b) {
        crc ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (uint8_t b : data) feed(b);
    for (uint64_t n = data.size(); n != 0; n >>= 8) feed(uint8_t(n));
    return ~crc;
}

struct ManifestEntry {
    bool deleted = false;
    bool dir = false;
    uint64_t size = 0;
    std::optional<uint32_t> mtime;
    std::optional<uint32_t> crc;
    std::vector<std::wstring> paths;  // "\a\b"; a file with hard links has one per link
};

std::vector<ManifestEntry> ReadManifest(const std::string& relative) {
    std::ifstream in(FixturePath(relative));
    std::vector<ManifestEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
        if (f.size() < 6) continue;
        ManifestEntry e;
        e.deleted = f[0] == "deleted";
        e.dir = f[1] == "dir";
        e.size = std::stoull(f[2]);
        if (f[3] != "-") e.mtime = uint32_t(std::stoul(f[3]));
        if (f[4] != "-") e.crc = uint32_t(std::stoul(f[4]));
        for (size_t i = 5; i < f.size(); ++i) {
            std::wstring p = L"\\" + FromUtf8(f[i]);
            std::replace(p.begin(), p.end(), L'/', L'\\');
            e.paths.push_back(p);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

class NtfsFixture : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string name = GetParam();
        if (!FixtureExists("ntfs/" + name + ".img.xz")) GTEST_SKIP() << "fixture " << name << " missing";
        image = UnpackFixture("ntfs/" + name + ".img.xz");
        manifest = ReadManifest("ntfs/" + name + ".manifest");
        ASSERT_FALSE(manifest.empty());
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        part = NtfsPartInfo::Open(&reader, 0);
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->BuildTree(&reader, {}, false, false));
        ASSERT_TRUE(NtfsParseBootSector(part->bootSector.data(), 0, boot));
    }
    const RFileNode* FindEntry(const std::map<std::wstring, uint32_t>& visible, const ManifestEntry& e) {
        for (const std::wstring& p : e.paths)
            if (auto it = visible.find(p); it != visible.end()) return part->nodes.At(it->second);
        return nullptr;
    }

    std::unique_ptr<TempImage> image;
    std::vector<ManifestEntry> manifest;
    DiskReader reader;
    std::unique_ptr<NtfsPartInfo> part;
    NtfsBootInfo boot;
};

TEST_P(NtfsFixture, ListingAndDataMatchTheVolume) {
    const auto visible = VisibleByPath(*part);
    std::set<uint32_t> matched;
    for (const ManifestEntry& e : manifest) {
        const std::string what = "entry " + std::to_string(&e - manifest.data());
        const RFileNode* node = FindEntry(visible, e);
        ASSERT_NE(node, nullptr) << what << " not found: " << Narrow(e.paths.front());
        matched.insert(node->id);
        const uint32_t kind = e.dir ? (e.deleted ? kNodeDeletedFolder : kNodeFolder)
                                    : (e.deleted ? kNodeDeletedFile : kNodeFile);
        EXPECT_EQ(node->kind, kind) << what;
        if (e.mtime) {
            EXPECT_EQ(node->modified, *e.mtime) << what;
        }
        if (e.dir) continue;
        // On a volume of 4096-byte records (tree-sector4k) many files keep their data attribute past the
        // record's first KiB; they must come out with their data like any other.
        EXPECT_EQ(node->size, e.size) << what;
        EXPECT_EQ(int(node->withoutData), 0) << what << ": an empty file holds its data too";
        EXPECT_NE(node->created, 0u) << what;
        const std::vector<uint8_t> data = ReadAll(*part, reader, *node);
        EXPECT_EQ(data.size(), e.size) << what;
        if (e.crc) {
            EXPECT_EQ(PosixCksum(data), *e.crc) << what << " data differ";
        }
    }

    // Nothing else is shown but the volume's own folder $Extend, the lost-path folder, and the fill
    // files deleted to make room for the fragmented file. No hard link and no stream is a node. The
    // files in $Extend keep their contents in indexes: they have no data to give.
    size_t withoutData = 0;
    for (const auto& [path, id] : visible) {
        if (matched.count(id) || id == part->rootId || id == part->lostFolderId) continue;
        const RFileNode* node = part->nodes.At(id);
        if (path.rfind(L"\\$Extend", 0) == 0) {
            if (node->IsFile()) EXPECT_EQ(int(node->withoutData), 1) << Narrow(path);
            withoutData += node->withoutData;
            continue;
        }
        if (path.rfind(L"\\fill\\f", 0) == 0 && node->kind == kNodeDeletedFile) continue;
        ADD_FAILURE() << "unexpected node " << id << " kind " << node->kind << " at " << Narrow(path);
    }
    for (uint32_t id = 0; id <= 10; ++id) {
        if (id != 5 && part->nodes.At(id)) {
            EXPECT_EQ(part->nodes.At(id)->inUse, 0) << id;
        }
    }
    EXPECT_EQ(withoutData, 3u) << "$ObjId, $Quota and $Reparse";
    EXPECT_TRUE(part->nodes.At(part->lostFolderId)->children.empty());
    ExpectSoundTree(*part);
    EXPECT_NE(part->earliest, 0u);
    EXPECT_GE(part->latest, part->earliest);
}

// The volume's allocation matches what its files hold: the clusters of live files are in use, those of
// the files deleted last are free again.
TEST_P(NtfsFixture, AllocationBitmapMatchesTheFiles) {
    VolumeAllocationBitmap bm;
    ASSERT_TRUE(NtfsReadAllocationBitmap(&reader, 0, bm));
    EXPECT_EQ(bm.clusterCount, boot.totalSectors * boot.bytesPerSector / boot.bytesPerCluster);
    EXPECT_EQ(bm.sectorsPerCluster, boot.sectorsPerCluster);
    EXPECT_TRUE(bm.IsClusterUsed(0));

    const auto visible = VisibleByPath(*part);
    auto clustersOf = [&](const std::wstring& path) {
        std::vector<uint32_t> clusters;
        auto it = visible.find(path);
        EXPECT_NE(it, visible.end());
        if (it == visible.end()) return clusters;
        for (const ExtentRun& run : *part->nodes.At(it->second)->runs.Value())
            for (uint64_t s = 0; s < run.sectors; s += bm.sectorsPerCluster)
                clusters.push_back(uint32_t((run.lba + s - bm.firstLba) / bm.sectorsPerCluster));
        return clusters;
    };
    const auto fragmented = clustersOf(L"\\fragmented.bin");
    EXPECT_GT(part->nodes.At(visible.at(L"\\fragmented.bin"))->runs.Size(), 4u)
        << "the fixture is fragmented";
    for (uint32_t c : fragmented) EXPECT_TRUE(bm.IsClusterUsed(c)) << c;
    const auto deleted = clustersOf(L"\\trash\\big.bin");
    EXPECT_FALSE(deleted.empty());
    for (uint32_t c : deleted) EXPECT_FALSE(bm.IsClusterUsed(c)) << c;
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixture, ::testing::Values("tree-4k", "tree-512", "tree-sector4k"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---------------------------------------------------------------------------------------------
// Damaged volumes: bytes of the boot sector and of the MFT of a real volume changed at random, sizes and
// counts among them. Every build ends, stores no id the device could not hold, leaves a tree without
// loops, and holds no size beyond the volume.

TEST(NtfsTreeFuzz, MutatedBootSectorAndMftNeverCrashOrRunAway) {
    if (!FixtureExists("ntfs/tree-4k.img.xz")) GTEST_SKIP() << "fixture tree-4k missing";
    auto image = UnpackFixture("ntfs/tree-4k.img.xz");
    std::vector<uint8_t> whole;
    {
        std::ifstream in(image->Path(), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    NtfsBootInfo boot;
    ASSERT_TRUE(NtfsParseBootSector(whole.data(), 0, boot));
    const size_t mftStart = size_t(boot.mftLba) * 512;
    const size_t mftBytes = std::min<size_t>(1 << 20, whole.size() - mftStart);
    const Bytes pristineBoot(whole.begin(), whole.begin() + 512);
    const Bytes pristineMft(whole.begin() + mftStart, whole.begin() + mftStart + mftBytes);
    const uint64_t deviceRecords = whole.size() / 1024;

    Mutator rng(20240611);
    auto any = [&](size_t n) { return rng.Below(n); };
    for (int iter = 0; iter < 120; ++iter) {
        Bytes bootBytes = pristineBoot, mft = pristineMft;
        Bytes& target = iter % 4 == 0 ? bootBytes : mft;
        // Boot sectors get a few changed fields; the MFT gets edits spread over it, or many edits packed
        // into a few records so that attribute headers, run lists and lists break together.
        const bool packed = iter % 4 == 2;
        const size_t window = iter % 4 == 0 ? 72 : packed ? 4096 : mft.size() - 8;
        const size_t base = iter % 4 == 0 ? 3 : packed ? any(mft.size() - window - 8) : 0;
        const size_t edits = 1 + any(iter % 4 == 0 ? 4 : 60);
        for (size_t e = 0; e < edits; ++e) {
            const size_t at = base + any(window);
            if (iter % 4 != 0 && any(3) == 0)
                rng.PutExtreme64(target.data(), at);
            else
                rng.EditByte(target.data(), at);
        }
        image->Write(0, bootBytes);
        image->Write(mftStart, mft);

        DiskReader r;
        ASSERT_TRUE(r.OpenDevice(image->WidePath()));
        auto part = NtfsPartInfo::Open(&r, 0);
        if (part) {
            part->BuildTree(&r, {}, iter % 3 == 1, iter % 5 == 2);
            EXPECT_LE(part->nodes.NextId(), deviceRecords + 1) << iter;
            ExpectSoundTree(*part);
            EXPECT_EQ(FirstSizeBeyondVolume(*part), 0u) << iter;
            std::vector<uint8_t> buffer(65536);
            uint32_t reads = 0;
            for (uint32_t id = 0; id < part->nodes.NextId() && reads < 40; ++id)
                if (const RFileNode* n = part->nodes.Find(id); n && n->IsFile() && ++reads)
                    part->ReadFileData(&r, n, 0, buffer.data(), uint32_t(buffer.size()));
        }
        VolumeAllocationBitmap bm;
        if (NtfsReadAllocationBitmap(&r, 0, bm)) {
            EXPECT_LE(bm.bits.size(), whole.size() / 512 / 8 + 1) << iter;
        }
    }
}

}  // namespace
