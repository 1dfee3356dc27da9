// Recoveries through the real engine: a FAT fixture image is scanned, and a file, a folder, a file type,
// checked files and a list are recovered into a temporary folder and compared byte for byte with the
// fixture's files (tests/fixtures/fat: make-fat-fixtures.sh writes each file's content from a seed).
// A target on a mount of the scanned image itself is refused, and the image stays as it was; a target on
// the scanned disk is refused while other disks come and go and move its drive number. From an NTFS
// fixture image: recovered files and folders keep their modification times, and the volume's own files
// that hold no data are counted apart, not written empty. Files of a disk that went fail with the reason;
// a file with a sector that cannot be read comes back with zeros for exactly that sector.
// From an image of videos (tests/fixtures/video/make-gap-image.sh): a video rebuilt partly past the end
// of the device comes back with zeros there, and a deleted one whose clusters now belong to another file
// fails with that reason, leaving no folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "RecoveryRun.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryPlanners.h"
#include "app/scan/ScanRecoveryNodes.h"
#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"
#include "storage/FaultInjection.h"
#include "support/FatManifest.h"
#include "support/HeldImage.h"
#include "support/Fixture.h"
#include "support/LoopDisk.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FinishWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishWait*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        self->done = true;
        self->cv.notify_all();
    }
};

// A fixture image scanned to its end through the engine, and the live nodes of the partition that holds
// `marker` by their paths ("docs/notes.txt").
struct ScannedFixture {
    std::unique_ptr<TempImage> image;
    ScanEngine engine;
    uint64_t part = 0;
    std::map<std::string, uint32_t> paths;
    std::map<std::string, uint32_t> deleted;  // the deleted files, by path

    // `serve`, when given, names what is scanned instead of the unpacked image (the image served another
    // way); it is handed the image's path.
    ScannedFixture(const std::string& fixture, const std::string& marker, ScanMode mode = ScanMode::Normal,
                   const std::function<std::string(const std::string&)>& serve = {})
        : image(UnpackFixture(fixture)) {
        FinishWait wait;
        engine.SetNotifyCallback(&FinishWait::OnNotify, &wait);
        ScanInput input;
        input.m_strDiskSymlink = serve ? DecodeUtf8(serve(image->Path())) : image->WidePath();
        input.m_nScanMode = uint32_t(mode);
        input.m_nSectorCount = (fs::file_size(image->Path()) + 511) / 512;
        if (!engine.Start(input)) throw std::runtime_error("cannot scan " + fixture);
        {
            std::unique_lock lock(wait.mutex);
            if (!wait.cv.wait_for(lock, 120s, [&] { return wait.done; }))
                throw std::runtime_error("the scan of " + fixture + " does not end");
        }
        engine.ClearNotifyCallback();
        while (engine.TickPreview(0)) {
        }
        IScanView& view = engine.GetView();
        for (uint64_t p = 0; p < view.GetPartCount() && paths.empty(); ++p) {
            PartBrief brief;
            if (!view.GetPartBrief(p, brief)) continue;
            part = p;
            Walk(view, brief.rootId, "");
            if (!paths.count(marker)) {
                paths.clear();
                deleted.clear();
            }
        }
        if (paths.empty()) throw std::runtime_error("no partition of " + fixture + " holds " + marker);
    }
    void Walk(IScanView& view, uint32_t folder, const std::string& prefix) {
        for (uint64_t i = 0, n = view.GetAllChildCount(part, folder); i < n; ++i) {
            const uint32_t child = view.GetAllChildAt(part, folder, i);
            NodeBrief brief;
            if (child == 0 || !view.GetNodeBrief(part, child, brief)) continue;
            const std::string path = prefix + EncodeUtf8(brief.name);
            if (brief.kind == kNodeDeletedFile) deleted[path] = child;
            if (brief.kind == kNodeDeletedFile || brief.kind == kNodeDeletedFolder) continue;
            paths[path] = child;
            if (brief.isFolder) Walk(view, child, path + "/");
        }
    }
};

