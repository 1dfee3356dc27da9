// The planners and the file writer over made-up scan results: exact copies of any size, cancels and
// failed reads, names made safe and unique, folder chains that loop, partitions of one name, a failing
// preparation and a refused target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "RecoveryRun.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryPlanners.h"
#include "app/scan/ScanRecoveryNodes.h"
#include "encoding/TextCodec.h"
#include "support/ScanViewDouble.h"
#include "support/TempFolder.h"
#include "support/TempImage.h"

namespace {

// A source path as the writer asks for it.
SourcePathFn Path(std::wstring path) {
    return [path = std::move(path)] { return path; };
}

namespace fs = std::filesystem;

class RecordingContext : public IRecoveryTaskContext {
public:
    bool cancelled = false;
    uint32_t filesDone = 0;
    uint64_t recovered = 0, copied = 0;
    std::vector<RecoveryFailure> failures;
    std::vector<RecoveryFilledFile> filled;
    bool IsCancelled() override { return cancelled; }
    void AddFilesDone(uint32_t count) override { filesDone += count; }
    void AddRecoveredBytes(uint64_t bytes) override { recovered += bytes; }
    void AddCopiedBytes(uint64_t bytes) override { copied += bytes; }
    void AddFailure(const RecoveryFailure& failure) override { failures.push_back(failure); }
    void AddFilled(const RecoveryFilledFile& file) override { filled.push_back(file); }
    void AddWithoutData() override {}
};

std::string Pattern(uint32_t node, uint64_t size) {
    std::string s(size, '\0');
    for (uint64_t i = 0; i < size; ++i) s[i] = char(ScanViewDouble::ByteAt(node, i));
    return s;
}

class Recovery : public ::testing::Test {
protected:
    TempFolder chosen;
    TempImage scanned{uint64_t(4096)};  // stands for the scanned device: nothing is written on it
    ScanViewDouble view;
    ScanRecoveryNodes nodes{view};

    RecoverySource Source() {
        RecoverySource s;
        s.nodes = &nodes;
        s.scannedDevices = scanned.Scanned();
        s.nodePath = [](uint64_t part, uint32_t node) {
            return L"X:\\" + std::to_wstring(part) + L"\\" + std::to_wstring(node);
        };
        return s;
    }
    std::string Root() const { return RecoveryTargetRoot(chosen.Path()); }
    std::map<std::string, std::string> Written() const { return FilesBelow(Root()); }
};

// ---------------------------------------------------------------------------------------------------
// The writer

// While a file is written it stands under "name.partial", or under no name at all while it has been
// written in one piece: what a kill leaves then is no file under its real name. It takes that name once
// whole.
TEST_F(Recovery, WriterCopiesFilesOfAnySizeExactlyInMiBChunks) {
    const struct {
        uint64_t size;
        std::vector<uint32_t> reads;
    } cases[] = {
        {0, {}}, {1, {1}}, {1048576, {1048576}}, {1048577, {1048576, 1}}, {2097153, {1048576, 1048576, 1}}};
    auto& part = view.AddPart();
    storage::OutputTree out(scanned.Scanned());
    std::string why;
    ASSERT_TRUE(out.Open(Root(), why)) << why;
    uint32_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size) + ".bin";
        part.nodes[id] = {1, L"f" + std::to_wstring(c.size) + L".bin", false, c.size};
        RecoveryNodeInfo info;
        ASSERT_TRUE(nodes.GetNodeInfo(0, id, info));
        view.reads.clear();
        std::map<std::string, std::string> midway;  // before the last read
        view.onRead = [&] { midway = Written(); };
        RecordingContext context;
        EXPECT_TRUE(WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, info.name, {0, id}, info,
                                       Path(L"src"), context));
        view.onRead = nullptr;
        EXPECT_EQ(context.filesDone, 1u);
        EXPECT_EQ(context.recovered, c.size);
        std::vector<uint32_t> lengths;
        for (const auto& r : view.reads) lengths.push_back(uint32_t(r.second));
        EXPECT_EQ(lengths, c.reads);
        if (!c.reads.empty()) {
            EXPECT_FALSE(midway.contains(name));
            if (c.reads.size() > 2 || midway.contains(name + ".partial"))
                EXPECT_EQ(midway[name + ".partial"], Pattern(id, c.size).substr(0, c.size - c.reads.back()));
        }
        EXPECT_EQ(ReadWholeFile(Root() + "/" + name), Pattern(id, c.size));
        EXPECT_FALSE(Written().contains(name + ".partial"));
        ++id;
    }
}

