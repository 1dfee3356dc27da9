// Tests of DiskReader on image files: zero-filled tails, range opens, counters, time-outs,
// device-lost handling and reopen, and reads from two threads while a third reopens.

#include "core/DiskReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "encoding/TextCodec.h"
#include "platform/StorageTestSupport.h"
#include "storage/Errors.h"
#include "storage/FaultInjection.h"
#include "storage/SourceAnswers.h"
#include "support/HeldImage.h"

using namespace belkor;  // the engine's own units under test

using namespace std::chrono_literals;
using storage_test::AllBytes;
using storage_test::MakeImage;
using storage_test::MatchesPattern;
using storage_test::TempDir;

namespace {

constexpr uint32_t kSector = 512;

storage::FaultRule ReadRule(storage::FaultAction action, int error, const std::string& path) {
    storage::FaultRule r;
    r.action = action;
    r.error = error;
    r.path = path;
    return r;
}

class DiskReaderTest : public ::testing::Test {
protected:
    // An image of `sectors` whole sectors plus `extraBytes`.
    std::string Image(uint64_t sectors, uint64_t extraBytes = 0) {
        return MakeImage(dir.Path() / ("disk" + std::to_string(++images) + ".img"),
                         sectors * kSector + extraBytes);
    }
    static std::wstring W(const std::string& s) { return DecodeUtf8(s); }
    static std::vector<uint8_t> Buffer(uint32_t sectors) {
        return std::vector<uint8_t>(size_t{sectors} * kSector, 0xEE);
    }

    TempDir dir;
    int images = 0;
};

}  // namespace

TEST_F(DiskReaderTest, NewReaderIsClosed) {
    DiskReader reader;
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.DevicePath(), L"");
    EXPECT_EQ(reader.SecondPath(), L"");
    EXPECT_EQ(reader.TotalReads(), 0u);
    EXPECT_EQ(reader.FailedReads(), 0u);
    EXPECT_FALSE(reader.HasError());
    EXPECT_FALSE(reader.IsDeviceLost());
    EXPECT_FALSE(reader.Reopen());  // no path to reopen

    std::vector<uint8_t> buf = Buffer(1);
    EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 1), 0u);  // the handle is not open: a failed read
    EXPECT_TRUE(AllBytes(buf.data(), buf.size(), 0));
    EXPECT_EQ(reader.TotalReads(), 1u);
    EXPECT_EQ(reader.FailedReads(), 1u);
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.ReadSectors(nullptr, 0, 1), 0u);
    EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 0), 0u);
}

TEST_F(DiskReaderTest, SparseLbaReadsZerosEvenWhenClosed) {
    DiskReader reader;
    std::vector<uint8_t> buf = Buffer(16);
    EXPECT_EQ(reader.ReadSectors(buf.data(), DiskReader::kSparseLba, 16), 1u);
    EXPECT_TRUE(AllBytes(buf.data(), buf.size(), 0));
    EXPECT_EQ(reader.TotalReads(), 0u);

    ASSERT_TRUE(reader.OpenDevice(W(Image(64))));
    buf.assign(buf.size(), 0xEE);
    EXPECT_EQ(reader.ReadSectors(buf.data(), DiskReader::kSparseLba, 16), 1u);
    EXPECT_TRUE(AllBytes(buf.data(), buf.size(), 0));
}

TEST_F(DiskReaderTest, WholeDeviceOpenOfAnImageIsSizedFromIt) {
    const std::string path = Image(1000, 100);  // a partial last sector is not readable
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_TRUE(reader.IsWholeDevice());
    EXPECT_EQ(reader.DeviceSize(), 1000u * kSector + 100);
    EXPECT_EQ(reader.LastReadableSector(), 999u);
    EXPECT_EQ(reader.DevicePath(), W(path));
    EXPECT_EQ(reader.SecondPath(), W(path));
}

// Both read paths: data in the page cache read directly, and everything through the timed worker; as
// single reads and as the reads of a pass.
TEST_F(DiskReaderTest, ReadsSpanManyRequestsAndMatchTheImage) {
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(Image(40000))));
    storage::ScopedFaults restore;
    for (const bool inPass : {false, true}) {
        for (const bool cached : {true, false}) {
            storage::SetCachedReadsForTests(cached);
            for (const auto& [lba, count] : std::vector<std::pair<uint64_t, uint32_t>>{
                     {0, 1}, {7, 3}, {0, 2048}, {100, 2049}, {1, 16384}, {20000, 6000}, {39999, 1}}) {
                std::vector<uint8_t> buf = Buffer(count);
                ASSERT_EQ(inPass ? reader.ReadSectorsInPass(buf.data(), lba, count)
                                 : reader.ReadSectors(buf.data(), lba, count),
                          1u)
                    << lba << "+" << count;
                EXPECT_TRUE(MatchesPattern(buf.data(), lba * kSector, buf.size())) << lba << "+" << count;
            }
        }
    }
    EXPECT_EQ(reader.TotalReads(), 28u);
    EXPECT_EQ(reader.FailedReads(), 0u);
    EXPECT_FALSE(reader.HasError());
}

// A block of 16384 sectors that straddles the end reads up to the last readable sector; the rest is zero,
// and the call succeeds. Also where the image ends in a partial sector.
TEST_F(DiskReaderTest, BlockStraddlingTheEndIsZeroFilled) {
    storage::ScopedFaults restore;
    for (const uint64_t extra : {0u, 300u, 1u}) {
        storage::SetCachedReadsForTests(extra != 1);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(W(Image(10000, extra))));
        std::vector<uint8_t> buf = Buffer(16384);
        ASSERT_EQ(reader.ReadSectors(buf.data(), 8192, 16384), 1u);
        const size_t readable = (10000 - 8192) * kSector;
        EXPECT_TRUE(MatchesPattern(buf.data(), 8192ull * kSector, readable));
        EXPECT_TRUE(AllBytes(buf.data() + readable, buf.size() - readable, 0));
        EXPECT_EQ(reader.TotalReads(), 1u);
        EXPECT_EQ(reader.FailedReads(), 0u);

        // Past the last readable sector: nothing read, nothing counted, zeros.
        buf.assign(buf.size(), 0xEE);
        EXPECT_EQ(reader.ReadSectors(buf.data(), 10000, 8), 0u);
        EXPECT_TRUE(AllBytes(buf.data(), 8 * kSector, 0));
        EXPECT_EQ(reader.TotalReads(), 1u);
        EXPECT_FALSE(reader.HasError());
    }
}