// fat16.img scanned once for all tests; its nodes by path.
class RecoveredFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scanned = new ScannedFixture("fat/fat16.img.xz", "readme.txt");
        image = scanned->image.get();
        engine = &scanned->engine;
        part = scanned->part;
        paths = scanned->paths;
    }
    static void TearDownTestSuite() { delete scanned; }

    RecoverySource Source() { return nodes.MakeSource({}); }
    ScanNodeRef Ref(const std::string& path) const { return {part, paths.at(path)}; }
    std::map<std::string, std::string> Written() const {
        return FilesBelow(RecoveryTargetRoot(chosen.Path()));
    }

    static inline ScannedFixture* scanned = nullptr;
    static inline TempImage* image = nullptr;
    static inline ScanEngine* engine = nullptr;
    static inline uint64_t part = 0;
    static inline std::map<std::string, uint32_t> paths;
    const std::map<std::string, std::string> manifest = FatManifestFiles("fat/fat16.manifest");
    ScanRecoveryNodes nodes{engine->GetView(), engine};
    TempFolder chosen;
};

// One file twice, a folder with its chain, and a list: each file equal to the fixture's.
TEST_F(RecoveredFiles, FileFolderAndListEqualTheFixture) {
    for (int twice = 0; twice < 2; ++twice) {
        SingleNodeRecoveryPlanner file(Source(), L"readme.txt", chosen.Path(), 1, Ref("readme.txt"), false);
        EXPECT_EQ(RunToEnd(file).final.succeeded, 1u);
    }
    SingleNodeRecoveryPlanner folder(Source(), L"docs", chosen.Path(), 3, Ref("docs"), true);
    EXPECT_EQ(RunToEnd(folder).final.succeeded, 3u);
    RefListRecoveryPlanner list(Source(), chosen.Path(), {Ref("照片/风景.jpg"), Ref("中文文件名.txt")});
    EXPECT_EQ(RunToEnd(list).final.succeeded, 2u);

    const std::map<std::string, std::string> expected = {
        {"readme.txt", manifest.at("readme.txt")},
        {"readme (1).txt", manifest.at("readme.txt")},
        {"docs/notes.txt", manifest.at("docs/notes.txt")},
        {"docs/big fragmented.bin", manifest.at("docs/big fragmented.bin")},
        {"docs/nested/deeper/leaf/deep file.txt", manifest.at("docs/nested/deeper/leaf/deep file.txt")},
        {"风景.jpg", manifest.at("照片/风景.jpg")},
        {"中文文件名.txt", manifest.at("中文文件名.txt")},
    };
    EXPECT_EQ(Written(), expected);
}

// Checked files (a folder and two files) keep their chain below the partition's folder; every file of a
// type goes flat into the root, each equal to the fixture's file of its name.
TEST_F(RecoveredFiles, CheckedFilesAndAFileTypeEqualTheFixture) {
    IScanView& view = engine->GetView();
    for (const char* path : {"docs/nested", "readme.txt", "照片/风景.jpg"})
        view.SetNodeChecked(part, paths.at(path), true);
    PartBrief brief;
    NodeStatusBrief root;
    ASSERT_TRUE(view.GetPartBrief(part, brief));
    ASSERT_TRUE(view.GetNodeStatus(part, brief.rootId, root));
    CheckedRecoveryPlanner checked(Source(), chosen.Path(), root.allChecked);
    const RecoveryRun run = RunToEnd(checked);
    for (const char* path : {"docs/nested", "readme.txt", "照片/风景.jpg"})
        view.SetNodeChecked(part, paths.at(path), false);
    EXPECT_EQ(run.final.succeeded, 3u);
    EXPECT_EQ(run.final.failed, 0u);

    std::map<std::string, std::string> inPartFolder;
    for (const auto& [path, bytes] : Written()) {
        const size_t slash = path.find('/');
        ASSERT_NE(slash, std::string::npos) << path << " lies outside the partition's folder";
        inPartFolder[path.substr(slash + 1)] = bytes;
    }
    const std::map<std::string, std::string> expected = {
        {"docs/nested/deeper/leaf/deep file.txt", manifest.at("docs/nested/deeper/leaf/deep file.txt")},
        {"readme.txt", manifest.at("readme.txt")},
        {"照片/风景.jpg", manifest.at("照片/风景.jpg")},
    };
    EXPECT_EQ(inPartFolder, expected);

    TempFolder typeFolder;
    NodeBrief readme;
    ASSERT_TRUE(view.GetNodeBrief(part, paths.at("readme.txt"), readme));
    const uint64_t count = engine->GetCategoryCount(int(readme.typeId));
    CategoryRecoveryPlanner type(Source(), int(readme.typeId), L"txt", typeFolder.Path(), count);
    EXPECT_EQ(RunToEnd(type).final.succeeded, count);
    const auto typed = FilesBelow(RecoveryTargetRoot(typeFolder.Path()));
    EXPECT_EQ(typed.size(), count);
    std::map<std::string, std::string> byName;
    for (const auto& [path, bytes] : manifest) byName[fs::path(path).filename().string()] = bytes;
    size_t matched = 0;
    for (const auto& [name, bytes] : typed)
        if (byName.count(name)) {
            EXPECT_EQ(bytes, byName.at(name)) << name;
            ++matched;
        }
    EXPECT_GE(matched, 5u) << "the fixture's live text files";
}

