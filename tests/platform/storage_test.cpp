// Tests of the storage stand-in: device-name and drive-letter maps, sizes, errno mapping, the fault hook,
// and timed reads that time out and are given up without ever writing into the caller's buffer late.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "encoding/TextCodec.h"
#include "platform/StorageTestSupport.h"
#include "storage/DeviceNames.h"
#include "storage/DriveLetters.h"
#include "storage/Errors.h"
#include "storage/FaultInjection.h"
#include "storage/FileHandle.h"
#include "storage/FreeSpace.h"
#include "storage/RawDevice.h"
#include "storage/ReadSplit.h"
#include "storage/ReadWindow.h"
#include "storage/SourceAnswers.h"
#include "storage/StreamReadAhead.h"
#include "support/HeldImage.h"

namespace fs = std::filesystem;
using namespace storage;
using namespace std::chrono_literals;
using storage_test::MakeImage;
using storage_test::PatternByte;
using storage_test::TempDir;

namespace {

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

constexpr ReadTimeouts kProductTimeouts{8000ms, 3000ms};

std::shared_ptr<RawDevice> OpenOrDie(const std::string& path) {
    uint32_t err = 99;
    auto dev = RawDevice::OpenHostPath(path, &err);
    EXPECT_TRUE(dev) << path << " error " << err;
    EXPECT_EQ(err, 0u);
    return dev;
}

bool MatchesPattern(const std::vector<uint8_t>& buf, uint64_t offset, size_t length) {
    return storage_test::MatchesPattern(buf.data(), offset, length);
}

FaultRule Rule(FaultTarget target, FaultAction action, int error = EIO, const std::string& path = "",
               int64_t remaining = -1) {
    FaultRule r;
    r.target = target;
    r.action = action;
    r.error = error;
    r.path = path;
    r.remaining = remaining;
    return r;
}

FaultRule ReadRule(FaultAction action, int error = EIO, const std::string& path = "",
                   int64_t remaining = -1) {
    return Rule(FaultTarget::Read, action, error, path, remaining);
}

template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds bound = 10s) {  // generous bound; never a timing assertion
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return pred();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// errno to Windows error codes

TEST(StorageErrors, MapsErrnoToThePartsCodes) {
    const struct {
        int err;
        uint32_t win;
    } cases[] = {
        {0, 0},           {ENOENT, 2},   {ENODEV, 433},     {ENXIO, 433}, {ENOMEDIUM, 433},
        {ESTALE, 1006},   {EBADF, 1006}, {EIO, 23},         {EACCES, 5},  {EISDIR, 5},
        {ECANCELED, 995}, {EINVAL, 87},  {ETIMEDOUT, 1460}, {EPROTO, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.win) << "errno " << c.err;
}

// ---------------------------------------------------------------------------------------------------------
// Device names

TEST(StorageNames, NaturalOrderComparesDigitRunsAsNumbers) {
    EXPECT_TRUE(NaturalNameLess("/dev/sda2", "/dev/sda10"));
    EXPECT_FALSE(NaturalNameLess("/dev/sda10", "/dev/sda2"));
    EXPECT_TRUE(NaturalNameLess("nvme2n1", "nvme10n1"));
    EXPECT_TRUE(NaturalNameLess("nvme0n2", "nvme0n10"));
    EXPECT_TRUE(NaturalNameLess("/dev/nvme0n1p1", "/dev/sda1"));
    EXPECT_TRUE(NaturalNameLess("/dev/sd", "/dev/sda"));
    EXPECT_FALSE(NaturalNameLess("/dev/sda", "/dev/sda"));
}

class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        paths.sysBlock = (dir.Path() / "sys/block").string();
        paths.sysDevBlock = (dir.Path() / "sys/dev/block").string();
        paths.dev = (dir.Path() / "dev").string();
        paths.mountInfo = (dir.Path() / "mountinfo").string();
        for (const char* name :
             {"sdb", "sda", "sdaa", "sdz", "nvme10n1", "nvme2n1", "nvme0c0n1", "vda", "mmcblk0",
              "mmcblk0boot0", "mmcblk0rpmb", "loop1", "zram0", "sr0", "dm-0", "md0"}) {
            fs::create_directories(fs::path(paths.sysBlock) / name);
        }
        Touch(fs::path(paths.sysBlock) / "loop3" / "loop" / "backing_file");  // a bound loop device
        fs::create_directories(paths.sysDevBlock);
        const std::pair<const char*, const char*> devs[] = {
            {"8:2", "../../devices/pci0/block/sda/sda2"},
            {"8:3", "../../devices/pci0/block/sda/sda3"},
            {"8:17", "../../devices/usb1/block/sdb/sdb1"},
            {"259:1", "../../devices/nvme/block/nvme0n1/nvme0n1p1"},
            {"8:10", "../../devices/pci0/block/sda/sda10"},
        };
        for (const auto& [num, target] : devs) fs::create_symlink(target, fs::path(paths.sysDevBlock) / num);
        std::ofstream(paths.mountInfo)
            << "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
               "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
               "29 28 0:26 / /run rw - tmpfs tmpfs rw\n"
               "30 28 8:10 / /srv/ten rw - ext4 /dev/sda10 rw\n"
               "31 28 8:17 /sub /srv/bind rw - vfat /dev/sdb1 rw\n"
               "32 28 8:17 / /media/usb\\040stick rw shared:7 master:2 - vfat /dev/sdb1 rw\n"
               "33 28 8:3 / /home rw - ext4 /dev/sda3 rw\n"
               "34 28 259:1 / /mnt/fast rw - xfs /dev/nvme0n1p1 rw\n"
               "35 28 8:2 /var /var/bind rw - ext4 /dev/sda2 rw\n"
               "garbage line\n";
    }

    std::string Dev(const char* name) const { return paths.dev + "/" + name; }

    TempDir dir;
    SystemPaths paths;
};

TEST_F(FakeSystem, PhysicalDrivesAreWholeDisksInAStableOrder) {
    const std::vector<std::string> expected = {Dev("sda"),  Dev("sdb"),     Dev("sdz"),
                                               Dev("sdaa"), Dev("nvme2n1"), Dev("nvme10n1"),
                                               Dev("vda"),  Dev("mmcblk0"), Dev("loop3")};
    EXPECT_EQ(ListPhysicalDrives(paths), expected);
}

TEST_F(FakeSystem, DriveLettersFollowTheMountTable) {
    const std::vector<DriveLetter> letters = DriveLetterMap(paths);
    ASSERT_EQ(letters.size(), 5u);
    const struct {
        wchar_t letter;
        std::string device, mountPoint, fsType;
    } expected[] = {
        {L'C', Dev("sda2"), "/", "ext4"},              // "/" is C:; its bind mount takes no letter
        {L'D', Dev("nvme0n1p1"), "/mnt/fast", "xfs"},  // then by device path, digits as numbers
        {L'E', Dev("sda3"), "/home", "ext4"},
        {L'F', Dev("sda10"), "/srv/ten", "ext4"},
        {L'G', Dev("sdb1"), "/media/usb stick", "vfat"},  // its whole-volume mount, not the bind of /sub
    };
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(letters[i].letter, expected[i].letter) << i;
        EXPECT_EQ(letters[i].device, expected[i].device) << i;
        EXPECT_EQ(letters[i].mountPoint, expected[i].mountPoint) << i;
        EXPECT_EQ(letters[i].fsType, expected[i].fsType) << i;
    }
}

TEST_F(FakeSystem, RootNotOnABlockDeviceStillTakesC) {
    const auto letters = DriveLettersFromMountInfo(
        "1 0 0:30 / / rw - overlay overlay rw\n2 1 8:3 / /data rw - ext4 /dev/sda3 rw\n", paths);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].letter, L'C');
    EXPECT_EQ(letters[0].device, "");
    EXPECT_EQ(letters[1].letter, L'D');
    EXPECT_EQ(letters[1].device, Dev("sda3"));
}

TEST_F(FakeSystem, ResolvesDeviceNames) {
    const std::string image = (dir.Path() / "disk ü.img").string();
    const struct {
        std::wstring name;
        std::string path;
        int err;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive0", Dev("sda"), 0},
        {L"\\\\.\\physicaldrive3", Dev("sdaa"), 0},
        {L"\\\\.\\PHYSICALDRIVE8", Dev("loop3"), 0},
        {L"\\\\?\\PhysicalDrive6", Dev("vda"), 0},
        {L"\\\\.\\PhysicalDrive9", "", ENOENT},  // past the last disk
        {L"\\\\.\\C:", Dev("sda2"), 0},
        {L"\\\\.\\e:", Dev("sda3"), 0},
        {L"\\\\.\\G:", Dev("sdb1"), 0},
        {L"\\\\.\\Q:", "", ENOENT},  // no such letter
        {DecodeUtf8(image), image, 0},
        {L"/dev/sdb", "/dev/sdb", 0},
        {L"\\\\.\\PhysicalDriveX", "\\\\.\\PhysicalDriveX", 0},  // not a drive name: a (missing) host path
        {L"", "", ENOENT},
        {std::wstring(L"/tmp/a\0b", 8), "", EINVAL},  // would open another file
    };
    for (const auto& c : cases) {
        int err = -1;
        EXPECT_EQ(ResolveDeviceName(c.name, &err, paths), c.path) << EncodeUtf8(c.name);
        EXPECT_EQ(err, c.err) << EncodeUtf8(c.name);
    }
}

TEST(StorageNames, ThisSystemHasCAtRoot) {
    const std::vector<DriveLetter> letters = DriveLetterMap();
    ASSERT_FALSE(letters.empty());
    EXPECT_EQ(letters[0].letter, L'C');
    EXPECT_EQ(letters[0].mountPoint, "/");
    for (size_t i = 1; i < letters.size(); ++i) EXPECT_EQ(letters[i].letter, L'C' + static_cast<wchar_t>(i));
}

// ---------------------------------------------------------------------------------------------------------
// Opening and sizes

