// The scan pipeline and the engine facade over real image files, with test doubles for the
// analysers and the caller's callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "api/ScanEngineImpl.h"
#include "belkor/ScanEngine.h"
#include "carving/LookbackBlockCache.h"
#include "scan/DiskRecoveryEngine.h"
#include "scan/progress/ProgressIndex.h"
#include "storage/FaultInjection.h"
#include "support/Gate.h"
#include "support/TempFolder.h"
#include "support/TempImage.h"

using namespace belkor;  // the engine's own units under test

namespace {

using namespace std::chrono_literals;

// Records what the engine tells its caller.
struct RecordingCallBack : IScanCallBack {
    std::atomic<bool> reopen{false};
    std::atomic<int> deviceLost{0}, readErrors{0}, stagesBegun{0};
    std::atomic<uint32_t> failed{0}, total{0};
    std::atomic<uint64_t> failedBytes{0};
    bool OnDeviceLost() override {
        ++deviceLost;
        return reopen.load();
    }
    void OnStagesBegin(int) override { ++stagesBegun; }
    void OnStage(int, int, const wchar_t*) override {}
    void OnStagesEnd() override {}
    void OnReadErrors(uint32_t f, uint32_t t, uint64_t bytes, bool) override {
        failed = f;
        total = t;
        failedBytes = bytes;
        ++readErrors;
    }
};

// Counts notifications; checks that the engine no longer runs when Finished arrives.
struct Notifications {
    ScanEngine* engine = nullptr;
    std::atomic<int> finished{0}, startFailed{0}, runningInFinished{0};
    Gate done;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<Notifications*>(user);
        if (code == ScanEngine::StartFailed) ++self->startFailed;
        if (code == ScanEngine::Finished) {
            if (self->engine && self->engine->IsRunning()) ++self->runningInFinished;
            ++self->finished;
            self->done.Open();
        }
    }
};

// A carver double: emits what the test asks and can hold the analyser at the first block.
class TestCarver : public ISignatureCarver {
public:
    struct Script {
        Gate* holdFirstBlock = nullptr;
        std::atomic<bool>* firstBlockReached = nullptr;
        bool throwAtFirstBlock = false;
        std::function<void(uint64_t, std::vector<ScanItem>&)> items;
    };
    explicit TestCarver(Script* script) : m_script(script) {}
    void Reset(LookbackBlockCache*, GoOnFn) override {}
    void MatchHeaders(uint64_t lba, const uint8_t*, std::vector<ScanItem>& out,
                      const std::function<void()>&) override {
        if (m_first) {
            m_first = false;
            if (m_script->firstBlockReached) *m_script->firstBlockReached = true;
            if (m_script->holdFirstBlock) m_script->holdFirstBlock->Wait();
            if (m_script->throwAtFirstBlock) throw std::runtime_error("analyser failure");
        }
        if (m_script->items) m_script->items(lba, out);
    }
    void ResumePending(uint64_t, std::vector<ScanItem>&) override {}
    size_t PendingCount() const override { return 0; }

private:
    Script* m_script;
    bool m_first = true;
};

class ScanEngineTest : public ::testing::Test {
protected:
    static constexpr uint64_t kBlocks = 6;

    ScanEngineTest() : image(kBlocks * kBlockBytes - 100 * 512) {}  // the last block is cut short
    ~ScanEngineTest() override { GetBlockAnalyserFactories().carver = nullptr; }

    void UseCarver() {
        GetBlockAnalyserFactories().carver = [this] { return std::make_unique<TestCarver>(&script); };
    }
    // The analyser stops at the first block until `hold` is opened.
    void HoldAnalyserAtFirstBlock() {
        script.holdFirstBlock = &hold;
        script.firstBlockReached = &reached;
        UseCarver();
    }
    void WaitUntilHeld() {
        while (!reached) std::this_thread::sleep_for(1ms);
    }
    ScanInput Input() const {
        ScanInput input;
        input.m_strDiskSymlink = image.WidePath();
        input.m_nSectorCount = kBlocks * kBlockSectors - 100;
        input.m_nScanMode = 1;  // sectors only
        input.m_pCallBack = const_cast<RecordingCallBack*>(&callback);
        return input;
    }