// The scanned disk gone after the scan (its image emptied, as a loop disk detached: every read of it
// fails): every file fails, listed by its place with the reason and its real size, and nothing is
// written. (A device that cannot be opened at all is the planners' test: its files fail the same way.)
TEST_F(RecoveredFiles, FilesOfADiskThatWentFailWithTheirReasonAndSize) {
    ScannedFixture gone("fat/fat16.img.xz", "readme.txt");
    ScanRecoveryNodes goneNodes(gone.engine.GetView(), &gone.engine);
    const std::vector<std::string> files = {"readme.txt", "docs/big fragmented.bin", "照片/风景.jpg"};
    std::vector<ScanNodeRef> refs;
    uint64_t total = 0;
    for (const std::string& path : files) {
        refs.push_back({gone.part, gone.paths.at(path)});
        total += manifest.at(path).size();
    }
    fs::resize_file(gone.image->Path(), 0);
    RefListRecoveryPlanner list(goneNodes.MakeSource({}), chosen.Path(), refs);
    const RecoveryRun run = RunToEnd(list);
    EXPECT_EQ(run.final.failed, files.size());
    EXPECT_EQ(run.final.bytesFailed, total);
    ASSERT_EQ(run.final.failures.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const RecoveryFailure& failure = run.final.failures[i];
        const std::wstring name = DecodeUtf8(files[i].substr(files[i].rfind('/') + 1));
        EXPECT_EQ(failure.reason, SourceUnreadableReason());
        EXPECT_TRUE(failure.file.ends_with(L"\\" + name)) << EncodeUtf8(failure.file);
        EXPECT_EQ(failure.bytes, manifest.at(files[i]).size()) << files[i];
    }
    EXPECT_TRUE(Written().empty());
}

// A file with a sector that cannot be read (the image served through FUSE, answering EIO there) comes
// back whole but for that sector's bytes, which are zeros, and is listed with exactly that many bytes
// written as zeros.
TEST_F(RecoveredFiles, AFileWithABadSectorLosesOnlyThatSector) {
    const std::string path = "docs/big fragmented.bin";
    NodeBrief brief;
    ASSERT_TRUE(engine->GetView().GetNodeBrief(part, paths.at(path), brief));
    std::unique_ptr<HeldImage> served;
    ScannedFixture failing("fat/fat16.img.xz", "readme.txt", ScanMode::Normal, [&](const std::string& image) {
        served = std::make_unique<HeldImage>(image, HeldImage::kNoHold);
        served->Fail((brief.startSector + 1) * 512, 512);  // the second sector of the file's first cluster
        return served->Why().empty() ? served->Path() : image;
    });
    if (!served->Why().empty()) GTEST_SKIP() << served->Why();
    ScanRecoveryNodes failingNodes(failing.engine.GetView(), &failing.engine);
    SingleNodeRecoveryPlanner file(failingNodes.MakeSource({}), L"big fragmented.bin", chosen.Path(), 1,
                                   {failing.part, failing.paths.at(path)}, false);
    const RecoveryRun run = RunToEnd(file);
    EXPECT_EQ(run.final.succeeded, 1u);
    ASSERT_EQ(run.final.filled.size(), 1u);
    EXPECT_EQ(run.final.filled[0].reason, FilledUnreadableReason());
    EXPECT_EQ(run.final.filled[0].zeroBytes, 512u);
    std::string expected = manifest.at(path);
    expected.replace(512, 512, std::string(512, '\0'));
    EXPECT_TRUE(Written().at("big fragmented.bin") == expected);
}

