// Tests of the scanned-device guard: an output path is refused when writing there would land in the
// scanned image or device, whichever way lies between them (the path itself, a loop device, a FUSE
// mount and what its daemon holds open, a stacked device, a partition of the same disk), and when a
// layer cannot be told. The scanned side is what was opened: a loop device attached to another file
// since is no longer the scanned disk, and its file stays scanned wherever it is attached.
// A fake sysfs, mountinfo and /proc describe the layers; the files and folders compared are real.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/StorageTestSupport.h"
#include "storage/MountTable.h"
#include "storage/ScannedDevice.h"
#include "support/StackedLayouts.h"

namespace fs = std::filesystem;
using storage::DeviceIdentity;
using storage::OutputVerdict;

namespace {

std::string Number(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A fake /sys/dev/block, /proc/self/mountinfo and /proc under a temporary folder.
class FakeSystem {
public:
    FakeSystem() {
        m_paths.sysDevBlock = (m_root.Path() / "sys/dev/block").string();
        m_paths.sysBlock = (m_root.Path() / "sys/block").string();
        m_paths.sysFs = (m_root.Path() / "sys/fs").string();
        fs::create_directories(m_paths.sysBlock);
        m_paths.mountInfo = (m_root.Path() / "mountinfo").string();
        m_paths.proc = (m_root.Path() / "proc").string();
        fs::create_directories(m_paths.sysDevBlock);
        fs::create_directories(m_paths.proc);
        std::ofstream(m_paths.mountInfo);
    }
    // A block device known as dev, in a folder under sys/devices; a partition lies in its disk's folder.
    fs::path Disk(const std::string& name, dev_t dev, const std::string& under = "", bool partition = false) {
        const fs::path node = m_root.Path() / "sys/devices" / under / name;
        fs::create_directories(node);
        if (partition) std::ofstream(node / "partition") << "1\n";
        std::ofstream(node / "dev") << Number(dev) << "\n";
        std::error_code ec;
        fs::remove(fs::path(m_paths.sysDevBlock) / Number(dev), ec);
        fs::create_symlink(node, fs::path(m_paths.sysDevBlock) / Number(dev));
        if (!partition && !fs::exists(fs::path(m_paths.sysBlock) / name, ec))
            fs::create_directory_symlink(node, fs::path(m_paths.sysBlock) / name);
        return node;
    }
    // A loop disk, whose sysfs entry shows `shown` as the name of its file (the guard must not read it).
    void Loop(const fs::path& disk, const std::string& shown) {
        fs::create_directories(disk / "loop");
        std::ofstream(disk / "loop" / "backing_file") << shown << "\n";
    }
    // A process holding /dev/fuse open, for the FUSE connection `connection` when the kernel names one
    // (0: it names none), and the files `held`; each file as the kernel tells it in fdinfo (its inode
    // and mount) and the process's mountinfo, where `fuseHeld` lists those on a FUSE mount.
    void Daemon(int pid, uint64_t connection, const std::vector<std::string>& held,
                const std::vector<std::string>& fuseHeld = {}) {
        const fs::path process = fs::path(m_paths.proc) / std::to_string(pid);
        fs::create_directories(process / "fd");
        fs::create_directories(process / "fdinfo");
        std::ofstream mounts(process / "mountinfo");
        int fd = 9;
        auto hold = [&](const std::string& file, const std::string& type, const std::string& extra) {
            struct stat st {};
            EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
            fs::create_symlink(file, process / "fd" / std::to_string(fd));
            mounts << 100 + fd << " 1 " << Number(st.st_dev) << " / /m" << fd << " rw - " << type
                   << " src rw\n";
            std::ofstream(process / "fdinfo" / std::to_string(fd))
                << "pos:\t0\nflags:\t0100002\nmnt_id:\t" << 100 + fd << "\nino:\t" << st.st_ino << "\n"
                << extra;
            ++fd;
        };
        hold("/dev/fuse", "devtmpfs",
             connection ? "fuse_connection:\t" + std::to_string(connection) + "\n" : std::string());
        for (const std::string& file : held) hold(file, "ext4", "");
        for (const std::string& file : fuseHeld) hold(file, "fuse", "");
    }
    // A mounted ext4 on the device `name` whose journal thread (process `task`) is called `thread`, beside
    // the journals /proc/fs/jbd2 lists; a task of "<none>" has no journal.
    void Ext4(const std::string& name, const std::string& task, const std::string& thread,
              const std::vector<std::string>& journals) {
        fs::create_directories(fs::path(m_paths.sysFs) / "ext4" / name);
        std::ofstream(fs::path(m_paths.sysFs) / "ext4" / name / "journal_task") << task << "\n";
        fs::create_directories(fs::path(m_paths.proc) / task);
        std::ofstream(fs::path(m_paths.proc) / task / "comm") << thread << "\n";
        for (const std::string& journal : journals)
            fs::create_directories(fs::path(m_paths.proc) / "fs" / "jbd2" / journal);
    }
    // A mounted btrfs of the devices at `members` (sysfs folders).
    void Btrfs(const std::string& uuid, const std::vector<fs::path>& members) {
        const fs::path devices = fs::path(m_paths.sysFs) / "btrfs" / uuid / "devices";
        fs::create_directories(devices);
        for (const fs::path& member : members)
            fs::create_directory_symlink(member, devices / member.filename());
    }
    // An established TCP connection to `peer` (an address as /proc/net/tcp or tcp6 prints it) held by the
    // process `pid`, started by `parent`, in the network namespace `ns` (this process's is "net:[1]").
    void Connection(int pid, int parent, const std::string& peer, const std::string& ns) {
        const fs::path process = fs::path(m_paths.proc) / std::to_string(pid);
        fs::create_directories(process / "fd");
        fs::create_directories(process / "ns");
        fs::create_directories(process / "net");
        fs::create_directories(fs::path(m_paths.proc) / "self" / "ns");
        std::error_code ec;
        fs::create_symlink("net:[1]", fs::path(m_paths.proc) / "self" / "ns" / "net", ec);
        fs::create_symlink(ns, process / "ns" / "net");
        const std::string inode = std::to_string(7000 + pid);
        fs::create_symlink("socket:[" + inode + "]", process / "fd" / "5");
        std::ofstream(process / "stat") << pid << " (net daemon) S " << parent << " 1 1 0\n";
        const std::string local = peer.size() == 8 ? "0100007F:9C40" : std::string(32, '0') + ":9C40";
        std::ofstream(process / "net" / (peer.size() == 8 ? "tcp" : "tcp6"))
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
               "inode\n"
            << "   0: " << local << " " << peer
            << ":0016 01 00000000:00000000 00:00000000 00000000     0        0 " << inode
            << " 1 0000000000000000 20 4 30 10 -1\n";
    }
    void StackedOn(const fs::path& upper, const fs::path& lower) {
        fs::create_directories(upper / "slaves");
        fs::create_directory_symlink(lower, upper / "slaves" / lower.filename());
    }
    void Mount(dev_t dev, const std::string& point, const std::string& type, const std::string& source,
               const std::string& options = "rw") {
        std::ofstream(m_paths.mountInfo, std::ios::app)
            << "50 27 " << Number(dev) << " / " << point << " rw,relatime - " << type << " " << source << " "
            << options << "\n";
    }
    const storage::SystemPaths& Paths() const { return m_paths; }
    const fs::path& Root() const { return m_root.Path(); }

private:
    storage_test::TempDir m_root;
    storage::SystemPaths m_paths;
};

// What a scan of `path` opened, identified as the system describes it then.
std::vector<DeviceIdentity> Scanned(const std::string& path, const storage::SystemPaths& paths) {
    const auto identity = storage::IdentifyPath(path, paths);
    EXPECT_TRUE(identity) << path;
    return identity ? std::vector{*identity} : std::vector<DeviceIdentity>();
}

OutputVerdict Check(const std::string& path, const std::vector<DeviceIdentity>& scanned,
                    const storage::SystemPaths& paths) {
    return storage::ScannedDeviceGuard(scanned, paths).CheckPath(path);
}

}  // namespace

// The scanned side is an image file: the image itself, a link to it, a path beneath it, and a folder beside
// it or one not made yet (judged by its nearest existing parent); and, by descriptor, a hard link to it.
TEST(ScannedDeviceGuard, PathsAgainstAnImage) {
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    fs::create_symlink(image, dir.Path() / "link.img");
    FakeSystem system;
    system.Disk("vdz", DeviceOf(dir.Path()));  // whatever disk the temp folder is on

    struct Case {
        std::string path;
        OutputVerdict::Kind expected;
    } cases[] = {
        {image, OutputVerdict::kOnScannedDevice},
        {(dir.Path() / "link.img").string(), OutputVerdict::kOnScannedDevice},
        {(dir.Path() / "disk.img" / "out").string(), OutputVerdict::kOnScannedDevice},
        {dir.Path().string(), OutputVerdict::kSafe},
        {(dir.Path() / "new" / "deeper").string(), OutputVerdict::kSafe},
        {(dir.Path() / "list.txt").string(), OutputVerdict::kSafe},
    };
    const std::vector<DeviceIdentity> scanned = Scanned(image, system.Paths());
    for (const auto& c : cases) {
        const OutputVerdict verdict = Check(c.path, scanned, system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.path << ": " << verdict.why;
    }
    EXPECT_EQ(Check(dir.Path().string(), {}, system.Paths()).kind, OutputVerdict::kCannotTell)
        << "nothing is safe when what was scanned is not known";

    // The image renamed and another file put in its place: the scanned one is still the one opened.
    fs::rename(image, dir.Path() / "renamed.img");
    storage_test::MakeImage(image, 4096);
    EXPECT_EQ(Check((dir.Path() / "renamed.img").string(), scanned, system.Paths()).kind,
              OutputVerdict::kOnScannedDevice);
    EXPECT_EQ(Check(image, scanned, system.Paths()).kind, OutputVerdict::kSafe);

    fs::create_hard_link(dir.Path() / "renamed.img", dir.Path() / "hard.img");
    storage::ScannedDeviceGuard guard(scanned, system.Paths());
    for (const auto& [name, expected] :
         {std::pair{"hard.img", OutputVerdict::kOnScannedDevice}, std::pair{".", OutputVerdict::kSafe}}) {
        const int fd = open((dir.Path() / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(guard.CheckOpened(fd, name).kind, expected) << name;
        close(fd);
    }
}

// The scanned side is a loop device of the image (a real one, in a fake sysfs entry of its number). A
// loop device is asked which file it is attached to; the name sysfs shows is never read, so an entry
// naming another file changes nothing. The output's folder lies on a file system whose block device the
// fake sysfs names.
TEST(ScannedDeviceGuard, BlockLayersUnderTheOutput) {
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    const storage_test::LoopDevice scannedLoop(image), sameImage(image), otherImage(other);
    for (const auto* loop : {&scannedLoop, &sameImage, &otherImage})
        if (loop->Path().empty()) GTEST_SKIP() << loop->Error();
    const dev_t folderDev = DeviceOf(dir.Path());
    if (major(DeviceOf("/dev")) != 0) GTEST_SKIP() << "/dev is no devtmpfs";
    const auto number = [](const storage_test::LoopDevice& loop) {
        struct stat st {};
        stat(loop.Path().c_str(), &st);
        return st.st_rdev;
    };
    // The loop devices in the fake sysfs, each showing the other image's name as its file, and /dev.
    const auto layLoops = [&](FakeSystem& s) {
        for (const auto* loop : {&scannedLoop, &sameImage, &otherImage})
            s.Loop(s.Disk(fs::path(loop->Path()).filename().string(), number(*loop), "virtual/block"),
                   loop == &otherImage ? image : other);
        s.Mount(DeviceOf("/dev"), "/dev", "devtmpfs", "udev");
    };
    const std::string scannedName = fs::path(scannedLoop.Path()).filename().string();

    struct Case {
        const char* name;
        // Places the folder's device in the fake sysfs, where the loop devices are made already.
        void (*layout)(FakeSystem&, const std::string& scannedName, dev_t folderDev);
        OutputVerdict::Kind expected;
    } cases[] = {
        {"on a partition of the scanned loop device",
         [](FakeSystem& s, const std::string& loop, dev_t d) {
             s.Disk(loop + "p1", d, "virtual/block/" + loop, true);
         },
         OutputVerdict::kOnScannedDevice},
        {"on a device mapper device stacked on the scanned one",
         [](FakeSystem& s, const std::string& loop, dev_t d) {
             s.StackedOn(s.Disk("dm-0", d), s.Root() / "sys/devices/virtual/block" / loop);
         },
         OutputVerdict::kOnScannedDevice},
        {"on another disk",
         [](FakeSystem& s, const std::string&, dev_t d) { s.Disk("sdx1", d, "pci/sdx", true); },
         OutputVerdict::kSafe},
        {"on a device missing from sysfs", [](FakeSystem&, const std::string&, dev_t) {},
         OutputVerdict::kCannotTell},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        layLoops(system);
        c.layout(system, scannedName, folderDev);
        const OutputVerdict verdict =
            Check((dir.Path() / "out").string(), Scanned(scannedLoop.Path(), system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.name << ": " << verdict.why;
    }

    // The image behind the scanned loop device, the loop device itself and another loop device of the
    // same image are refused as outputs; a loop device of another image is not.
    FakeSystem system;
    layLoops(system);
    system.Disk("vdz", folderDev);
    const std::vector<DeviceIdentity> scanned = Scanned(scannedLoop.Path(), system.Paths());
    ASSERT_EQ(scanned.size(), 1u);
    ASSERT_TRUE(scanned[0].backing) << "a loop device is known by its file too";
    for (const auto& [path, expected] :
         {std::pair{image, OutputVerdict::kOnScannedDevice},
          std::pair{scannedLoop.Path(), OutputVerdict::kOnScannedDevice},
          std::pair{sameImage.Path(), OutputVerdict::kOnScannedDevice},
          std::pair{other, OutputVerdict::kSafe}, std::pair{otherImage.Path(), OutputVerdict::kSafe}}) {
        const OutputVerdict verdict = Check(path, scanned, system.Paths());
        EXPECT_EQ(verdict.kind, expected) << path << ": " << verdict.why;
    }

    // Attached to the image when it was scanned, and to another file since: the number names another
    // disk now, which is no longer kept off; the scanned image is, wherever it is attached now.
    {
        DeviceIdentity was = scanned[0];
        was.number = number(otherImage);
        FakeSystem moved;
        layLoops(moved);
        moved.Disk(fs::path(otherImage.Path()).filename().string() + "p1", folderDev,
                   "virtual/block/" + fs::path(otherImage.Path()).filename().string(), true);
        EXPECT_EQ(Check((dir.Path() / "out").string(), {was}, moved.Paths()).kind, OutputVerdict::kSafe);
        EXPECT_EQ(Check(sameImage.Path(), {was}, moved.Paths()).kind, OutputVerdict::kOnScannedDevice);
    }

    // A scanned loop device that could not be asked for its file, or is no longer attached, cannot be
    // told from whatever takes its place.
    DeviceIdentity unasked = scanned[0];
    unasked.backing.reset();
    EXPECT_EQ(Check(other, {unasked}, system.Paths()).kind, OutputVerdict::kCannotTell);
    unasked.number = makedev(259, 999);
    EXPECT_EQ(Check(other, {unasked}, system.Paths()).kind, OutputVerdict::kCannotTell);
}

// A file system is judged by every device it writes: an ext4 by the device of its journal, as the kernel
// names it in its journal thread's name (cut to 15 characters) and in /proc/fs/jbd2, where a journal inside
// it is named after the file system's own device; a btrfs by every device /sys/fs/btrfs lists for it,
// whichever one the mount table names; an xfs by the log and realtime devices its mount's options name, as
// they were named when it was mounted, a log device only where it holds the record the kernel names as its
// log's tail, a realtime device never for sure. The scanned loop device is the journal, a member, the log
// or the realtime section; a journal, a member list or an xfs's device that cannot be made out is a doubt.
// The ext4 and the xfs are the temporary folder's file system, the btrfs /dev/shm's (a device number with
// major 0, as a btrfs has).
TEST(ScannedDeviceGuard, FileSystemsByEveryDeviceTheyWrite) {
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    const storage_test::LoopDevice scannedLoop(image), otherLoop(other);
    for (const auto* loop : {&scannedLoop, &otherLoop})
        if (loop->Path().empty()) GTEST_SKIP() << loop->Error();
    if (major(DeviceOf("/dev")) != 0) GTEST_SKIP() << "/dev is no devtmpfs";
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    const std::string scanned = fs::path(scannedLoop.Path()).filename().string();
    const std::string otherName = fs::path(otherLoop.Path()).filename().string();
    const std::string longName = "abcdefghijk";  // "jbd2/" and it are cut to "jbd2/abcdefghij"
    const auto number = [](const storage_test::LoopDevice& loop) {
        struct stat st {};
        stat(loop.Path().c_str(), &st);
        return st.st_rdev;
    };
    // The loop devices and the disk of the temporary folder, "vdz", in a fake sysfs.
    struct Laid {
        FakeSystem system;
        fs::path scanned, other;
    };
    const auto lay = [&](Laid& laid) {
        laid.scanned = laid.system.Disk(scanned, number(scannedLoop), "virtual/block");
        laid.other = laid.system.Disk(otherName, number(otherLoop), "virtual/block");
        laid.system.Loop(laid.scanned, image);
        laid.system.Loop(laid.other, other);
        laid.system.Disk("vdz", DeviceOf(dir.Path()));
        laid.system.Disk(longName, makedev(259, 77));
        laid.system.Mount(DeviceOf("/dev"), "/dev", "devtmpfs", "udev");
    };
    struct Journal {
        const char* name;
        std::string task, thread;
        std::vector<std::string> journals;
        OutputVerdict::Kind expected;
    } journals[] = {
        {"no journal", "<none>", "", {}, OutputVerdict::kSafe},
        {"inside", "77", "jbd2/vdz-8", {"vdz-8", scanned}, OutputVerdict::kSafe},
        {"on the scanned device",
         "77",
         "jbd2/" + scanned,
         {"vdz-8", scanned},
         OutputVerdict::kOnScannedDevice},
        {"on another device", "77", "jbd2/" + otherName, {otherName, scanned}, OutputVerdict::kSafe},
        {"cut, one of its name", "77", "jbd2/abcdefghij", {longName, scanned}, OutputVerdict::kSafe},
        {"cut, two of its name",
         "77",
         "jbd2/abcdefghij",
         {longName, longName + "1"},
         OutputVerdict::kCannotTell},
        {"on a device sysfs does not know",
         "77",
         "jbd2/nosuchdisk",
         {"nosuchdisk"},
         OutputVerdict::kCannotTell},
        {"no journal thread", "77", "kworker/0:1", {scanned}, OutputVerdict::kCannotTell},
    };
    for (const Journal& j : journals) {
        Laid laid;
        lay(laid);
        laid.system.Ext4("vdz", j.task, j.thread, j.journals);
        const OutputVerdict verdict =
            Check((dir.Path() / "out").string(), Scanned(scannedLoop.Path(), laid.system.Paths()),
                  laid.system.Paths());
        EXPECT_EQ(verdict.kind, j.expected) << "ext4 journal " << j.name << ": " << verdict.why;
    }
    struct Btrfs {
        const char* name;
        bool scannedMember, otherMember;  // listed in the btrfs's devices; the mount names the other one
        OutputVerdict::Kind expected;
    } btrfs[] = {
        {"over both", true, true, OutputVerdict::kOnScannedDevice},
        {"over the other alone", false, true, OutputVerdict::kSafe},
        {"its devices not listed", true, false, OutputVerdict::kCannotTell},
    };
    for (const Btrfs& b : btrfs) {
        Laid laid;
        lay(laid);
        std::vector<fs::path> members;
        if (b.scannedMember) members.push_back(laid.scanned);
        if (b.otherMember) members.push_back(laid.other);
        laid.system.Btrfs("0b7c5d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", members);
        laid.system.Mount(DeviceOf(shm), shm.string(), "btrfs", otherLoop.Path());
        const OutputVerdict verdict = Check(
            (shm / "out").string(), Scanned(scannedLoop.Path(), laid.system.Paths()), laid.system.Paths());
        EXPECT_EQ(verdict.kind, b.expected) << "btrfs " << b.name << ": " << verdict.why;
    }
    // The xfs's log record at the tail the kernel names, written for the xfs (the temporary folder's file
    // system, by its uuid) in both images: the log is where its name leads only where that holds it.
    const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::optional<storage::FileSystemUuid> uuid = storage::UuidOfFileSystem(folder);
    close(folder);
    if (!uuid) GTEST_SKIP() << "the kernel keeps no uuid of " << dir.Path() << "'s file system";
    for (const std::string& file : {image, other}) {
        uint8_t header[512] = {0xfe, 0xed, 0xba, 0xbe, 0, 0, 0, 1, 0, 0, 0, 2};
        header[19] = 1;  // its sequence number: cycle 1, block 4
        header[23] = 4;
        std::copy(uuid->begin(), uuid->end(), header + 304);
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(pwrite(fd, header, sizeof header, 4 * 512), ssize_t(sizeof header));
        fsync(fd);
        close(fd);
    }
    struct Xfs {
        const char* name;
        std::string options;  // its mount's; none: the mount table does not list it
        OutputVerdict::Kind expected;
        std::string tail = "1:4";  // of its log, as the kernel names it
    } xfs[] = {
        {"without devices of its own", "rw,logbufs=8", OutputVerdict::kSafe},
        {"its log on another device", "rw,logdev=" + otherLoop.Path(), OutputVerdict::kSafe},
        {"its log on the scanned device", "rw,logdev=" + scannedLoop.Path(), OutputVerdict::kOnScannedDevice},
        // Named by a path that leads elsewhere since (a node renamed, another made under its name).
        {"its log named by a device that does not hold it", "rw,logdev=" + otherLoop.Path(),
         OutputVerdict::kCannotTell, "1:6"},
        {"its realtime section on the scanned device",
         "rw,logdev=" + otherLoop.Path() + ",rtdev=" + scannedLoop.Path(), OutputVerdict::kOnScannedDevice},
        {"its log named by what is no block device now", "rw,logdev=" + image, OutputVerdict::kCannotTell},
        {"not in the mount table", "", OutputVerdict::kCannotTell},
    };
    for (const Xfs& x : xfs) {
        Laid laid;
        lay(laid);
        fs::create_directories(fs::path(laid.system.Paths().sysFs) / "xfs" / "vdz" / "log");
        std::ofstream(fs::path(laid.system.Paths().sysFs) / "xfs" / "vdz" / "log" / "log_tail_lsn")
            << x.tail << "\n";
        if (!x.options.empty())
            laid.system.Mount(DeviceOf(dir.Path()), dir.Path().string(), "xfs", "/dev/vdz", x.options);
        const OutputVerdict verdict =
            Check((dir.Path() / "out").string(), Scanned(scannedLoop.Path(), laid.system.Paths()),
                  laid.system.Paths());
        EXPECT_EQ(verdict.kind, x.expected) << "xfs " << x.name << ": " << verdict.why;
    }
}

// A loop device whose file name cannot be read (a folder stands in for the attribute of a loop device
// detached while it is read, whose read then fails) leads to no file, and the look goes on.
TEST(ScannedDeviceGuard, ALoopFileNameThatCannotBeReadLeadsNowhere) {
    FakeSystem system;
    const dev_t dev = makedev(7, 9);
    fs::create_directories(system.Disk("loop9", dev) / "loop" / "backing_file");
    EXPECT_EQ(storage::OpenLoopFile(dev, storage::FileId{}, system.Paths()), -1);
}

// A loop device of an image whose name holds a newline, beside a file named as its first line: the guard
// knows the loop device by the file it asks for, not by the first line of the name sysfs shows.
TEST(ScannedDeviceGuard, LoopDevicesOfANameWithANewline) {
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "img\nx", 4096);
    storage_test::MakeImage(dir.Path() / "img", 4096);
    const storage_test::LoopDevice loop(image);
    if (loop.Path().empty()) GTEST_SKIP() << loop.Error();
    if (major(DeviceOf("/dev")) != 0) GTEST_SKIP() << "/dev is no devtmpfs";
    struct stat st {};
    ASSERT_EQ(stat(loop.Path().c_str(), &st), 0);
    FakeSystem system;
    system.Loop(system.Disk(fs::path(loop.Path()).filename().string(), st.st_rdev, "virtual/block"), image);
    system.Mount(DeviceOf("/dev"), "/dev", "devtmpfs", "udev");
    system.Disk("vdz", DeviceOf(dir.Path()));
    const OutputVerdict verdict = Check(loop.Path(), Scanned(image, system.Paths()), system.Paths());
    EXPECT_EQ(verdict.kind, OutputVerdict::kOnScannedDevice) << verdict.why;
}

// File systems without a block device of their own are told by their mount: a FUSE mount by what its
// daemon holds open (the kernel names the connection each /dev/fuse descriptor serves; where it names
// none, every process holding /dev/fuse counts), whatever its source text says, for the image may have
// been renamed and another file put in its place; a source that names nothing local nor another host cannot
// be told, nor a mount whose daemon cannot be made out. A folder it serves (named as its source or held open)
// may lead to any file of its file system, and is a doubt where that holds the scanned image; a source on
// another host is no storage here. /dev/shm (tmpfs, a device number with major 0) stands in for the mount
// point.
TEST(ScannedDeviceGuard, FuseMountsByWhatTheirDaemonHoldsOpen) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    struct stat fuse {};
    if (stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode)) GTEST_SKIP() << "no /dev/fuse";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "a disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    std::string escaped = image;
    escaped.replace(escaped.find(' '), 1, "\\040");
    const uint64_t connection = minor(DeviceOf(shm));  // the kernel's number of a device with major 0

    struct Case {
        std::string type, source;
        uint64_t
            daemonConnection;  // the connection its daemon serves; 0: the kernel names none; ~0: no daemon
        std::vector<std::string> held;
        OutputVerdict::Kind expected;
        std::vector<std::string> fuseHeld = {};  // held files that lie on a FUSE mount: told by fdinfo alone
    } cases[] = {
        {"fuse", escaped, connection, {image}, OutputVerdict::kOnScannedDevice},
        {"fuse.exfat", escaped, connection, {image}, OutputVerdict::kOnScannedDevice},
        // Mounted from the image, which was renamed since, and another file took its name.
        {"fuse", other, connection, {image}, OutputVerdict::kOnScannedDevice},
        {"fuse", other, 0, {image}, OutputVerdict::kOnScannedDevice},
        {"fuse", other, connection, {other}, OutputVerdict::kSafe},
        {"fuse", other, 0, {other}, OutputVerdict::kSafe},
        {"fuse", other, connection, {}, OutputVerdict::kOnScannedDevice, {image}},
        {"fuse", other, connection, {}, OutputVerdict::kSafe, {other}},
        {"fuse.sshfs", "user@host:/data", connection, {image}, OutputVerdict::kOnScannedDevice},
        // No daemon to be made out, or one that holds nothing it reads from: whatever its source text
        // names (the image, a device node, a folder, another host), its storage is not established.
        {"fuse", escaped, ~0ull, {}, OutputVerdict::kDoubtful},
        {"fuse", escaped, connection + 1, {other}, OutputVerdict::kDoubtful},
        {"fuse", escaped, connection, {}, OutputVerdict::kDoubtful},
        {"fuse", "/dev/vda", connection, {}, OutputVerdict::kDoubtful},
        {"fuse", dir.Path().string(), connection, {}, OutputVerdict::kDoubtful},
        {"fuse.sshfs", "user@host:/data", connection, {}, OutputVerdict::kDoubtful},
        // A folder whose files its daemon opens for each request: it may follow links anywhere itself.
        {"fuse", "/dev", connection, {dir.Path().string()}, OutputVerdict::kDoubtful},
        {"tmpfs", "tmpfs", ~0ull, {}, OutputVerdict::kSafe},
    };
    const int shmFd = open(shm.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shmFd, 0);
    for (const auto& c : cases) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf("/dev"), "/dev", "devtmpfs", "udev");
        system.Mount(DeviceOf(shm), "/dev/shm", c.type, c.source);
        if (c.daemonConnection != ~0ull) system.Daemon(1234, c.daemonConnection, c.held, c.fuseHeld);
        const std::vector<DeviceIdentity> scanned = Scanned(image, system.Paths());
        const std::string trace =
            c.type + " " + c.source + " connection " + std::to_string(c.daemonConnection);
        const OutputVerdict verdict =
            Check((shm / "corvane-guard-test" / "out").string(), scanned, system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << trace << ": " << verdict.why;
        // A folder already open on that file system, as an export checks each folder it writes in.
        storage::ScannedDeviceGuard guard(scanned, system.Paths());
        EXPECT_EQ(guard.CheckOpened(shmFd, shm.string()).kind, c.expected) << trace;
    }
    close(shmFd);
    FakeSystem unlisted;  // a file system that mountinfo does not list cannot be told
    EXPECT_EQ(Check(shm.string(), Scanned(image, unlisted.Paths()), unlisted.Paths()).kind,
              OutputVerdict::kCannotTell);
}

// An address as /proc/net/tcp (8 digits) or tcp6 (32) prints it: the words of the address in memory.
std::string ProcNetAddress(const char* text) {
    unsigned char bytes[16] = {};
    const bool v4 = inet_pton(AF_INET, text, bytes) == 1;
    if (!v4) EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    std::string out;
    for (int word = 0; word < (v4 ? 1 : 4); ++word) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + word * 4, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", value);
        out += hex;
    }
    return out;
}

// An IPv4 address of one of this machine's interfaces, other than loopback; empty where it has none.
std::string OwnAddress() {
    std::string own;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return own;
    for (const ifaddrs* at = list; at && own.empty(); at = at->ifa_next) {
        char text[INET_ADDRSTRLEN] = {};
        if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, text,
                      sizeof text) &&
            !std::string(text).starts_with("127."))
            own = text;
    }
    freeifaddrs(list);
    return own;
}

