// Saved scan progress with the real engine: the folder and names, which saved scan a new scan is
// offered, the save thread with its tips, overlay counts, retry and resume, a save on the way out that
// leaves the scan paused until its caller stops it, a saved running scan resumed by a new engine to the
// result of an uninterrupted scan, and saves refused on the scanned device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "EngineRun.h"
#include "app/scan/ScanInputFill.h"
#include "app/scan/ScanProgressSave.h"
#include "app/scan/ScanTips.h"
#include "location/ScanLocation.h"
#include "storage/DeviceNames.h"
#include "support/Fixture.h"
#include "support/HeldImage.h"
#include "support/LoopDisk.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A progress index written from its file format: magic, count, then per item target kind, start,
// end, disk number, scan mode and the data file's name as a byte count and UTF-16LE.
struct IndexEntry {
    uint32_t kind;
    uint64_t start, end;
    uint32_t disk, mode;
    std::string file;
};

void WriteIndex(const std::string& folder, const std::vector<IndexEntry>& entries) {
    std::ofstream out(folder + "/ScanSave.idx", std::ios::binary);
    auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
    out.write("BKIDX01", 8);
    put(uint32_t(entries.size()));
    for (const IndexEntry& e : entries) {
        put(e.kind);
        put(e.start);
        put(e.end);
        put(e.disk);
        put(e.mode);
        put(uint32_t(e.file.size() * 2));
        for (char c : e.file) put(char16_t(c));
    }
}

TEST(ScanProgressNames, FolderAndFileName) {
    TempFolder data;
    const char* old = getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    EXPECT_EQ(GetScanSaveFolder(), DecodeUtf8(data.Path() + "/Corvane/ScanSave"));
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    std::tm t{};
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
    EXPECT_EQ(ScanEngine::SaveFileName(t), L"Save_20240131_235958.dat");
}

TEST(ScanProgressOffer, NewestExistingSaveOfTheSameRegion) {
    TempFolder folder, saves;
    const std::wstring wide = DecodeUtf8(folder.Path());
    // Two images of the same size, each scanned and saved once.
    std::unique_ptr<TempImage> images[2] = {UnpackFixture("fat/fat32.img.xz"),
                                            UnpackFixture("fat/fat32.img.xz")};
    ScanInput inputs[2];
    std::string saved[2];
    for (int i = 0; i < 2; ++i) {
        ScanLocation location;
        location.m_nKind = kLocationImage;
        location.m_strDesc = DecodeUtf8(images[i]->Path());
        ASSERT_TRUE(FillScanInput(location, ScanTargetKind::Deep, inputs[i], L""));
        EngineUnderTest run;
        run.ScanToEnd(inputs[i]);
        const std::string into = saves.Path() + "/" + std::to_string(i);
        ASSERT_TRUE(SaveScanProgressInto(run.engine, DecodeUtf8(into)));
        for (const auto& entry : fs::directory_iterator(into))
            if (entry.path().extension() == ".dat") saved[i] = entry.path();
        ASSERT_FALSE(saved[i].empty());
    }
    ScanInput& input = inputs[0];
    EXPECT_EQ(FindSavedProgress(input, wide), L"");
    EXPECT_FALSE(fs::exists(folder.Path() + "/ScanSave.idx")) << "a question writes nothing";

    // Each of the four fields of the region and the scan differs once; a disk number is no matter (the
    // data file tells the device); the newest is a save of the other image; the data files exist, older
    // ones first.
    const uint32_t kind = input.m_nTargetKind, mode = input.m_nScanMode;
    const uint64_t start = input.m_nStartSector, end = start + input.m_nSectorCount;
    WriteIndex(folder.Path(), {{kind + 1, start, end, 0xFFFFFFFF, mode, "kind.dat"},
                               {kind, start + 1, end, 0xFFFFFFFF, mode, "start.dat"},
                               {kind, start, end + 1, 0xFFFFFFFF, mode, "end.dat"},
                               {kind, start, end, 0xFFFFFFFF, mode + 1, "mode.dat"},
                               {kind, start, end, 0xFFFFFFFF, mode, "older.dat"},
                               {kind, start, end, 7, mode, "newer.dat"},
                               {kind, start, end, 0xFFFFFFFF, mode, "other.dat"},
                               {kind, start, end, 0xFFFFFFFF, mode, "gone.dat"}});
    const auto copy = [&](const std::string& from, const char* name, int ageSeconds) {
        const std::string to = folder.Path() + "/" + name;
        fs::copy_file(from, to);
        fs::last_write_time(to, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    };
    for (const char* name : {"kind.dat", "start.dat", "end.dat", "mode.dat"}) copy(saved[0], name, 0);
    copy(saved[0], "older.dat", 100);
    copy(saved[0], "newer.dat", 50);
    copy(saved[1], "other.dat", 10);

    EXPECT_EQ(FindSavedProgress(input, wide), wide + L"/newer.dat");
    EXPECT_EQ(FindSavedProgress(inputs[1], wide), wide + L"/other.dat");
    fs::remove(folder.Path() + "/newer.dat");
    EXPECT_EQ(FindSavedProgress(input, wide), wide + L"/older.dat");

    // The offer: declined, the scan starts afresh and is offered the save again next time.
    int answer = 2;
    std::vector<ScanTip> asked;
    SetScanTipAnswerer([&](const ScanTip& tip) {
        asked.push_back(tip);
        return answer;
    });
    EXPECT_FALSE(OfferSavedProgress(input, FindSavedProgress(input, wide)));
    EXPECT_TRUE(input.m_strLoadScanSave.empty());
    answer = 1;
    EXPECT_TRUE(OfferSavedProgress(input, FindSavedProgress(input, wide)));
    EXPECT_EQ(input.m_strLoadScanSave, wide + L"/older.dat");
    input.m_strLoadScanSave.clear();
    input.m_nScanMode = 3;
    EXPECT_FALSE(OfferSavedProgress(input, FindSavedProgress(input, wide)))
        << "no save of that mode: no question";
    SetScanTipAnswerer(nullptr);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].lines, std::vector<std::wstring>{L"检测到上次扫描的结果,是否加载？"});
    EXPECT_EQ(asked[0].okText, L"是(Y)");
    EXPECT_EQ(asked[0].noText, L"否(N)");
    EXPECT_EQ(asked[0].iconSkin, L"tip_img_pop_warning");
}