// A target on a FUSE mount of the scanned image, or on a FUSE mount of a loop device backed by it, is
// refused with the reason, nothing is written there, and the image's bytes stay as they were. (The kernel
// here may lack FAT, so an NTFS image stands for the scanned one: the guard looks only at the device.)
TEST_F(RecoveredFiles, TargetOnAMountOfTheScannedImageIsRefused) {
    if (geteuid() != 0 || !fs::exists("/dev/fuse") || loopdisk::Output("command -v ntfs-3g").empty())
        GTEST_SKIP() << "FUSE mounts need root, /dev/fuse and ntfs-3g";
    const auto ntfs = UnpackFixture("ntfs/tree-512.img.xz");
    const std::string loop = loopdisk::Output("losetup -f --show '" + ntfs->Path() + "'");
    const std::string before = loopdisk::Output("md5sum < '" + ntfs->Path() + "'");
    for (const std::string& source : {ntfs->Path(), loop}) {
        if (source.empty()) continue;  // no loop device here: the FUSE mount of the image only
        SCOPED_TRACE(source);
        TempFolder mountPoint;
        ASSERT_TRUE(loopdisk::Run("ntfs-3g '" + source + "' '" + mountPoint.Path() + "'"));
        RecoverySource scanned = Source();
        scanned.scannedDevices = ntfs->Scanned();
        RefListRecoveryPlanner list(scanned, mountPoint.Path() + "/out", {Ref("readme.txt")});
        const RecoveryRun run = RunToEnd(list);
        const bool madeSomething = fs::exists(mountPoint.Path() + "/out");
        loopdisk::Run("umount '" + mountPoint.Path() + "'");
        EXPECT_EQ(run.final.failed, 1u);
        EXPECT_FALSE(madeSomething);
        ASSERT_EQ(run.final.failures.size(), 2u) << "the refusal, then the file under it";
        EXPECT_NE(run.final.failures[0].detail.find(L"scanned device"), std::wstring::npos)
            << EncodeUtf8(run.final.failures[0].detail);
    }
    if (!loop.empty()) loopdisk::Run("losetup -d " + loop);
    EXPECT_EQ(loopdisk::Output("md5sum < '" + ntfs->Path() + "'"), before);
}

// A target on another partition of the scanned disk is refused too: the guard compares whole disks.
TEST_F(RecoveredFiles, TargetOnAnotherPartitionOfTheScannedDiskIsRefused) {
    TempFolder work;
    loopdisk::LoopDisk disk;
    const std::string why =
        disk.Attach(work.Path() + "/disk.img", loopdisk::kMixedDiskBytes, loopdisk::kMixedDiskTable);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(disk.MountFirstPartition(work.Path() + "/p1"));
    RecoverySource scanned = Source();
    scanned.scannedDevices = {*storage::IdentifyPath(disk.Device() + "p5")};
    RefListRecoveryPlanner list(scanned, work.Path() + "/p1/out", {Ref("readme.txt")});
    const RecoveryRun run = RunToEnd(list);
    EXPECT_EQ(run.final.failed, 1u);
    EXPECT_FALSE(fs::exists(work.Path() + "/p1/out"));
    ASSERT_EQ(run.final.failures.size(), 2u) << "the refusal, then the file under it";
    EXPECT_NE(run.final.failures[0].detail.find(L"scanned device"), std::wstring::npos)
        << EncodeUtf8(run.final.failures[0].detail);
}