    TempImage image;
    RecordingCallBack callback;
    TestCarver::Script script;
    Gate hold;
    std::atomic<bool> reached{false};
    storage::ScopedFaults faults;
};

TEST_F(ScanEngineTest, FacadeWithoutAScan) {
    ScanEngine engine;
    engine.Stop();
    engine.SetPause(true);
    EXPECT_FALSE(engine.IsPause());
    EXPECT_FALSE(engine.IsRunning());
    uint64_t a = 1, t = 1, f = 1, b = 1;
    engine.GetScanProgress(a, t, f, b);
    EXPECT_EQ(a + t + f + b, 0u);
}

TEST_F(ScanEngineTest, EmptyPathFailsToStartOnce) {
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ScanInput input = Input();
    input.m_strDiskSymlink.clear();
    EXPECT_FALSE(engine.Start(input));
    EXPECT_EQ(n.startFailed.load(), 1);
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(n.finished.load(), 0);
}

TEST_F(ScanEngineTest, OneFinishedPerScanAndASecondStartIsRefused) {
    HoldAnalyserAtFirstBlock();

    Notifications n, again;  // outlive the engine, whose worker calls them until it is destroyed
    ScanEngine engine;
    n.engine = &engine;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ASSERT_TRUE(engine.Start(Input()));
    WaitUntilHeld();
    ScanInput other = Input();
    other.m_strDiskSymlink = L"/nonexistent";
    EXPECT_FALSE(engine.Start(other)) << "a scan is running";
    EXPECT_EQ(ScanEngineImpl::Of(engine).LastInput().m_strDiskSymlink, image.WidePath());
    hold.Open();
    n.done.Wait();

    EXPECT_EQ(n.finished.load(), 1);
    EXPECT_EQ(n.runningInFinished.load(), 0) << "IsRunning is already false inside Finished";
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(total, kBlocks * kBlockSectors);
    EXPECT_EQ(analysed, total);
    EXPECT_EQ(callback.readErrors.load(), 0);

    // A second scan on the same facade: again exactly one Finished.
    again.engine = &engine;
    engine.SetNotifyCallback(&Notifications::OnNotify, &again);
    ASSERT_TRUE(engine.Start(Input()));
    again.done.Wait();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(again.finished.load(), 1);
}

TEST_F(ScanEngineTest, StopWhilePausedEndsWithoutReadErrorReport) {
    // Block 0 reads; every later block fails, which would be reported at the end of a complete read. The
    // region is longer than the reader can read ahead of an analyser held at block 0 (a full queue and the
    // block waiting for room in it), so reading cannot reach its end before the pause, however the
    // threads are scheduled.
    constexpr uint64_t kLongBlocks = ScanBlockQueue::kCapacity + 4;
    TempImage longImage(kLongBlocks * kBlockBytes);
    storage::FaultRule rule;
    rule.offsetBegin = kBlockBytes;
    faults.Add(rule);
    HoldAnalyserAtFirstBlock();

    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ScanInput input = Input();
    input.m_strDiskSymlink = longImage.WidePath();
    input.m_nSectorCount = kLongBlocks * kBlockSectors;
    ASSERT_TRUE(engine.Start(input));
    WaitUntilHeld();
    engine.SetPause(true);
    EXPECT_TRUE(engine.IsPause());
    hold.Open();
    // A save waits until both threads have parked at the pause: the stop comes to a scan at rest.
    TempFolder saves;
    const std::wstring folder(saves.Path().begin(), saves.Path().end());
    EXPECT_TRUE(engine.SaveScanProgress(folder, L"Save_1.dat", kScanProgressIndexName));
    engine.Stop();
    n.done.Wait();
    EXPECT_EQ(n.finished.load(), 1);
    EXPECT_EQ(callback.readErrors.load(), 0);
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_LT(analysed, total);
}

TEST_F(ScanEngineTest, DeviceThatFailsEveryReadIsReported) {
    faults.Add(storage::FaultRule{});
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ASSERT_TRUE(engine.Start(Input()));
    n.done.Wait();
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(analysed, total) << "failed blocks still count as analysed";
    ASSERT_EQ(callback.readErrors.load(), 1);
    // Every block, and the reads of the partition table before them.
    EXPECT_GE(callback.failed.load(), kBlocks);
    EXPECT_EQ(callback.failed.load(), callback.total.load());
}