// What cannot be read whole leaves no file, only its failure with the reason that is true: a cancel
// between chunks (no failure), a read that fails, a deleted file whose clusters from its first on belong
// to other files, and files of which no byte could be read, their sectors failing or past the end of the
// device.
TEST_F(Recovery, WriterLeavesNothingOfAFileCutShort) {
    auto& part = view.AddPart();
    part.nodes[10] = {1, L"big.bin", false, 3u << 20};
    storage::OutputTree out(scanned.Scanned());
    std::string why;
    ASSERT_TRUE(out.Open(Root(), why)) << why;
    RecoveryNodeInfo big;
    nodes.GetNodeInfo(0, 10, big);
    RecordingContext cancelled;
    view.onRead = [&] { cancelled.cancelled = true; };
    EXPECT_FALSE(WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, big.name, {0, 10}, big,
                                    Path(L"X:\\big.bin"), cancelled));
    EXPECT_EQ(view.reads.size(), 1u) << "the cancel is seen before the second MiB";
    EXPECT_TRUE(cancelled.failures.empty());
    view.onRead = nullptr;

    struct Case {
        const char* name;
        ScanViewDouble::Node node;
        std::wstring reason;
    };
    auto unreadable = [](uint64_t size, bool pastEnd) {
        ScanViewDouble::Node n{1, L"f", false, size};
        n.unreadableFrom = 0;
        n.pastEnd = pastEnd;
        return n;
    };
    ScanViewDouble::Node overwritten{1, L"f", false, (2u << 20) + 5};
    overwritten.heldBytes = 0;
    overwritten.deleted = true;
    const Case cases[] = {
        {"read fails", {1, L"f", false, 5000, false, true}, SourceUnreadableReason()},
        {"clusters taken", overwritten, OverwrittenReason()},
        {"sectors fail", unreadable((1u << 20) + 10, false), SourceUnreadableReason()},
        {"past the end", unreadable(3000, true), PastTheEndReason()},
    };
    uint32_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        part.nodes[id] = c.node;
        RecoveryNodeInfo info;
        ASSERT_TRUE(nodes.GetNodeInfo(0, id, info));
        RecordingContext failed;
        EXPECT_FALSE(WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, info.name, {0, id}, info,
                                        Path(L"X:\\" + std::to_wstring(id)), failed));
        EXPECT_EQ(failed.failures,
                  (std::vector<RecoveryFailure>{{c.reason, L"X:\\" + std::to_wstring(id), info.size}}));
        EXPECT_EQ(failed.filesDone, 0u);
        EXPECT_EQ(failed.recovered, 0u);
        ++id;
    }
    RecordingContext named;
    part.nodes[30] = {1, L"bad.bin", false, 5000, false, true};
    RecoveryNodeInfo bad;
    nodes.GetNodeInfo(0, 30, bad);
    EXPECT_FALSE(
        WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, bad.name, {0, 30}, bad, Path(L""), named));
    EXPECT_EQ(named.failures, (std::vector<RecoveryFailure>{{SourceUnreadableReason(), L"bad.bin", 5000}}))
        << "no source path: the name";
    EXPECT_TRUE(Written().empty());
}