// The recovery keeps off the disk the scan read, known by what the engine opened, while disks come and
// go: a loop disk is scanned by its drive number, then a disk before it goes, so that the number names the
// disk after it. A target on a mounted partition of the scanned disk is refused with nothing made there;
// one on the disk that carries the number now takes the file, read from the scanned disk.
TEST_F(RecoveredFiles, TheScannedDiskIsKeptOffWhileDisksComeAndGo) {
    TempFolder work;
    loopdisk::ShiftingDisks disks;
    const std::string why = disks.Attach(work.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    if (loopdisk::Output("command -v mkfs.fat && command -v mcopy").empty())
        GTEST_SKIP() << "no mkfs.fat or mtools";
    const std::string fat = disks.scanned->Device() + "p5";
    std::ofstream(work.Path() + "/kept.txt") << "kept on the scanned disk\n";
    ASSERT_TRUE(loopdisk::Run("mkfs.fat -F 16 " + fat + " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                              fat + " '" + work.Path() + "/kept.txt' ::/ 2>/dev/null"));
    ASSERT_TRUE(disks.scanned->MountFirstPartition(work.Path() + "/scanned"));
    ASSERT_TRUE(disks.above->MountFirstPartition(work.Path() + "/above"));

    // Scanned by its drive number; should other disks move the number before the scan opens it, again.
    ScanEngine scan;
    FinishWait wait;
    scan.SetNotifyCallback(&FinishWait::OnNotify, &wait);
    for (int attempt = 0; attempt < 5; ++attempt) {
        ScanInput input;
        input.m_strDiskSymlink = L"\\\\.\\PhysicalDrive" + std::to_wstring(disks.scanned->DriveNumber());
        input.m_nSectorCount = loopdisk::kMixedDiskBytes / 512;
        wait.done = false;
        ASSERT_TRUE(scan.Start(input));
        std::unique_lock lock(wait.mutex);
        ASSERT_TRUE(wait.cv.wait_for(lock, 120s, [&] { return wait.done; }));
        const std::vector<storage::DeviceIdentity> read = scan.ScannedDevices();
        if (!read.empty() && read.front().number == loopdisk::DeviceNumber(disks.scanned->Device())) break;
    }
    scan.ClearNotifyCallback();
    while (scan.TickPreview(0)) {
    }
    ASSERT_EQ(scan.ScannedDevices().front().number, loopdisk::DeviceNumber(disks.scanned->Device()));
    IScanView& view = scan.GetView();
    std::optional<ScanNodeRef> kept;
    for (uint64_t p = 0; p < view.GetPartCount() && !kept; ++p) {
        PartBrief brief;
        for (uint64_t i = 0; view.GetPartBrief(p, brief) && i < view.GetChildCount(p, brief.rootId); ++i) {
            NodeBrief node;
            if (view.GetNodeBrief(p, view.GetChildAt(p, brief.rootId, i), node) && node.name == L"kept.txt")
                kept = ScanNodeRef{p, node.nodeId};
        }
    }
    ASSERT_TRUE(kept) << "the scan did not find kept.txt";

    disks.below.reset();  // the scan's drive number names the disk above now
    ScanRecoveryNodes nodes(view, &scan);
    RefListRecoveryPlanner refused(nodes.MakeSource({}), work.Path() + "/scanned/out", {*kept});
    RecoveryRun run = RunToEnd(refused);
    EXPECT_EQ(run.final.failed, 1u);
    ASSERT_EQ(run.final.failures.size(), 2u) << "the refusal, then the file under it";
    EXPECT_NE(run.final.failures[0].detail.find(L"scanned device"), std::wstring::npos)
        << EncodeUtf8(run.final.failures[0].detail);
    EXPECT_FALSE(fs::exists(work.Path() + "/scanned/out"));
    RefListRecoveryPlanner allowed(nodes.MakeSource({}), work.Path() + "/above/out", {*kept});
    EXPECT_EQ(RunToEnd(allowed).final.succeeded, 1u);
    EXPECT_EQ(FilesBelow(RecoveryTargetRoot(work.Path() + "/above/out")),
              (std::map<std::string, std::string>{{"kept.txt", "kept on the scanned disk\n"}}));
}

// The modification times that an NTFS fixture's manifest (tests/fixtures/ntfs) gives the live files and
// folders at and below `folder`, by their paths relative to it ("." for the folder itself).
std::map<std::string, time_t> ManifestTimes(const std::string& manifest, const std::string& folder) {
    std::ifstream in(FixturePath(manifest));
    std::map<std::string, time_t> times;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 6 || f[0] != "live" || f[3] == "-") continue;
        if (f[5] == folder)
            times["."] = time_t(std::stoll(f[3]));
        else if (f[5].rfind(folder + "/", 0) == 0)
            times[f[5].substr(folder.size() + 1)] = time_t(std::stoll(f[3]));
    }
    return times;
}

// tree-512.img (an NTFS volume made by mkntfs) scanned once for the tests below.
class RecoveredFromNtfs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ntfs = new ScannedFixture("ntfs/tree-512.img.xz", "docs/2023/notes.md"); }
    static void TearDownTestSuite() { delete ntfs; }

    RecoverySource Source() { return nodes.MakeSource({}); }
    ScanNodeRef Ref(const std::string& path) const { return {ntfs->part, ntfs->paths.at(path)}; }

    static inline ScannedFixture* ntfs = nullptr;
    ScanRecoveryNodes nodes{ntfs->engine.GetView(), &ntfs->engine};
    TempFolder chosen;
};