TEST_F(DiskReaderTest, RangeOpens) {
    const uint64_t n = 4096;
    const std::string path = Image(n);
    const uint64_t all = ~0ull;
    const struct {
        const char* what;
        uint64_t start, count, hint;
        bool noGeometry;
        uint64_t last, size;
    } cases[] = {
        {"start 0 count 0: the whole device", 0, 0, 0, false, n - 1, n * kSector},
        {"start > 0 count 0: nothing from start on", 100, 0, 0, false, 99, n * kSector},
        {"inside the device", 100, 50, 0, false, 149, n * kSector},
        {"past the end: cut to the device", 100, 10000, 0, false, n - 1, n * kSector},
        {"end hint past the range extends it", 100, 50, 300, false, 299, n * kSector},
        {"end hint inside the range is ignored", 100, 50, 120, false, 149, n * kSector},
        {"no geometry: range as given", 100, 50, 0, true, 149, 150 * kSector},
        {"no geometry, start > 0 count 0", 100, 0, 0, true, 99, 100 * kSector},
        // The fault: (all ones + 1) x 512 wrapped the size to 0. Now the handle gives it.
        {"no geometry, start 0 count 0", 0, 0, 0, true, n - 1, n * kSector},
        {"no geometry, wrapping range", 5, all - 4, 0, true, n - 1, n * kSector},
    };
    for (const auto& c : cases) {
        storage::ScopedFaults faults;
        if (c.noGeometry) {
            storage::FaultRule rule;
            rule.target = storage::FaultTarget::Geometry;
            faults.Add(rule);
        }
        DiskReader reader;
        ASSERT_TRUE(reader.Open({W(path), L"\\\\.\\D:", c.hint}, c.start, c.count)) << c.what;
        EXPECT_EQ(reader.LastReadableSector(), c.last) << c.what;
        EXPECT_EQ(reader.DeviceSize(), c.size) << c.what;
        EXPECT_FALSE(reader.IsWholeDevice()) << c.what;
        EXPECT_EQ(reader.RangeStart(), c.start) << c.what;
        EXPECT_EQ(reader.RangeCount(), c.count) << c.what;
        EXPECT_EQ(reader.SecondPath(), L"\\\\.\\D:") << c.what;

        std::vector<uint8_t> buf = Buffer(4);
        const uint64_t lastLba = std::min(c.last, n - 1) - 3;
        EXPECT_EQ(reader.ReadSectors(buf.data(), lastLba, 4), 1u) << c.what;
        EXPECT_TRUE(MatchesPattern(buf.data(), lastLba * kSector, buf.size())) << c.what;
        EXPECT_EQ(reader.ReadSectors(buf.data(), c.last + 1, 4), 0u) << c.what;
        EXPECT_EQ(reader.TotalReads(), 1u) << c.what;  // the read past the end is not counted
    }
}

TEST_F(DiskReaderTest, WholeDeviceOpenWithoutGeometryTakesTheHandlesSize) {
    const std::string path = Image(300);
    storage::ScopedFaults faults;
    storage::FaultRule rule;
    rule.target = storage::FaultTarget::Geometry;
    faults.Add(rule);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    EXPECT_EQ(reader.DeviceSize(), 300u * kSector);
    EXPECT_EQ(reader.LastReadableSector(), 299u);
}

TEST_F(DiskReaderTest, FailedOpenLeavesTheReaderClosed) {
    const std::string path = Image(16);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    EXPECT_FALSE(reader.OpenDevice(W((dir.Path() / "missing.img").string())));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Open({W((dir.Path() / "missing.img").string()), L"", 0}, 0, 0));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.DevicePath(), W(path));  // the paths of the last successful open
    EXPECT_TRUE(reader.Reopen());
    EXPECT_TRUE(reader.IsOpen());
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    reader.Close();  // closing twice is harmless
}

// A reopen opens the path again and takes only the image or device it opened before: one put under the
// path since (as a disk's name moves to another disk) is not read, and the reader stays closed.
TEST_F(DiskReaderTest, AReopenTakesOnlyWhatWasOpenedBefore) {
    const std::string path = Image(64);
    const std::string other = Image(64);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    const auto before = reader.Identity();
    ASSERT_TRUE(before);
    std::filesystem::rename(path, path + ".moved");
    std::filesystem::rename(other, path);
    EXPECT_FALSE(reader.Reopen());
    EXPECT_FALSE(reader.IsOpen());
    ASSERT_TRUE(reader.Identity());
    EXPECT_TRUE(reader.Identity()->SameAs(*before));
    std::filesystem::rename(path + ".moved", path);
    EXPECT_TRUE(reader.Reopen());
}

TEST_F(DiskReaderTest, CountersAndErrors) {
    const std::string path = Image(64);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    std::vector<uint8_t> buf = Buffer(8);
    EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 8), 1u);
    {
        storage::ScopedFaults faults(ReadRule(storage::FaultAction::Fail, EIO, path));
        buf.assign(buf.size(), 0xEE);
        EXPECT_EQ(reader.ReadSectors(buf.data(), 8, 8), 0u);
        EXPECT_TRUE(AllBytes(buf.data(), buf.size(), 0));  // a failed read leaves zeros
    }
    EXPECT_EQ(reader.TotalReads(), 2u);
    EXPECT_EQ(reader.FailedReads(), 1u);
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.LastError(), storage::winerr::kCrc);
    EXPECT_FALSE(reader.IsDeviceLostError());
    EXPECT_FALSE(reader.IsDeviceLost());
    EXPECT_EQ(reader.ReadSectors(buf.data(), 16, 8), 1u);  // an I/O error does not stop reading

    reader.ResetCounters();
    EXPECT_EQ(reader.TotalReads(), 0u);
    EXPECT_EQ(reader.FailedReads(), 0u);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(reader.LastError(), 0u);
}