// A file its volume proves only in part fails with the reason, and what it proves is kept as
// "name.partial", its own bytes first, listed with how many they are; nothing stands under its real name.
// A live file whose chain could not be followed is read to its size with the guessed clusters after its
// own (the guess goes into the .partial too, told as such), or as far as its chain goes; a deleted one up
// to the first cluster another file now holds. Its bytes count as failed, not recovered. Chunks that could
// not be read at its end are in the .partial as zeros, so that it holds all its own bytes told.
TEST_F(Recovery, WriterKeepsWhatTheVolumeProvesOfAFileAsPartial) {
    struct Case {
        const char* name;
        uint64_t size, own;
        bool guessed, deleted;
        std::wstring reason;
        uint64_t written;  // bytes in the .partial
        uint64_t unreadableFrom = ScanViewDouble::kAllReadable;
    };
    const Case cases[] = {
        {"guessed tail", 300000, 4096, true, false, GuessedTailReason(), 300000},
        {"guessed tail past 1 MiB", (2u << 20) + 5, (1u << 20) + 512, true, false, GuessedTailReason(),
         (2u << 20) + 5},
        {"chain cut", 300000, 8192, false, false, ChainCutReason(), 8192},
        {"chain cut past 1 MiB", (2u << 20) + 5, (1u << 20) + 512, false, false, ChainCutReason(),
         (1u << 20) + 512},
        {"clusters taken", 300000, 12288, false, true, OverwrittenReason(), 12288},
        {"chain cut, its last chunks unreadable", (3u << 20) + 5, (2u << 20) + 512, false, false,
         ChainCutReason(), (2u << 20) + 512, 1u << 20},
        {"guessed tail, its last chunks unreadable", (3u << 20) + 5, (1u << 20) + 512, true, false,
         GuessedTailReason(), (3u << 20) + 5, 1u << 20},
    };
    auto& part = view.AddPart();
    storage::OutputTree out(scanned.Scanned());
    std::string why;
    ASSERT_TRUE(out.Open(Root(), why)) << why;
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "f" + std::to_string(id) + ".bin";
        ScanViewDouble::Node& node = part.nodes[id] = {1, DecodeUtf8(name), false, c.size};
        (c.guessed ? node.provenBytes : node.heldBytes) = c.own;
        node.deleted = c.deleted;
        node.unreadableFrom = c.unreadableFrom;
        RecoveryNodeInfo info;
        ASSERT_TRUE(nodes.GetNodeInfo(0, id, info));
        RecordingContext context;
        EXPECT_FALSE(WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, info.name, {0, id}, info,
                                        Path(L"X:\\" + info.name), context));
        RecoveryFailure expected(c.reason, L"X:\\" + info.name, c.size);
        expected.keptPartial = true;
        expected.ownBytes = c.own;
        EXPECT_EQ(context.failures, std::vector<RecoveryFailure>{expected});
        EXPECT_EQ(context.filesDone, 0u);
        EXPECT_EQ(context.recovered, 0u);
        const std::map<std::string, std::string> written = Written();
        EXPECT_FALSE(written.contains(name));
        ASSERT_TRUE(written.contains(name + ".partial"));
        const uint64_t readable = std::min(c.written, c.unreadableFrom);
        EXPECT_TRUE(written.at(name + ".partial") ==
                    Pattern(id, readable) + std::string(c.written - readable, '\0'));
        ++id;
    }
}

// A file with sectors that could not be read is written to its size with the zeros the engine gives for
// them, as what can be read is worth having, and listed with the bytes that are zeros and why: sectors
// that failed, or data past the end of the device. Its bytes count as recovered and as copied.
TEST_F(Recovery, WriterWritesZerosWhereSectorsCannotBeReadAndSaysSo) {
    const struct {
        const char* name;
        uint64_t size, readable;
        bool pastEnd;
        std::wstring reason;
    } cases[] = {
        {"sectors fail in the second MiB", (1u << 20) + 10, (1u << 20) + 4, false, FilledUnreadableReason()},
        {"a small file's last sectors fail", 5000, 1024, false, FilledUnreadableReason()},
        {"the second MiB past the end", 2u << 20, 1u << 20, true, FilledPastTheEndReason()},
    };
    auto& part = view.AddPart();
    storage::OutputTree out(scanned.Scanned());
    std::string why;
    ASSERT_TRUE(out.Open(Root(), why)) << why;
    uint32_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = L"f" + std::to_wstring(id) + L".bin";
        part.nodes[id] = {1, name, false, c.size};
        part.nodes[id].unreadableFrom = c.readable;
        part.nodes[id].pastEnd = c.pastEnd;
        RecoveryNodeInfo info;
        ASSERT_TRUE(nodes.GetNodeInfo(0, id, info));
        RecordingContext context;
        EXPECT_TRUE(WriteRecoveredFile(nodes, out, storage::OutputTree::kRoot, name, {0, id}, info,
                                       Path(L"X:\\" + name), context));
        EXPECT_TRUE(context.failures.empty());
        EXPECT_EQ(context.filled,
                  (std::vector<RecoveryFilledFile>{{c.reason, L"X:\\" + name, c.size - c.readable}}));
        EXPECT_EQ(context.recovered, c.size);
        EXPECT_EQ(context.copied, c.size);
        EXPECT_EQ(context.filesDone, 1u);
        const std::string expected = Pattern(id, c.readable) + std::string(c.size - c.readable, '\0');
        EXPECT_TRUE(ReadWholeFile(Root() + "/" + fs::path(name).string()) == expected);
        ++id;
    }
}

