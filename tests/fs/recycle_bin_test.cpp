// Tests of the Recycle Bin pass: the path and information-file helpers, the pass over small trees held
// in memory (placement, merging, the refused placements, a full node table), reading through runs, a
// fuzz-style loop over mutated information files, and the images of tests/fixtures/recycle (NTFS,
// FAT32, exFAT) opened and built as a scan does.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/PartInfo.h"
#include "encoding/TextCodec.h"
#include "fs/FileSystemProbe.h"
#include "fs/RecycleBin.h"
#include "support/Fixture.h"
#include "support/TempImage.h"
#include "support/TreePaths.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// An information file of version 1: the path in a zero-padded field of 260 characters.
Bytes InfoV1(const std::wstring& path, uint64_t itemSize = 0) {
    Bytes b(544, 0);
    Put(b, 0, 1, 8);
    Put(b, 8, itemSize, 8);
    WideToUtf16LeFixed(path, b.data() + 24, 260);
    return b;
}

// An information file of version 2: the path's length, then the path and its terminating 0.
Bytes InfoV2(const std::wstring& path, uint64_t itemSize = 0) {
    Bytes b(28, 0);
    Put(b, 0, 2, 8);
    Put(b, 8, itemSize, 8);
    Put(b, 24, Utf16UnitCount(path) + 1, 4);
    AppendWideAsUtf16Le(path, b);
    b.push_back(0);
    b.push_back(0);
    return b;
}

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c > 0 && c < 0x80 ? char(c) : '?';
    return s;
}

// Every visible node by its path; a path shown twice is recorded with a count.
std::map<std::wstring, std::vector<uint32_t>> Visible(const PartInfo& part) {
    std::map<std::wstring, std::vector<uint32_t>> out;
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id)
        if (part.nodes.Find(id)) out[PathOf(part, id)].push_back(id);
    return out;
}

// Every stored node's parents lead to the root through folders, and it sits once in its parent's list.
void ExpectSoundTree(const PartInfo& part) {
    for (uint32_t id = 0; id < part.nodes.NextId(); ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty || id == part.rootId) continue;
        ASSERT_FALSE(PathOf(part, id).empty()) << "node " << id << " does not reach the root";
        const RFileNode* parent = part.nodes.At(node->parentId);
        ASSERT_NE(parent, nullptr) << id;
        EXPECT_TRUE(parent->IsFolder()) << Narrow(PathOf(part, id));
        EXPECT_EQ(std::count(parent->children.begin(), parent->children.end(), id), 1) << id;
    }
}

// ---------------------------------------------------------------------------------------------
// A partition held in memory, built the way the FAT and exFAT parsers build theirs: root 2, the lost-path
// folder 1, then nodes from 3 on.

class MemPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

struct Tree {
    MemPart part;
    uint32_t next = 3;

    Tree() {
        Store(2, 0, L"\\", kNodeFolder);
        Store(1, 2, L"路径丢失的文件", kNodeDeletedFolder);
        part.rootId = 2;
        part.lostFolderId = 1;
    }
    uint32_t Store(uint32_t id, uint32_t parent, const std::wstring& name, uint32_t kind, uint64_t size = 0,
                   uint64_t dataStart = 0) {
        RFileNode n;
        n.id = id;
        n.parentId = parent;
        n.name = name;
        n.kind = kind;
        n.size = size;
        n.dataStart = dataStart;
        n.created = 1600000000;
        n.modified = 1600000100;
        part.AddNode(std::move(n));
        if (id != parent)
            if (RFileNode* p = part.nodes.At(parent)) p->children.push_back(id);
        return id;
    }
    uint32_t Add(uint32_t parent, const std::wstring& name, uint32_t kind, uint64_t size = 0,
                 uint64_t dataStart = 0) {
        return Store(next++, parent, name, kind, size, dataStart);
    }
    // An information file whose bytes the node holds as resident data (as a resident NTFS file does).
    uint32_t AddInfo(uint32_t parent, const std::wstring& name, const Bytes& bytes) {
        const uint32_t id = Add(parent, name, kNodeFile, bytes.size());
        part.nodes.At(id)->resident = 1;
        part.nodes.At(id)->residentData = bytes;
        return id;
    }
    void Apply() { ApplyRecycleBinNames(part, nullptr, 512); }