// After a device-lost error every read fails at once until a reopen; the reopen clears the counters.
// The error may come from a request that completed with it or from one refused at once.
TEST_F(DiskReaderTest, DeviceLostUntilReopen) {
    const struct {
        storage::FaultAction action;
        int error;
        uint32_t win;
        bool lost;
    } cases[] = {
        {storage::FaultAction::Fail, ENODEV, 433, true},   {storage::FaultAction::Fail, ENOENT, 2, true},
        {storage::FaultAction::Fail, ESTALE, 1006, true},  {storage::FaultAction::Refuse, ENXIO, 433, true},
        {storage::FaultAction::Refuse, EBADF, 1006, true}, {storage::FaultAction::Fail, EIO, 23, false},
        {storage::FaultAction::Refuse, EACCES, 5, false},
    };
    for (const bool whole : {true, false}) {
        for (const auto& c : cases) {
            const std::string path = Image(5000);
            DiskReader reader;
            ASSERT_TRUE(whole ? reader.OpenDevice(W(path)) : reader.Open({W(path), L"", 0}, 0, 4096));
            std::vector<uint8_t> buf = Buffer(4096);
            ASSERT_EQ(reader.ReadSectors(buf.data(), 0, 16), 1u);
            {
                storage::ScopedFaults faults(ReadRule(c.action, c.error, path));
                EXPECT_EQ(reader.ReadSectors(buf.data(), 16, 4096), 0u) << c.error;
            }
            EXPECT_EQ(reader.LastError(), c.win) << c.error;
            EXPECT_EQ(reader.IsDeviceLostError(), c.lost) << c.error;
            EXPECT_EQ(reader.IsDeviceLost(), c.lost) << c.error;
            EXPECT_EQ(reader.TotalReads(), 2u);
            EXPECT_EQ(reader.FailedReads(), 1u);
            if (!c.lost) continue;

            // The fault is gone, yet every read fails at once, uncounted, with zeros.
            buf.assign(buf.size(), 0xEE);
            EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 4096), 0u);
            EXPECT_TRUE(AllBytes(buf.data(), buf.size(), 0));
            EXPECT_EQ(reader.ReadSectors(buf.data(), 100, 1), 0u);
            EXPECT_EQ(reader.TotalReads(), 2u);
            EXPECT_TRUE(reader.IsOpen());  // lost, not closed

            ASSERT_TRUE(reader.Reopen());
            EXPECT_FALSE(reader.IsDeviceLost());
            EXPECT_EQ(reader.TotalReads(), 0u);
            EXPECT_EQ(reader.FailedReads(), 0u);
            EXPECT_FALSE(reader.HasError());
            EXPECT_EQ(reader.LastError(), 0u);
            EXPECT_EQ(reader.IsWholeDevice(), whole);
            EXPECT_EQ(reader.LastReadableSector(), whole ? 4999u : 4095u);  // the same range again
            EXPECT_EQ(reader.ReadSectors(buf.data(), 16, 4096), whole ? 1u : 1u);
            EXPECT_TRUE(MatchesPattern(buf.data(), 16 * kSector, (whole ? 4096 : 4080) * kSector));
        }
    }
}

// ReadAt is one request: it sets the error flag and the last error, never the counters or the lost flag.
TEST_F(DiskReaderTest, ReadAtIsOneRequest) {
    const std::string path = Image(64);
    DiskReader reader;
    std::vector<uint8_t> buf(1000, 0xEE);
    EXPECT_FALSE(reader.ReadAt(buf.data(), 0, 1000));  // closed
    EXPECT_TRUE(reader.HasError());
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    EXPECT_TRUE(reader.ReadAt(buf.data(), 777, 1000));
    EXPECT_TRUE(MatchesPattern(buf.data(), 777, 1000));
    {
        storage::ScopedFaults faults(ReadRule(storage::FaultAction::Fail, ENODEV, path));
        EXPECT_FALSE(reader.ReadAt(buf.data(), 0, 1000));
    }
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.LastError(), storage::winerr::kNoSuchDevice);
    EXPECT_FALSE(reader.IsDeviceLost());
    EXPECT_EQ(reader.TotalReads(), 0u);
    EXPECT_FALSE(reader.ReadAt(buf.data(), 64 * kSector - 10, 20));  // short at the end
    EXPECT_EQ(reader.LastError(), storage::winerr::kHandleEof);
    EXPECT_TRUE(reader.ReadSectors(buf.data(), 0, 1));  // and reads go on
}

// 4000 ms below 131072 bytes, 8000 ms from there; 3000 ms after the cancel; requests of 2048 sectors.
TEST_F(DiskReaderTest, TimeoutsFollowTheRequestSize) {
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(Image(20000))));
    std::vector<uint8_t> buf = Buffer(16384);
    const struct {
        uint32_t sectors;
        std::chrono::milliseconds wait;
    } cases[] = {{1, 4000ms},    {255, 4000ms},   {256, 8000ms},
                 {2048, 8000ms}, {16384, 8000ms}, {2048 + 10, 4000ms}};
    for (const auto& c : cases) {
        ASSERT_EQ(reader.ReadSectors(buf.data(), 0, c.sectors), 1u);
        EXPECT_EQ(storage::LastRequestedTimeouts().wait, c.wait) << c.sectors;  // of the last request
        EXPECT_EQ(storage::LastRequestedTimeouts().cancelWait, 3000ms) << c.sectors;
    }
    ASSERT_TRUE(reader.ReadAt(buf.data(), 0, 131071));
    EXPECT_EQ(storage::LastRequestedTimeouts().wait, 4000ms);
}