TEST(RecoveryNames, NamesAreCleanedAndPartitionFoldersNamed) {
    const struct {
        std::wstring name, expected;
    } names[] = {{L"a:b?c*", L"a_b_c_"},         {L"\x01\x02", L"__"},       {L"", L"恢复文件"},
                 {L"x\\y/z|\"<>", L"x_y_z____"}, {L"本地磁盘", L"本地磁盘"}, {L"..", L".."}};
    for (const auto& n : names) EXPECT_EQ(SanitizeFileName(n.name, L"恢复文件"), n.expected);

    RecoveryPartInfo lettered, labelled, bare;
    lettered.driveLetter = L'E';
    labelled.label = L"Data";
    EXPECT_EQ(PartitionFolderName(lettered, 0), L"E盘");
    EXPECT_EQ(PartitionFolderName(labelled, 1), L"Data");
    EXPECT_EQ(PartitionFolderName(bare, 2), L"分区3");

    EXPECT_EQ(RecoveryTargetRoot("/media/d"), "/media/d/Delvora Data Recovery");
    EXPECT_EQ(RecoveryTargetRoot("/media/d/"), "/media/d/Delvora Data Recovery");
    EXPECT_EQ(RecoveryTargetRoot("/"), "/Delvora Data Recovery");
}

// ---------------------------------------------------------------------------------------------------
// The planners

// A folder keeps its chain below one new folder named after it, made unique; a folder named ".." stays
// inside the target; a list of two files of one name gets two files.
TEST_F(Recovery, FolderAndListRunsKeepEverythingInsideTheTargetWithUniqueNames) {
    auto& part = view.AddPart(L'D');
    part.nodes[2] = {1, L"Photos", true};
    part.nodes[3] = {2, L"a", true};
    part.nodes[4] = {3, L"..", true};
    part.nodes[5] = {4, L"x.jpg", false, 10};
    part.nodes[6] = {2, L"top.jpg", false, 20};
    part.nodes[7] = {1, L"top.jpg", false, 30};
    fs::create_directories(Root() + "/Photos");

    SingleNodeRecoveryPlanner folder(Source(), L"Photos", chosen.Path(), 2, {0, 2}, true);
    RecoveryRun run = RunToEnd(folder);
    EXPECT_EQ(run.final.succeeded, 2u);
    RefListRecoveryPlanner list(Source(), chosen.Path(), {{0, 6}, {0, 7}});
    run = RunToEnd(list);
    EXPECT_EQ(run.final.succeeded, 2u);

    const std::map<std::string, std::string> expected = {
        {"Photos (1)/a/___/x.jpg", Pattern(5, 10)},
        {"Photos (1)/top.jpg", Pattern(6, 20)},
        {"top.jpg", Pattern(6, 20)},
        {"top (1).jpg", Pattern(7, 30)},
    };
    EXPECT_EQ(Written(), expected);
}

// The folder's files are listed once: a file the scan adds to the folder meanwhile shifts nothing, so no
// file is written twice and none is skipped.
TEST_F(Recovery, FolderRunListsItsFilesOnce) {
    auto& part = view.AddPart();
    part.nodes[2] = {1, L"F", true};
    for (uint32_t id : {10u, 20u, 30u}) part.nodes[id] = {2, std::to_wstring(id), false, 5};
    view.onRead = [&] { view.parts[0].nodes.emplace(15, ScanViewDouble::Node{2, L"15", false, 5}); };
    SingleNodeRecoveryPlanner folder(Source(), L"F", chosen.Path(), 3, {0, 2}, true);
    const RecoveryRun run = RunToEnd(folder);
    EXPECT_EQ(run.final.succeeded, 3u);
    const std::map<std::string, std::string> expected = {
        {"F/10", Pattern(10, 5)}, {"F/20", Pattern(20, 5)}, {"F/30", Pattern(30, 5)}};
    EXPECT_EQ(Written(), expected);
}