// A FUSE daemon that holds nothing it reads from serves the machine its connections lead to, whether it
// holds them or a process it started does (sshfs starts ssh): another machine's share is no storage here;
// one reached at an address of this machine (loopback, an interface's own, an IPv4 one written as IPv6),
// or from another network namespace, whose addresses cannot be compared, is doubtful.
TEST(ScannedDeviceGuard, NetworkDaemonsByThePeersOfTheirConnections) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    struct stat fuse {};
    if (stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode)) GTEST_SKIP() << "no /dev/fuse";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string own = OwnAddress();
    struct Case {
        std::string peer;
        bool started;  // held by a process the daemon started, not by the daemon
        std::string ns;
        OutputVerdict::Kind expected;
    } cases[] = {
        {"192.0.2.77", false, "net:[1]", OutputVerdict::kSafe},
        {"192.0.2.77", true, "net:[1]", OutputVerdict::kSafe},
        {"2001:db8::7", true, "net:[1]", OutputVerdict::kSafe},
        {"127.0.0.1", false, "net:[1]", OutputVerdict::kDoubtful},
        {"127.1.2.3", true, "net:[1]", OutputVerdict::kDoubtful},
        {"::1", true, "net:[1]", OutputVerdict::kDoubtful},
        {"::ffff:127.0.0.1", true, "net:[1]", OutputVerdict::kDoubtful},
        {"192.0.2.77", true, "net:[2]", OutputVerdict::kDoubtful},
        {own, true, "net:[1]", OutputVerdict::kDoubtful},
    };
    for (const Case& c : cases) {
        if (c.peer.empty()) {
            std::cout
                << "[ SKIPPED  ] a peer at an interface's address: this machine has none but loopback\n";
            continue;
        }
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf(shm), "/dev/shm", "fuse.sshfs", "user@nas:/share");
        system.Daemon(1234, minor(DeviceOf(shm)), {});
        system.Connection(c.started ? 1300 : 1234, c.started ? 1234 : 1, ProcNetAddress(c.peer.c_str()),
                          c.ns);
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.peer << (c.started ? " held by a started process" : "")
                                            << " in " << c.ns << ": " << verdict.why;
    }
}

