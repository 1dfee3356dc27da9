// Tests of belkor-scan's reports, driven by results of the test's choosing: names that come out the same
// on the host (a deleted file beside a live folder of its name, a live and a deleted file, names that
// clean to the same), files that cannot be read or written, modification times, a stop between and
// inside files, listing lines that control characters in names must not split or colour, and the folders
// whose chains the allocation table could not give named with the entries they lost.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ScanReport.h"
#include "platform/StorageTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRoot = 1;

struct FakeNode {
    uint32_t id;
    uint32_t parent;
    std::wstring name;
    uint32_t kind;
    std::string data;  // a file's bytes
    size_t readable = std::string::npos;  // bytes that can be read from the start; none after them
    uint32_t modified = 0;
    uint32_t zeros = 0;  // bytes at its end that stand for sectors that could not be read
};

// Results visited in the order given, paths made from the parents.
class FakeResults : public ResultSource {
public:
    explicit FakeResults(std::vector<FakeNode> nodes) : m_nodes(std::move(nodes)) {}

    void ForEachNode(const std::function<bool(const FoundNode&)>& visit) override {
        for (const auto& n : m_nodes) {
            FoundNode found;
            found.part = 0;
            found.partName = L"Disk";
            found.id = n.id;
            found.parent = n.parent;
            found.path = PathOf(n);
            found.shownName = n.name;
            found.kind = n.kind;
            found.isFolder = n.kind == kNodeFolder || n.kind == kNodeDeletedFolder;
            found.size = n.data.size();
            found.modified = n.modified;
            found.bytesBeyondEnd = n.zeros;
            if (!visit(found)) return;
        }
    }
    bool OpenPart(uint64_t) override { return true; }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length,
                  uint32_t& unreadable) override {
        unreadable = 0;
        const FakeNode* n = Find(node.id);
        const size_t end = std::min(n ? n->readable : 0, n ? n->data.size() : 0);
        if (offset >= end) return 0;
        const size_t count = std::min<size_t>(length, end - offset);
        std::copy_n(n->data.data() + offset, count, buffer);
        const size_t good = n->data.size() - n->zeros;
        unreadable = uint32_t(offset + count > good ? offset + count - std::max<size_t>(good, offset) : 0);
        return uint32_t(count);
    }
    void ClosePart(uint64_t) override {}

private:
    const FakeNode* Find(uint32_t id) const {
        for (const auto& n : m_nodes)
            if (n.id == id) return &n;
        return nullptr;
    }
    std::vector<std::wstring> PathOf(const FakeNode& node) const {
        std::vector<std::wstring> path{node.name};
        const FakeNode* p = Find(node.parent);
        for (int depth = 0; p && depth < 8; ++depth, p = Find(p->parent)) path.insert(path.begin(), p->name);
        return path;
    }
    std::vector<FakeNode> m_nodes;
};

// An export of the results into dir/out, from a scanned image of its own.
ExportCount Export(ResultSource& results, const fs::path& dir, std::ostream& err,
                   const KeepGoing& keepGoing = {}) {
    const std::string image = storage_test::MakeImage(dir / "scanned.img", 4096);
    storage::OutputTree tree({*storage::IdentifyPath(image)});
    std::string why;
    EXPECT_TRUE(tree.Open((dir / "out").string(), why)) << why;
    return ExportFiles(results, tree, err, keepGoing);
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<missing>";
}

}  // namespace