// The page as the saver sees it: the overlay count, results handed over as a message would, and the
// tips answered from a script.
class SaverTest : public testing::Test {
protected:
    void SetUp() override {
        SetScanTipAnswerer([this](const ScanTip& tip) {
            tips_.push_back(tip);
            const int answer = answers_.empty() ? 2 : answers_.front();
            if (!answers_.empty()) answers_.pop_front();
            return answer;
        });
    }
    void TearDown() override { SetScanTipAnswerer(nullptr); }

    ScanProgressSaver::Host Host() {
        return {[this](const std::wstring& text) { busy_.push_back(text); },
                [this] { busy_.push_back(L"down"); },
                [this](bool saved) {
                    std::lock_guard lock(mutex_);
                    results_.push_back(saved);
                    cv_.notify_all();
                }};
    }
    // The next result the save thread handed over, as the UI thread would take it from its queue.
    bool NextResult() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, 60s, [&] { return !results_.empty(); })) << "no save result";
        const bool saved = !results_.empty() && results_.front();
        if (!results_.empty()) results_.pop_front();
        return saved;
    }
    // Starts a scan of a fixture image held past its file system (HeldImage), and waits until the scan
    // has analysed something, so that what follows acts on a scan under way. Skips the test where the
    // image cannot be held.
    void StartScanUnderWay(EngineUnderTest& run, const char* fixture = "fat/fat32.img.xz") {
        held_ = HoldFixture(fixture);
        if (!held_->Why().empty()) GTEST_SKIP() << held_->Why();
        ScanLocation location;
        location.m_nKind = kLocationImage;
        location.m_strDesc = DecodeUtf8(held_->Path());
        ASSERT_TRUE(FillScanInput(location, ScanTargetKind::Deep, input_, L""));
        ASSERT_TRUE(run.engine.Start(input_));
        uint64_t analysed = 0, total = 0, files = 0, bytes = 0;
        for (int i = 0; i < 60000 && analysed == 0; ++i) {
            std::this_thread::sleep_for(1ms);
            run.engine.GetScanProgress(analysed, total, files, bytes);
        }
        ASSERT_GT(analysed, 0u);
    }
    // Starts a scan of the whole loop disk by its drive number and waits until it reads that disk. Other
    // disks may come and go meanwhile and move the number: the scan is then started again.
    bool ScanLoopDiskUnderWay(EngineUnderTest& run, const loopdisk::LoopDisk& disk) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            ScanLocation location;
            location.m_nDiskNumber = disk.DriveNumber();
            location.m_nSize = loopdisk::kMixedDiskBytes;
            if (!FillScanInput(location, ScanTargetKind::Deep, input_, L"") || !run.engine.Start(input_))
                return false;
            std::vector<storage::DeviceIdentity> read;
            for (int i = 0; i < 60000 && read.empty() && run.engine.IsRunning(); ++i) {
                std::this_thread::sleep_for(1ms);
                read = run.engine.ScannedDevices();
            }
            if (!read.empty() && read.front().number == loopdisk::DeviceNumber(disk.Device())) return true;
            run.engine.Stop();
            if (!run.signal.WaitFor(attempt + 1)) return false;
        }
        return false;
    }
    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<HeldImage> held_;
    ScanInput input_;
    std::deque<int> answers_;
    std::vector<ScanTip> tips_;
    std::vector<std::wstring> busy_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<bool> results_;
};