// Checked files: one folder per partition, made when it is named (two partitions labelled alike get two),
// the chain from the partition's root kept, and a folder chain that loops on a damaged volume cut where
// it comes round again.
TEST_F(Recovery, CheckedRunGivesEachPartitionItsFolder) {
    auto addChecked = [](ScanViewDouble::Part& p, uint32_t id, uint32_t parent, std::wstring name) {
        p.nodes[id] = {parent, std::move(name), false, 7, true};
    };
    auto& e = view.AddPart(L'E');
    e.nodes[2] = {1, L"docs", true};
    addChecked(e, 3, 2, L"a.txt");
    e.nodes[4] = {1, L"unchecked.txt", false, 7};
    addChecked(view.AddPart(0, L"Data"), 2, 1, L"b.txt");
    addChecked(view.AddPart(0, L"Data"), 2, 1, L"c.txt");
    auto& looped = view.AddPart();
    looped.nodes[5] = {6, L"p", true, 0, false, false, 1};  // listed under the root, its parent loops
    looped.nodes[6] = {5, L"q", true, 0, false, false, 0};
    addChecked(looped, 7, 5, L"d.txt");

    CheckedRecoveryPlanner checked(Source(), chosen.Path(), 4);
    const RecoveryRun run = RunToEnd(checked);
    EXPECT_EQ(run.final.succeeded, 4u);
    EXPECT_EQ(run.final.failed, 0u);
    const std::map<std::string, std::string> expected = {
        {"E盘/docs/a.txt", Pattern(3, 7)},
        {"Data/b.txt", Pattern(2, 7)},
        {"Data (1)/c.txt", Pattern(2, 7)},
        {"分区4/q/p/d.txt", Pattern(7, 7)},
    };
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(view.opened, (std::vector<uint64_t>{0, 1, 2, 3})) << "each reader opened once";
    EXPECT_EQ(view.closed, (std::vector<uint64_t>{3, 2, 1, 0})) << "and closed once, last first";
}

// A file that fails is listed under the name its partition has on disk: the drive letter, else the
// partition's folder, not the engine's display name of the partition.
TEST_F(Recovery, FailuresNameThePartitionAsItsFolderIsNamed) {
    auto& lettered = view.AddPart(L'E');
    lettered.nodes[2] = {1, L"bad.txt", false, 7, true, true};
    auto& bare = view.AddPart(std::wstring(L"本地磁盘"));
    bare.nodes[2] = {1, L"docs", true};
    bare.nodes[3] = {2, L"good.txt", false, 7, true};
    bare.nodes[4] = {2, L"bad.txt", false, 7, true, true};

    CheckedRecoveryPlanner checked(nodes.MakeSource(Source()), chosen.Path(), 3);
    const RecoveryRun run = RunToEnd(checked);
    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.failures,
              (std::vector<RecoveryFailure>{{SourceUnreadableReason(), L"E:\\bad.txt", 7},
                                            {SourceUnreadableReason(), L"分区2\\docs\\bad.txt", 7}}));
    const std::map<std::string, std::string> expected = {{"分区2/docs/good.txt", Pattern(3, 7)}};
    EXPECT_EQ(Written(), expected);
}

// A partition whose reader cannot be opened (its disk went) fails its own files, each listed with the
// reason and its size, while the others are recovered; a target on the scanned device (here: one the
// guard cannot tell about) is refused, every file listed under the refusal, and nothing is written.
TEST_F(Recovery, AnUnreadableDiskFailsItsFilesAndARefusedTargetFailsEveryFile) {
    auto& first = view.AddPart();
    first.nodes[2] = {1, L"a", false, 3};
    auto& gone = view.AddPart();
    gone.readerFails = true;
    gone.nodes[2] = {1, L"b", false, 9};
    RefListRecoveryPlanner list(nodes.MakeSource(Source()), chosen.Path(), {{0, 2}, {1, 2}});
    RecoveryRun run = RunToEnd(list);
    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.failed, 1u);
    EXPECT_EQ(run.final.bytesFailed, 9u);
    EXPECT_EQ(run.final.failures, (std::vector<RecoveryFailure>{{SourceUnreadableReason(), L"分区2\\b", 9}}));
    EXPECT_EQ(run.final.percent, 100);
    EXPECT_EQ(view.opened, std::vector<uint64_t>{0});
    EXPECT_EQ(view.closed, std::vector<uint64_t>{0});
    EXPECT_EQ(Written(), (std::map<std::string, std::string>{{"a", Pattern(2, 3)}}));

    TempFolder other;
    RecoverySource unknown = Source();
    unknown.scannedDevices.clear();
    RefListRecoveryPlanner refused(unknown, other.Path(), {{0, 2}});
    run = RunToEnd(refused);
    EXPECT_EQ(run.final.failed, 1u);
    ASSERT_EQ(run.final.failures.size(), 2u);
    EXPECT_EQ(run.final.failures[0].reason, TargetWriteReason(0)) << "the reason alone, in the user's words";
    EXPECT_NE(run.final.failures[0].detail.find(L"scanned device"), std::wstring::npos)
        << "the system's words apart";
    EXPECT_EQ(run.final.failures[1], (RecoveryFailure{run.final.failures[0].reason, L"a", 3}));
    EXPECT_FALSE(fs::exists(RecoveryTargetRoot(other.Path())));
}