TEST(StorageOpen, OpensReadOnlyAndCloseOnExec) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 4096);
    int err = -1;
    auto file = FileHandle::Open(image, &err);
    ASSERT_TRUE(file);
    EXPECT_EQ(::fcntl(file->Fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(file->Fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file->Fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(file->IsRegularFile());
}

TEST(StorageOpen, FailuresGiveTheWindowsCodes) {
    TempDir dir;
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::wstring name;
        uint32_t win;
    } cases[] = {
        {DecodeUtf8((dir.Path() / "missing.img").string()), 2},
        {DecodeUtf8((dir.Path() / "no" / "dir.img").string()), 2},
        {DecodeUtf8(dir.Path().string()), 5},  // a directory
        {DecodeUtf8(fifo), 87},                // neither a file nor a device; and opening it never blocks
        {L"\\\\.\\PhysicalDrive4096", 2},
    };
    for (const auto& c : cases) {
        uint32_t err = 0;
        EXPECT_FALSE(RawDevice::Open(c.name, &err)) << EncodeUtf8(c.name);
        EXPECT_EQ(err, c.win) << EncodeUtf8(c.name);
    }
}

// An open that its file system does not answer in time (a FUSE daemon that is stopped) leaves its source
// not answering: a second open of it is refused at once instead of waiting beside the first, and so is
// every read of it through a device opened before, until the first open returns.
TEST(StorageOpen, AnOpenNotAnsweredInTimeLeavesItsSourceNotAnswering) {
    TempDir dir;
    HeldImage held(MakeImage(dir.Path() / "a.img", 4 << 20), ~0ull);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    auto before = OpenOrDie(held.Path());
    held.HoldOpens();
    uint32_t err = 0;
    EXPECT_FALSE(RawDevice::OpenHostPath(held.Path(), &err));  // after the time a file system has to answer
    EXPECT_EQ(err, winerr::kTimeout);
    EXPECT_FALSE(RawDevice::OpenHostPath(held.Path(), &err));
    EXPECT_EQ(err, winerr::kTimeout);
    EXPECT_EQ(held.OpensHeld(), 1u) << "the source was asked again";
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(before->Read(buf.data(), 0, 512, kProductTimeouts).status, ReadStatus::Refused);

    held.Release();
    ASSERT_TRUE(WaitFor([&] { return RawDevice::OpenHostPath(held.Path(), &err) != nullptr; }));
    EXPECT_TRUE(before->Read(buf.data(), 0, 512, kProductTimeouts).Ok());
    EXPECT_TRUE(MatchesPattern(buf, 0, 512));
}

TEST(StorageOpen, ImageAnswersGeometryFromItsSize) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 512 * 100 + 17);
    auto dev = OpenOrDie(image);
    const auto g = dev->QueryGeometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->diskSize, 512u * 100 + 17);
    EXPECT_EQ(g->sectorSize, 512u);
    EXPECT_EQ(dev->SizeFromHandle(), std::optional<uint64_t>(512 * 100 + 17));
    EXPECT_FALSE(dev->IsBlockDevice());
}

TEST(StorageOpen, BlockDeviceAnswersGeometryFromTheKernel) {
    TempDir dir;
    const uint64_t size = 3 * 1024 * 1024;
    const std::string image = MakeImage(dir.Path() / "loop.img", size);
    storage_test::LoopDevice loop(image);
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();

    auto dev = OpenOrDie(loop.Path());
    ASSERT_TRUE(dev);
    EXPECT_TRUE(dev->IsBlockDevice());
    const auto g = dev->QueryGeometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->diskSize, size);
    EXPECT_EQ(g->sectorSize, 512u);
    EXPECT_EQ(dev->SizeFromHandle(), std::optional<uint64_t>(size));
    std::vector<uint8_t> buf(1 << 20, 0xEE);
    EXPECT_TRUE(dev->Read(buf.data(), 1 << 20, 1 << 20, kProductTimeouts).Ok());
    EXPECT_TRUE(MatchesPattern(buf, 1 << 20, buf.size()));

    // A bound loop device is a physical drive; other tests may bind loop devices meanwhile, so the
    // list is taken again until it holds still.
    bool resolved = false;
    for (int attempt = 0; attempt < 5 && !resolved; ++attempt) {
        const std::vector<std::string> drives = ListPhysicalDrives();
        const auto it = std::find(drives.begin(), drives.end(), loop.Path());
        ASSERT_NE(it, drives.end());
        int err = -1;
        const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(it - drives.begin());
        struct stat st {};
        resolved = ResolveDeviceName(name, &err) == loop.Path() && err == 0 &&
                   stat(loop.Path().c_str(), &st) == 0 &&
                   PhysicalDriveNumberOf(st.st_rdev) == std::optional<uint32_t>(it - drives.begin());
    }
    EXPECT_TRUE(resolved);
    EXPECT_EQ(PhysicalDriveNumberOf(makedev(0, 0)), std::nullopt);  // no disk has it
}

// ---------------------------------------------------------------------------------------------------------
// Free space

namespace {

enum class Runner { kRoot, kNobody, kNobodyWithCapSysResource };

// What a process of that kind sees: the space it may write, and statvfs's two counts of free blocks, in
// bytes. Asked in a child process that takes that identity; nothing when it could not.
struct SeenSpace {
    uint64_t writable = 0, blocksFree = 0, blocksAvailable = 0;
};

// Whether this process may hand CAP_SYS_RESOURCE on (a container's root may lack it).
bool HoldsCapSysResource() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capget, &header, caps) == 0 &&
           (caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)].permitted & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