// A block with a few sectors that cannot be read is analysed as any other, with zeros for them; the end
// of reading tells the bytes of exactly those sectors.
TEST_F(ScanEngineTest, ABlockWithBadSectorsIsAnalysedAndTheSectorsAreTold) {
    storage::FaultRule rule;
    rule.offsetBegin = 2 * kBlockBytes + (1 << 20) + 4096;
    rule.offsetEnd = rule.offsetBegin + 4096;
    faults.Add(rule);
    std::mutex mutex;
    std::vector<uint64_t> analysed;
    script.items = [&](uint64_t lba, std::vector<ScanItem>&) {
        std::lock_guard lock(mutex);
        analysed.push_back(lba);
    };
    UseCarver();
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ASSERT_TRUE(engine.Start(Input()));
    n.done.Wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(analysed.size(), kBlocks);
    EXPECT_NE(std::find(analysed.begin(), analysed.end(), 2 * kBlockSectors), analysed.end());
    ASSERT_EQ(callback.readErrors.load(), 1);
    EXPECT_EQ(callback.failedBytes.load(), 4096u);
}

TEST_F(ScanEngineTest, ListOnlyTargetReadsNoBlock) {
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ScanInput input = Input();
    input.m_nScanMode = 0;
    input.m_nTargetKind = 8;
    ASSERT_TRUE(engine.Start(input));
    n.done.Wait();
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_EQ(analysed, 0u);
    EXPECT_EQ(n.finished.load(), 1);
}

TEST_F(ScanEngineTest, LostDeviceIsReopenedOnlyWhenTheCallerSaysSo) {
    for (bool reopen : {false, true}) {
        storage::ClearFaults();
        storage::FaultRule lost;
        lost.error = ENODEV;
        lost.offsetBegin = 2 * kBlockBytes;
        lost.offsetEnd = 3 * kBlockBytes;  // the pass's read of block 2, not the look at the device's ends
        lost.remaining = 1;
        faults.Add(lost);
        callback.reopen = reopen;
        callback.deviceLost = 0;

        ScanEngine engine;
        Notifications n;
        engine.SetNotifyCallback(&Notifications::OnNotify, &n);
        ASSERT_TRUE(engine.Start(Input()));
        n.done.Wait();
        uint64_t analysed, total, files, bytes;
        engine.GetScanProgress(analysed, total, files, bytes);
        EXPECT_EQ(callback.deviceLost.load(), 1) << reopen;
        if (reopen)
            EXPECT_EQ(analysed, total) << "the block is read again after the reopen";
        else
            EXPECT_LT(analysed, total) << "the scan stops";
    }
}

// A device that does not answer: a scan of it ends telling so, with how much of its region it read, and
// never as a scan that read its region. Reads that hang (they never return) from an offset on are given
// up, the reader waits for the device as long as its patience allows (cut short here) and gives the rest
// up unasked; a scan started after a stop gave the device up finds it not answering at its open and
// reads nothing, at once.
TEST_F(ScanEngineTest, ADeviceThatDoesNotAnswerEndsTheScanTellingSo) {
    struct Case {
        const char* name;
        bool hangs;
        uint64_t hangFrom;  // bytes
        bool stopFirst;     // a scan is stopped while a read of it hangs, and the device is scanned again
    };
    const Case cases[] = {
        {"answers", false, 0, false},
        {"hangs from its third block", true, 2 * kBlockBytes, false},
        {"scanned again after a stop while it hung", true, 0, true},
    };
    const uint64_t region = Input().m_nSectorCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage::ClearFaults();
        storage::SetTimeoutDivisorForTests(c.hangs ? 100 : 1);
        if (c.hangs) {
            storage::FaultRule hang;
            hang.action = storage::FaultAction::Hang;
            hang.offsetBegin = c.hangFrom;
            faults.Add(hang);
        }
        if (c.stopFirst) {
            ScanEngine first;
            Notifications n;
            first.SetNotifyCallback(&Notifications::OnNotify, &n);
            const uint64_t hits = storage::FaultHits();
            ASSERT_TRUE(first.Start(Input()));
            // Until a read hangs, or the scan ended at once: the hung read of the case before may still
            // have the device taken as not answering when this scan opens it.
            while (storage::FaultHits() == hits && n.finished.load() == 0) std::this_thread::sleep_for(1ms);
            first.Stop();
            n.done.Wait();
        }
        ScanEngine engine;
        Notifications n;
        n.engine = &engine;
        engine.SetNotifyCallback(&Notifications::OnNotify, &n);
        ASSERT_TRUE(engine.Start(Input()));
        n.done.Wait();
        uint64_t read = ~0ull, of = 0;
        EXPECT_EQ(engine.DeviceDidNotAnswer(&read, &of), c.hangs);
        // The hung read still waits: the device it opened does not answer (one it could not open is not
        // asked about).
        if (!c.stopFirst) EXPECT_EQ(engine.DeviceAnswers(), !c.hangs);
        if (!c.hangs) continue;
        EXPECT_EQ(of, region);
        if (c.stopFirst)
            EXPECT_EQ(read, 0u);
        else
            EXPECT_LT(read, region - kBlockSectors);
    }
    storage::ClearFaults();  // the hung reads return
}