// An NFS mount's server is the address the kernel keeps for it, not the name it was mounted by: another
// machine's share is no storage here; one of this machine's, or one the kernel does not name, is doubtful.
TEST(ScannedDeviceGuard, NfsMountsByTheirServersAddress) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    // As the kernel prints a server: an IPv4 address as one number, an IPv6 one byte after byte.
    const auto v4 = [](uint32_t address) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", address);
        return std::string(hex);
    };
    for (const auto& [server, expected] :
         {std::pair{v4(0xc000024d), OutputVerdict::kSafe},
          std::pair{v4(0x7f000001), OutputVerdict::kDoubtful},
          std::pair{std::string("20010db8000000000000000000000007"), OutputVerdict::kSafe},
          std::pair{std::string("00000000000000000000000000000001"), OutputVerdict::kDoubtful},
          std::pair{std::string(), OutputVerdict::kDoubtful}}) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf(shm), "/dev/shm", "nfs4", "nas:/share");
        fs::create_directories(system.Root() / "proc/fs/nfsfs");
        std::ofstream volumes(system.Root() / "proc/fs/nfsfs/volumes");
        volumes << "NV SERVER   PORT DEV          FSID                              FSC\n";
        if (!server.empty())
            volumes << "v4 " << server << "  801 " << Number(DeviceOf(shm))
                    << "         0:0                              no\n";
        volumes.close();
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, expected) << server << ": " << verdict.why;
    }
}