// Names that meet in one host folder: live files and folders keep theirs whatever the order they come in,
// the others are numbered, and no file is lost to a name taken by a file or a folder.
TEST(ScanReportExport, NamesThatMeetAreNumberedLiveOnesKeepTheirs) {
    storage_test::TempDir dir;
    FakeResults results({
        {2, kRoot, L"clash", kNodeDeletedFile, "deleted clash"},
        {3, kRoot, L"clash", kNodeFolder, ""},
        {4, 3, L"a.txt", kNodeFile, "in the folder"},
        {5, kRoot, L"dup.txt", kNodeDeletedFile, "old"},
        {6, kRoot, L"dup.txt", kNodeFile, "live"},
        {7, kRoot, L"_", kNodeFile, "underscore"},
        {8, kRoot, L"/", kNodeFolder, ""},
        {9, 8, L"c.txt", kNodeFile, "under the slash"},
        {10, 11, L"late.txt", kNodeFile, "child listed before its folder"},
        {11, kRoot, L"later", kNodeDeletedFolder, ""},
        {12, 12, L"self", kNodeDeletedFolder, ""},  // a damaged volume: a folder that holds itself
        {13, 12, L"in self.txt", kNodeDeletedFile, "in a loop"},
    });
    std::ostringstream err;
    const ExportCount count = Export(results, dir.Path(), err);
    EXPECT_EQ(count.written, 8u) << err.str();
    EXPECT_EQ(count.failed, 0u) << err.str();

    const fs::path part = dir.Path() / "out" / "0_Disk";
    const std::map<std::string, std::string> expected = {
        {"clash/a.txt", "in the folder"},
        {"clash (1)", "deleted clash"},
        {"dup.txt", "live"},
        {"dup (1).txt", "old"},
        {"_", "underscore"},
        {"_ (1)/c.txt", "under the slash"},
        {"later/late.txt", "child listed before its folder"},
        {"self/in self.txt", "in a loop"},
    };
    for (const auto& [path, text] : expected) EXPECT_EQ(Contents(part / path), text) << path;
}

// A partition's folder carries its label as it is; what the engine makes up in its source language (a
// volume without a label, with or without its letter, a deleted partition, the reconstructed files, the
// rebuilt videos) is named in the program's English words, and a label that merely begins with such a
// word is a label.
TEST(ScanReportExport, PartitionFoldersKeepLabelsAndNameWhatTheEngineMadeUpInEnglish) {
    const std::vector<std::pair<std::wstring, std::string>> parts = {
        {L"本地磁盘", "0_Local Disk"},
        {L"本地磁盘(D:)", "1_Local Disk(D:)"},
        {L"已删除的分区2", "2_Deleted partition 2"},
        {L"重构的文件", "3_Reconstructed files"},
        {L"视频文件", "4_Video files"},
        {L"PHOTOS", "5_PHOTOS"},
        {L"我的照片(E:)", "6_我的照片(E:)"},
        {L"本地磁盘备份", "7_本地磁盘备份"},
    };
    // One file in each partition.
    class Parts : public ResultSource {
    public:
        explicit Parts(const std::vector<std::pair<std::wstring, std::string>>& parts) : m_parts(parts) {}
        void ForEachNode(const std::function<bool(const FoundNode&)>& visit) override {
            for (uint64_t part = 0; part < m_parts.size(); ++part) {
                FoundNode found;
                found.part = part;
                found.partName = m_parts[part].first;
                found.id = 2;
                found.parent = kRoot;
                found.path = {L"f.txt"};
                found.shownName = L"f.txt";
                found.kind = kNodeFile;
                found.size = 1;
                if (!visit(found)) return;
            }
        }
        bool OpenPart(uint64_t) override { return true; }
        uint32_t Read(const FoundNode&, uint64_t offset, uint8_t* buffer, uint32_t,
                      uint32_t& unreadable) override {
            unreadable = 0;
            if (offset != 0) return 0;
            buffer[0] = 'x';
            return 1;
        }
        void ClosePart(uint64_t) override {}

    private:
        const std::vector<std::pair<std::wstring, std::string>>& m_parts;
    } results(parts);
    storage_test::TempDir dir;
    std::ostringstream err;
    EXPECT_EQ(Export(results, dir.Path(), err).written, parts.size()) << err.str();
    for (const auto& [name, folder] : parts)
        EXPECT_EQ(Contents(dir.Path() / "out" / folder / "f.txt"), "x") << folder << ": " << err.str();
}