std::optional<SeenSpace> SeenBy(Runner runner, const std::string& mountPoint) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const uid_t nobody = 65534;
        if (runner != Runner::kRoot) {
            if (runner == Runner::kNobodyWithCapSysResource) ::prctl(PR_SET_KEEPCAPS, 1);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(1);
        }
        if (runner == Runner::kNobodyWithCapSysResource) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
            caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective = CAP_TO_MASK(CAP_SYS_RESOURCE);
            caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)].permitted = CAP_TO_MASK(CAP_SYS_RESOURCE);
            if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(2);
        }
        SeenSpace seen;
        struct statvfs vfs {};
        if (::statvfs(mountPoint.c_str(), &vfs) != 0) ::_exit(3);
        seen.blocksFree = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
        seen.blocksAvailable = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        seen.writable = WritableFreeBytes(vfs);
        const bool written = ::write(out[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
        ::_exit(written ? 0 : 4);
    }
    ::close(out[1]);
    SeenSpace seen;
    const bool read = pid > 0 && ::read(out[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seen;
}

}  // namespace

// The blocks an ext2 volume keeps back for root (10 % here) are free space only for a process that may
// write them: root, or one holding CAP_SYS_RESOURCE. A user without either sees what statvfs calls
// available, as `df` shows it, so that nothing is offered as fitting that ends in "disk full".
TEST(FreeSpace, WritableBytesAreWhatTheRunningUserMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a loop device, a mount and a change of user";
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string image = (dir.Path() / "reserved.img").string();
    std::ofstream(image).close();
    fs::resize_file(image, 8 << 20);
    if (std::system(("PATH=$PATH:/usr/sbin:/sbin mkfs.ext2 -q -F -m 10 '" + image + "'").c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext2 is missing";
    storage_test::LoopDevice loop(image);
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device: " << loop.Error();
    const std::string mountPoint = (dir.Path() / "mnt").string();
    fs::create_directory(mountPoint);
    ASSERT_EQ(std::system(("mount -t ext2 -o ro " + loop.Path() + " '" + mountPoint + "'").c_str()), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
    } unmount{mountPoint};

    const struct {
        const char* name;
        Runner runner;
        bool reserveIsFree;
    } cases[] = {{"root", Runner::kRoot, true},
                 {"nobody", Runner::kNobody, false},
                 {"nobody with CAP_SYS_RESOURCE", Runner::kNobodyWithCapSysResource, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runner == Runner::kNobodyWithCapSysResource && !HoldsCapSysResource()) {
            std::printf("skipped \"%s\": this process does not hold CAP_SYS_RESOURCE\n", c.name);
            continue;
        }
        const std::optional<SeenSpace> seen = SeenBy(c.runner, mountPoint);
        ASSERT_TRUE(seen);
        ASSERT_GT(seen->blocksFree, seen->blocksAvailable);  // the volume keeps blocks back
        EXPECT_EQ(seen->writable, c.reserveIsFree ? seen->blocksFree : seen->blocksAvailable);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Timed reads

TEST(StorageRead, ReadsWholeRequestsOfEverySize) {
    TempDir dir;
    const uint64_t size = 5 * 1024 * 1024 + 4096;
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    auto dev = OpenOrDie(image);
    const struct {
        uint64_t offset;
        uint32_t length;
    } cases[] = {{0, 512},   {512 * 3, 4096}, {0, 1 << 20},      {512 * 7, (1 << 20) + 512},
                 {17, 1000}, {0, 5 << 20},    {size - 512, 512}, {1 << 20, 3 * (1 << 20) + 3 * 512}};
    // Cached data is read directly, the rest through the worker: both paths, twice each, as the worker and
    // its ring are reused.
    ScopedFaults restore;
    for (int round = 0; round < 4; ++round) {
        SetCachedReadsForTests(round % 2 == 0);
        for (const auto& c : cases) {
            std::vector<uint8_t> buf(c.length, 0xEE);
            const ReadResult r = dev->Read(buf.data(), c.offset, c.length, kProductTimeouts);
            EXPECT_EQ(r.status, ReadStatus::Completed) << c.offset << "+" << c.length;
            EXPECT_EQ(r.bytes, c.length);
            EXPECT_EQ(r.completedBytes, c.length);
            EXPECT_TRUE(MatchesPattern(buf, c.offset, c.length)) << c.offset << "+" << c.length;
        }
    }
}

TEST(StorageRead, ShortReadAtTheEndFails) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 10 * 512);
    auto dev = OpenOrDie(image);
    ScopedFaults restore;
    for (const bool cached : {true, false}) {
        SetCachedReadsForTests(cached);
        std::vector<uint8_t> buf(4 * 512);
        const ReadResult r = dev->Read(buf.data(), 8 * 512, 4 * 512, kProductTimeouts);
        EXPECT_EQ(r.status, ReadStatus::Failed);
        EXPECT_EQ(r.error, winerr::kHandleEof);
        EXPECT_EQ(r.bytes, 2u * 512);
        EXPECT_EQ(r.completedBytes, 0u);
    }
}

static ReadTimeouts TestTimeouts(uint64_t bytes) {
    return {std::chrono::milliseconds(1000 + bytes / 512), 3000ms};
}

// Consecutive requests are streamed; a failing request stops the read, and the ones before it completed.
TEST(StorageRead, RequestsStopAtTheFirstFailure) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 4 << 20);
    auto dev = OpenOrDie(image);
    std::vector<uint8_t> buf(3 << 20, 0xEE);
    ReadResult r = dev->ReadRequests(buf.data(), 512, (3 << 20) - 1024, 1 << 20, &TestTimeouts);
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(MatchesPattern(buf, 512, (3 << 20) - 1024));
    EXPECT_EQ(LastRequestedTimeouts().wait, std::chrono::milliseconds(1000 + ((1 << 20) - 1024) / 512));

    // The same for a pass's reads.
    for (const ReadCaching caching : {ReadCaching::Keep, ReadCaching::Stream}) {
        ScopedFaults faults;
        FaultRule rule = ReadRule(FaultAction::Refuse, ENODEV);
        rule.offsetBegin = (2 << 20) + 100;  // inside the third request
        rule.offsetEnd = rule.offsetBegin + 1;
        faults.Add(rule);
        buf.assign(buf.size(), 0xEE);
        r = dev->ReadRequests(buf.data(), 0, 3 << 20, 1 << 20, &TestTimeouts, caching);
        EXPECT_EQ(r.status, ReadStatus::Refused);
        EXPECT_EQ(r.error, winerr::kNoSuchDevice);
        EXPECT_EQ(r.completedBytes, 2u << 20);
        EXPECT_TRUE(MatchesPattern(buf, 0, 2 << 20));
        EXPECT_TRUE(storage_test::AllBytes(buf.data() + (2 << 20), 1 << 20, 0xEE));  // never written

        // A request that hangs in a pass times out and is cancelled as any other.
        faults.Add(ReadRule(FaultAction::HangUntilCancel, 0, "", 1));
        SetTimeoutDivisorForTests(200);
        buf.assign(buf.size(), 0xEE);
        r = dev->ReadRequests(buf.data(), 0, 1 << 20, 1 << 20, &TestTimeouts, caching);
        EXPECT_EQ(r.status, ReadStatus::Cancelled);
        EXPECT_TRUE(storage_test::AllBytes(buf.data(), 1 << 20, 0xEE));
    }
}

// A read whose start is in the page cache and whose rest is not: the cached part is read directly, the
// worker reads on from where it stopped.
TEST(StorageRead, PartlyCachedReadsAreWhole) {
    TempDir dir;
    const uint64_t size = 8 << 20;
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    auto dev = OpenOrDie(image);
    for (const uint64_t evict : {uint64_t{1} << 20, (uint64_t{3} << 20) + 4096, uint64_t{5} << 20}) {
        ::posix_fadvise(fd, static_cast<off_t>(evict), 1 << 20, POSIX_FADV_DONTNEED);
        std::vector<uint8_t> buf(size, 0xEE);
        const ReadResult r = dev->ReadRequests(buf.data(), 0, size, 1 << 20, &TestTimeouts);
        EXPECT_TRUE(r.Ok()) << evict;
        EXPECT_TRUE(MatchesPattern(buf, 0, size)) << evict;
    }
    ::close(fd);
}

// How much of a range the page cache holds from its start, in whole pages: asked of ranges that the
// cache holds whole, that start or end inside a page, and that meet a dropped page in the first or a
// later piece of the look.
TEST(StorageRead, CachedPrefixStopsAtTheFirstPageNotHeld) {
    TempDir dir;
    const uint64_t size = 3 << 20;
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    if (!storage_test::EvictFromPageCache(image)) GTEST_SKIP() << "the temp folder's pages cannot be dropped";
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> all(size);
    ASSERT_EQ(::pread(fd, all.data(), size, 0), static_cast<ssize_t>(size));
    const uint64_t gap = (3 << 19) + 8192;  // the one page dropped: in the second MiB
    ::posix_fadvise(fd, static_cast<off_t>(gap), 4096, POSIX_FADV_DONTNEED);
    ASSERT_EQ(storage_test::ResidentPages(image, 0, size), size / 4096 - 1);
    const struct {
        uint64_t offset, length, expected;
    } cases[] = {
        {0, size, gap},                                      // the gap in a later piece
        {0, 1 << 20, 1 << 20},                               // all held
        {40960 + 100, 1 << 20, 1 << 20},                     // from inside a page
        {gap - (1 << 20) + 512, 1 << 20, (1 << 20) - 512},   // the gap in the last page, touched in part
        {gap, 4096, 0},                                      // the gap first
        {gap - 512, 4096, 512},                              // from inside the page before it
        {gap + 4096, size - gap - 4096, size - gap - 4096},  // after it, to the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::StreamReadAhead::CachedPrefix(fd, c.offset, c.length), c.expected)
            << c.offset << " + " << c.length;
    ::close(fd);
}

// A page of a disk whose read failed stays in the page cache, unread: a read of a sector beside the failing
// one in that page is made on its own, past the page cache, and gets its bytes. Through the cache, it would
// ask the device for the whole page again, the failing sector too, and fail with it.
TEST(StorageRead, ASectorInAPageWhoseReadFailedIsReadOnItsOwn) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 1 << 20);
    HeldImage held(image, HeldImage::kNoHold);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    held.Fail(0, 512);
    storage_test::LoopDevice loop(held.Path());
    if (loop.Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop.Error();
    auto device = OpenOrDie(loop.Path());
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(device->Read(buf.data(), 0, 4096, TestTimeouts(0)).status, ReadStatus::Failed);
    const size_t failed = held.FailedReads();
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_TRUE(device->Read(buf.data(), 3072, 512, TestTimeouts(0)).Ok());
    EXPECT_TRUE(storage_test::MatchesPattern(buf.data(), 3072, 512));
    EXPECT_EQ(held.FailedReads(), failed) << "the failing sector was asked again";
}

// Large cached reads are copied by several threads side by side; reads from two threads at once (one of
// them then reads alone) both get their own bytes.
TEST(StorageRead, ConcurrentCachedReadsAreWhole) {
    TempDir dir;
    const uint64_t size = 24 << 20;
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    auto reader = [&](uint64_t first, bool* ok) {
        auto dev = OpenOrDie(image);
        std::vector<uint8_t> buf((8 << 20) + 512);
        for (uint64_t offset = first; offset + buf.size() <= size; offset += (1 << 20) + 512) {
            const ReadResult r =
                dev->Read(buf.data(), offset, static_cast<uint32_t>(buf.size()), kProductTimeouts);
            *ok = *ok && r.Ok() && MatchesPattern(buf, offset, buf.size());
        }
    };
    bool ok1 = true, ok2 = true;
    std::thread other(reader, 512 * 5, &ok2);
    reader(0, &ok1);
    other.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// ---------------------------------------------------------------------------------------------------------
// Reads of one pass over a device (the scan's blocks)

// A pass over an image, a loop device of 512-byte and one of 4096-byte sectors, and an image on tmpfs (whose
// pages are its data and can never be dropped): runs at every alignment return the right bytes, also where
// the pass jumps back and forward, and where a small cached read comes between its runs.
TEST(StoragePass, ReadsAreWholeAtAnyOffsetAndLength) {
    TempDir dir;
    const uint64_t size = 48 << 20;  // more than the read-ahead window
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    struct Source {
        std::string name;
        std::string path;
    };
    std::vector<Source> sources{{"image", image}};
    storage_test::LoopDevice loop512(image, 512), loop4k(image, 4096);
    for (auto* loop : {&loop512, &loop4k}) {
        if (loop->Path().empty()) {
            std::printf("skipped a loop device (needs root and a free loop device): %s\n",
                        loop->Error().c_str());
            continue;
        }
        sources.push_back({loop == &loop4k ? "loop 4096" : "loop 512", loop->Path()});
    }
    std::unique_ptr<TempDir> shm;
    if (fs::is_directory("/dev/shm")) {
        shm = std::make_unique<TempDir>("/dev/shm");
        sources.push_back({"tmpfs", MakeImage(shm->Path() / "a.img", size)});
    }

    const struct {
        uint64_t offset;
        uint32_t length;
    } runs[] = {
        {512 * 3, 512},         // a pass starting at an odd sector
        {512 * 4, 4096 + 512},  // goes on where that one ended
        {512 * 4 + 4096 + 512, (1 << 20) - 1024},
        {(1 << 20) + 4096, 3 * (1 << 20) + 1536},
        {(4 << 20) + 5632, 8 << 20},  // a scan block at no page boundary
        {(12 << 20) + 5632, 16 << 20},
        {512, (1 << 20) + 512},                     // back to the start
        {size - (2 << 20) - 512, (2 << 20) + 512},  // forward, past the window, to the end
        {(20 << 20), 8 << 20},
    };
    ScopedFaults restore;
    for (const Source& source : sources) {
        auto dev = OpenOrDie(source.path);
        ASSERT_TRUE(dev);
        for (const bool cached : {true, false}) {
            SetCachedReadsForTests(cached);
            storage_test::EvictFromPageCache(source.path);
            storage_test::EvictFromPageCache(image);
            for (size_t i = 0; i < std::size(runs); ++i) {
                const auto& run = runs[i];
                std::vector<uint8_t> buf(run.length, 0xEE);
                const ReadResult r = dev->ReadRequests(buf.data(), run.offset, run.length, 1 << 20,
                                                       &TestTimeouts, ReadCaching::Stream);
                EXPECT_TRUE(r.Ok()) << source.name << " run " << i;
                EXPECT_TRUE(MatchesPattern(buf, run.offset, run.length)) << source.name << " run " << i;
                if (i == 2) {  // a small read of a file-system structure, between the pass's runs
                    std::vector<uint8_t> sector(512, 0xEE);
                    EXPECT_TRUE(dev->Read(sector.data(), 40 << 20, 512, kProductTimeouts).Ok());
                    EXPECT_TRUE(MatchesPattern(sector, 40 << 20, 512)) << source.name;
                }
            }
        }
    }
}

// A disk that answers each request after a delay (one behind a USB hub, a card reader) and takes requests
// side by side: a pass keeps many of them in flight, so that the disk is read at its throughput, not at one
// request per round trip. Counted by the disk itself, whatever the time each request takes here.
TEST(StoragePass, KeepsRequestsInFlightOnADiskWithLatency) {
    TempDir dir;
    constexpr uint64_t kSize = 32 << 20;
    constexpr uint64_t kBlock = 8 << 20;
    HeldImage held(MakeImage(dir.Path() / "a.img", kSize), HeldImage::kNoHold, true);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    storage_test::LoopDevice loop(held.Path(), 512, true);
    if (loop.Path().empty()) GTEST_SKIP() << "needs root and a free loop device: " << loop.Error();
    held.Slow(0, kSize, 50ms, false);
    auto dev = OpenOrDie(loop.Path());
    ASSERT_TRUE(dev);
    std::vector<uint8_t> buf(kBlock);
    for (uint64_t at = 0; at < kSize; at += kBlock) {
        ASSERT_TRUE(
            dev->ReadRequests(buf.data(), at, kBlock, 1 << 20, &TestTimeouts, ReadCaching::Stream).Ok());
        ASSERT_TRUE(MatchesPattern(buf, at, kBlock)) << at;
    }
    EXPECT_GE(held.MostSlowReadsAtOnce(), 8u);
}

// A request of a pass past the page cache that answers late (a disk retrying a weak sector) is kept: a later
// read of its bytes, through another handle of the disk, takes them without asking the disk again, and
// reads what lies beside them.
TEST(StoragePass, ALateAnswerIsNotAskedForAgain) {
    TempDir dir;
    constexpr uint64_t kSize = 8 << 20;
    constexpr uint64_t kSlowAt = (3 << 20) + 4096;
    // The pass waits for the slow request within its run; or asked it ahead of a run that ends before it,
    // and the next run starts elsewhere (the request is waited for before the pass starts anew).
    for (const bool aheadOfTheRun : {false, true}) {
        SCOPED_TRACE(aheadOfTheRun ? "asked ahead of the run" : "waited for within the run");
        HeldImage held(MakeImage(dir.Path() / "a.img", kSize), HeldImage::kNoHold, true);
        if (!held.Why().empty()) GTEST_SKIP() << held.Why();
        storage_test::LoopDevice loop(held.Path(), 512, true);
        if (loop.Path().empty()) GTEST_SKIP() << "needs root and a free loop device: " << loop.Error();
        const std::string log = (dir.Path() / "reads.log").string();
        ASSERT_TRUE(held.LogReads(log));
        held.Slow(kSlowAt, 512, 1s, false);  // later than a pass waits for in time, within its time-outs
        const auto askedForIt = [&] {
            std::ifstream in(log);
            double at = 0;
            uint64_t offset = 0;
            uint32_t size = 0;
            int asked = 0;
            while (in >> at >> offset >> size) asked += offset <= kSlowAt && kSlowAt < offset + size ? 1 : 0;
            return asked;
        };
        {
            auto pass = OpenOrDie(loop.Path());
            ASSERT_TRUE(pass);
            std::vector<uint8_t> buf(kSize);
            const uint64_t first = aheadOfTheRun ? 3 << 20 : kSize;
            ASSERT_TRUE(
                pass->ReadRequests(buf.data(), 0, first, 1 << 20, &TestTimeouts, ReadCaching::Stream).Ok());
            ASSERT_TRUE(MatchesPattern(buf, 0, first));
            if (aheadOfTheRun) {
                ASSERT_EQ(askedForIt(), 1) << "the pass did not ask ahead of its run";
                ASSERT_TRUE(pass->ReadRequests(buf.data(), 6 << 20, 1 << 20, 1 << 20, &TestTimeouts,
                                               ReadCaching::Stream)
                                .Ok());
            }
        }
        auto reader = OpenOrDie(loop.Path());
        ASSERT_TRUE(reader);
        constexpr uint64_t kFrom = kSlowAt - 8192, kLength = 16384;  // from before the pass's request
        std::vector<uint8_t> bytes(kLength);
        ASSERT_TRUE(reader->Read(bytes.data(), kFrom, kLength, kProductTimeouts).Ok());
        EXPECT_TRUE(MatchesPattern(bytes, kFrom, kLength));
        EXPECT_EQ(askedForIt(), 1);
    }
}

// A pass over an image that was partly in the page cache: what was cached stays, what the pass read is
// dropped again behind it, and the pass never holds much more than its read-ahead window.
//
// Only this test's own file is measured, and what another process does to the page cache meanwhile (a
// drop of every cache, as cold-cache benchmarks do, or memory pressure) evicts its warm pages as a pass
// that dropped them would: that cannot be told apart by looking at the file alone. A second file, warmed
// the same way and never read by the pass, shows it: where it lost pages too, the measure is taken again,
// and where that happens on every try the test says so and skips.
TEST(StoragePass, LeavesThePageCacheAsItFoundIt) {
    TempDir dir;
    const uint64_t size = 96 << 20;
    const std::string image = MakeImage(dir.Path() / "a.img", size);
    const std::string witness = MakeImage(dir.Path() / "witness.img", 4 << 20);
    if (!storage_test::EvictFromPageCache(image)) GTEST_SKIP() << "the temp folder's pages cannot be dropped";
    const uint64_t warmBegin = 40 << 20, warmLength = 3 << 20;
    const size_t warmPages = warmLength / 4096;
    constexpr uint64_t kBlock = 8 << 20;
    constexpr size_t kBound = (StreamReadAhead::kMostHeldBytes + kBlock) / 4096;  // and a block beyond
    constexpr size_t kStray = 16;
    const auto warm = [&](const std::string& path, uint64_t begin) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> bytes(warmLength);
        const bool read = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(begin)) ==
                          static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return read && storage_test::ResidentPages(path, begin, warmLength) == warmPages;
    };

    ScopedFaults restore;
    for (const bool cached : {true, false}) {
        SetCachedReadsForTests(cached);
        constexpr int kTries = 5;
        int tries = 0;
        for (; tries < kTries; ++tries) {
            ASSERT_TRUE(storage_test::EvictFromPageCache(image));
            if (!warm(image, warmBegin) || !warm(witness, 0)) continue;

            auto dev = OpenOrDie(image);
            ASSERT_TRUE(dev);
            std::vector<uint8_t> buf(kBlock);
            size_t most = 0;
            for (uint64_t at = 0; at < size; at += kBlock) {
                ASSERT_TRUE(
                    dev->ReadRequests(buf.data(), at, kBlock, 1 << 20, &TestTimeouts, ReadCaching::Stream)
                        .Ok());
                ASSERT_TRUE(MatchesPattern(buf, at, kBlock)) << at;
                most = std::max(most, storage_test::ResidentPages(image, 0, size));
            }
            dev.reset();
            const size_t kept = storage_test::ResidentPages(image, warmBegin, warmLength);
            if (storage_test::ResidentPages(witness, 0, warmLength) + kStray < warmPages) continue;
            EXPECT_LE(most, warmPages + kBound) << "cached reads " << cached;
            // The kernel may reclaim a few pages of its own on a busy machine; a pass that dropped what it
            // found cached would take hundreds.
            EXPECT_GE(kept, warmPages - kStray) << "cached reads " << cached;
            // A page that someone else holds for a moment while the pass drops it (this test's own look at
            // the cache, for one) stays; a pass that keeps what it read would leave thousands.
            EXPECT_LE(storage_test::ResidentPages(image, 0, warmBegin), kStray) << "cached reads " << cached;
            EXPECT_LE(
                storage_test::ResidentPages(image, warmBegin + warmLength, size - warmBegin - warmLength),
                kStray)
                << "cached reads " << cached;
            break;
        }
        if (tries == kTries)
            GTEST_SKIP() << "another process evicted this test's pages from the page cache during each of "
                         << kTries
                         << " passes (a drop of caches or memory pressure), so what the pass itself "
                         << "dropped cannot be told";
    }
}