// A CIFS/SMB mount's server is the address its client module shows among the mount's options (as it
// prints them: IPv4 dotted, IPv6 in full with a scope where it has one), not the name in its source nor a
// user name that reads like an option (escaped there): another machine's share is no storage here; one of
// this machine's (loopback, an interface's own), or one whose address is missing or unreadable, is
// doubtful.
TEST(ScannedDeviceGuard, SmbMountsByTheServerAddressTheKernelShows) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string own = OwnAddress();
    const std::string before = "rw,relatime,vers=3.1.1,cache=strict,username=";
    const std::string after = ",uid=0,noforceuid,gid=0,noforcegid,";
    const std::string tail = ",file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,rsize=4194304";
    struct Case {
        std::string type, source, options;
        OutputVerdict::Kind expected;
    } cases[] = {
        {"cifs", "//nas/share", before + "guest" + after + "addr=192.0.2.77" + tail, OutputVerdict::kSafe},
        {"smb3", "//127.0.0.1/share", before + "guest" + after + "addr=192.0.2.77" + tail,
         OutputVerdict::kSafe},
        {"cifs", "//nas/share",
         before + "guest" + after + "addr=2001:0db8:0000:0000:0000:0000:0000:0007" + tail,
         OutputVerdict::kSafe},
        {"cifs", "//nas/share", before + "x\\054addr=127.0.0.1" + after + "addr=192.0.2.77" + tail,
         OutputVerdict::kSafe},
        {"cifs", "//nas/share", before + "guest" + after + "addr=127.0.0.1" + tail, OutputVerdict::kDoubtful},
        {"smb3", "//192.0.2.77/share", before + "guest" + after + "addr=127.0.1.1" + tail,
         OutputVerdict::kDoubtful},
        {"cifs", "//nas/share",
         before + "guest" + after + "addr=0000:0000:0000:0000:0000:0000:0000:0001" + tail,
         OutputVerdict::kDoubtful},
        {"cifs", "//nas/share",
         before + "guest" + after + "addr=0000:0000:0000:0000:0000:ffff:7f00:0001" + tail,
         OutputVerdict::kDoubtful},
        {"cifs", "//nas/share", before + "x\\054addr=192.0.2.77" + after + "addr=127.0.0.1" + tail,
         OutputVerdict::kDoubtful},
        {"cifs", "//nas/share", before + "guest" + after + "addr=(unknown)" + tail, OutputVerdict::kDoubtful},
        {"cifs", "//192.0.2.77/share", before + "guest" + after + tail.substr(1), OutputVerdict::kDoubtful},
        {"cifs", "//nas/share", own.empty() ? "" : before + "guest" + after + "addr=" + own + tail,
         OutputVerdict::kDoubtful},
    };
    for (const Case& c : cases) {
        if (c.options.empty()) {
            std::cout
                << "[ SKIPPED  ] a server at an interface's address: this machine has none but loopback\n";
            continue;
        }
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf(shm), "/dev/shm", c.type, c.source, c.options);
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected)
            << c.type << " " << c.source << " " << c.options << ": " << verdict.why;
    }
}