// Progress follows the bytes written, the files counted beside it: a single file of 5 MiB moves the
// percentage with each MiB written, and six small files before a large one move it by their few bytes,
// not by six sevenths.
TEST_F(Recovery, ProgressFollowsTheBytesWritten) {
    auto& part = view.AddPart();
    const uint64_t big = 5u << 20, small = 10000;
    part.nodes[2] = {1, L"big.mov", false, big};
    std::vector<ScanNodeRef> seven;
    for (uint32_t id = 3; id < 9; ++id) {
        part.nodes[id] = {1, L"s" + std::to_wstring(id), false, small};
        seven.push_back({0, id});
    }
    seven.push_back({0, 2});

    SingleNodeRecoveryPlanner one(Source(), L"big.mov", chosen.Path(), 1, {0, 2}, false, big);
    RecoveryRun run = RunToEnd(one);
    std::vector<int32_t> during;  // the percentages shown while the file was written
    for (const RecoverySnapshot& s : run.progress)
        if (s.succeeded == 0) during.push_back(s.percent);
    EXPECT_EQ(during, (std::vector<int32_t>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(run.progress.back().bytesDone, big);
    EXPECT_EQ(run.progress.back().succeeded, 1u);

    RefListRecoveryPlanner list(Source(), chosen.Path(), seven, 6 * small + big);
    run = RunToEnd(list);
    const auto afterSix = std::find_if(run.progress.begin(), run.progress.end(),
                                       [](const RecoverySnapshot& s) { return s.succeeded == 6; });
    ASSERT_NE(afterSix, run.progress.end());
    EXPECT_EQ(afterSix->percent, 1) << "six small files are 1 % of the bytes";
    EXPECT_EQ(run.final.percent, 100);
    EXPECT_EQ(run.final.succeeded, 7u);
}

// A folder the run writes no file into is not left behind: not a partition's folder, not the folder a
// folder run makes, not the chain below them, and not the target root the run made; a root that was
// there before stays, and so does every folder that got a file.
TEST_F(Recovery, AFolderThatGetsNoFileIsNotLeft) {
    auto& e = view.AddPart(L'E');
    e.nodes[2] = {1, L"docs", true};
    e.nodes[3] = {2, L"a", true};
    e.nodes[4] = {3, L"bad.txt", false, 7, true, true};
    e.nodes[5] = {2, L"good.txt", false, 7, true};
    auto& bare = view.AddPart();
    bare.nodes[2] = {1, L"x", true};
    bare.nodes[3] = {2, L"bad.txt", false, 7, true, true};

    auto folders = [](const std::string& below) {
        std::set<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(below, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory()) found.insert(fs::relative(it->path(), below).string());
        return found;
    };
    CheckedRecoveryPlanner checked(Source(), chosen.Path(), 3);
    RecoveryRun run = RunToEnd(checked);
    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.failed, 2u);
    EXPECT_EQ(folders(chosen.Path()),
              (std::set<std::string>{"Delvora Data Recovery", "Delvora Data Recovery/E盘",
                                     "Delvora Data Recovery/E盘/docs"}));

    SingleNodeRecoveryPlanner folder(Source(), L"x", chosen.Path(), 1, {1, 2}, true);
    EXPECT_EQ(RunToEnd(folder).final.failed, 1u);
    EXPECT_EQ(folders(Root()), (std::set<std::string>{"E盘", "E盘/docs"})) << "no x";

    TempFolder fresh;
    RefListRecoveryPlanner list(Source(), fresh.Path(), {{1, 3}});
    EXPECT_EQ(RunToEnd(list).final.failed, 1u);
    EXPECT_TRUE(fs::is_empty(fresh.Path())) << "the target root it made goes too";
}

}  // namespace