// How far a pass asks ahead: twice as far after each read that answers in time, up to its bound; nothing at
// the first read that fails or does not answer in time, then the least once a read answers again.
TEST(ReadWindow, GrowsWhileReadsAnswerInTimeAndFallsAtTheFirstThatDoesNot) {
    using State = ReadWindow::State;
    constexpr uint64_t kLeast = ReadWindow::kLeastBytes;
    enum class Event { InTime, Late, TimedOut, Failed };
    const struct {
        Event event;
        State state;
        uint64_t ahead;
    } steps[] = {
        {Event::InTime, State::Answering, 2 * kLeast},
        {Event::InTime, State::Answering, 4 * kLeast},
        {Event::InTime, State::Answering, 8 * kLeast},
        {Event::InTime, State::Answering, 8 * kLeast},  // its bound
        {Event::Failed, State::Failing, 0},
        {Event::InTime, State::Answering, kLeast},
        {Event::InTime, State::Answering, 2 * kLeast},
        {Event::Late, State::Slow, 0},  // answered, but after kInTime
        {Event::InTime, State::Answering, kLeast},
        {Event::TimedOut, State::Slow, 0},
        {Event::InTime, State::Answering, kLeast},
    };
    ReadWindow window;
    window.Bound(8 * kLeast);
    for (size_t i = 0; i < std::size(steps); ++i) {
        switch (steps[i].event) {
            case Event::InTime:
                window.Answered(kLeast, 1ms);
                break;
            case Event::Late:
                window.Answered(kLeast, ReadWindow::kInTime + 1ms);
                break;
            case Event::TimedOut:
                window.TimedOut();
                break;
            case Event::Failed:
                window.Failed();
                break;
        }
        EXPECT_EQ(window.Now(), steps[i].state) << "step " << i;
        EXPECT_EQ(window.Ahead(), steps[i].ahead) << "step " << i;
        EXPECT_GE(window.ReadBytes(), kLeast) << "step " << i;
    }
}