// A doubtful place (a FUSE daemon that holds nothing it reads from) takes new files only while the scanned
// image is mounted nowhere: once another FUSE daemon serves a file system from it (ntfs-3g of the image),
// a daemon that may write anywhere may write into that mount, and the place is refused.
TEST(ScannedDeviceGuard, ADoubtfulPlaceIsRefusedWhileAFuseDaemonServesTheImage) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    struct stat fuse {};
    if (stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode)) GTEST_SKIP() << "no /dev/fuse";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    const dev_t served = makedev(0, 4093);  // the other FUSE mount, connection 4093
    for (const auto& [held, expected] :
         {std::pair{image, OutputVerdict::kCannotTell}, std::pair{other, OutputVerdict::kDoubtful}}) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf(shm), "/dev/shm", "fuse", "/dev/vda");
        system.Mount(served, "/mnt/ntfs", "fuse", "/dev/sdz1");
        system.Daemon(1234, minor(DeviceOf(shm)), {});
        system.Daemon(1300, minor(served), {held});
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, expected) << held << ": " << verdict.why;
    }
}

// Mounts made for a test, undone when it ends, the last first.
class TestMounts {
public:
    ~TestMounts() {
        for (auto point = m_points.rbegin(); point != m_points.rend(); ++point)
            umount2(point->c_str(), MNT_DETACH);
    }
    // False, with the reason in Error(), where it cannot be mounted (it needs root).
    bool Mount(const std::string& source, const fs::path& point, const char* type, const std::string& options,
               unsigned long flags = 0) {
        fs::create_directories(point);
        if (mount(source.c_str(), point.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) !=
            0) {
            m_error =
                std::string("cannot mount ") + type + " at " + point.string() + ": " + std::strerror(errno);
            return false;
        }
        m_points.push_back(point.string());
        return true;
    }
    const std::string& Error() const { return m_error; }

private:
    std::vector<std::string> m_points;
    std::string m_error;
};