// A stop asked for right after the start holds, however early the worker is: destroying the facade
// then does not wait for a whole scan.
TEST_F(ScanEngineTest, StopRightAfterStartHolds) {
    TempImage big(uint64_t(64) << 30);  // 64 GiB of holes: a full scan would take many seconds
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ScanInput input = Input();
    input.m_strDiskSymlink = big.WidePath();
    input.m_nSectorCount = (uint64_t(64) << 30) / 512;
    ASSERT_TRUE(engine.Start(input));
    engine.Stop();
    n.done.Wait();
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    EXPECT_LT(analysed, total / 4);
    EXPECT_EQ(n.finished.load(), 1);
}

TEST_F(ScanEngineTest, AnalyserFailureEndsTheScanAsAnInternalError) {
    script.throwAtFirstBlock = true;
    UseCarver();
    ScanEngine engine;
    Notifications n;
    engine.SetNotifyCallback(&Notifications::OnNotify, &n);
    ASSERT_TRUE(engine.Start(Input()));
    n.done.Wait();
    EXPECT_EQ(n.finished.load(), 1);
    EXPECT_FALSE(engine.IsRunning());
    std::string text;
    EXPECT_TRUE(engine.EndedOnInternalError(&text));
    EXPECT_EQ(text, "analyser failure");

    // A stop by the caller is no internal error.
    script.throwAtFirstBlock = false;
    HoldAnalyserAtFirstBlock();
    reached = false;
    Notifications stopped;
    engine.SetNotifyCallback(&Notifications::OnNotify, &stopped);
    ASSERT_TRUE(engine.Start(Input()));
    WaitUntilHeld();
    engine.Stop();
    hold.Open();
    stopped.done.Wait();
    EXPECT_FALSE(engine.EndedOnInternalError(&text));
}

// The caller may destroy the facade from inside Finished, on the worker thread.
TEST_F(ScanEngineTest, FacadeDestroyedFromItsOwnWorker) {
    struct Owner {
        ScanEngine* engine = nullptr;
        Gate destroyed;
        static void OnNotify(ScanEngine::Notify code, void* user) {
            auto* self = static_cast<Owner*>(user);
            if (code != ScanEngine::Finished) return;
            delete self->engine;
            self->engine = nullptr;
            self->destroyed.Open();
        }
    };
    // On the heap, and kept when the worker never got round to it: the worker may still call it later.
    auto* owner = new Owner;
    owner->engine = new ScanEngine;
    owner->engine->SetNotifyCallback(&Owner::OnNotify, owner);
    ASSERT_TRUE(owner->engine->Start(Input()));
    ASSERT_TRUE(owner->destroyed.Wait()) << "no Finished within 30 s";
    EXPECT_EQ(owner->engine, nullptr);
    std::this_thread::sleep_for(50ms);  // let the detached worker end under the sanitizers' eyes
    delete owner;
}