// How the rest of a read whose requests stopped is read again, over a device of sectors that answer, fail
// at once, or do not answer in time (given up on, then answering or failing when asked once more), read
// through the page cache (a failing sector fails its whole page, and the read stops at that page) or past it
// (a failing sector fails the whole piece). Exactly the failing sectors are given up, every other one is
// read, a failing sector is asked on its own once, and in a larger piece at most once (the read that failed
// first not counted; never, where that read was a request that failed whole and so asked it already), and a
// long failing stretch costs a bounded number of reads. Past the sectors of a pass's requests that failed
// whole, the pass goes on with its requests: nothing beyond them is asked in pieces.
TEST(ReadSplit, GivesUpExactlyTheFailingSectorsAskingEachOnItsOwnOnce) {
    using Split = ReadSplit;
    using State = Split::State;
    struct Case {
        const char* what;
        uint64_t unit;
        Split::Start start;
        uint64_t from, end;
        std::vector<std::pair<uint64_t, uint64_t>> failing;  // first, count
        std::vector<uint64_t> slow;                          // each given up on once, then answering
        std::vector<uint64_t> slowFailing;                   // each given up on once, then failing
        std::vector<std::pair<uint64_t, uint64_t>> knownBad;
        State first, last;
        uint64_t mostAsks;  // pieces asked of the device in all
        std::vector<std::pair<uint64_t, uint64_t>> askedOnce = {};  // requests that failed whole
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"one sector of the page the requests failed at", 1, Split::Start::Failed, 5000, 9000,
         {{5003, 1}}, {}, {}, {}, State::Failing, State::Answering, 150},
        {"two in that page", 1, Split::Start::Failed, 5000, 9000,
         {{5001, 1}, {5006, 1}}, {}, {}, {}, State::Failing, State::Answering, 150},
        {"one there and one further on", 1, Split::Start::Failed, 5000, 9000,
         {{5000, 1}, {5100, 3}}, {}, {}, {}, State::Failing, State::Answering, 150},
        {"a disk of 4096-byte sectors", 8, Split::Start::Failed, 4096, 8192,
         {{4104, 8}}, {}, {}, {}, State::Failing, State::Answering, 40},
        {"a slow sector that answers when asked once more", 1, Split::Start::Slow, 5000, 5100,
         {}, {5004}, {}, {}, State::Slow, State::Slow, 120},
        {"a slow sector that fails when asked once more", 1, Split::Start::Slow, 5000, 5100,
         {}, {}, {5004}, {}, State::Slow, State::Slow, 120},
        {"sectors known to fail", 1, Split::Start::KnownBad, 1000, 9000,
         {}, {}, {}, {{4000, 16}}, State::Answering, State::Answering, 8},
        {"a failing stretch of 10 MiB", 1, Split::Start::Failed, 2048, 40000,
         {{2048, 20480}}, {}, {}, {}, State::Failing, State::Answering, 300},
        {"sectors spread over two requests of a pass that failed whole", 1, Split::Start::Failed, 2048, 18432,
         {{2053, 1}, {2088, 1}, {2250, 1}, {2293, 1}, {2309, 1}, {2530, 1}}, {}, {}, {}, State::Failing,
         State::Answering, 600,
         {{2048, 256}, {2304, 256}}},
        {"the same, the pass going on with its requests past them", 1, Split::Start::FailedWhole, 2048, 18432,
         {{2053, 1}, {2088, 1}, {2250, 1}, {2293, 1}, {2309, 1}, {2530, 1}}, {}, {}, {}, State::Failing,
         State::Answering, 513,
         {{2048, 256}, {2304, 256}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = [](const auto& runs, uint64_t s) {
            for (const auto& [first, count] : runs)
                if (s >= first && s < first + count) return true;
            return false;
        };
        auto contains = [](const std::vector<uint64_t>& v, uint64_t s) {
            return std::find(v.begin(), v.end(), s) != v.end();
        };
        // Asks of each sector, on its own and in a larger piece; times a slow one was given up on.
        std::map<uint64_t, int> alone, inLarger, late;
        std::vector<bool> read(c.end - c.from), lost(c.end - c.from);
        Split split(c.unit, 2048);
        split.Begin(c.from, c.end, c.start);
        EXPECT_EQ(split.Now(), c.first);
        const Split::KnownBad knownBad = [&](uint64_t from, uint64_t to) {
            std::optional<Split::Run> run;
            for (const auto& [first, count] : c.knownBad)
                if (first < to && first + count > from) run = Split::Run{first, first + count};
            return run;
        };
        const Split::KnownBad askedOnce = [&](uint64_t from, uint64_t to) {
            std::optional<Split::Run> run;
            for (const auto& [first, count] : c.askedOnce)
                if (!run && first < to && first + count > from) run = Split::Run{first, first + count};
            return run;
        };
        auto now = Split::Clock::time_point{};
        uint64_t asks = 0;
        for (int steps = 0; steps < 100000; ++steps) {
            const Split::Step step = split.Next(knownBad, askedOnce, now);
            if (step.kind == Split::Step::Kind::Done) break;
            ASSERT_GE(step.first, c.from);
            ASSERT_LE(step.first + step.count, c.end);
            ASSERT_GT(step.count, 0u);
            if (step.kind == Split::Step::Kind::Lost) {
                for (uint64_t s = step.first; s < step.first + step.count; ++s) lost[s - c.from] = true;
                continue;
            }
            EXPECT_EQ(step.first % c.unit, 0u);
            Split::Outcome outcome;
            if (step.way == Split::Way::Cached) {  // the page cache holds none of it
                split.Took(outcome, now);
                continue;
            }
            ++asks;
            now += 1ms;
            // The first sector of the piece that does not answer in time or fails.
            uint64_t stop = step.first + step.count;
            for (uint64_t s = step.first; s < step.first + step.count; ++s) {
                (step.count == c.unit ? alone : inLarger)[s]++;
                if (stop == step.first + step.count && (in(c.failing, s) || in(c.knownBad, s) ||
                                                        contains(c.slow, s) || contains(c.slowFailing, s)))
                    stop = s;
            }
            if (stop == step.first + step.count) {
                outcome.ok = true;
            } else if ((contains(c.slow, stop) || contains(c.slowFailing, stop)) && late[stop]++ == 0) {
                outcome.timedOut = outcome.givenUp = true;
                now += 7s;
            } else if (contains(c.slow, stop) && step.count == c.unit) {
                outcome.ok = true;  // its late answer
            } else if (contains(c.slow, stop)) {
                outcome.timedOut = outcome.givenUp = true;  // waited for again within a larger piece
                now += 7s;
            }
            // Through the page cache a read stops at the page that failed; past it a piece fails whole.
            if (!outcome.ok && step.way == Split::Way::Rest)
                outcome.goodSectors = (stop / Split::kPageSectors * Split::kPageSectors) - step.first;
            if (outcome.ok)
                for (uint64_t s = step.first; s < step.first + step.count; ++s) read[s - c.from] = true;
            split.Took(outcome, now);
        }
        ASSERT_EQ(split.Next(knownBad, askedOnce, now).kind, Split::Step::Kind::Done);
        for (uint64_t s = c.from; s < c.end; ++s) {
            const bool fails = in(c.failing, s) || in(c.knownBad, s) || contains(c.slowFailing, s);
            ASSERT_EQ(lost[s - c.from], fails) << "sector " << s;
            ASSERT_EQ(read[s - c.from], !fails) << "sector " << s;
            if (in(c.knownBad, s)) {
                EXPECT_EQ(alone[s] + inLarger[s], 0) << "sector " << s << " is known to fail";
            } else if (fails && (c.mostAsks < 300 || !c.askedOnce.empty())) {
                // (A long stretch is read back in pieces.)
                EXPECT_LE(alone[s], contains(c.slowFailing, s) ? 2 : 1) << "sector " << s;
                EXPECT_LE(inLarger[s], in(c.askedOnce, s) ? 0 : 1) << "sector " << s;
            }
        }
        EXPECT_LE(asks, c.mostAsks);
        EXPECT_EQ(split.Now(), c.last);
    }
}

// Past the page cache, how many requests a pass keeps in flight. It begins with eight asked at once, the
// first of which is served as if alone: the yardstick; the second is the first measure, of two, and those
// asked with more than four in flight the next, of eight, where two took about the same time as one (a device
// that serves one request at a time is down to two after them). Twice as many while each answers within 4/3
// of the time it took with half as many (the device delivers 1.5 times as much or more), one doubling further
// where it took about the same time (four times as many, then eight; those pay within 4/3 to the power of
// their doublings); half again where it takes more than 5/3 as long, and no more tries for a while (after a
// level several doublings beyond the one that paid, twice that one is measured in turn: it stays where it
// pays, and back to the level that paid where not); as many in between; one at the first request that fails
// or is late. Answers taken late by a busy machine do not hold the window back. Beyond 16 requests of the
// least, the window is asked as 16 larger ones.
TEST(ReadWindow, KeepsMoreRequestsInFlightOnlyWhileThatPays) {
    using State = ReadWindow::State;
    using Ms = std::chrono::duration<double, std::milli>;
    const struct {
        const char* device;
        double (*millisecondsAt)(uint32_t inFlight, uint32_t answer);  // what the request took
        std::vector<uint32_t> requests;  // in flight after each round of measures
    } devices[] = {
        {"latency, side by side", [](uint32_t, uint32_t) { return 1.0; }, {64, 64, 64, 64}},
        {"one request at a time", [](uint32_t n, uint32_t) { return 1.0 * n; }, {2, 1, 1, 1}},
        {"four side by side", [](uint32_t n, uint32_t) { return std::max(1.0, n / 4.0); }, {8, 4, 4, 4}},
        {"eight side by side",
         [](uint32_t n, uint32_t) { return std::max(1.0, n / 8.0); },
         {64, 16, 8, 8}},
        {"half again as long with each doubling from eight on",
         [](uint32_t n, uint32_t) { return n < 8 ? 1.0 : std::pow(1.5, std::log2(n / 4.0)); },
         {16, 16, 16}},
        {"twice as long at sixty-four, eight times as many",
         [](uint32_t n, uint32_t) { return n < 64 ? 1.0 : 2.0; },
         {64, 64, 64}},
        {"latency, every other answer taken late",
         [](uint32_t n, uint32_t answer) { return answer % 2 != 0 ? 1.0 + n : 1.0; },
         {2, 8, 64, 64, 64}},
        {"one at a time, every other answer taken late",
         [](uint32_t n, uint32_t answer) { return answer % 2 != 0 ? 3.0 * n : 1.0 * n; },
         {2, 1, 1}},
    };
    for (const auto& d : devices) {
        SCOPED_TRACE(d.device);
        ReadWindow window;
        window.Bound(ReadWindow::kMostBytes);
        window.BeginSideBySide();
        constexpr uint32_t kOpening = ReadWindow::kOpeningRequests;
        EXPECT_EQ(window.Requests(), kOpening);
        const auto answer = [&](double ms, uint32_t inFlight) {
            const auto took = std::chrono::duration_cast<ReadWindow::Clock::duration>(Ms(ms));
            window.AnsweredInFlight(took, inFlight);
        };
        // The opening, asked at once: the first served as if alone, the second with two in flight, the
        // others as with all of them.
        for (uint32_t k = 1; k <= kOpening; ++k) answer(d.millisecondsAt(k <= 2 ? k : kOpening, k - 1), k);
        for (size_t round = 0; round < d.requests.size(); ++round) {
            const uint32_t expected = d.requests[round];
            const uint32_t n = window.Requests();
            if (round != 0)
                for (uint32_t i = 0; i < std::max(8u, n); ++i) answer(d.millisecondsAt(n, i), n);
            EXPECT_EQ(window.Requests(), expected);
            // Asked as at most kMostRequests requests that hold the window exactly.
            const uint32_t asked = std::min(window.Requests(), ReadWindow::kMostRequests);
            EXPECT_EQ(window.RequestBytes() * asked, uint64_t{window.Requests()} * ReadWindow::kLeastBytes);
        }
        EXPECT_EQ(window.Now(), State::Answering);
        window.Failed();
        EXPECT_EQ(window.Now(), State::Failing);
        EXPECT_EQ(window.Requests(), 1u);
        window.AnsweredInFlight(1ms, 1);
        EXPECT_EQ(window.Now(), State::Answering);
        EXPECT_EQ(window.Requests(), 1u);
        window.AnsweredInFlight(ReadWindow::kInTime + 1ms, 1);
        EXPECT_EQ(window.Now(), State::Slow);
        EXPECT_EQ(window.Requests(), 1u);
    }
}

// Where twice the requests did not pay, the window stays, and now and then tries twice as many, measured
// against what it took meanwhile: a device that became slower as a whole (a disk that warmed up, a busy
// machine) keeps the window it had. One measure of answers that waited in a burst never halves it.
TEST(ReadWindow, TriesTwiceAsManyAndNeverShrinksForADeviceSlowerAsAWhole) {
    using Ms = std::chrono::duration<double, std::milli>;
    auto answer = [](ReadWindow& window, double ms) {
        window.AnsweredInFlight(std::chrono::duration_cast<ReadWindow::Clock::duration>(Ms(ms)),
                                window.Requests());
    };
    // Eight side by side: the window settles at eight, then the whole device takes twice as long.
    ReadWindow window;
    window.Bound(ReadWindow::kMostBytes);
    for (double slower : {1.0, 2.0}) {
        uint32_t least = ~0u, most = 0;
        for (int i = 0; i < 400; ++i) {
            answer(window, slower * std::max(1.0, window.Requests() / 8.0));
            if (i < 100) continue;
            least = std::min(least, window.Requests());
            most = std::max(most, window.Requests());
        }
        EXPECT_EQ(least, 8u) << slower;
        EXPECT_EQ(most, 16u) << slower << ": twice as many tried now and then";
    }

    // Latency alone, where every other measure at thirty-two waited in a burst: the window grows all the
    // same.
    ReadWindow latency;
    latency.Bound(ReadWindow::kMostBytes);
    for (int i = 0; i < 400; ++i) answer(latency, latency.Requests() == 32 && i / 4 % 2 == 0 ? 3.0 : 1.0);
    EXPECT_EQ(latency.Requests(), 64u);
}

// A pass over an image many times what the pass may hold, dropped from the page cache first, after a small
// read of its first sectors through the shared descriptor (as a scan reads the partition table first): the
// kernel's read-ahead that such a read starts, and that a read of a page it marked starts again further on,
// on whichever descriptor, brings in pages the pass never asked for. They are the pass's own all the same:
// what the pass holds stays bounded, and is gone once the pass is past it. Only upper bounds are checked, so
// another process's drop of caches meanwhile cannot fail it.
TEST(StoragePass, HoldsNoPageItBroughtInOnceItIsPast) {
    TempDir dir;
    constexpr uint64_t kBlock = 8 << 20;
    const uint64_t size = (4 * StreamReadAhead::kMostHeldBytes + kBlock) / kBlock * kBlock;
    const std::string image = (dir.Path() / "sparse.img").string();
    {
        std::ofstream(image, std::ios::binary).put('\1');
        fs::resize_file(image, size);  // holes read as zeros, through the page cache as any data
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t kStray = 16;
    ScopedFaults restore;
    for (const bool cached : {true, false}) {
        SetCachedReadsForTests(cached);
        if (!storage_test::EvictFromPageCache(image)) GTEST_SKIP() << "the temp folder's pages cannot be dropped";
        auto dev = OpenOrDie(image);
        ASSERT_TRUE(dev);
        std::vector<uint8_t> buf(kBlock);
        ASSERT_TRUE(dev->Read(buf.data(), 0, 4096, kProductTimeouts).Ok());
        const size_t before = storage_test::ResidentPages(image, 0, size);
        size_t most = 0;
        for (uint64_t at = 0; at < size; at += kBlock) {
            ASSERT_TRUE(
                dev->ReadRequests(buf.data(), at, kBlock, 1 << 20, &TestTimeouts, ReadCaching::Stream).Ok());
            most = std::max(most, storage_test::ResidentPages(image, 0, size));
        }
        dev.reset();
        EXPECT_LE(most, before + (StreamReadAhead::kMostHeldBytes + kBlock) / page) << "cached reads " << cached;
        EXPECT_LE(storage_test::ResidentPages(image, 0, size), before + kStray) << "cached reads " << cached;
    }
}

TEST(StorageRead, RecordsTheTimeoutsItWasAskedFor) {
    TempDir dir;
    auto dev = OpenOrDie(MakeImage(dir.Path() / "a.img", 4096));
    std::vector<uint8_t> buf(512);
    dev->Read(buf.data(), 0, 512, {std::chrono::milliseconds(1234), std::chrono::milliseconds(567)});
    EXPECT_EQ(LastRequestedTimeouts().wait, 1234ms);
    EXPECT_EQ(LastRequestedTimeouts().cancelWait, 567ms);
}

TEST(StorageFaults, InjectedFailuresFollowTheirRules) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 64 * 512);
    const std::string other = MakeImage(dir.Path() / "b.img", 64 * 512);
    auto dev = OpenOrDie(image);
    auto otherDev = OpenOrDie(other);
    std::vector<uint8_t> buf(4 * 512);
    auto read = [&](RawDevice& d, uint64_t sector) {
        return d.Read(buf.data(), sector * 512, 4 * 512, kProductTimeouts);
    };

    {
        ScopedFaults faults([&] {
            FaultRule r = ReadRule(FaultAction::Fail, EIO, image);
            r.offsetBegin = 10 * 512;
            r.offsetEnd = 12 * 512;
            return r;
        }());
        EXPECT_TRUE(read(*dev, 0).Ok());        // before the range
        EXPECT_TRUE(read(*dev, 12).Ok());       // after it
        EXPECT_TRUE(read(*otherDev, 10).Ok());  // another path
        const ReadResult r = read(*dev, 8);     // overlaps 10..11
        EXPECT_EQ(r.status, ReadStatus::Failed);
        EXPECT_EQ(r.error, winerr::kCrc);
    }
    EXPECT_TRUE(read(*dev, 8).Ok());  // cleared with the scope

    {
        ScopedFaults faults(ReadRule(FaultAction::Fail, ENODEV, "", 1));
        EXPECT_EQ(read(*dev, 0).error, winerr::kNoSuchDevice);
        EXPECT_TRUE(read(*dev, 0).Ok());  // the rule retired after one hit
    }
    {
        ScopedFaults faults(ReadRule(FaultAction::Refuse, ESTALE));
        const uint64_t hits = FaultHits();
        const ReadResult r = read(*dev, 0);
        EXPECT_EQ(r.status, ReadStatus::Refused);
        EXPECT_EQ(r.error, winerr::kFileInvalid);
        EXPECT_EQ(FaultHits(), hits + 1);
    }
    {
        ScopedFaults faults(ReadRule(FaultAction::ShortRead));
        const ReadResult r = read(*dev, 0);
        EXPECT_EQ(r.status, ReadStatus::Failed);
        EXPECT_EQ(r.error, winerr::kHandleEof);
    }
    {
        ScopedFaults faults(Rule(FaultTarget::Geometry, FaultAction::Fail));
        EXPECT_FALSE(dev->QueryGeometry());
        EXPECT_TRUE(dev->SizeFromHandle());
    }
    {
        ScopedFaults faults(Rule(FaultTarget::Open, FaultAction::Fail, ENOENT, image));
        uint32_t err = 0;
        EXPECT_FALSE(RawDevice::OpenHostPath(image, &err));
        EXPECT_EQ(err, winerr::kFileNotFound);
        EXPECT_TRUE(RawDevice::OpenHostPath(other, &err));
    }
}

