// Tests of the scanned-device guard: an output path is refused when writing there would land in the
// scanned image or device, whichever way lies between them (the path itself, a loop device, a FUSE
// mount, a stacked device, a partition of the same disk), and when a layer cannot be told.
// A fake sysfs and mountinfo describe the layers; the files and folders compared are real.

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
using storage::OutputVerdict;

namespace {

std::string Number(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A fake /sys/dev/block and /proc/self/mountinfo under a temporary folder.
class FakeSystem {
public:
    FakeSystem() {
        m_paths.sysDevBlock = (m_root.Path() / "sys/dev/block").string();
        m_paths.mountInfo = (m_root.Path() / "mountinfo").string();
        fs::create_directories(m_paths.sysDevBlock);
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

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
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
    for (const auto& c : cases) {
        const OutputVerdict verdict = storage::CheckOutputPath(c.path, Wide(image), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.path << ": " << verdict.why;
    }
    const OutputVerdict unknown =
        storage::CheckOutputPath(dir.Path().string(), L"/nonexistent/device", system.Paths());
    EXPECT_EQ(unknown.kind, OutputVerdict::kCannotTell);

    fs::create_hard_link(image, dir.Path() / "hard.img");
    storage::ScannedDeviceGuard guard(Wide(image), system.Paths());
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
            storage::CheckOutputPath((dir.Path() / "out").string(), L"/dev/loop0", system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.name << ": " << verdict.why;
    }

    // The image behind the scanned loop device, and the loop device itself, are refused as outputs.
    FakeSystem system;
    system.Backing(system.Disk("loop0", loop.st_rdev, "virtual/block"), image);
    system.Disk("vdz", folderDev);
    EXPECT_EQ(storage::CheckOutputPath(image, L"/dev/loop0", system.Paths()).kind,
              OutputVerdict::kOnScannedDevice);
    EXPECT_EQ(storage::CheckOutputPath("/dev/loop0", L"/dev/loop0", system.Paths()).kind,
              OutputVerdict::kOnScannedDevice);
    EXPECT_EQ(storage::CheckOutputPath(other, L"/dev/loop0", system.Paths()).kind, OutputVerdict::kSafe);
}

// File systems without a block device of their own are told by their mount: a FUSE mount whose source is
// the scanned image is refused, one whose source names no file cannot be told. /dev/shm (tmpfs, a device
// number with major 0) stands in for the mount point.
TEST(ScannedDeviceGuard, FuseMountsByTheirSource) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || major(DeviceOf(shm)) != 0) GTEST_SKIP() << "no /dev/shm on a tmpfs";
    storage_test::TempDir dir;
    const std::string image = storage_test::MakeImage(dir.Path() / "a disk.img", 4096);
    const std::string other = storage_test::MakeImage(dir.Path() / "other.img", 4096);
    std::string escaped = image;
    escaped.replace(escaped.find(' '), 1, "\\040");

    struct Case {
        std::string type, source;
        OutputVerdict::Kind expected;
    } cases[] = {
        {"fuse", escaped, OutputVerdict::kOnScannedDevice},
        {"fuseblk", escaped, OutputVerdict::kOnScannedDevice},
        {"fuse.exfat", escaped, OutputVerdict::kOnScannedDevice},
        {"fuse", other, OutputVerdict::kSafe},
        {"fuse.sshfs", "user@host:/data", OutputVerdict::kCannotTell},
        {"fuse", "relative.img", OutputVerdict::kCannotTell},
        {"fuse.portal", "/dev/fuse", OutputVerdict::kCannotTell},
        {"tmpfs", "tmpfs", OutputVerdict::kSafe},
    };
    const int shmFd = open(shm.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shmFd, 0);
    for (const auto& c : cases) {
        FakeSystem system;
        system.Disk("vdz", DeviceOf(dir.Path()));
        system.Mount(DeviceOf(shm), "/dev/shm", c.type, c.source);
        const OutputVerdict verdict = storage::CheckOutputPath((shm / "corvane-guard-test" / "out").string(),
                                                               Wide(image), system.Paths());
        EXPECT_EQ(verdict.kind, c.expected) << c.type << " " << c.source << ": " << verdict.why;
        // A folder already open on that file system, as an export checks each folder it writes in.
        storage::ScannedDeviceGuard guard(Wide(image), system.Paths());
        EXPECT_EQ(guard.CheckOpened(shmFd, shm.string()).kind, c.expected) << c.type << " " << c.source;
    }
    close(shmFd);
    FakeSystem unlisted;  // a file system that mountinfo does not list cannot be told
    EXPECT_EQ(storage::CheckOutputPath(shm.string(), Wide(image), unlisted.Paths()).kind,
              OutputVerdict::kCannotTell);
}