// A folder recovered: it and every file and folder below it keep the modification time they have on the
// volume, the folders' set after their files were written into them.
TEST_F(RecoveredFromNtfs, FilesAndFoldersKeepTheirModificationTimes) {
    SingleNodeRecoveryPlanner folder(Source(), L"2023", chosen.Path(), 3, Ref("docs/2023"), true);
    EXPECT_EQ(RunToEnd(folder).final.succeeded, 3u);

    const fs::path top = RecoveryTargetRoot(chosen.Path()) + "/2023";
    std::map<std::string, time_t> written;
    auto note = [&](const fs::path& path) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        written[fs::relative(path, top).string()] = st.st_mtime;
    };
    note(top);
    for (const auto& entry : fs::recursive_directory_iterator(top)) note(entry.path());
    const std::map<std::string, time_t> expected = ManifestTimes("ntfs/tree-512.manifest", "docs/2023");
    EXPECT_EQ(expected.size(), 6u) << "the folder, two folders below it and three files";
    EXPECT_EQ(written, expected);
}

// The volume's own files that keep their contents in indexes ($Extend\$ObjId, $Quota, $Reparse) have
// no data of their own to give: they are counted as such, neither failed nor written. A file that is
// truly empty is recovered as an empty file.
TEST_F(RecoveredFromNtfs, FilesWithoutDataAreCountedApartNotWritten) {
    std::vector<ScanNodeRef> refs = {Ref("docs/readme.txt")};
    for (const char* path : {"$Extend/$ObjId", "$Extend/$Quota", "$Extend/$Reparse"})
        refs.push_back(Ref(path));
    RefListRecoveryPlanner list(Source(), chosen.Path(), refs);
    const RecoveryRun run = RunToEnd(list);

    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.withoutData, 3u);
    EXPECT_EQ(run.final.failed, 0u);
    EXPECT_TRUE(run.final.failures.empty());
    EXPECT_EQ(FilesBelow(RecoveryTargetRoot(chosen.Path())),
              (std::map<std::string, std::string>{{"readme.txt", ""}}));
}

// gaps.img: its manifest's lines by path ("-" for the video after the volume): first LBA and size.
std::map<std::string, std::pair<std::string, uint64_t>> GapManifest() {
    std::ifstream in(FixturePath("video/gaps.manifest"));
    std::map<std::string, std::pair<std::string, uint64_t>> lines;
    for (std::string path, lba, size; in >> path >> lba;) {
        if (path == "end") {
            lines[path] = {lba, 0};
            continue;
        }
        in >> size;
        lines[path] = {lba, std::stoull(size)};
    }
    return lines;
}