// The options of an overlay over `lower` written in the folder `upper` ("up" and "wk" in it).
std::string OverlayOptions(const fs::path& lower, const fs::path& upper) {
    fs::create_directories(upper / "up");
    fs::create_directories(upper / "wk");
    return "lowerdir=" + lower.string() + ",upperdir=" + (upper / "up").string() +
           ",workdir=" + (upper / "wk").string();
}

// An overlay is judged by the folder its writes really go to, its upper layer as the kernel names it;
// never by its lower layers, which are only read, nor by whatever the text of its options leads to now:
// a relative upper layer (taken from the folder it was mounted from, which a check run elsewhere would
// take from its own) or one whose path was covered since (a bind mount lazily unmounted, a new folder
// made under its name) is unknown, and refused. One with no upper layer is never written. The upper
// layers lie on a tmpfs, the scanned image elsewhere.
TEST(ScannedDeviceGuard, OverlaysByTheLayerTheKernelNames) {
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const fs::path low = dir.Path() / "low", t = dir.Path() / "t", decoy = dir.Path() / "decoy";
    for (const fs::path& folder : {low, dir.Path() / "low2", decoy / "up", decoy / "wk"})
        fs::create_directories(folder);
    TestMounts mounts;
    if (!mounts.Mount("tmpfs", t, "tmpfs", "")) GTEST_SKIP() << mounts.Error();

    struct Case {
        const char* name;
        // Mounts the overlay at `point`, with what it writes in `upper` on the tmpfs.
        std::function<bool(TestMounts&, const fs::path& point, const fs::path& upper)> mount;
        OutputVerdict::Kind expected;
    } cases[] = {
        {"upper layer on a tmpfs",
         [&](TestMounts& m, const fs::path& point, const fs::path& upper) {
             return m.Mount("overlay", point, "overlay", OverlayOptions(low, upper));
         },
         OutputVerdict::kSafe},
        {"no upper layer",
         [&](TestMounts& m, const fs::path& point, const fs::path&) {
             return m.Mount("overlay", point, "overlay",
                            "lowerdir=" + low.string() + ":" + (dir.Path() / "low2").string());
         },
         OutputVerdict::kSafe},
        {"relative upper layer",
         [&](TestMounts& m, const fs::path& point, const fs::path& upper) {
             // Mounted from the tmpfs; looked at from a folder that holds folders of the same names.
             OverlayOptions(low, upper);
             fs::current_path(upper);
             const bool mounted =
                 m.Mount("overlay", point, "overlay", "lowerdir=" + low.string() + ",upperdir=up,workdir=wk");
             fs::current_path(decoy);
             return mounted;
         },
         OutputVerdict::kCannotTell},
        {"upper layer's path covered since",
         [&](TestMounts& m, const fs::path& point, const fs::path& upper) {
             const fs::path bound = dir.Path() / "bound";
             fs::create_directories(upper);
             if (!m.Mount(upper.string(), bound, "none", "", MS_BIND) ||
                 !m.Mount("overlay", point, "overlay", OverlayOptions(low, bound)))
                 return false;
             umount2(bound.c_str(), MNT_DETACH);
             fs::create_directories(bound / "up");
             fs::create_directories(bound / "wk");
             return true;
         },
         OutputVerdict::kCannotTell},
    };
    const fs::path was = fs::current_path();
    const auto scanned = storage::IdentifyPath(image);
    ASSERT_TRUE(scanned);
    int n = 0;
    for (const auto& c : cases) {
        const fs::path point = dir.Path() / ("ov" + std::to_string(n)), upper = t / std::to_string(n++);
        ASSERT_TRUE(c.mount(mounts, point, upper)) << c.name << ": " << mounts.Error();
        storage::ScannedDeviceGuard guard({*scanned});
        const OutputVerdict verdict = guard.CheckPath((point / "out").string());
        const int fd = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const OutputVerdict opened = guard.CheckOpened(fd, point.string());
        close(fd);
        fs::current_path(was);
        EXPECT_EQ(verdict.kind, c.expected) << c.name << ": " << verdict.why;
        EXPECT_EQ(opened.kind, c.expected) << c.name << ", opened: " << opened.why;
    }
}