    const RFileNode* At(uint32_t id) const { return part.nodes.At(id); }
    std::map<std::wstring, std::vector<uint32_t>> Shown() const { return Visible(part); }
    // The one visible node at a path, or null.
    const RFileNode* Shown(const std::wstring& path) const {
        const auto v = Visible(part);
        auto it = v.find(path);
        return it == v.end() || it->second.size() != 1 ? nullptr : part.nodes.At(it->second.front());
    }
};

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(RecycleBinHelpers, PathsNamesAndEntryClasses) {
    struct PathCase {
        std::wstring path;
        std::vector<std::wstring> components;
        std::wstring fileName;
    } paths[] = {
        {L"C:\\Users\\me\\a.txt", {L"Users", L"me", L"a.txt"}, L"a.txt"},
        {L"C:/Users//me\\\\a.txt", {L"Users", L"me", L"a.txt"}, L"a.txt"},  // both separators, repeated
        {L"D:\\Old\\Folder\\", {L"Old", L"Folder"}, L"Folder"},             // a folder's trailing separator
        {L"C:\\", {}, L"C:"},                                               // a bare drive: no part
        {L"x.txt", {L"x.txt"}, L"x.txt"},
        {L"\\\\server\\share\\f", {L"server", L"share", L"f"}, L"f"},
        {L"C:\\a:b\\c", {L"a:b", L"c"}, L"c"},  // only the first colon with a separator is a drive
        {L"", {}, L""},
        {L"\\/\\", {}, L""},
    };
    for (const PathCase& c : paths) {
        EXPECT_EQ(SplitPathComponents(c.path), c.components) << Narrow(c.path);
        EXPECT_EQ(FileNameOfPath(c.path), c.fileName) << Narrow(c.path);
    }

    struct NameCase {
        std::wstring name;
        int kind;
        std::wstring key;
    } names[] = {
        {L"$RABC123.txt", kRecycleDataEntry, L"ABC123.txt"},
        {L"$rabc", kRecycleDataEntry, L"abc"},
        {L"$IABC123.txt", kRecycleInfoFile, L"ABC123.txt"},
        {L"$iabc", kRecycleInfoFile, L"abc"},
        {L"$R", kRecycleNeither, L""},
        {L"$RX", kRecycleDataEntry, L"X"},
        {L"desktop.ini", kRecycleNeither, L"sktop.ini"},
        {L"$XABC", kRecycleNeither, L"ABC"},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(RecycleEntryKind(c.name), c.kind) << Narrow(c.name);
        EXPECT_EQ(RecycleEntryKey(c.name), c.key) << Narrow(c.name);
    }

    EXPECT_TRUE(IsRecycleBinName(L"$RECYCLE.BIN"));
    EXPECT_TRUE(IsRecycleBinName(L"$recycle.bin"));
    EXPECT_FALSE(IsRecycleBinName(L"$RECYCLE.BIN1"));
    EXPECT_FALSE(IsRecycleBinName(L"RECYCLER"));
}