TEST_F(ScanEngineTest, DestroyingDuringAScanSendsNoFinished) {
    HoldAnalyserAtFirstBlock();
    Notifications n;
    std::thread release;
    {
        ScanEngine engine;
        engine.SetNotifyCallback(&Notifications::OnNotify, &n);
        ASSERT_TRUE(engine.Start(Input()));
        WaitUntilHeld();
        release = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            hold.Open();
        });
    }  // the destructor stops the scan and waits for the held analyser
    release.join();
    EXPECT_EQ(n.finished.load(), 0);
}

// Items found in a block are kept in LBA order in the block's list; an item that a parser finishes
// from a later block replaces its placeholder.
TEST_F(ScanEngineTest, ItemsAreFiledIntoTheirBlocks) {
    script.items = [](uint64_t lba, std::vector<ScanItem>& out) {
        auto item = [](uint64_t at, uint8_t status, uint32_t code, uint64_t size) {
            ScanItem i;
            i.lba = at;
            i.status = status;
            i.code = code;
            i.size = size;
            return i;
        };
        if (lba == 0) {
            out.push_back(item(900, kParseComplete, 46, 1000));
            out.push_back(item(100, kParseNeedMore, 72, 0));
        }
        if (lba == kBlockSectors) out.push_back(item(100, kParseComplete, 72, 12 << 20));
    };
    UseCarver();
    DiskRecoveryEngine engine(Input());
    engine.Run();
    std::vector<ScanItem> items;
    ASSERT_TRUE(engine.ItemTable().GetBlockItems(0, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].lba, 100u);
    EXPECT_EQ(items[0].status, kParseComplete);
    EXPECT_EQ(items[0].size, 12u << 20);
    EXPECT_EQ(items[1].lba, 900u);
    ASSERT_TRUE(engine.ItemTable().GetBlockItems(kBlockSectors, items));
    EXPECT_TRUE(items.empty());
}