// A file read through an overlay is the file of its layer it is read from: stat reports the overlay's
// numbers, but writing to that layer's file, or to a loop device of it, writes what the scan reads. A
// lower file that was copied up is read from its copy, and still counts as the lower file too. Writing
// to a file of an overlay writes its copy in the upper layer: a scanned file there is reached that way,
// while a scanned lower file is never written through the overlay. A layer that the options name by a
// relative path cannot be looked in: what is read from it cannot be told, and nothing is safe.
TEST(ScannedDeviceGuard, FilesReadThroughAnOverlayAreTheirLayersFiles) {
    storage_test::TempDir dir;
    const fs::path low = dir.Path() / "low", t = dir.Path() / "t", ov = dir.Path() / "ov",
                   rel = dir.Path() / "rel";
    fs::create_directories(low);
    fs::create_directories(dir.Path() / "low2");
    for (const char* name : {"lower.img", "copied.img"}) storage_test::MakeImage(low / name, 4096);
    TestMounts mounts;
    if (!mounts.Mount("tmpfs", t, "tmpfs", "")) GTEST_SKIP() << mounts.Error();
    ASSERT_TRUE(mounts.Mount("overlay", ov, "overlay", OverlayOptions(low, t))) << mounts.Error();
    storage_test::MakeImage(ov / "upper.img", 4096);
    fs::permissions(ov / "copied.img", fs::perms::owner_exec, fs::perm_options::add);  // copies it up
    ASSERT_TRUE(fs::exists(t / "up" / "copied.img"));
    const fs::path was = fs::current_path();
    fs::current_path(dir.Path());
    const bool relative = mounts.Mount("overlay", rel, "overlay", "lowerdir=low:low2");
    fs::current_path(was);
    ASSERT_TRUE(relative) << mounts.Error();

    const auto check = [](const fs::path& scanned, const fs::path& output, OutputVerdict::Kind expected) {
        const auto identity = storage::IdentifyPath(scanned.string());
        ASSERT_TRUE(identity) << scanned;
        storage::ScannedDeviceGuard guard({*identity});
        const OutputVerdict verdict = guard.CheckPath(output.string());
        EXPECT_EQ(verdict.kind, expected) << scanned << " -> " << output << ": " << verdict.why;
        // The same opened, as an output already open is judged again before it is written.
        const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        const OutputVerdict opened = guard.CheckOpened(fd, output.string());
        close(fd);
        EXPECT_EQ(opened.kind, expected) << scanned << " -> " << output << ", opened: " << opened.why;
    };
    struct Case {
        fs::path scanned, output;
        OutputVerdict::Kind expected;
    } cases[] = {
        {ov / "upper.img", t / "up" / "upper.img", OutputVerdict::kOnScannedDevice},
        {ov / "lower.img", low / "lower.img", OutputVerdict::kOnScannedDevice},
        {ov / "copied.img", t / "up" / "copied.img", OutputVerdict::kOnScannedDevice},
        {ov / "copied.img", low / "copied.img", OutputVerdict::kOnScannedDevice},
        {t / "up" / "upper.img", ov / "upper.img", OutputVerdict::kOnScannedDevice},
        {t / "up" / "copied.img", ov / "copied.img", OutputVerdict::kOnScannedDevice},
        {low / "lower.img", ov / "lower.img", OutputVerdict::kSafe},
        {ov / "upper.img", ov / "lower.img", OutputVerdict::kSafe},
        {ov / "upper.img", dir.Path() / "out", OutputVerdict::kSafe},
        {rel / "lower.img", dir.Path() / "out", OutputVerdict::kCannotTell},
    };
    for (const auto& c : cases) check(c.scanned, c.output, c.expected);

    const storage_test::LoopDevice loop((t / "up" / "upper.img").string());
    if (loop.Path().empty()) GTEST_SKIP() << "a loop device of the upper layer's file: " << loop.Error();
    check(ov / "upper.img", loop.Path(), OutputVerdict::kOnScannedDevice);
}