TEST(RecycleBinHelpers, InformationFileVersions) {
    const std::wstring path = L"C:\\Users\\me\\文档\\a.txt";
    Bytes lying = InfoV2(path);
    Put(lying, 24, 0xFFFFFFFF, 4);  // the length field is not trusted
    Bytes unterminated = InfoV1(L"");
    for (size_t i = 24; i < unterminated.size(); i += 2) unterminated[i] = 'z';
    Bytes v2Short = InfoV2(L"Q");
    Bytes v3 = InfoV2(path);
    v3[0] = 3;
    Bytes v1Short = InfoV1(L"AB");
    v1Short.resize(28);
    Bytes v1Cut = InfoV1(path);
    v1Cut.resize(27);

    struct Case {
        const char* what;
        Bytes bytes;
        std::wstring expected;
    } cases[] = {
        {"version 1", InfoV1(path), path},
        {"version 2", InfoV2(path), path},
        {"version 2 whose length lies", lying, path},
        {"version 2 of exactly 28 bytes", Bytes(v2Short.begin(), v2Short.begin() + 28), L""},
        {"version 2 of 29 bytes", Bytes(v2Short.begin(), v2Short.begin() + 29), L""},
        {"version 2 of 30 bytes", Bytes(v2Short.begin(), v2Short.begin() + 30), L"Q"},
        {"version 1 of 28 bytes", v1Short, L"AB"},
        {"unterminated: up to the end", unterminated, std::wstring(260, L'z')},
        {"other version", v3, L""},
        {"27 bytes", v1Cut, L""},
        {"empty", Bytes{}, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRecycleInfoPath(c.bytes), c.expected) << c.what;
}

// Runs count 512-byte sectors on every volume; the last piece is read in whole volume sectors.
TEST(RecycleBinHelpers, ReadRunsDataFollowsFragmentedRuns) {
    TempImage image(uint64_t(1) << 20);
    Bytes a(512), b(4096);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 3 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 2);
    image.WriteAtLba(10, a);
    image.WriteAtLba(40, b);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(image.WidePath()));

    const std::vector<ExtentRun> runs = {{10, 1}, {ExtentRun::kSparse, 1}, {40, 8}, {2000, 8}};
    Bytes expected(a);
    expected.resize(1024, 0);
    expected.insert(expected.end(), b.begin(), b.begin() + 476);
    for (uint16_t bps : {512, 4096}) {
        Bytes out;
        ASSERT_TRUE(ReadRunsData(&reader, bps, runs, 1500, out)) << bps;
        EXPECT_EQ(out, expected) << bps;
    }

    Bytes out;
    EXPECT_FALSE(ReadRunsData(&reader, 512, runs, 0, out));
    EXPECT_FALSE(ReadRunsData(&reader, 512, runs, kRecycleInfoMaxBytes + 1, out));
    EXPECT_FALSE(ReadRunsData(&reader, 512, {}, 100, out));
    EXPECT_FALSE(ReadRunsData(&reader, 0, runs, 100, out));
    EXPECT_FALSE(ReadRunsData(nullptr, 512, runs, 100, out));
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------------------------
// The pass over trees held in memory