TEST(StorageFaults, TimedOutRequestIsCancelled) {
    TempDir dir;
    auto dev = OpenOrDie(MakeImage(dir.Path() / "a.img", 64 * 512));
    ScopedFaults faults(ReadRule(FaultAction::HangUntilCancel, 0, "", 1));
    SetTimeoutDivisorForTests(200);  // 8000 ms + 3000 ms become 40 ms + 15 ms
    std::vector<uint8_t> buf(4 * 512, 0xEE);
    const ReadResult r = dev->Read(buf.data(), 0, 4 * 512, kProductTimeouts);
    EXPECT_EQ(r.status, ReadStatus::Cancelled);
    EXPECT_EQ(r.error, winerr::kOperationAborted);
    EXPECT_EQ(r.completedBytes, 0u);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xEE), static_cast<long>(buf.size()));
    // The worker that served the cancelled request serves the next one (with the product's time-outs, so
    // that a busy machine cannot make it time out).
    SetTimeoutDivisorForTests(1);
    SetCachedReadsForTests(false);
    EXPECT_TRUE(dev->Read(buf.data(), 0, 4 * 512, kProductTimeouts).Ok());
    EXPECT_TRUE(MatchesPattern(buf, 0, buf.size()));
}

// A request that was given up may complete later. It must never write into the caller's buffer then: not
// into one the caller still holds, nor into one it has freed.
TEST(StorageFaults, GivenUpRequestNeverWritesLateIntoTheCallersBuffer) {
    TempDir dir;
    const std::string a = MakeImage(dir.Path() / "a.img", 4 << 20);
    const std::string b = MakeImage(dir.Path() / "b.img", 4 << 20);
    auto devA = OpenOrDie(a);
    auto devB = OpenOrDie(b);
    ScopedFaults faults;
    SetTimeoutDivisorForTests(200);
    const uint64_t late = LateCompletions();

    // Two hung requests, each on an image of its own: one into a buffer the caller keeps, one into a buffer
    // it frees at once (a late write there is a use after free that AddressSanitizer reports).
    faults.Add(ReadRule(FaultAction::Hang, 0, a, 1));
    faults.Add(ReadRule(FaultAction::Hang, 0, b, 1));
    std::vector<uint8_t> kept(1 << 20, 0xEE);
    EXPECT_EQ(devA->Read(kept.data(), 0, 1 << 20, kProductTimeouts).status, ReadStatus::GivenUp);
    auto freed = std::make_unique<uint8_t[]>(1 << 20);
    EXPECT_EQ(devB->Read(freed.get(), 1 << 20, 1 << 20, kProductTimeouts).status, ReadStatus::GivenUp);
    freed.reset();
    EXPECT_EQ(AbandonedReadsInFlight(), 2u);

    // Now let the hung requests complete, late; even after the devices themselves are gone.
    devA.reset();
    devB.reset();
    ReleaseHungReads();
    ASSERT_TRUE(WaitFor([&] { return LateCompletions() == late + 2; }));
    EXPECT_EQ(AbandonedReadsInFlight(), 0u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 0xEE), static_cast<long>(kept.size()));
}