// The MP4 a video scan rebuilds from the video that the image's end cuts short lies partly past the end
// of the device: it comes back to its size with the part that can be read, zeros past the end as the scan
// driver's export writes them, and is listed with how many bytes are zeros and why. The run that had it
// alone in a folder counts it recovered, not failed.
TEST(RecoveredVideos, ARebuiltVideoPastTheEndComesBackWithZerosThere) {
    ScannedFixture videos("video/gaps.img.xz", "MP4", ScanMode::Mp4Fragments);
    std::string rebuilt;
    for (const auto& [path, id] : videos.paths)
        if (path.rfind("MP4/", 0) == 0 && path.ends_with("_partial.mp4")) rebuilt = path;
    ASSERT_FALSE(rebuilt.empty()) << "no MP4 was rebuilt from the cut video";
    ScanRecoveryNodes nodes(videos.engine.GetView(), &videos.engine);
    TempFolder chosen;
    SingleNodeRecoveryPlanner folder(nodes.MakeSource({}), L"MP4", chosen.Path(), 1,
                                     {videos.part, videos.paths.at("MP4")}, true);
    const RecoveryRun run = RunToEnd(folder);
    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.failed, 0u);
    EXPECT_TRUE(run.final.failures.empty());

    const auto manifest = GapManifest();
    const std::string video = ReadWholeFile(FixturePath("video/h264_aud_faststart.mp4"));
    const uint64_t held = std::stoull(manifest.at("end").first) - std::stoull(manifest.at("-").first) * 512;
    ASSERT_LT(held, video.size());
    const std::string name = rebuilt.substr(4);
    const std::map<std::string, std::string> written = FilesBelow(RecoveryTargetRoot(chosen.Path()));
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(written.count("MP4/" + name));
    const std::string& bytes = written.at("MP4/" + name);
    ASSERT_EQ(bytes.size(), video.size());
    EXPECT_TRUE(bytes.substr(0, held) == video.substr(0, held)) << "what the device holds, as it holds it";
    EXPECT_EQ(bytes.substr(held), std::string(video.size() - held, '\0'));
    ASSERT_EQ(run.final.filled.size(), 1u);
    EXPECT_EQ(run.final.filled[0].reason, FilledPastTheEndReason());
    EXPECT_TRUE(run.final.filled[0].file.ends_with(DecodeUtf8(name))) << EncodeUtf8(run.final.filled[0].file);
    EXPECT_GT(run.final.filled[0].zeroBytes, 0u);
    EXPECT_LE(run.final.filled[0].zeroBytes, video.size() - held);
}

// A deleted video whose clusters now belong to another file cannot be read: it fails with that reason, not
// as if the disk had gone, and the folders a run made for it alone are not left behind. The live video
// beside it comes back whole.
TEST(RecoveredVideos, ADeletedVideoWhoseClustersAreTakenFailsWithThatReason) {
    ScannedFixture fat("video/gaps.img.xz", "videos/kept.mov");
    ASSERT_EQ(fat.deleted.count("videos/_ost.m4v"), 1u) << "the deleted video is listed";
    const ScanNodeRef lost{fat.part, fat.deleted.at("videos/_ost.m4v")};
    ScanRecoveryNodes nodes(fat.engine.GetView(), &fat.engine);
    TempFolder chosen;
    RefListRecoveryPlanner list(nodes.MakeSource({}), chosen.Path(),
                                {lost, {fat.part, fat.paths.at("videos/kept.mov")}});
    RecoveryRun run = RunToEnd(list);
    EXPECT_EQ(run.final.succeeded, 1u);
    ASSERT_EQ(run.final.failures.size(), 1u);
    EXPECT_EQ(run.final.failures[0].reason, OverwrittenReason());
    EXPECT_TRUE(run.final.failures[0].file.ends_with(L"\\_ost.m4v"))
        << EncodeUtf8(run.final.failures[0].file);
    EXPECT_EQ(run.final.failures[0].bytes, GapManifest().at("/videos/lost.m4v").second);
    EXPECT_EQ(FilesBelow(RecoveryTargetRoot(chosen.Path())),
              (std::map<std::string, std::string>{
                  {"kept.mov", ReadWholeFile(FixturePath("video/mpeg4_pcm.mov"))}}));

    // Checked alone, it fails, and neither its partition's folder, nor its folder, nor the root is left.
    IScanView& view = fat.engine.GetView();
    view.SetNodeChecked(lost.part, lost.node, true);
    while (fat.engine.TickPreview(0)) {
    }
    TempFolder alone;
    CheckedRecoveryPlanner checked(nodes.MakeSource({}), alone.Path(), 1);
    run = RunToEnd(checked);
    view.SetNodeChecked(lost.part, lost.node, false);
    EXPECT_EQ(run.final.failed, 1u);
    ASSERT_EQ(run.final.failures.size(), 1u);
    EXPECT_EQ(run.final.failures[0].reason, OverwrittenReason());
    EXPECT_TRUE(fs::is_empty(alone.Path()))
        << "a folder was left: " << fs::directory_iterator(alone.Path())->path();
}

}  // namespace