// A request that times out is cancelled; one that does not even finish cancelling is given up. Either way
// the read fails, and nothing is written into the buffer later. What a cancelled request should have read
// is read again; after a give-up the device does not answer, and the rest is zeros.
TEST_F(DiskReaderTest, TimedOutRequestFailsTheReadAndNeverWritesLate) {
    const std::string path = Image(8192);
    for (const auto action : {storage::FaultAction::HangUntilCancel, storage::FaultAction::Hang}) {
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(W(path)));
        storage::ScopedFaults faults;
        // 8000 + 3000 ms become 2000 + 750 ms: the first request, which does not hang, has ample time even
        // on a loaded machine under a sanitizer.
        storage::SetTimeoutDivisorForTests(4);
        storage::FaultRule rule = ReadRule(action, 0, path);
        rule.offsetBegin = 2048ull * kSector;  // only the second request of the read hangs
        rule.offsetEnd = rule.offsetBegin + 1;
        rule.remaining = 1;
        faults.Add(rule);
        const uint64_t late = storage::LateCompletions();

        // A reader waits for a device whose request it gave up on to answer again; a stop ends that wait.
        std::thread stop([&] {
            if (action != storage::FaultAction::Hang) return;
            while (storage::WaitsForAnswer() == 0) std::this_thread::sleep_for(1ms);
            reader.CutShortReads();
        });
        std::vector<uint8_t> buf = Buffer(3 * 2048);
        EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 3 * 2048), 0u);
        stop.join();
        EXPECT_TRUE(MatchesPattern(buf.data(), 0, 2048 * kSector));  // the first request was read
        if (action == storage::FaultAction::HangUntilCancel)
            EXPECT_TRUE(MatchesPattern(buf.data(), 0, buf.size()));
        else
            EXPECT_TRUE(AllBytes(buf.data() + 2048 * kSector, 2 * 2048 * kSector, 0));
        EXPECT_EQ(reader.FailedReads(), 1u);
        EXPECT_TRUE(reader.HasError());
        EXPECT_FALSE(reader.IsDeviceLost());
        if (action == storage::FaultAction::HangUntilCancel) {
            EXPECT_EQ(reader.LastError(), storage::winerr::kOperationAborted);
        } else {
            EXPECT_EQ(reader.LastError(), 0u);  // a given-up request has no result to record
            const std::vector<uint8_t> atReturn = buf;
            storage::ReleaseHungReads();
            ASSERT_TRUE([&] {
                for (int i = 0; i < 10000 && storage::LateCompletions() == late; ++i)
                    std::this_thread::sleep_for(1ms);
                return storage::LateCompletions() > late;
            }());
            EXPECT_TRUE(buf == atReturn) << "the late completion wrote into the buffer";
        }
        // The reader goes on reading.
        storage::SetTimeoutDivisorForTests(1);
        EXPECT_EQ(reader.ReadSectors(buf.data(), 2048, 2048), 1u);
        EXPECT_TRUE(MatchesPattern(buf.data(), 2048ull * kSector, 2048 * kSector));
    }
}

TEST_F(DiskReaderTest, WholeBlockDeviceIsSizedByTheKernel) {
    const std::string image = Image(6000);
    storage_test::LoopDevice loop(image);
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(loop.Path())));
    EXPECT_EQ(reader.DeviceSize(), 6000u * kSector);
    EXPECT_EQ(reader.LastReadableSector(), 5999u);
    std::vector<uint8_t> buf = Buffer(16384);
    ASSERT_EQ(reader.ReadSectors(buf.data(), 0, 16384), 1u);
    EXPECT_TRUE(MatchesPattern(buf.data(), 0, 6000 * kSector));
    EXPECT_TRUE(AllBytes(buf.data() + 6000 * kSector, (16384 - 6000) * kSector, 0));
}

// The scan's blocks of 512-byte sectors on a disk of 4096-byte sectors: blocks that start inside a device
// sector, and one that straddles the end.
TEST_F(DiskReaderTest, PassOverADiskOf4096ByteSectors) {
    const uint64_t sectors = 3 * 16384 + 8 * 100;
    const std::string image = Image(sectors);
    storage_test::LoopDevice loop(image, 4096);
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(loop.Path())));
    EXPECT_EQ(reader.LastReadableSector(), sectors - 1);
    std::vector<uint8_t> buf = Buffer(16384);
    for (uint64_t lba = 3; lba < sectors; lba += 16384) {
        ASSERT_EQ(reader.ReadSectorsInPass(buf.data(), lba, 16384), 1u) << lba;
        const uint64_t readable = std::min<uint64_t>(16384, sectors - lba) * kSector;
        EXPECT_TRUE(MatchesPattern(buf.data(), lba * kSector, readable)) << lba;
        EXPECT_TRUE(AllBytes(buf.data() + readable, buf.size() - readable, 0)) << lba;
    }
    EXPECT_EQ(reader.FailedReads(), 0u);
}

// Two threads read through one reader while a third reopens it: every read sees whole, correct data
// (the mutex keeps a handle from being replaced under a read). Run under ThreadSanitizer too.
class DiskReaderConcurrency : public DiskReaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DiskReaderConcurrency, ReadsAndReopen) {
    const uint64_t sectors = 12000;
    const std::string path = Image(sectors);
    DiskReader reader;
    ASSERT_TRUE(reader.Open({W(path), L"", 0}, 0, 0));
    storage::ScopedFaults restore;
    storage::SetCachedReadsForTests(GetParam());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    auto readLoop = [&](uint64_t firstLba, uint32_t count) {
        std::vector<uint8_t> buf(size_t{count} * kSector);
        for (int i = 0; i < 40 || !stop.load(); ++i) {
            const uint64_t lba = (firstLba + static_cast<uint64_t>(i) * 997) % (sectors - count);
            if (reader.ReadSectors(buf.data(), lba, count) != 1 ||
                !MatchesPattern(buf.data(), lba * kSector, buf.size())) {
                bad.fetch_add(1);
            }
            reads.fetch_add(1);
            if (i > 400) break;
        }
    };
    std::thread a(readLoop, 0, 4096);
    std::thread b(readLoop, 5000, 3);
    std::thread reopen([&] {
        for (int i = 0; i < 30; ++i) {
            if (!reader.Reopen()) bad.fetch_add(1);
            (void)reader.TotalReads();
            (void)reader.IsOpen();
            std::this_thread::yield();
        }
        stop.store(true);
    });
    reopen.join();
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(reads.load(), 80);
    EXPECT_EQ(reader.FailedReads(), 0u);
    EXPECT_FALSE(reader.IsWholeDevice());
    EXPECT_EQ(reader.LastReadableSector(), sectors - 1);
}