TEST(RecycleBinTree, ItemsGoBackToTheirFormerPaths) {
    Tree t;
    const uint32_t keep = t.Add(2, L"keep.txt", kNodeFile, 10, 900);
    const uint32_t bin = t.Add(2, L"$recycle.bin", kNodeFolder);  // any case
    const uint32_t user = t.Add(bin, L"S-1-5-21-1", kNodeFolder);
    const uint32_t a = t.Add(user, L"$rA1.txt", kNodeFile, 300, 1000);  // $r and $i pair by the rest
    t.AddInfo(user, L"$iA1.txt", InfoV2(L"C:/Users//me\\a.txt"));
    const uint32_t dir = t.Add(user, L"$RD2", kNodeFolder, 0, 2000);
    const uint32_t f = t.Add(dir, L"f.txt", kNodeFile, 40, 2100);
    const uint32_t inner = t.Add(dir, L"inner", kNodeFolder, 0, 2200);
    const uint32_t g = t.Add(inner, L"g.jpg", kNodeFile, 50, 2300);
    t.AddInfo(user, L"$ID2", InfoV1(L"C:\\old\\Docs"));
    Bytes big = InfoV2(L"C:\\big.txt");
    big.resize(kRecycleInfoMaxBytes + 1, 0);
    const uint32_t tooBig = t.Add(user, L"$RBIG.txt", kNodeFile, 5, 3000);
    t.AddInfo(user, L"$IBIG.txt", big);
    const uint32_t bare = t.Add(user, L"$RBARE", kNodeFile, 5, 3100);
    t.AddInfo(user, L"$IBARE", InfoV2(L"C:\\"));
    const uint32_t orphan = t.Add(user, L"$RNONE.dat", kNodeFile, 5, 3200);
    const uint32_t ini = t.Add(user, L"desktop.ini", kNodeFile, 100, 3300);
    t.part.SetNodePresent(ini, false);  // even a hidden node of the bin ends up shown and deleted
    const uint32_t notBin = t.Add(2, L"$RECYCLE.BIN1", kNodeFolder);
    const uint32_t notBinItem = t.Add(notBin, L"$RX", kNodeFile, 1, 4000);
    t.AddInfo(notBin, L"$IX", InfoV2(L"C:\\x"));
    const uint32_t filesBefore = t.part.fileCount;

    t.Apply();

    // The file: under folders made for its path, deleted, shown by its name.
    const RFileNode* copy = t.Shown(L"\\Users\\me\\a.txt");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, uint32_t(kNodeDeletedFile));
    EXPECT_EQ(copy->size, 300u);
    EXPECT_EQ(copy->dataStart, 1000u);
    EXPECT_EQ(copy->recordNumber, a);
    ASSERT_NE(copy->RecycleName(), nullptr);
    EXPECT_EQ(copy->RecycleName()->Name(), L"a.txt");
    for (const wchar_t* made : {L"\\Users", L"\\Users\\me", L"\\old"}) {
        ASSERT_NE(t.Shown(made), nullptr) << Narrow(made);
        EXPECT_EQ(t.Shown(made)->kind, uint32_t(kNodeDeletedFolder)) << Narrow(made);
        EXPECT_EQ(t.Shown(made)->RecycleName(), nullptr) << Narrow(made);
    }

    // The folder: copied whole, every copy deleted; the original subtree in the bin hidden.
    for (const auto& [path, source] :
         std::vector<std::pair<std::wstring, uint32_t>>{{L"\\old\\Docs", dir},
                                                        {L"\\old\\Docs\\f.txt", f},
                                                        {L"\\old\\Docs\\inner", inner},
                                                        {L"\\old\\Docs\\inner\\g.jpg", g}}) {
        const RFileNode* n = t.Shown(path);
        ASSERT_NE(n, nullptr) << Narrow(path);
        const RFileNode* s = t.At(source);
        EXPECT_EQ(n->kind, s->IsFolder() ? uint32_t(kNodeDeletedFolder) : uint32_t(kNodeDeletedFile));
        EXPECT_EQ(n->dataStart, s->dataStart) << Narrow(path);
        if (!s->IsFolder()) {
            EXPECT_EQ(n->typeId, FileTypeFromName(n->name.Str())) << Narrow(path);
        }
        EXPECT_EQ(n->recordNumber, source) << Narrow(path);
        ASSERT_NE(n->RecycleName(), nullptr);
        EXPECT_EQ(n->RecycleName()->Name(), n->name.Str());
        EXPECT_EQ(s->inUse, 0) << "the item in the bin is hidden: " << Narrow(path);
    }
    EXPECT_EQ(t.At(a)->inUse, 0);
    EXPECT_EQ(t.At(a)->name.Str(), L"a.txt");
    EXPECT_EQ(t.At(dir)->name.Str(), L"Docs");
    EXPECT_NE(t.Shown(L"\\old\\Docs\\inner\\g.jpg")->typeId, 0u);

    // What is not placed stays in the bin, deleted and shown, under its own name.
    for (uint32_t id : {tooBig, bare, orphan, ini}) {
        EXPECT_EQ(t.At(id)->inUse, 1) << id;
        EXPECT_EQ(t.At(id)->kind, uint32_t(kNodeDeletedFile)) << id;
    }
    EXPECT_EQ(t.At(tooBig)->name.Str(), L"$RBIG.txt");
    EXPECT_EQ(t.At(bare)->name.Str(), L"$RBARE");
    EXPECT_EQ(t.At(bin)->kind, uint32_t(kNodeDeletedFolder));
    EXPECT_EQ(t.At(user)->kind, uint32_t(kNodeDeletedFolder));
    // A folder that only looks like the bin is left alone, and so is the rest of the volume.
    EXPECT_EQ(t.At(notBin)->kind, uint32_t(kNodeFolder));
    EXPECT_EQ(t.At(notBinItem)->kind, uint32_t(kNodeFile));
    EXPECT_EQ(t.At(notBinItem)->inUse, 1);
    EXPECT_EQ(t.At(keep)->kind, uint32_t(kNodeFile));

    // Three files were copied and their originals hidden; desktop.ini is shown again.
    EXPECT_EQ(t.part.fileCount, filesBefore + 1);
    ExpectSoundTree(t.part);
}