// A FUSE mount whose source text names a block device node, and whose daemon cannot be looked at, is not
// that device: any daemon names itself as it likes. Named after a loop device of the scanned image or of
// another, it is doubtful alike; a loop device of the image, mounted, makes it refused.
TEST(ScannedDeviceGuard, FuseMountsAreNotTheDeviceTheirSourceNames) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    for (const auto& [backing, mounted, expected] : {std::tuple{image, false, OutputVerdict::kDoubtful},
                                                     std::tuple{other, false, OutputVerdict::kDoubtful},
                                                     std::tuple{image, true, OutputVerdict::kCannotTell},
                                                     std::tuple{other, true, OutputVerdict::kDoubtful}}) {
        const storage_test::LoopDevice device(backing);
        struct stat loop {};
        if (device.Path().empty() || stat(device.Path().c_str(), &loop) != 0 || loop.st_uid != 0)
            GTEST_SKIP() << "no loop device of root's: " << device.Error();
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Loop(system.Disk(fs::path(device.Path()).filename().string(), loop.st_rdev, "virtual/block"),
                    backing);
        system.Mount(DeviceOf(shm), "/dev/shm", "fuse", device.Path());  // no daemon to look at
        if (mounted) system.Mount(loop.st_rdev, "/mnt/loop", "ext2", device.Path());
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, expected) << backing << (mounted ? " mounted: " : ": ") << verdict.why;
    }
}

// Folders and files that stand on the image through more than one layer, made for real (StackedLayouts.h):
// each is refused, by path and opened, whether the scan reads the image or a loop device of it. A file on
// a mount the table no longer lists cannot be told; every other layout is the scanned image.
TEST(ScannedDeviceGuard, EverythingBeneathAnOutputFollowedToTheEnd) {
    storage_test::TempDir dir;
    stacked::Layouts layouts(dir.Path().string());
    const std::vector<stacked::Layout> made = layouts.Make();
    for (const std::string& skipped : layouts.Skipped()) std::cout << "[ SKIPPED  ] " << skipped << "\n";
    if (made.empty()) GTEST_SKIP() << "no layout could be made here";
    for (const stacked::Layout& layout : made) {
        SCOPED_TRACE(layout.name);
        // Known as the scan knows it, from its open descriptor, and closed since, as the scan may have
        // closed it by the time its outputs are checked.
        const int source = open(layout.scanned.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0) << layout.scanned;
        const auto scanned = storage::IdentifyOpened(source, layout.scanned);
        close(source);
        ASSERT_TRUE(scanned) << layout.scanned;
        storage::ScannedDeviceGuard guard({*scanned});
        const std::string output = layout.file ? layout.output : layout.output + "/out";
        const OutputVerdict verdict = guard.CheckPath(output);
        const int fd = open(layout.output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0) << layout.output;
        const OutputVerdict opened = guard.CheckOpened(fd, layout.output);
        close(fd);
        EXPECT_EQ(opened.kind, verdict.kind) << opened.why;
        EXPECT_EQ(verdict.kind, layout.untold ? OutputVerdict::kCannotTell : OutputVerdict::kOnScannedDevice)
            << output << ": " << verdict.why;
    }
}