// A request given up on whose read then fails tells every reader where the device fails only where the read
// failed slowly and was of one sector: a sector read alone past the page cache of a block device, or the
// page of an image file, which has no way past the page cache. One that failed soon after its reader gave
// up (a look with little patience), or a page of a block device read through the page cache, leaves its
// sectors to be narrowed down, the other sectors read and not taken as failed.
TEST(StorageFaults, OnlyAReadOfOneSectorThatFailsSlowlyMarksItAsFailing) {
    ScopedFaults faults;
    SetTimeoutDivisorForTests(4);  // a slow failure is one of 2 s here, the look gives up after 75 ms
    const struct {
        const char* what;
        std::chrono::milliseconds failsAfter;
        bool blockDevice;
        uint32_t bytes;
        ReadCaching caching;
        bool marked;
    } cases[] = {
        {"an image's page, failing soon", 300ms, false, 4096, ReadCaching::Keep, false},
        {"an image's page, failing slowly", 3000ms, false, 4096, ReadCaching::Keep, true},
        {"a disk's page, failing slowly", 3000ms, true, 4096, ReadCaching::Keep, false},
        {"a disk's sector past the page cache, failing soon", 300ms, true, 512, ReadCaching::Direct, false},
        {"a disk's sector past the page cache, failing slowly", 3000ms, true, 512, ReadCaching::Direct, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        HeldImage held(MakeImage(dir.Path() / "a.img", 1 << 20), HeldImage::kNoHold);
        if (!held.Why().empty()) GTEST_SKIP() << held.Why();
        held.Slow(0, 512, c.failsAfter, true);
        std::optional<storage_test::LoopDevice> loop;
        if (c.blockDevice) {
            loop.emplace(held.Path());
            if (loop->Path().empty()) GTEST_SKIP() << "needs a loop device (root): " << loop->Error();
        }
        auto device = OpenOrDie(c.blockDevice ? loop->Path() : held.Path());
        const size_t before = device->LateFailures(0, nullptr);
        const uint64_t late = LateCompletions();
        std::vector<uint8_t> page(4096);
        EXPECT_EQ(device->Read(page.data(), 0, c.bytes, {200ms, 100ms}, nullptr, c.caching).status,
                  ReadStatus::GivenUp);
        // The request returns, failing. The kernel asks a page it reads through its cache twice, and any
        // other reader of the machine's disks (a test that lists them, a probe) queues behind the failing
        // sector too: each ask takes its 3 s.
        ASSERT_TRUE(WaitFor([&] { return LateCompletions() > late; }, 60s));
        std::vector<ByteRange> failing;
        device->LateFailures(before, &failing);
        ASSERT_EQ(failing.size(), c.marked ? 1u : 0u);
        if (c.marked) EXPECT_EQ(failing[0], (ByteRange{0, c.bytes}));
    }
}

// While a request given up on a source still waits, the source is asked nothing more: every open of it by
// any path is refused at once, and other sources are read as usual. The first read after it waits for the
// source to answer again (as long as it would wait for its own answer) and goes on once the request
// returns: nothing after a sector a disk stalled on is lost. A wait that passes in vain, or is cut, costs
// the source its time limit: every later read of it, through any device opened on it, fails at once
// (here with time-outs of an hour, which a wait would not survive), until the request returns.
TEST(StorageFaults, ASourceGivenUpOnIsAskedNothingUntilItAnswers) {
    TempDir dir;
    const std::string image = MakeImage(dir.Path() / "a.img", 4 << 20);
    auto dev = OpenOrDie(image);
    auto second = OpenOrDie(image);
    auto other = OpenOrDie(MakeImage(dir.Path() / "b.img", 4 << 20));
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    ScopedFaults faults(ReadRule(FaultAction::Hang, 0, image, 1));
    SetTimeoutDivisorForTests(200);
    const uint64_t late = LateCompletions();
    std::vector<uint8_t> buf(1 << 20);
    ASSERT_EQ(dev->Read(buf.data(), 0, 1 << 20, kProductTimeouts).status, ReadStatus::GivenUp);
    for (const std::string& path : {image, byDescriptor}) {
        uint32_t err = 0;
        EXPECT_FALSE(RawDevice::OpenHostPath(path, &err)) << path;
        EXPECT_EQ(err, winerr::kTimeout) << path;
    }
    EXPECT_TRUE(other->Read(buf.data(), 0, 512, kProductTimeouts).Ok());
    EXPECT_TRUE(MatchesPattern(buf, 0, 512));

    // The first read waits, with the product's time-outs, and goes on once the source answers.
    SetCachedReadsForTests(false);
    SetTimeoutDivisorForTests(1);
    std::atomic<bool> waited{false};
    std::vector<uint8_t> after(512);
    std::thread waiting([&] {
        const ReadResult r = dev->Read(after.data(), 1 << 20, 512, kProductTimeouts);
        EXPECT_TRUE(r.Ok()) << int(r.status);
        waited = true;
    });
    ASSERT_TRUE(WaitFor([] { return WaitsForAnswer() == 1; }));
    ReleaseHungReads();
    waiting.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(MatchesPattern(after, 1 << 20, 512));
    ASSERT_TRUE(WaitFor([&] { return LateCompletions() == late + 1; }));
    EXPECT_TRUE(OpenOrDie(byDescriptor));

    // Given up again; the wait of the next read passes in vain (short time-outs): from then on no read with
    // that limit waits for the source; or the wait is cut (a stop): from then on no read waits for it.
    const ReadTimeouts anHour{std::chrono::hours(1), std::chrono::hours(1)};
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "wait cut" : "wait passed");
        faults.Add(ReadRule(FaultAction::Hang, 0, image, 1));
        SetTimeoutDivisorForTests(200);
        ASSERT_EQ(dev->Read(buf.data(), 0, 1 << 20, kProductTimeouts).status, ReadStatus::GivenUp);
        ReadCutter cutter;
        std::atomic<bool> cutDone{false};
        std::thread cutting([&] {
            while (cut && !cutDone) {
                cutter.CutShort();
                std::this_thread::sleep_for(10ms);
            }
        });
        const ReadResult r = second->Read(buf.data(), 1 << 20, 512, cut ? anHour : kProductTimeouts, &cutter);
        cutDone = true;
        cutting.join();
        EXPECT_EQ(r.status, ReadStatus::Refused);
        EXPECT_EQ(r.error, winerr::kTimeout);
        for (RawDevice* reader : {dev.get(), second.get()}) {
            const ReadResult again = reader->Read(buf.data(), 1 << 20, 512, cut ? anHour : kProductTimeouts);
            EXPECT_EQ(again.status, ReadStatus::Refused);
            EXPECT_EQ(again.error, winerr::kTimeout);
        }
        SetTimeoutDivisorForTests(1);
        EXPECT_EQ(WaitsForAnswer(), 0u);
        const uint64_t lateBefore = LateCompletions();
        ReleaseHungReads();
        ASSERT_TRUE(WaitFor([&] { return LateCompletions() == lateBefore + 1; }));
        EXPECT_TRUE(dev->Read(buf.data(), 1 << 20, 512, kProductTimeouts).Ok());
        EXPECT_TRUE(MatchesPattern(buf, 1 << 20, 512));
    }
    ::close(fd);
}