INSTANTIATE_TEST_SUITE_P(CachedAndWorker, DiskReaderConcurrency, ::testing::Bool());

// Readers are independent: a lost device in one does not touch the other.
TEST_F(DiskReaderTest, ReadersAreIndependent) {
    const std::string a = Image(64), b = Image(64);
    DiskReader ra, rb;
    ASSERT_TRUE(ra.OpenDevice(W(a)));
    ASSERT_TRUE(rb.OpenDevice(W(b)));
    std::vector<uint8_t> buf = Buffer(4);
    {
        storage::ScopedFaults faults(ReadRule(storage::FaultAction::Fail, ENODEV, a));
        EXPECT_EQ(ra.ReadSectors(buf.data(), 0, 4), 0u);
        EXPECT_EQ(rb.ReadSectors(buf.data(), 0, 4), 1u);
    }
    EXPECT_TRUE(ra.IsDeviceLost());
    EXPECT_FALSE(rb.IsDeviceLost());
}

// A read that fails is read again in pieces: only the sectors that fail are zeros, and the read says
// which they are; the reader counts each sector that could not be read once, however often it is read.
TEST_F(DiskReaderTest, OnlyTheSectorsThatFailAreLost) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> failing;  // first sector, count
        bool inPass;
    };
    const std::vector<Case> cases = {
        {"8 sectors inside a request", {{5000, 8}}, false},
        {"the same in a pass", {{5000, 8}}, true},
        {"the first sector", {{0, 1}}, false},
        {"the last sector", {{16383, 1}}, true},
        {"across two requests", {{2044, 8}}, false},
        {"two stretches", {{100, 8}, {9000, 16}}, true},
        {"100 sectors in a row", {{12000, 100}}, false},
    };
    const std::string path = Image(16384);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(W(path)));
        storage::ScopedFaults faults;
        storage::SetCachedReadsForTests(false);
        uint64_t failing = 0;
        for (const auto& [first, count] : c.failing) {
            storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, path);
            rule.offsetBegin = uint64_t{first} * kSector;
            rule.offsetEnd = uint64_t{first + count} * kSector;
            faults.Add(rule);
            failing += count;
        }
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint8_t> buf = Buffer(16384);
            UnreadSectors unread;
            EXPECT_EQ(c.inPass ? reader.ReadSectorsInPass(buf.data(), 0, 16384, &unread)
                               : reader.ReadSectors(buf.data(), 0, 16384, &unread),
                      0u);
            ASSERT_EQ(unread.runs.size(), c.failing.size());
            for (size_t i = 0; i < c.failing.size(); ++i) {
                EXPECT_EQ(unread.runs[i].first, c.failing[i].first);
                EXPECT_EQ(unread.runs[i].count, c.failing[i].second);
            }
            uint64_t at = 0;
            for (const auto& [first, count] : c.failing) {
                EXPECT_TRUE(MatchesPattern(buf.data() + at * kSector, at * kSector, (first - at) * kSector));
                EXPECT_TRUE(AllBytes(buf.data() + size_t{first} * kSector, size_t{count} * kSector, 0));
                at = first + count;
            }
            EXPECT_TRUE(MatchesPattern(buf.data() + at * kSector, at * kSector, (16384 - at) * kSector));
            EXPECT_EQ(reader.UnreadableSectors(), failing);
        }
        EXPECT_FALSE(reader.IsDeviceLost());
    }
}

// A request fails for every sector it touches, not only the one that fails (a page read for one sector
// holds its neighbours): a read whose own sectors all read again in smaller pieces is a read that worked.
TEST_F(DiskReaderTest, AReadWhoseRequestFailedButWhoseSectorsReadAgainSucceeds) {
    const std::string path = Image(64);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    storage::ScopedFaults faults;
    storage::SetCachedReadsForTests(false);
    storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, path);
    rule.offsetBegin = 0;
    rule.offsetEnd = 8 * kSector;
    rule.remaining = 1;  // the first request fails; the same sectors asked again read
    faults.Add(rule);
    std::vector<uint8_t> buf = Buffer(4);
    UnreadSectors unread;
    EXPECT_EQ(reader.ReadSectors(buf.data(), 0, 4, &unread), 1u);
    EXPECT_FALSE(unread.Any());
    EXPECT_TRUE(MatchesPattern(buf.data(), 0, buf.size()));
    EXPECT_EQ(reader.UnreadableSectors(), 0u);
}