// Each block is read once into a buffer of the engine's pool; the analyser and the look-back cache work
// on that buffer in place. A buffer must not be filled again while the block is being analysed or is in
// the cache: with a slow analyser the reader runs ahead through every buffer of the pool, and each block
// (marked with its number) must read the same before and after the wait, in the cache too. The cache
// moves a buffer when it takes it: the first block goes in only once the carver has begun to wait, and
// the structure detector, which looks at it after that, must see it where it went. In a scan whose every
// block the cache keeps, the reader moves each buffer before it fills it.
TEST_F(ScanEngineTest, BlocksAreNotOverwrittenWhileAnalysedOrCached) {
    constexpr uint64_t kImageBlocks = 40;  // well beyond the pool's buffers
    constexpr uint32_t kMarks[] = {0, uint32_t(kBlockBytes / 2), uint32_t(kBlockBytes - 8)};
    TempImage marked(kImageBlocks * kBlockBytes);
    for (uint64_t b = 0; b < kImageBlocks; ++b)
        for (uint32_t at : kMarks) {
            std::vector<uint8_t> mark(8);
            std::memcpy(mark.data(), &b, 8);
            mark[7] = 0xA5;
            marked.Write(b * kBlockBytes + at, mark);
        }
    auto marksOf = [&](const uint8_t* block, uint64_t b) {
        for (uint32_t at : kMarks) {
            uint64_t v;
            std::memcpy(&v, block + at, 8);
            if (v != (b | uint64_t(0xA5) << 56)) return false;
        }
        return true;
    };

    // Waits from the first block on so that something is always pending: every block goes into the
    // cache, the first one after its headers were matched.
    struct SlowCarver : ISignatureCarver {
        std::function<bool(const uint8_t*, uint64_t)> marksOf;
        LookbackBlockCache* cache = nullptr;
        int blocks = 0, wrong = 0, fullWindows = 0;
        void Reset(LookbackBlockCache* c, GoOnFn) override { cache = c; }
        void MatchHeaders(uint64_t lba, const uint8_t* block, std::vector<ScanItem>&,
                          const std::function<void()>&) override {
            ++blocks;
            wrong += !marksOf(block, lba / kBlockSectors);
            std::this_thread::sleep_for(5ms);  // the reader fills the queue and every free buffer
            wrong += !marksOf(block, lba / kBlockSectors);
            const uint8_t* data = cache->Data();
            for (uint32_t i = 0; i < cache->BlockCount(); ++i)
                wrong += !marksOf(data + i * kBlockBytes, cache->FirstLba() / kBlockSectors + i);
            fullWindows += cache->BlockCount() == LookbackBlockCache::kMaxBlocks;
        }
        void ResumePending(uint64_t, std::vector<ScanItem>&) override {}
        size_t PendingCount() const override { return blocks != 0; }
    };
    struct MarkCheckingDetector : IStructureDetector {
        std::function<bool(const uint8_t*, uint64_t)> marksOf;
        int blocks = 0, wrong = 0;
        std::vector<IndxFileEntry> entries;
        void Reset(DiskReader*, GoOnFn, OpenListedVolumeFn) override {}
        void ScanBlock(uint64_t lba, const uint8_t* block, std::vector<ScanItem>&, std::vector<uint64_t>&,
                       ScanOutput*) override {
            ++blocks;
            wrong += !marksOf(block, lba / kBlockSectors);
        }
        std::vector<IndxFileEntry>& IndxEntries() override { return entries; }
        const std::vector<IndxFileEntry>& IndxEntries() const override { return entries; }
    };
    SlowCarver* carver = nullptr;
    MarkCheckingDetector* detector = nullptr;
    BlockAnalyserFactories& factories = GetBlockAnalyserFactories();
    const BlockAnalyserFactories saved = factories;
    factories = {};
    factories.carver = [&] {
        auto made = std::make_unique<SlowCarver>();
        made->marksOf = marksOf;
        carver = made.get();
        return made;
    };
    factories.structureDetector = [&] {
        auto made = std::make_unique<MarkCheckingDetector>();
        made->marksOf = marksOf;
        detector = made.get();
        return made;
    };
    {
        ScanInput input = Input();
        input.m_strDiskSymlink = marked.WidePath();
        input.m_nSectorCount = kImageBlocks * kBlockSectors;
        DiskRecoveryEngine engine(input);
        engine.Run();
        ASSERT_NE(carver, nullptr);
        EXPECT_EQ(carver->blocks, int(kImageBlocks));
        EXPECT_EQ(carver->wrong, 0);
        EXPECT_GT(carver->fullWindows, 20);
        ASSERT_NE(detector, nullptr);
        EXPECT_EQ(detector->blocks, int(kImageBlocks));
        EXPECT_EQ(detector->wrong, 0);
    }

    // The MPEG-TS fragment scan reads every block from the cache, where the reader put its buffer before
    // it filled it.
    struct SlowMtsScanner : IMtsFragmentScanner {
        std::function<bool(const uint8_t*, uint64_t)> marksOf;
        LookbackBlockCache* cache = nullptr;
        int blocks = 0, wrong = 0, fullWindows = 0;
        void Reset(LookbackBlockCache* c, ScanItemTable*, ScanOutput*, const std::wstring&) override {
            cache = c;
        }
        void ScanBlock(uint64_t) override {
            ++blocks;
            std::this_thread::sleep_for(5ms);
            const uint8_t* data = cache->Data();
            for (uint32_t i = 0; i < cache->BlockCount(); ++i)
                wrong += !marksOf(data + i * kBlockBytes, cache->FirstLba() / kBlockSectors + i);
            fullWindows += cache->BlockCount() == LookbackBlockCache::kMaxBlocks;
        }
        void Finish() override {}
    };
    SlowMtsScanner* mts = nullptr;
    factories = {};
    factories.mtsScanner = [&] {
        auto made = std::make_unique<SlowMtsScanner>();
        made->marksOf = marksOf;
        mts = made.get();
        return made;
    };
    {
        ScanInput input = Input();
        input.m_strDiskSymlink = marked.WidePath();
        input.m_nSectorCount = kImageBlocks * kBlockSectors;
        input.m_nScanMode = 3;
        DiskRecoveryEngine engine(input);
        engine.Run();
        ASSERT_NE(mts, nullptr);
        EXPECT_EQ(mts->blocks, int(kImageBlocks));
        EXPECT_EQ(mts->wrong, 0);
        EXPECT_GT(mts->fullWindows, 20);
    }
    factories = saved;
}

}  // namespace