// A stop cuts short the wait of the read under way, never waited for to its time-out (8 s and 3 s here):
// its request is cancelled and given a moment to end. A source that ends it answers, and is read on at
// once; one that does not is given up on for the cut, and is asked nothing more until it answers.
TEST(StorageFaults, ACutGivesTheReadUnderWayOnlyAMoment) {
    const struct {
        const char* source;
        FaultAction action;
        ReadStatus status;
    } cases[] = {{"answers the cancel", FaultAction::HangUntilCancel, ReadStatus::Cancelled},
                 {"does not answer", FaultAction::Hang, ReadStatus::GivenUp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        const std::string image = MakeImage(dir.Path() / "a.img", 4 << 20);
        auto dev = OpenOrDie(image);
        ScopedFaults faults(ReadRule(c.action, 0, image, 1));
        const uint64_t late = LateCompletions();
        ReadCutter cutter;
        std::atomic<bool> returned{false};
        std::thread stop([&] {  // cuts until the read returns: only a cut made while it waits counts
            while (!returned) {
                cutter.CutShort();
                std::this_thread::sleep_for(10ms);
            }
        });
        std::vector<uint8_t> buf(1 << 20, 0xEE);
        const ReadResult r = dev->Read(buf.data(), 0, 1 << 20, kProductTimeouts, &cutter);
        returned = true;
        stop.join();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, winerr::kOperationAborted) << "ended for the cut, not for its time-out";
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xEE), static_cast<long>(buf.size()));
        SetCachedReadsForTests(false);
        const bool answers = c.action == FaultAction::HangUntilCancel;
        EXPECT_EQ(dev->Read(buf.data(), 1 << 20, 512, kProductTimeouts, &cutter).Ok(), answers);
        if (!answers) {
            ReleaseHungReads();
            ASSERT_TRUE(WaitFor([&] { return LateCompletions() == late + 1; }));
            EXPECT_TRUE(dev->Read(buf.data(), 1 << 20, 512, kProductTimeouts, &cutter).Ok());
        }
        EXPECT_TRUE(MatchesPattern(buf, 1 << 20, 512));
    }
}

namespace {

// The program of the test below, run as a process of its own: STORAGE_TEST_LEFT_READ is "FD:PATH", the pipe
// to its parent and the held file it reads.
constexpr const char* kLeftReadProgram = "StorageFaults.DISABLED_ProgramThatEndsWhileTheKernelHoldsItsRead";
int g_toParent = -1;

// Runs the disabled test `program` of this binary in a process of its own, with `given` ("NAME=VALUE")
// added to its environment and its standard error into the file `errors`; -1 where it could not start.
pid_t SpawnTestProgram(const char* program, const std::string& given, const std::string& errors) {
    const std::string filter = std::string("--gtest_filter=") + program;
    std::vector<std::string> environment{given};
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("storage_test"), const_cast<char*>(filter.c_str()),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// How a program of SpawnTestProgram ended, and what it said.
std::string HowItEnded(int status, const std::string& errors) {
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status))) +
           "\n" + said;
}

// Runs at the very end of the program, after everything it made was destroyed: tells the parent, which
// lets the held read go, and waits until the read has returned and its worker has said so.
void WaitForTheReadLeftBehind() {
    const uint64_t before = LateCompletions();
    (void)!::write(g_toParent, "e", 1);
    for (int i = 0; i < 60000 && LateCompletions() == before; ++i) std::this_thread::sleep_for(1ms);
    if (LateCompletions() == before) std::_Exit(12);  // the read never returned: nothing was shown
}

}  // namespace

TEST(StorageFaults, DISABLED_ProgramThatEndsWhileTheKernelHoldsItsRead) {
    const char* given = std::getenv("STORAGE_TEST_LEFT_READ");
    if (given == nullptr) GTEST_SKIP() << "run by AReadLeftToTheKernelReturnsHarmlesslyAfterTheProgramEnded";
    const std::string text = given;
    g_toParent = std::atoi(text.substr(0, text.find(':')).c_str());
    // Before the program first reads: so it runs after everything the reads made is destroyed.
    std::atexit(WaitForTheReadLeftBehind);
    uint32_t err = 0;
    auto dev = RawDevice::OpenHostPath(text.substr(text.find(':') + 1), &err);
    if (!dev) std::_Exit(10);
    CutWaitsShort();  // the program is stopped
    std::vector<uint8_t> buf(4096);
    if (dev->Read(buf.data(), 0, 4096, kProductTimeouts).status != ReadStatus::GivenUp) std::_Exit(11);
    dev.reset();
    std::exit(0);
}

// A program stopped while the kernel holds a read of its source (a FUSE daemon that does not answer) ends
// without waiting for it; when the kernel lets the read go, even after the program's last destructor has
// run, the worker that was left to wait for it touches nothing the end destroyed.
TEST(StorageFaults, AReadLeftToTheKernelReturnsHarmlesslyAfterTheProgramEnded) {
    TempDir dir;
    HeldImage held(MakeImage(dir.Path() / "a.img", 4 << 20), 0);
    if (!held.Why().empty()) GTEST_SKIP() << held.Why();
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int toParent = ::fcntl(pipeFds[1], F_DUPFD, 10);  // inherited by the program, unlike the pipe
    ASSERT_GE(toParent, 0);
    const std::string errors = (dir.Path() / "errors.txt").string();
    const pid_t pid = SpawnTestProgram(
        kLeftReadProgram, "STORAGE_TEST_LEFT_READ=" + std::to_string(toParent) + ":" + held.Path(), errors);
    ::close(toParent);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    char ended = 0;
    const bool toldEnded = ::read(pipeFds[0], &ended, 1) == 1;  // or nothing: the program ended otherwise
    ::close(pipeFds[0]);
    held.Release();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(toldEnded) << HowItEnded(status, errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << HowItEnded(status, errors);
}

namespace {

constexpr const char* kHeldDiskProgram = "StorageFaults.DISABLED_ProgramThatEndsWhileItsDiskHoldsARead";
constexpr uint64_t kHeldDiskBytes = 16 << 20;
constexpr uint64_t kHeldSector = 9 << 20;

}  // namespace

// Reads the held sector of the disk it is given as a pass or past the page cache, as told; gives the read
// up, and ends.
TEST(StorageFaults, DISABLED_ProgramThatEndsWhileItsDiskHoldsARead) {
    const char* given = std::getenv("STORAGE_TEST_HELD_DISK");
    if (given == nullptr) GTEST_SKIP() << "run by AProgramEndsWhileItsDiskHoldsARead";
    const std::string text = given;
    const std::string how = text.substr(0, text.find(':'));
    auto dev = OpenOrDie(text.substr(text.find(':') + 1));
    if (!dev) std::_Exit(10);
    std::vector<uint8_t> buf(kHeldDiskBytes);
    ReadResult r;
    if (how == "pass")
        r = dev->ReadRequests(buf.data(), 0, kHeldDiskBytes, 1 << 20, &TestTimeouts, ReadCaching::Stream);
    else
        r = dev->Read(buf.data(), kHeldSector, 4096, TestTimeouts(4096), nullptr, ReadCaching::Direct);
    if (r.Ok()) std::_Exit(11);
    dev.reset();
    std::exit(0);
}

namespace {

// The processes whose parent is this one.
std::vector<pid_t> ChildProcesses() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');  // after the name, which may hold anything
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

// A program ends at once, stopped or done, while a disk holds a read it asked (a sector that hangs), whether
// the read was one of a pass's requests in flight or a read past the page cache: the kernel waits for such
// reads before the process that asked them can end, so they are asked by a helper process. Its helper
// processes, those forked ahead for helpers to come among them, end once the disk let go of the read: none
// is left behind.
TEST(StorageFaults, AProgramEndsWhileItsDiskHoldsARead) {
    // The program's helpers come to this process when their parents end, to be waited for here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoLongerReaper {
        ~NoLongerReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } noLongerReaper;
    const std::vector<pid_t> own = ChildProcesses();  // this process's own helpers among them
    for (const char* how : {"pass", "direct"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        HeldImage held(MakeImage(dir.Path() / "a.img", kHeldDiskBytes), HeldImage::kNoHold, true);
        if (!held.Why().empty()) GTEST_SKIP() << held.Why();
        storage_test::LoopDevice loop(held.Path(), 512, true);
        if (loop.Path().empty()) GTEST_SKIP() << "needs root and a free loop device: " << loop.Error();
        held.HoldRange(kHeldSector, 512);
        const std::string errors = (dir.Path() / "errors.txt").string();
        const pid_t pid = SpawnTestProgram(
            kHeldDiskProgram, std::string("STORAGE_TEST_HELD_DISK=") + how + ":" + loop.Path(), errors);
        ASSERT_GT(pid, 0);
        // The read stays held until the program has ended, or has plainly failed to (a generous bound, so
        // that the test ends either way; on the fault it waits for as long as the disk).
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);
        pollfd ended{pidfd, POLLIN, 0};
        const bool endedWhileHeld = ::poll(&ended, 1, 120'000) == 1;
        ::close(pidfd);
        held.Release();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(endedWhileHeld) << HowItEnded(status, errors);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << HowItEnded(status, errors);
        bool left = false;
        for (const auto until = std::chrono::steady_clock::now() + 30s;;) {
            std::vector<pid_t> theirs;
            for (const pid_t child : ChildProcesses())
                if (std::find(own.begin(), own.end(), child) == own.end()) theirs.push_back(child);
            if (theirs.empty()) break;
            if (std::chrono::steady_clock::now() >= until) {
                left = true;
                break;
            }
            for (const pid_t child : theirs) ::waitpid(child, nullptr, WNOHANG);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(left) << "a helper process of the program outlived it";
    }
}

TEST(StorageFaults, ConcurrentDevicesDoNotShareWorkers) {
    TempDir dir;
    const std::string a = MakeImage(dir.Path() / "a.img", 4 << 20);
    const std::string b = MakeImage(dir.Path() / "b.img", 4 << 20);
    auto run = [](const std::string& path, bool* ok) {
        uint32_t err = 0;
        auto dev = RawDevice::OpenHostPath(path, &err);
        std::vector<uint8_t> buf(256 * 1024);
        *ok = dev != nullptr;
        for (uint64_t off = 0; dev && off < (4u << 20); off += buf.size()) {
            *ok = *ok && dev->Read(buf.data(), off, buf.size(), kProductTimeouts).Ok() &&
                  MatchesPattern(buf, off, buf.size());
        }
    };
    bool okA = false, okB = false;
    std::thread t1(run, a, &okA), t2(run, b, &okB);
    t1.join();
    t2.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}