// A long failing stretch is not asked sector by sector: the reader skips ahead past it with ever longer
// skips, and reads what lies after it; the next read that goes on in the stretch goes on skipping.
TEST_F(DiskReaderTest, ALongFailingStretchIsSkipped) {
    const std::string path = Image(3 * 16384);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    storage::ScopedFaults faults;
    storage::SetCachedReadsForTests(false);
    constexpr uint32_t kFrom = 2048, kTo = 16384 + 6144;  // 10 MiB unreadable, into the second block
    storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, path);
    rule.offsetBegin = uint64_t{kFrom} * kSector;
    rule.offsetEnd = uint64_t{kTo} * kSector;
    faults.Add(rule);
    const uint64_t hitsBefore = storage::FaultHits();
    uint64_t unreadTotal = 0;
    std::vector<uint8_t> buf = Buffer(16384);
    for (uint32_t block = 0; block < 3; ++block) {
        UnreadSectors unread;
        reader.ReadSectorsInPass(buf.data(), uint64_t{block} * 16384, 16384, &unread);
        unreadTotal += unread.Count();
        if (block == 2) EXPECT_FALSE(unread.Any());
    }
    // Every sector of the stretch is lost, and none past it: where a skip lands on a sector that reads,
    // the end of the stretch is found by reading back from there.
    EXPECT_EQ(unreadTotal, kTo - kFrom);
    EXPECT_EQ(reader.UnreadableSectors(), unreadTotal);
    // Sector by sector it would have taken 20,480 failing requests.
    const uint64_t hits = storage::FaultHits() - hitsBefore;
    EXPECT_LT(hits, 300u);
    EXPECT_TRUE(MatchesPattern(buf.data(), 2ull * 16384 * kSector, buf.size()));
}

// A pass waits for a device that hangs on a sector and then answers: nothing after it is lost. A read
// that is not part of a pass does not wait for it.
TEST_F(DiskReaderTest, APassWaitsForADeviceThatHangsAndGoesOn) {
    const std::string path = Image(4 * 16384);
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(path)));
    storage::ScopedFaults faults;
    storage::SetTimeoutDivisorForTests(8);  // 8000 + 3000 ms become 1000 + 375 ms
    storage::FaultRule rule = ReadRule(storage::FaultAction::Hang, 0, path);
    rule.offsetBegin = (16384ull + 5000) * kSector;
    rule.offsetEnd = rule.offsetBegin + kSector;
    rule.remaining = 1;
    faults.Add(rule);
    const uint64_t abandoned = storage::AbandonedReadsInFlight();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> unreadTotal{0};
    std::atomic<int> mismatches{0};
    std::thread pass([&] {
        std::vector<uint8_t> buf = Buffer(16384);
        for (uint64_t lba = 0; lba < 4 * 16384; lba += 16384) {
            UnreadSectors unread;
            reader.ReadSectorsInPass(buf.data(), lba, 16384, &unread);
            unreadTotal += unread.Count();
            if (!MatchesPattern(buf.data(), lba * kSector, buf.size())) ++mismatches;
        }
        done = true;
    });
    // The hung request is given up, and the pass waits for the device to answer again: then it answers.
    for (int i = 0;
         i < 60000 && (storage::AbandonedReadsInFlight() == abandoned || storage::WaitsForAnswer() == 0); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(storage::AbandonedReadsInFlight(), abandoned);
    EXPECT_FALSE(done.load());
    storage::ReleaseHungReads();
    pass.join();
    EXPECT_EQ(unreadTotal.load(), 0u);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(reader.UnreadableSectors(), 0u);
}

// The same on a block device whose reads of one sector hang until they are let go, as a disk that retries
// a weak sector for a long time: the request is given up, the pass waits for the device, and once it
// answers every sector of the device is read.
TEST_F(DiskReaderTest, ABlockDeviceThatHangsOnASectorLosesNothingAfterIt) {
    const std::string image = Image(4 * 16384);
    HeldImage held(image, HeldImage::kNoHold);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    held.HoldRange((16384ull + 5000) * kSector, kSector);
    storage_test::LoopDevice loop(held.Path());
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    DiskReader reader;
    ASSERT_TRUE(reader.OpenDevice(W(loop.Path())));
    storage::ScopedFaults faults;
    storage::SetTimeoutDivisorForTests(2);  // 8000 + 3000 ms become 4000 + 1500 ms: the device answers
    // the reads after the hang within that, however busy the machine
    const uint64_t abandoned = storage::AbandonedReadsInFlight();

    std::atomic<uint64_t> unreadTotal{0};
    std::atomic<int> mismatches{0};
    std::thread pass([&] {
        std::vector<uint8_t> buf = Buffer(16384);
        for (uint64_t lba = 0; lba < 4 * 16384; lba += 16384) {
            UnreadSectors unread;
            reader.ReadSectorsInPass(buf.data(), lba, 16384, &unread);
            unreadTotal += unread.Count();
            if (!MatchesPattern(buf.data(), lba * kSector, buf.size())) ++mismatches;
        }
    });
    ASSERT_TRUE(held.WaitUntilHeld());
    for (int i = 0;
         i < 60000 && (storage::AbandonedReadsInFlight() == abandoned || storage::WaitsForAnswer() == 0); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(storage::AbandonedReadsInFlight(), abandoned);
    held.Release();
    pass.join();
    EXPECT_EQ(unreadTotal.load(), 0u);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(reader.UnreadableSectors(), 0u);
}

// A read of files (not a pass) over a block device one of whose sectors answers each read late, after the
// read's time limit and its cancel wait: the request is given up, and the reader waits for the device and
// takes the sector's late answer instead of writing zeros for it.
TEST_F(DiskReaderTest, ASectorThatAnswersLateIsKept) {
    struct Case {
        const char* what;
        uint64_t slow;  // the slow sector
        uint64_t lba;   // the read
        uint32_t sectors;
        uint64_t failing;  // a sector that fails at once, or 0
    };
    const std::vector<Case> cases = {
        {"in the page the read starts in (read past the page cache)", 1003, 1001, 64, 0},
        {"inside the read (through the page cache)", 9003, 8960, 128, 0},
        {"right after a sector that fails (read alone)", 12021, 12000, 64, 12020},
    };
    const std::string image = Image(16384);
    HeldImage held(image, HeldImage::kNoHold);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    storage_test::LoopDevice loop(held.Path());
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    storage::ScopedFaults faults;
    // 4000 + 3000 ms become 2000 + 1500 ms for these small reads: the slow sector answers after both, the
    // others well within them however busy the machine.
    storage::SetTimeoutDivisorForTests(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(W(loop.Path())));
        held.Slow(c.slow * kSector, kSector, 4000ms, false);
        if (c.failing != 0) {
            storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, loop.Path());
            rule.offsetBegin = c.failing * kSector;
            rule.offsetEnd = rule.offsetBegin + kSector;
            faults.Add(rule);
        }
        const uint64_t abandoned = storage::AbandonedReadsInFlight() + storage::LateCompletions();
        std::vector<uint8_t> buf = Buffer(c.sectors);
        UnreadSectors unread;
        reader.ReadSectors(buf.data(), c.lba, c.sectors, &unread);
        EXPECT_GT(storage::AbandonedReadsInFlight() + storage::LateCompletions(), abandoned)
            << "the slow sector's request was not given up";
        const uint64_t lost = c.failing != 0 ? 1 : 0;
        ASSERT_EQ(unread.runs.size(), lost);
        if (lost != 0) {
            EXPECT_EQ(unread.runs[0].first, c.failing - c.lba);
            EXPECT_EQ(unread.runs[0].count, 1u);
            EXPECT_TRUE(AllBytes(buf.data() + (c.failing - c.lba) * kSector, kSector, 0));
            EXPECT_TRUE(MatchesPattern(buf.data(), c.lba * kSector, (c.failing - c.lba) * kSector));
            const uint64_t after = c.failing + 1 - c.lba;
            EXPECT_TRUE(MatchesPattern(buf.data() + after * kSector, (c.lba + after) * kSector,
                                       buf.size() - after * kSector));
        } else {
            EXPECT_TRUE(MatchesPattern(buf.data(), c.lba * kSector, buf.size()));
        }
        EXPECT_EQ(reader.UnreadableSectors(), lost);
    }
}