TEST_F(SaverTest, WithoutAScanTheSaveFailsAndEveryRetryToo) {
    TempFolder folder;
    ScanEngine engine;
    ScanProgressSaver saver(engine, Host());
    answers_ = {1, 1, 2};  // retry twice, then give up
    saver.Save({}, DecodeUtf8(folder.Path()));
    for (int i = 0; i < 3; ++i) saver.OnSaveFinished(NextResult());
    ASSERT_EQ(tips_.size(), 3u);
    for (const ScanTip& tip : tips_) {
        EXPECT_EQ(tip.lines.front(), L"当前保存进度失败！");
        EXPECT_EQ(tip.iconSkin, L"tip_img_pop_failure");
        EXPECT_EQ(tip.noText, L"取消");
    }
    EXPECT_EQ(busy_, (std::vector<std::wstring>{L"保存进度中请稍候...", L"down", L"保存进度中请稍候...",
                                                L"down", L"保存进度中请稍候...", L"down"}));
    EXPECT_FALSE(saver.IsPausedForSave());
}

// The save button on a running scan pauses it and resumes it after the success tip; on a scan the user
// had paused, it stays paused.
TEST_F(SaverTest, ARunningScanResumesAfterItsSaveAPausedOneStaysPaused) {
    for (const bool pausedBefore : {false, true}) {
        SCOPED_TRACE(pausedBefore ? "paused before" : "running");
        TempFolder folder;
        tips_.clear();
        EngineUnderTest run;
        StartScanUnderWay(run);
        if (IsSkipped()) return;
        if (pausedBefore) run.engine.SetPause(true);
        ScanProgressSaver saver(run.engine, Host());
        saver.Save({}, DecodeUtf8(folder.Path()));
        held_->LetThrough();  // the paused scan reaches its pause, which the save waits for
        EXPECT_TRUE(run.engine.IsPause());
        EXPECT_EQ(saver.IsPausedForSave(), !pausedBefore);
        answers_ = {1};
        saver.OnSaveFinished(NextResult());
        ASSERT_EQ(tips_.size(), 1u);
        EXPECT_EQ(tips_[0].lines,
                  (std::vector<std::wstring>{
                      L"当前进度保存成功！",
                      L"下次打开恢复程序时，可选择从当前进度继续完成数据扫描，节省您的宝贵时间"}));
        EXPECT_TRUE(tips_[0].noText.empty());
        EXPECT_EQ(tips_[0].iconSkin, L"tip_img_pop_success");
        EXPECT_EQ(run.engine.IsPause(), pausedBefore);
        EXPECT_FALSE(saver.IsPausedForSave());
        run.engine.Stop();
        held_->Release();
        ASSERT_TRUE(run.signal.WaitFor(1));
    }
}