// Every file that is not written in full is counted with its reason, and never left under its real name:
// kept as "name.partial" when part of it was read, removed when nothing was. Whole files and the folders
// keep their modification times (a folder's, too, after the part was left in it).
TEST(ScanReportExport, FailuresAreCountedAndNotLeftAsRecovered) {
    storage_test::TempDir dir;
    FakeResults results({
        {2, kRoot, L"good.txt", kNodeFile, "fine", std::string::npos, 981173106},
        {3, kRoot, L"bad.txt", kNodeFile, "cannot be read", 0, 981173106},
        {4, kRoot, L"folder", kNodeFolder, "", std::string::npos, 981000000},
        {5, 4, L"half.bin", kNodeFile, std::string(3 << 20, 'h'), 1 << 20, 981173106},
    });
    std::ostringstream err;
    const ExportCount count = Export(results, dir.Path(), err);
    EXPECT_EQ(count.written, 1u) << err.str();
    EXPECT_EQ(count.failed, 2u) << err.str();
    EXPECT_EQ(count.keptPartial, 1u) << err.str();
    const fs::path out = dir.Path() / "out/0_Disk";
    EXPECT_NE(err.str().find("bad.txt: could read only 0 of 14 bytes; removed"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("half.bin: could read only 1048576 of 3145728 bytes; kept as " +
                             (out / "folder/half.bin.partial").string()),
              std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(out / "bad.txt"));
    EXPECT_FALSE(fs::exists(out / "folder/half.bin"));
    EXPECT_EQ(Contents(out / "folder/half.bin.partial"), std::string(1 << 20, 'h'));
    struct stat st {};
    ASSERT_EQ(stat((out / "good.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
    ASSERT_EQ(stat((out / "folder/half.bin.partial").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 981173106) << "a part is not dated as the file it comes from";
    ASSERT_EQ(stat((out / "folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981000000);
}

// A stop is honoured between files and inside a long one: what was written stays, the file being written
// is kept as a part, and nothing after it is begun.
TEST(ScanReportExport, AStopIsHonouredBetweenAndInsideFiles) {
    const std::string big(5 << 20, 'b');
    FakeResults results({
        {2, kRoot, L"first.txt", kNodeFile, "first"},
        {3, kRoot, L"big.bin", kNodeFile, big},
        {4, kRoot, L"after.txt", kNodeFile, "after"},
    });
    struct Case {
        int askedBeforeStop;  // times keepGoing answers true
        size_t written;
        bool keptBig;
    } cases[] = {
        {5, 1, false},  // asked for each of the 3 nodes gathered, then before and inside first.txt
        {7, 1, true},   // and before big.bin and its first MiB: stopped inside it
    };
    for (const Case& c : cases) {
        storage_test::TempDir dir;
        int asked = 0;
        std::ostringstream err;
        const ExportCount count =
            Export(results, dir.Path(), err, [&] { return ++asked <= c.askedBeforeStop; });
        EXPECT_TRUE(count.stopped);
        EXPECT_EQ(count.written, c.written) << err.str();
        const fs::path out = dir.Path() / "out/0_Disk";
        EXPECT_EQ(Contents(out / "first.txt"), "first");
        EXPECT_FALSE(fs::exists(out / "big.bin"));
        EXPECT_FALSE(fs::exists(out / "after.txt"));
        EXPECT_EQ(fs::exists(out / "big.bin.partial"), c.keptBig) << err.str();
        if (c.keptBig) {
            EXPECT_EQ(Contents(out / "big.bin.partial"), big.substr(0, 1 << 20));
        }
    }
}

// One line per node, whatever the names hold: control characters, "%" and "\" as %XX, and the names "."
// and ".." spelt out, so that each name is written one way and reads back.
TEST(ScanReportListing, NamesAreWrittenOneWayThatReadsBack) {
    FakeResults results({
        {2, kRoot, L"two\nlines", kNodeFile, "a"},
        {3, kRoot, L"\x1b[2Jclear", kNodeDeletedFile, "b"},
        {4, kRoot, L"tab\there\x7f\x85", kNodeFolder, ""},
        {5, 4, L"%41 and a\\b", kNodeFile, "c"},
        {6, 4, L".", kNodeFolder, ""},
        {7, 6, L"..", kNodeFile, "d"},
        {8, 4, L"..a.", kNodeFile, "e"},
    });
    std::ostringstream out;
    EXPECT_EQ(WriteListing(results, out), 7u);
    EXPECT_EQ(out.str(),
              "0\tDisk\t\\two%0Alines\tfile\t1\t-\t0\t-\n"
              "0\tDisk\t\\%1B[2Jclear\tdeleted-file\t1\t-\t0\t-\n"
              "0\tDisk\t\\tab%09here%7F%85\tfolder\t0\t-\t0\t-\n"
              "0\tDisk\t\\tab%09here%7F%85\\%2541 and a%5Cb\tfile\t1\t-\t0\t-\n"
              "0\tDisk\t\\tab%09here%7F%85\\%2E\tfolder\t0\t-\t0\t-\n"
              "0\tDisk\t\\tab%09here%7F%85\\%2E\\%2E%2E\tfile\t1\t-\t0\t-\n"
              "0\tDisk\t\\tab%09here%7F%85\\..a.\tfile\t1\t-\t0\t-\n");
}

// Files that hold unreadable sectors are kept as read, named with how many bytes are zeros, and counted;
// a file none of whose bytes could be read is not written at all (zeros under its name would pass for
// it), but counted as not exported with the reason. The listing marks them by where their data lies.
TEST(ScanReportExport, FilesWithUnreadableSectorsAreKeptNamedAndCounted) {
    storage_test::TempDir dir;
    const std::string across = std::string("good") + std::string(6, '\0');
    FakeResults results({
        {2, kRoot, L"before.txt", kNodeFile, "all good"},
        {3, kRoot, L"across.bin", kNodeFile, across, std::string::npos, 0, 6},
        {4, kRoot, L"beyond.bin", kNodeDeletedFile, std::string(5, '\0'), std::string::npos, 0, 5},
    });
    std::ostringstream err;
    const ExportCount count = Export(results, dir.Path(), err);
    EXPECT_EQ(count.written, 2u);
    EXPECT_EQ(count.failed, 1u);
    EXPECT_EQ(count.keptPartial, 0u);
    EXPECT_EQ(count.unreadable, 1u);
    const fs::path out = dir.Path() / "out" / "0_Disk";
    EXPECT_EQ(Contents(out / "across.bin"), across);
    EXPECT_FALSE(fs::exists(out / "beyond.bin"));
    EXPECT_FALSE(fs::exists(out / "beyond.bin.partial"));
    EXPECT_NE(err.str().find("across.bin: 6 of 10 bytes could not be read (written as zeros)"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("beyond.bin: none of its 5 bytes could be read; removed"), std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("before.txt"), std::string::npos) << err.str();

    std::ostringstream listing;
    WriteListing(results, listing);
    EXPECT_NE(listing.str().find("\\before.txt\tfile\t8\t-\t0\t-\n"), std::string::npos) << listing.str();
    EXPECT_NE(listing.str().find("\\across.bin\tfile\t10\t-\t0\tpartly beyond end\n"), std::string::npos);
    EXPECT_NE(listing.str().find("\\beyond.bin\tdeleted-file\t5\t-\t0\tbeyond end\n"), std::string::npos);
}

// Folders whose chains the allocation table could not give to their end are named, with the entries of
// theirs found where no chain reaches; several share that count (which was whose is not known), and those
// past the ones named are counted.
TEST(ScanReportReadLoss, CutFoldersAreNamedWithTheEntriesTheyLost) {
    const struct {
        const char* what;
        uint32_t folders;
        std::vector<std::wstring> named;
        uint32_t entries;
        const char* told;
    } cases[] = {
        {"one folder",
         1,
         {L"\\docs"},
         137,
         "partition 0 CARD: 137 entries of \\docs could not be read (the allocation table could not be read "
         "where "
         "its chain goes on); they were found in clusters that no chain reaches, and are listed in the "
         "lost-path "
         "folder\n"},
        {"two folders",
         2,
         {L"\\docs", L"\\pics"},
         291,
         "partition 0 CARD: 291 entries of \\docs or \\pics could not be read (the allocation table could "
         "not be "
         "read where their chains go on); they were found in clusters that no chain reaches, and are listed "
         "in "
         "the lost-path folder\n"},
        {"more than are named",
         67,
         {L"\\a", L"\\b"},
         5,
         "partition 0 CARD: 5 entries of \\a, \\b or 65 more folders could not be read (the allocation table "
         "could not be read where their chains go on); they were found in clusters that no chain reaches, "
         "and "
         "are listed in the lost-path folder\n"},
        {"none of its entries found",
         1,
         {L"\\album"},
         0,
         "partition 0 CARD: \\album could not be read to its end (the allocation table could not be read "
         "there); the files and folders it lists past there are missing\n"},
    };
    for (const auto& c : cases) {
        ReadLoss loss;
        loss.records.push_back({L"0 CARD", 0, 0, 0, c.folders, c.named, c.entries});
        std::ostringstream err;
        WriteReadLoss(loss, err);
        EXPECT_EQ(err.str(), c.told) << c.what;
    }
}