// A pass over a block device whose request fails (slowly, as a weak sector does) while a later request of
// the same window waits for a slow sector that answers, within the read's time limit or only after it and
// its cancel wait: the slow sector is asked once, in its request, and the failing one twice (in its request
// and on its own); exactly the failing sector is lost. Asked again, the slow sector would cost its wait each
// time (it did: a read waited for the requests beside the one that failed, then read the span again).
TEST_F(DiskReaderTest, ASlowSectorBesideAFailedRequestIsAskedOnce) {
    // The failing sector lies past the first 52 KiB, where whatever lists the machine's disks meanwhile
    // (another test of the program's, say) reads the boot sector and its copies: its asks are this reader's.
    constexpr uint64_t kFailing = 200, kSlow = 1000, kSectors = 16384;
    struct Case {
        const char* what;
        std::chrono::milliseconds slowFor;
    };
    const std::vector<Case> cases = {
        {"answering within the time limit", 1000ms},
        {"answering after it", 3500ms},
    };
    storage::ScopedFaults faults;
    storage::SetTimeoutDivisorForTests(4);  // 8000 + 3000 ms become 2000 + 750 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldImage held(Image(kSectors), HeldImage::kNoHold, true);
        if (!held.Why().empty()) GTEST_SKIP() << held.Why();
        held.Slow(kFailing * kSector, kSector, 300ms, true);
        held.Slow(kSlow * kSector, kSector, c.slowFor, false);
        const std::string log = (dir.Path() / "reads.log").string();
        ASSERT_TRUE(held.LogReads(log));
        storage_test::LoopDevice loop(held.Path(), 512, true);
        if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
        DiskReader reader;
        ASSERT_TRUE(reader.OpenDevice(W(loop.Path())));
        std::vector<uint8_t> buf = Buffer(kSectors);
        UnreadSectors unread;
        EXPECT_EQ(reader.ReadSectorsInPass(buf.data(), 0, kSectors, &unread), 0u);
        ASSERT_EQ(unread.runs.size(), 1u);
        EXPECT_EQ(unread.runs[0].first, kFailing);
        EXPECT_EQ(unread.runs[0].count, 1u);
        EXPECT_TRUE(MatchesPattern(buf.data(), 0, kFailing * kSector));
        EXPECT_TRUE(MatchesPattern(buf.data() + (kFailing + 1) * kSector, (kFailing + 1) * kSector,
                                   (kSectors - kFailing - 1) * kSector));
        std::map<uint64_t, int> asked;
        std::ifstream in(log);
        double at = 0;
        uint64_t offset = 0;
        uint32_t size = 0;
        while (in >> at >> offset >> size)
            for (const uint64_t sector : {kFailing, kSlow})
                if (offset <= sector * kSector && sector * kSector < offset + size) ++asked[sector];
        EXPECT_EQ(asked[kSlow], 1);
        EXPECT_EQ(asked[kFailing], 2);
    }
}

// The record of unreadable sectors merges what overlaps or touches, tells each sector as new once, and
// holds no more separate runs than its bound: one beyond it is told as new but not recorded.
TEST(SectorRunsTest, MergesAndStaysBounded) {
    struct Add {
        uint64_t first, count, fresh;
    };
    struct Case {
        const char* what;
        std::vector<Add> adds;
        std::vector<SectorRuns::Run> runs;  // what the record holds in the end
    };
    const std::vector<Case> cases = {
        {"apart", {{10, 5, 5}, {30, 5, 5}}, {{10, 15}, {30, 35}}},
        {"touching", {{10, 5, 5}, {15, 5, 5}, {5, 5, 5}}, {{5, 20}}},
        {"overlapping", {{10, 10, 10}, {15, 10, 5}, {0, 40, 25}}, {{0, 40}}},
        {"bridging two", {{10, 5, 5}, {20, 5, 5}, {12, 10, 5}}, {{10, 25}}},
        {"again", {{10, 5, 5}, {10, 5, 0}, {11, 2, 0}}, {{10, 15}}},
        {"beyond the bound",
         {{10, 5, 5}, {30, 5, 5}, {50, 5, 5}, {50, 5, 5}, {35, 5, 5}},
         {{10, 15}, {30, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectorRuns record(2);
        uint64_t total = 0;
        for (const Add& a : c.adds) EXPECT_EQ(record.Add(a.first, a.count), a.fresh);
        std::vector<SectorRuns::Run> runs;
        for (uint64_t at = 0; const auto run = record.FirstIn(at, 1000); at = run->end) {
            runs.push_back(*run);
            total += run->end - run->first;
        }
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].first, c.runs[i].first);
            EXPECT_EQ(runs[i].end, c.runs[i].end);
        }
        EXPECT_EQ(record.Sectors(), total);
        EXPECT_EQ(record.RunCount(), runs.size());
    }
}