// A save holds raw sectors of the scanned device: its folder and its files are the user's alone (0700,
// 0600) under a umask that lets others read, also where the folder was there before for everyone.
TEST_F(SaverTest, SavesAreTheUsersAlone) {
    const mode_t umaskBefore = umask(022);
    for (const bool folderBefore : {false, true}) {
        SCOPED_TRACE(folderBefore ? "folder there before" : "folder made");
        TempFolder folder;
        const std::string saves = folder.Path() + "/Corvane/ScanSave";
        if (folderBefore) {
            fs::create_directories(saves);
            chmod(saves.c_str(), 0755);
        }
        EngineUnderTest run;
        StartScanUnderWay(run);
        if (IsSkipped()) break;
        ScanProgressSaver saver(run.engine, Host());
        saver.Save({}, DecodeUtf8(saves));
        held_->LetThrough();
        answers_ = {1};
        EXPECT_TRUE(NextResult());
        saver.OnSaveFinished(true);
        struct stat st {};
        ASSERT_EQ(stat(saves.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        const std::vector<std::string> names = FilesIn(saves);
        EXPECT_EQ(names.size(), 2u);
        for (const std::string& name : names) {
            ASSERT_EQ(stat((saves + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        }
        run.engine.Stop();
        held_->Release();
        ASSERT_TRUE(run.signal.WaitFor(1));
    }
    umask(umaskBefore);
}

// Saves made one after the other (in one second, as a quick second click makes them) never replace one
// another: each keeps its data file and its entry in the index.
TEST_F(SaverTest, SavesInARowKeepAFileEach) {
    TempFolder folder;
    const std::wstring saves = DecodeUtf8(folder.Path() + "/ScanSave");
    TempImage image(8 << 20);
    EngineUnderTest run;
    ScanInput input;
    input.m_strDiskSymlink = image.WidePath();
    input.m_nSectorCount = (8 << 20) / 512;
    run.ScanToEnd(input);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SaveScanProgressInto(run.engine, saves));
    const std::vector<std::string> names = FilesIn(folder.Path() + "/ScanSave");
    ASSERT_EQ(names.size(), 4u) << "three data files and the index";
    std::vector<ScanProgressIndexItem> listed;
    ASSERT_TRUE(ScanEngine::LoadScanProgressIndex(saves, kScanSaveIndexName, listed));
    ASSERT_EQ(listed.size(), 3u);
    for (const ScanProgressIndexItem& item : listed)
        EXPECT_TRUE(std::count(names.begin(), names.end(), EncodeUtf8(item.m_strSaveFile)))
            << EncodeUtf8(item.m_strSaveFile);
}

// "Save and return": the scan is stopped only once the save has reported, and a scan saved while it ran
// is taken up by a new engine from the offer, ending with what an uninterrupted scan finds.
TEST_F(SaverTest, ASavedRunningScanResumesToTheResultOfAnUninterruptedOne) {
    TempFolder folder;
    const std::wstring saveFolder = DecodeUtf8(folder.Path() + "/Corvane/ScanSave");
    std::string whole;
    {
        EngineUnderTest run;
        StartScanUnderWay(run, "disks/mbr.img.xz");
        if (IsSkipped()) return;
        bool stoppedWhilePaused = false;
        ScanProgressSaver saver(run.engine, Host());
        saver.Save(
            [&](bool saved) {
                EXPECT_TRUE(saved);
                stoppedWhilePaused = run.engine.IsRunning() && run.engine.IsPause();
                run.engine.Stop();
            },
            saveFolder);
        held_->LetThrough();  // the paused scan reaches its pause, which the save waits for
        answers_ = {1};
        const bool saved = NextResult();
        EXPECT_TRUE(run.engine.IsRunning()) << "nothing stops the scan before the save has reported";
        saver.OnSaveFinished(saved);
        EXPECT_TRUE(stoppedWhilePaused);
        ASSERT_TRUE(run.signal.WaitFor(1));
    }
    held_->Release();  // the scans below read the image to its end
    const std::vector<std::string> files = FilesIn(folder.Path() + "/Corvane/ScanSave");
    ASSERT_EQ(files.size(), 2u) << "one data file and the index, nothing half-written beside them";
    EXPECT_EQ(files[1], "ScanSave.idx");
    EXPECT_EQ(files[0].rfind("Save_", 0), 0u);

    {
        EngineUnderTest uninterrupted;
        uninterrupted.ScanToEnd(input_);
        whole = DescribeResults(uninterrupted.engine);
    }
    EngineUnderTest resumed;
    ScanInput input = input_;
    answers_ = {1};
    ASSERT_TRUE(OfferSavedProgress(input, FindSavedProgress(input, saveFolder)));
    EXPECT_EQ(input.m_strLoadScanSave, saveFolder + L"/" + DecodeUtf8(files[0]));
    resumed.ScanToEnd(input);
    std::string whyNot;
    EXPECT_TRUE(resumed.engine.ResumedFromSave(&whyNot)) << whyNot;
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(DescribeResults(resumed.engine), whole);
}

// Image files have no disk number that the index could tell them apart by: a save is offered for the
// image it was made of, and not for another image of the same size, however much newer it is.
TEST_F(SaverTest, ASaveIsOfferedForItsOwnImageOnly) {
    TempFolder folder;
    const std::wstring saveFolder = DecodeUtf8(folder.Path() + "/ScanSave");
    std::vector<std::unique_ptr<TempImage>> images;
    std::vector<ScanInput> inputs(3);
    for (ScanInput& input : inputs) {
        images.push_back(UnpackFixture("fat/fat32.img.xz"));
        ScanLocation location;
        location.m_nKind = kLocationImage;
        location.m_strDesc = DecodeUtf8(images.back()->Path());
        ASSERT_TRUE(FillScanInput(location, ScanTargetKind::Deep, input, L""));
    }
    std::vector<std::string> saves;  // of the first image, then of the second
    for (int i = 0; i < 2; ++i) {
        EngineUnderTest run;
        run.ScanToEnd(inputs[i]);
        ASSERT_TRUE(SaveScanProgressInto(run.engine, saveFolder));
        for (const std::string& name : FilesIn(folder.Path() + "/ScanSave"))
            if (name != "ScanSave.idx" && std::find(saves.begin(), saves.end(), name) == saves.end())
                saves.push_back(name);
    }
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(FindSavedProgress(inputs[0], saveFolder), saveFolder + L"/" + DecodeUtf8(saves[0]));
    EXPECT_EQ(FindSavedProgress(inputs[1], saveFolder), saveFolder + L"/" + DecodeUtf8(saves[1]));
    EXPECT_EQ(FindSavedProgress(inputs[2], saveFolder), L"") << "an image never scanned has no save";
}

// A save never lands on a device the scan read, known by what the engine opened: a loop disk is scanned
// by its drive number, and a disk before it then goes, so that the number names the disk after it. A
// folder on a mounted partition of the scanned disk is refused and nothing is made there; one on the disk
// that carries the number now, and one on no disk of the scan, take the save.
TEST_F(SaverTest, NoSaveOntoTheScannedDevice) {
    TempFolder work;
    loopdisk::ShiftingDisks disks;
    const std::string why = disks.Attach(work.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(disks.scanned->MountFirstPartition(work.Path() + "/scanned"));
    ASSERT_TRUE(disks.above->MountFirstPartition(work.Path() + "/above"));

    EngineUnderTest run;
    ASSERT_TRUE(ScanLoopDiskUnderWay(run, *disks.scanned));
    run.engine.SetPause(true);
    disks.below.reset();  // the scan's drive number names the disk above now

    EXPECT_FALSE(SaveScanProgressInto(run.engine, DecodeUtf8(work.Path() + "/scanned/Corvane/ScanSave")));
    EXPECT_FALSE(fs::exists(work.Path() + "/scanned/Corvane"));
    for (const std::string& folder : {work.Path() + "/above/ScanSave", work.Path() + "/ScanSave"})
        EXPECT_TRUE(SaveScanProgressInto(run.engine, DecodeUtf8(folder))) << folder;
    run.engine.Stop();
    ASSERT_TRUE(run.signal.WaitFor(1));
}

// A disk's save is offered for that disk by what the save records, whatever number the disk has by the
// time a scan is started: not for the disk that took its old number when a disk before it went, and for
// itself under its new number.
TEST_F(SaverTest, ADisksSaveIsOfferedForItsDiskWhateverItsNumber) {
    TempFolder work;
    loopdisk::ShiftingDisks disks;
    const std::string why = disks.Attach(work.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::wstring saveFolder = DecodeUtf8(work.Path() + "/ScanSave");
    {
        EngineUnderTest run;
        ASSERT_TRUE(ScanLoopDiskUnderWay(run, *disks.scanned));
        run.engine.SetPause(true);
        ASSERT_TRUE(SaveScanProgressInto(run.engine, saveFolder));
        run.engine.Stop();
        ASSERT_TRUE(run.signal.WaitFor(1));
    }
    const auto inputFor = [&](const loopdisk::LoopDisk& disk) {
        ScanLocation location;
        location.m_nDiskNumber = disk.DriveNumber();
        location.m_nSize = loopdisk::kMixedDiskBytes;
        ScanInput input;
        EXPECT_TRUE(FillScanInput(location, ScanTargetKind::Deep, input, L""));
        return input;
    };
    EXPECT_NE(FindSavedProgress(inputFor(*disks.scanned), saveFolder), L"");
    EXPECT_EQ(FindSavedProgress(inputFor(*disks.above), saveFolder), L"");
    disks.below.reset();  // the saved disk's number names the disk above now
    EXPECT_EQ(FindSavedProgress(inputFor(*disks.above), saveFolder), L"") << "another disk under the number";
    EXPECT_NE(FindSavedProgress(inputFor(*disks.scanned), saveFolder), L"")
        << "the disk under its new number";
}

}  // namespace
