// Tests of the scanned-device guard: an output path is refused when writing there would land in the
// scanned image or device, whichever way lies between them (the path itself, a loop device, a FUSE
// mount and what its daemon holds open, a stacked device, a partition of the same disk), and when a
// layer cannot be told. The scanned side is what was opened: a loop device attached to another file
// since is no longer the scanned disk, and its file stays scanned wherever it is attached.
// A fake sysfs, mountinfo and /proc describe the layers; the files and folders compared are real.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/StorageTestSupport.h"
#include "storage/ScannedDevice.h"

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
        return node;
    }
    void Backing(const fs::path& disk, const std::string& file) {
        fs::create_directories(disk / "loop");
        std::ofstream(disk / "loop" / "backing_file") << file << "\n";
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
    void StackedOn(const fs::path& upper, const fs::path& lower) {
        fs::create_directories(upper / "slaves");
        fs::create_directory_symlink(lower, upper / "slaves" / lower.filename());
    }
    void Mount(dev_t dev, const std::string& point, const std::string& type, const std::string& source) {
        std::ofstream(m_paths.mountInfo, std::ios::app)
            << "50 27 " << Number(dev) << " / " << point << " rw,relatime - " << type << " " << source
            << " rw\n";
    }
    const storage::SystemPaths& Paths() const { return m_paths; }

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

// The scanned side is a loop device of the image (/dev/loop0's real device number, a fake sysfs entry).
// The output's folder lies on a file system whose block device the fake sysfs names.
TEST(ScannedDeviceGuard, BlockLayersUnderTheOutput) {
    struct stat loop {};
    if (stat("/dev/loop0", &loop) != 0 || !S_ISBLK(loop.st_mode)) GTEST_SKIP() << "no /dev/loop0 block node";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    const dev_t folderDev = DeviceOf(dir.Path());
    if (folderDev == loop.st_rdev) GTEST_SKIP() << "the temp folder lies on /dev/loop0 itself";

    struct Case {
        const char* name;
        // Lays out the fake sysfs: the scanned loop0 is made already; this places the folder's device.
        void (*layout)(FakeSystem&, const fs::path& loop0, dev_t folderDev, const std::string& image,
                       const std::string& other);
        OutputVerdict::Kind expected;
    } cases[] = {
        {"on a partition of the scanned loop device",
         [](FakeSystem& s, const fs::path&, dev_t d, const std::string&, const std::string&) {
             s.Disk("loop0p1", d, "virtual/block/loop0", true);
         },
         OutputVerdict::kOnScannedDevice},
        {"on another loop device of the same image",
         [](FakeSystem& s, const fs::path&, dev_t d, const std::string& image, const std::string&) {
             s.Backing(s.Disk("loop9", d), image);
         },
         OutputVerdict::kOnScannedDevice},
        {"on a device mapper device stacked on the scanned one",
         [](FakeSystem& s, const fs::path& loop0, dev_t d, const std::string&, const std::string&) {
             s.StackedOn(s.Disk("dm-0", d), loop0);
         },
         OutputVerdict::kOnScannedDevice},
        {"on a loop device of another image",
         [](FakeSystem& s, const fs::path&, dev_t d, const std::string&, const std::string& other) {
             s.Backing(s.Disk("loop9", d), other);
         },
         OutputVerdict::kSafe},
        {"on another disk",
         [](FakeSystem& s, const fs::path&, dev_t d, const std::string&, const std::string&) {
             s.Disk("sdx1", d, "pci/sdx", true);
         },
         OutputVerdict::kSafe},
        {"on a device missing from sysfs",
         [](FakeSystem&, const fs::path&, dev_t, const std::string&, const std::string&) {},
         OutputVerdict::kCannotTell},
        {"on a loop device whose backing file was deleted",
         [](FakeSystem& s, const fs::path&, dev_t d, const std::string& image, const std::string&) {
             s.Backing(s.Disk("loop9", d), image + " (deleted)");
         },
         OutputVerdict::kCannotTell},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        const fs::path loop0 = system.Disk("loop0", loop.st_rdev, "virtual/block");
        system.Backing(loop0, image);
        c.layout(system, loop0, folderDev, image, other);
        const OutputVerdict verdict =
            Check((dir.Path() / "out").string(), Scanned("/dev/loop0", system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.name << ": " << verdict.why;
    }

    // The image behind the scanned loop device, and the loop device itself, are refused as outputs.
    FakeSystem system;
    const fs::path loop0 = system.Disk("loop0", loop.st_rdev, "virtual/block");
    system.Backing(loop0, image);
    system.Disk("vdz", folderDev);
    const std::vector<DeviceIdentity> scanned = Scanned("/dev/loop0", system.Paths());
    ASSERT_EQ(scanned.size(), 1u);
    ASSERT_TRUE(scanned[0].backing) << "a loop device is known by its file too";
    EXPECT_EQ(Check(image, scanned, system.Paths()).kind, OutputVerdict::kOnScannedDevice);
    EXPECT_EQ(Check("/dev/loop0", scanned, system.Paths()).kind, OutputVerdict::kOnScannedDevice);
    EXPECT_EQ(Check(other, scanned, system.Paths()).kind, OutputVerdict::kSafe);

    // Attached to another file since: loop0 names another disk, which is no longer kept off; the scanned
    // image is, wherever it is attached now.
    {
        FakeSystem moved;
        const fs::path again = moved.Disk("loop0", loop.st_rdev, "virtual/block");
        moved.Backing(again, image);
        const std::vector<DeviceIdentity> was = Scanned("/dev/loop0", moved.Paths());
        moved.Backing(again, other);
        moved.Disk("loop0p1", folderDev, "virtual/block/loop0", true);
        const std::string out = (dir.Path() / "out").string();
        EXPECT_EQ(Check(out, was, moved.Paths()).kind, OutputVerdict::kSafe);
        moved.Backing(moved.Disk("loop9", folderDev), image);
        EXPECT_EQ(Check(out, was, moved.Paths()).kind, OutputVerdict::kOnScannedDevice);
    }

    // A scanned disk that is no longer attached cannot be told from whatever takes its place.
    DeviceIdentity gone = scanned[0];
    gone.backing.reset();
    gone.number = makedev(259, 999);
    EXPECT_EQ(Check(other, {gone}, system.Paths()).kind, OutputVerdict::kCannotTell);
}

// File systems without a block device of their own are told by their mount: a FUSE mount by what its
// daemon holds open (the kernel names the connection each /dev/fuse descriptor serves; where it names
// none, every process holding /dev/fuse counts), whatever its source text says, for the image may have
// been renamed and another file put in its place; a source that names no local file cannot be told, nor
// a mount whose daemon cannot be made out. /dev/shm (tmpfs, a device number with major 0) stands in
// for the mount point.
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
        {"fuse", escaped, ~0ull, {}, OutputVerdict::kCannotTell},
        {"fuse", escaped, connection + 1, {other}, OutputVerdict::kCannotTell},
        {"fuse.sshfs", "user@host:/data", connection, {}, OutputVerdict::kCannotTell},
        {"fuse", "relative.img", connection, {other}, OutputVerdict::kCannotTell},
        {"fuse.portal", "/dev/fuse", connection, {}, OutputVerdict::kCannotTell},
        {"tmpfs", "tmpfs", ~0ull, {}, OutputVerdict::kSafe},
    };
    const int shmFd = open(shm.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shmFd, 0);
    for (const auto& c : cases) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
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

// An overlay is judged by the folders writes go to, its upper and work folders (names escaped as
// mountinfo escapes them), never by its lower layers, which are only read; one with no upper layer is
// never written. /dev/shm stands in for the mount point.
TEST(ScannedDeviceGuard, OverlaysByTheLayersWritesGoTo) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "a disk.img", 4096);
    fs::create_directories(dir.Path() / "upper");
    fs::create_directories(dir.Path() / "work");
    std::string escaped = image;
    escaped.replace(escaped.find(' '), 1, "\\040");
    const std::string upper = (dir.Path() / "upper").string(), work = (dir.Path() / "work").string();
    struct Case {
        std::string options;
        OutputVerdict::Kind expected;
    } cases[] = {
        {"rw,lowerdir=" + escaped + ",upperdir=" + upper + ",workdir=" + work, OutputVerdict::kSafe},
        {"ro,lowerdir=" + escaped, OutputVerdict::kSafe},
        {"rw,lowerdir=/usr,upperdir=" + escaped + ",workdir=" + work, OutputVerdict::kOnScannedDevice},
        {"rw,lowerdir=/usr,upperdir=" + upper + ",workdir=" + escaped, OutputVerdict::kOnScannedDevice},
        {"rw,lowerdir=/usr,upperdir=" + upper + "/gone,workdir=" + work, OutputVerdict::kCannotTell},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        std::ofstream(system.Paths().mountInfo, std::ios::app)
            << "60 27 " << Number(DeviceOf(shm)) << " / /dev/shm rw - overlay overlay " << c.options << "\n";
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.options << ": " << verdict.why;
    }
}

// A FUSE mount whose source is a block device node (an ntfs-3g mount of a disk made for the user by the
// desktop, whose daemon the user cannot look at) is judged by that device, which only root can make or
// rename.
TEST(ScannedDeviceGuard, FuseMountsOfADeviceNodeByThatDevice) {
    const fs::path shm = "/dev/shm";
    struct stat loop {};
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    if (stat("/dev/loop0", &loop) != 0 || !S_ISBLK(loop.st_mode) || loop.st_uid != 0)
        GTEST_SKIP() << "no /dev/loop0 block node of root's";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    for (const auto& [backing, expected] :
         {std::pair{image, OutputVerdict::kOnScannedDevice}, std::pair{other, OutputVerdict::kSafe}}) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Backing(system.Disk("loop0", loop.st_rdev, "virtual/block"), backing);
        system.Mount(DeviceOf(shm), "/dev/shm", "fuse", "/dev/loop0");  // no daemon to look at
        const OutputVerdict verdict =
            Check((shm / "out").string(), Scanned(image, system.Paths()), system.Paths());
        EXPECT_EQ(verdict.kind, expected) << backing << ": " << verdict.why;
    }
}