// Readers of one device share what failed: a sector that failed for one is zeros for the other at once,
// without a read, wherever the other's read meets it, and everything around it is read. The reader that
// meets the sectors first asks for each at most twice (the read that fails, the sector alone).
TEST_F(DiskReaderTest, ReadersOfOneDeviceShareWhatFailed) {
    constexpr uint32_t kBad = 5000, kBadCount = 8;
    const std::string path = Image(16384);
    DiskReader first, second;
    ASSERT_TRUE(first.OpenDevice(W(path)));
    ASSERT_TRUE(second.OpenDevice(W(path)));
    second.ShareKnownBad(first.KnownBad());
    storage::ScopedFaults faults;
    storage::SetCachedReadsForTests(false);
    storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, path);
    rule.offsetBegin = uint64_t{kBad} * kSector;
    rule.offsetEnd = uint64_t{kBad + kBadCount} * kSector;
    faults.Add(rule);

    uint64_t hits = storage::FaultHits();
    std::vector<uint8_t> buf = Buffer(16384);
    EXPECT_EQ(first.ReadSectorsInPass(buf.data(), 0, 16384), 0u);
    EXPECT_LE(storage::FaultHits() - hits, 2u * kBadCount);
    EXPECT_EQ(first.UnreadableSectors(), kBadCount);

    struct Case {
        const char* what;
        uint32_t lba, count;
    };
    const std::vector<Case> cases = {
        {"over the sectors", 4000, 2048},
        {"just after them, in the same span", kBad + kBadCount, 100},
        {"just before them, in the same span", 4500, kBad - 4500},
        {"from inside them", kBad + 3, 2000},
        {"a single sector of them", kBad + 7, 1},
        {"all of the device", 0, 16384},
    };
    hits = storage::FaultHits();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = Buffer(c.count);
        UnreadSectors unread;
        const uint32_t from = std::max(c.lba, kBad), to = std::min(c.lba + c.count, kBad + kBadCount);
        EXPECT_EQ(second.ReadSectors(data.data(), c.lba, c.count, &unread), from < to ? 0u : 1u);
        if (from < to) {
            ASSERT_EQ(unread.runs.size(), 1u);
            EXPECT_EQ(unread.runs[0].first, from - c.lba);
            EXPECT_EQ(unread.runs[0].count, to - from);
            EXPECT_TRUE(
                AllBytes(data.data() + size_t{from - c.lba} * kSector, size_t{to - from} * kSector, 0));
            EXPECT_TRUE(
                MatchesPattern(data.data(), uint64_t{c.lba} * kSector, size_t{from - c.lba} * kSector));
            EXPECT_TRUE(MatchesPattern(data.data() + size_t{to - c.lba} * kSector, uint64_t{to} * kSector,
                                       size_t{c.lba + c.count - to} * kSector));
        } else {
            EXPECT_FALSE(unread.Any());
            EXPECT_TRUE(MatchesPattern(data.data(), uint64_t{c.lba} * kSector, data.size()));
        }
    }
    EXPECT_EQ(storage::FaultHits(), hits);
    EXPECT_EQ(second.UnreadableSectors(), kBadCount);
}

// What one reader could not read, handed to a reader of a later run (a resumed scan): counted once with
// what it meets itself, and the sectors the device failed are zeros without a read.
TEST_F(DiskReaderTest, AReaderTakesOverWhatAnEarlierOneCouldNotRead) {
    constexpr uint32_t kBad = 5000, kBadCount = 8;
    const std::string path = Image(16384);
    std::vector<DiskReader::UnreadableRun> runs;
    {
        DiskReader first;
        ASSERT_TRUE(first.OpenDevice(W(path)));
        storage::ScopedFaults faults;
        storage::SetCachedReadsForTests(false);
        storage::FaultRule rule = ReadRule(storage::FaultAction::Fail, EIO, path);
        rule.offsetBegin = uint64_t{kBad} * kSector;
        rule.offsetEnd = uint64_t{kBad + kBadCount} * kSector;
        faults.Add(rule);
        std::vector<uint8_t> buf = Buffer(16384);
        first.ReadSectorsInPass(buf.data(), 0, 16384);
        runs = first.UnreadableRuns();
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, kBad);
    EXPECT_EQ(runs[0].count, kBadCount);
    EXPECT_TRUE(runs[0].failed);

    DiskReader later;
    ASSERT_TRUE(later.OpenDevice(W(path)));
    later.AddUnreadable(runs[0].first, runs[0].count, runs[0].failed);
    later.AddUnreadable(100, 4, false);  // not asked then: counted, yet read when asked
    EXPECT_EQ(later.UnreadableSectors(), kBadCount + 4);
    std::vector<uint8_t> data = Buffer(2048);
    UnreadSectors unread;
    EXPECT_EQ(later.ReadSectors(data.data(), 4096, 2048, &unread), 0u);
    ASSERT_EQ(unread.runs.size(), 1u);
    EXPECT_EQ(unread.runs[0].first, kBad - 4096);
    EXPECT_TRUE(AllBytes(data.data() + size_t{kBad - 4096} * kSector, size_t{kBadCount} * kSector, 0));
    EXPECT_EQ(later.ReadSectors(data.data(), 100, 4), 1u);
    EXPECT_TRUE(MatchesPattern(data.data(), 100 * kSector, 4 * kSector));
    EXPECT_EQ(later.UnreadableSectors(), kBadCount + 4) << "each sector counted once";
}