// Items restored to one place merge only when they are the same item (name, kind, data and times).
TEST(RecycleBinTree, SameFormerPathMergesOnlyEqualItems) {
    struct Case {
        const char* what;
        uint64_t secondSize;
        size_t shown;
    } cases[] = {{"equal", 300, 1}, {"different size", 301, 2}};
    for (const Case& c : cases) {
        Tree t;
        const uint32_t user = t.Add(t.Add(2, L"$RECYCLE.BIN", kNodeFolder), L"S-1", kNodeFolder);
        const uint32_t first = t.Add(user, L"$R1.txt", kNodeFile, 300, 5000);
        t.AddInfo(user, L"$I1.txt", InfoV2(L"C:\\docs\\same.txt"));
        const uint32_t second = t.Add(user, L"$R2.txt", kNodeFile, c.secondSize, 5000);
        t.AddInfo(user, L"$I2.txt", InfoV1(L"C:\\docs\\same.txt"));
        t.Apply();
        const auto shown = t.Shown();
        ASSERT_EQ(shown.count(L"\\docs\\same.txt"), 1u) << c.what;
        EXPECT_EQ(shown.at(L"\\docs\\same.txt").size(), c.shown) << c.what;
        EXPECT_EQ(shown.at(L"\\docs").size(), 1u) << c.what << ": one folder made for both";
        EXPECT_EQ(t.At(first)->inUse, 0) << c.what;
        EXPECT_EQ(t.At(second)->inUse, 0) << c.what;
        ExpectSoundTree(t.part);
    }
}

// Information files are hostile input: a former path that leads into the item itself, or onto its own
// place, is refused: nothing is made and the item stays shown in the bin. A file item is no folder, so a
// path through its name makes a folder beside it; a path through a live file does the same.
TEST(RecycleBinTree, PathsIntoTheItemItselfAreRefused) {
    struct Case {
        const char* what;
        std::wstring path;
        bool placedFolder, placedFile;
    } cases[] = {
        {"through the item", L"C:\\$RECYCLE.BIN\\S-1\\x\\x", false, true},
        {"through a folder inside the item", L"C:\\$RECYCLE.BIN\\S-1\\x\\sub\\x", false, true},
        {"deeper, with forward slashes", L"C:/$RECYCLE.BIN/S-1/x/sub/deeper/x", false, true},
        {"onto the item's own place", L"C:\\$RECYCLE.BIN\\S-1\\x", false, false},
        {"through a file", L"C:\\note.txt\\x", true, true},
    };
    for (const Case& c : cases) {
        for (bool asFolder : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (asFolder ? ", a folder" : ", a file"));
            const bool placed = asFolder ? c.placedFolder : c.placedFile;
            Tree t;
            t.Add(2, L"note.txt", kNodeFile, 10, 100);
            const uint32_t user = t.Add(t.Add(2, L"$RECYCLE.BIN", kNodeFolder), L"S-1", kNodeFolder);
            const uint32_t item = t.Add(user, L"$RX", asFolder ? kNodeFolder : kNodeFile, 0, 700);
            if (asFolder) {
                const uint32_t sub = t.Add(item, L"sub", kNodeFolder, 0, 710);
                t.Add(sub, L"x", kNodeFolder, 0, 720);
                t.Add(sub, L"file.bin", kNodeFile, 9, 730);
            }
            t.AddInfo(user, L"$IX", InfoV2(c.path));
            const uint32_t before = t.part.nodes.NextId();

            t.Apply();

            EXPECT_EQ(t.At(item)->name.Str(), L"x");
            EXPECT_EQ(t.At(item)->inUse, placed ? 0 : 1);
            if (placed) {
                std::wstring restored;
                for (const std::wstring& part : SplitPathComponents(c.path)) restored += L"\\" + part;
                const RFileNode* copy = t.Shown(restored);
                ASSERT_NE(copy, nullptr) << Narrow(restored);
                ASSERT_NE(copy->RecycleName(), nullptr);
                EXPECT_EQ(t.At(copy->parentId)->kind, uint32_t(kNodeDeletedFolder));
            } else {
                EXPECT_EQ(t.part.nodes.NextId(), before) << "nothing made";
            }
            ExpectSoundTree(t.part);
        }
    }
}

// A table without a free id stops placing the item (it stays shown in the bin) rather than using id 0;
// a copy cut short by the full table does not hide the item either.
TEST(RecycleBinTree, FullTableKeepsTheItemInTheBin) {
    struct Case {
        const char* what;
        uint32_t fillerId;  // the highest id stored, which sets the table's next id
        std::wstring path;
    } cases[] = {
        {"no id for the folder", RFileNodeTable::kMaxId, L"C:\\new\\a"},
        {"no id for the copy", RFileNodeTable::kMaxId, L"C:\\a"},
        {"one id: the copy without its children", RFileNodeTable::kMaxId - 1, L"C:\\a"},
    };
    for (const Case& c : cases) {
        Tree t;
        const uint32_t user = t.Add(t.Add(2, L"$RECYCLE.BIN", kNodeFolder), L"S-1", kNodeFolder);
        const uint32_t item = t.Add(user, L"$RX", kNodeFolder, 0, 700);
        t.Add(item, L"inner.txt", kNodeFile, 5, 710);
        t.AddInfo(user, L"$IX", InfoV2(c.path));
        t.Store(c.fillerId, 1, L"filler", kNodeDeletedFile);

        t.Apply();

        EXPECT_EQ(t.At(0)->kind, uint32_t(kNodeEmpty)) << c.what << ": slot 0 untouched";
        EXPECT_EQ(t.At(item)->inUse, 1) << c.what;
        EXPECT_EQ(t.At(item)->kind, uint32_t(kNodeDeletedFolder)) << c.what;
        EXPECT_EQ(t.At(item)->parentId, user) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Fuzz-style: mutated information files over a bin whose items have subtrees.

TEST(RecycleBinFuzz, MutatedInformationFilesNeverHangLoopOrLoseTheTree) {
    std::mt19937 rng(20240917);
    const std::vector<std::wstring> parts = {
        L"C:", L"$RECYCLE.BIN", L"$recycle.bin", L"S-1", L"x", L"y", L"sub", L"..", L".", L"a", L"图片", L""};
    const std::vector<std::wstring> separators = {L"\\", L"/", L"\\\\", L":\\"};
    auto randomPath = [&]() {
        std::wstring p;
        const int n = int(rng() % 9);
        for (int i = 0; i < n; ++i) p += parts[rng() % parts.size()] + separators[rng() % separators.size()];
        if (rng() % 2) p += parts[rng() % parts.size()];
        return p;
    };
    auto randomInfo = [&]() {
        Bytes b = rng() % 2 ? InfoV1(randomPath()) : InfoV2(randomPath());
        const int edits = int(rng() % 4);
        for (int i = 0; i < edits; ++i) {
            switch (rng() % 4) {
                case 0:
                    b[rng() % b.size()] = uint8_t(rng());
                    break;
                case 1:
                    b.resize(rng() % (b.size() + 1));
                    break;
                case 2:
                    if (b.size() >= 8) Put(b, 0, rng() % 4, 8);
                    break;
                default:
                    if (b.size() >= 28) Put(b, 24, rng(), 4);
                    break;
            }
            if (b.empty()) break;
        }
        return b;
    };

    for (int iter = 0; iter < 400; ++iter) {
        Tree t;
        t.Add(2, L"a", kNodeFolder, 0, 50);
        const uint32_t bin = t.Add(2, L"$RECYCLE.BIN", kNodeFolder);
        const uint32_t user = t.Add(bin, L"S-1", kNodeFolder);
        const uint32_t x = t.Add(user, L"$Rx", kNodeFolder, 0, 700);
        const uint32_t sub = t.Add(x, L"sub", kNodeFolder, 0, 710);
        t.Add(sub, L"x", kNodeFolder, 0, 720);
        t.Add(sub, L"y", kNodeFile, 3, 730);
        t.Add(user, L"$Ry", kNodeFile, 4, 740);
        t.Add(bin, L"$Rx", kNodeFile, 4, 750);  // an item kept directly in the bin
        t.AddInfo(user, L"$Ix", randomInfo());
        t.AddInfo(user, L"$Iy", randomInfo());
        t.AddInfo(bin, L"$Ix", randomInfo());
        const uint32_t before = t.part.nodes.NextId();

        t.Apply();

        // Each item is copied at most once, each path makes at most its own folders.
        ASSERT_LE(t.part.nodes.NextId(), before + 3 * 12 + 6) << "iteration " << iter;
        ExpectSoundTree(t.part);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "iteration " << iter;
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Volumes with a Recycle Bin (tests/fixtures/recycle/make-recycle-fixtures.sh): one tree written onto
// NTFS, FAT32 and exFAT, built through the probe as a scan does.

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

// The lines "corvane-SEED-NNNNNNNN\n", cut to the size.
Bytes RuleBytes(uint32_t seed, uint64_t size) {
    Bytes out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        char line[48];
        const int n = snprintf(line, sizeof line, "corvane-%u-%08u\n", seed, i);
        out.insert(out.end(), line, line + n);
    }
    out.resize(size);
    return out;
}

struct ManifestEntry {
    bool dir = false;
    uint64_t size = 0;
    int seed = -1;
    std::wstring path;    // "\a\b" on the volume
    std::wstring former;  // the former Windows path of a $R item
};

std::vector<ManifestEntry> ReadManifest() {
    std::ifstream in(FixturePath("recycle/recycle.manifest"));
    std::vector<ManifestEntry> entries;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
        if (f.size() < 4) continue;
        ManifestEntry e;
        e.dir = f[0] == "D";
        if (f[1] != "-") e.size = std::stoull(f[1]);
        if (f[2].rfind("lines:", 0) == 0) e.seed = std::stoi(f[2].substr(6));
        e.path = L"\\" + FromUtf8(f[3]);
        std::replace(e.path.begin(), e.path.end(), L'/', L'\\');
        if (f.size() > 4) e.former = FromUtf8(f[4]);
        entries.push_back(std::move(e));
    }
    return entries;
}

struct RecycleImage {
    const char* file;
    uint32_t kind;
};

class RecycleFixture : public ::testing::TestWithParam<RecycleImage> {
protected:
    void SetUp() override {
        const std::string file = std::string("recycle/") + GetParam().file;
        if (!FixtureExists(file)) GTEST_SKIP() << "fixture " << file << " missing";
        image = UnpackFixture(file);
        manifest = ReadManifest();
        ASSERT_FALSE(manifest.empty());
        ASSERT_TRUE(reader.OpenDevice(image->WidePath()));
        ASSERT_TRUE(OpenPartition(&reader, 0, part, reader.DeviceSize() / 512));
        ASSERT_EQ(part->kind, GetParam().kind);
        ASSERT_TRUE(BuildPartitionTree(&reader, part.get(), {}, false, false));
    }
    Bytes ReadAll(const RFileNode& node) {
        Bytes out(static_cast<size_t>(node.size));
        out.resize(part->ReadFileData(&reader, &node, 0, out.data(), uint32_t(out.size())));
        return out;
    }

    std::unique_ptr<TempImage> image;
    std::vector<ManifestEntry> manifest;
    DiskReader reader;
    std::unique_ptr<PartInfo> part;
};

TEST_P(RecycleFixture, ItemsAppearUnderTheirFormerNamesAndFolders) {
    auto shown = Visible(*part);
    auto take = [&](const std::wstring& path) -> const RFileNode* {
        auto it = shown.find(path);
        if (it == shown.end()) return nullptr;
        EXPECT_EQ(it->second.size(), 1u) << Narrow(path);
        const RFileNode* n = part->nodes.At(it->second.front());
        shown.erase(it);
        return n;
    };

    // Where each $R item of the bin went: its path in the bin and its restored path.
    std::vector<std::pair<std::wstring, std::wstring>> moved;
    for (const ManifestEntry& e : manifest)
        if (!e.former.empty()) {
            std::wstring restored;
            for (const std::wstring& c : SplitPathComponents(e.former)) restored += L"\\" + c;
            moved.emplace_back(e.path, restored);
        }
    ASSERT_EQ(moved.size(), 2u);

    int restoredFiles = 0;
    for (const ManifestEntry& e : manifest) {
        SCOPED_TRACE(Narrow(e.path));
        const bool inBin = e.path.rfind(L"\\$RECYCLE.BIN", 0) == 0;
        std::wstring path = e.path;
        bool restored = false;
        for (const auto& [from, to] : moved)
            if (path == from || path.rfind(from + L"\\", 0) == 0) {
                path = to + path.substr(from.size());
                restored = true;
            }
        const RFileNode* n = take(path);
        ASSERT_NE(n, nullptr) << "not shown: " << Narrow(path);
        const uint32_t live = e.dir ? kNodeFolder : kNodeFile;
        const uint32_t deleted = e.dir ? kNodeDeletedFolder : kNodeDeletedFile;
        EXPECT_EQ(n->kind, inBin ? deleted : live);
        if (restored) {
            ASSERT_NE(n->RecycleName(), nullptr);
            EXPECT_EQ(n->RecycleName()->Name(), n->name.Str());
            restoredFiles += !e.dir;
        }
        if (!e.dir) {
            EXPECT_EQ(n->size, e.size);
            if (e.seed >= 0) {
                EXPECT_TRUE(ReadAll(*n) == RuleBytes(uint32_t(e.seed), e.size)) << "data differ";
            }
        }
    }
    EXPECT_EQ(restoredFiles, 3);

    // The folder made for the restored folder's path; the one that existed stays live.
    const RFileNode* made = take(L"\\Users\\me\\图片");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, uint32_t(kNodeDeletedFolder));
    // Nothing else is shown but the root, the lost-path folder and the NTFS volume's own folder.
    for (const auto& [path, ids] : shown) {
        if (path == L"\\" || ids.front() == part->lostFolderId || path.rfind(L"\\$Extend", 0) == 0) continue;
        ADD_FAILURE() << "unexpected node at " << Narrow(path);
    }
    ExpectSoundTree(*part);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RecycleFixture,
                         ::testing::Values(RecycleImage{"recycle-ntfs.img.xz", kPartNtfs},
                                           RecycleImage{"recycle-fat32.img.xz", kPartFat32},
                                           RecycleImage{"recycle-exfat.img.xz", kPartExfat}),
                         [](const auto& info) {
                             const std::string f = info.param.file;
                             return f.substr(8, f.find('.') - 8);
                         });

}  // namespace
