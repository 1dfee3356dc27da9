// Folders that stand on an image through more than one layer, made with real loop devices and mounts: a
// loop device on the image's loop device, a btrfs over the image's loop device and another disk, an ext4
// whose journal is the image, an XFS whose log (or realtime section) is the image, a loop device of an
// overlay's file (the image being that file in the upper layer), a FUSE daemon serving a mount of the
// image that was lazily unmounted since, the image read through a FUSE mount and an image in a file system
// read from another image. Each is undone when the object goes (the last made first), also when a test
// fails; nothing made by others is touched. Needs root, losetup and mkfs.ext2/ext4; the btrfs layout needs
// mkfs.btrfs, the XFS ones mkfs.xfs, the FUSE one bindfs: a layout that cannot be made here is named in
// Skipped() with the reason.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LoopDisk.h"

namespace stacked {

struct Layout {
    std::string name;
    std::string image;    // the image file the folder stands on
    std::string scanned;  // what is scanned: the image, or a loop device that reads it
    std::string output;   // an existing folder that stands on it, or the file itself
    bool file = false;    // output is a file
    bool untold = false;  // what the output stands on cannot be told (rather than: it is the image)
};

class Layouts {
public:
    // Works in `work`, a folder of the caller's that outlives this object.
    explicit Layouts(const std::string& work) : m_work(work) {}
    ~Layouts() {
        for (auto point = m_mounts.rbegin(); point != m_mounts.rend(); ++point)
            loopdisk::Run("umount -l '" + *point + "' 2>/dev/null");
        for (auto loop = m_loops.rbegin(); loop != m_loops.rend(); ++loop)
            loopdisk::Run("losetup -d " + *loop + " 2>/dev/null");
    }
    Layouts(const Layouts&) = delete;
    Layouts& operator=(const Layouts&) = delete;

    // Makes every layout this machine allows.
    std::vector<Layout> Make() {
        std::vector<Layout> made;
        if (geteuid() != 0) {
            m_skipped.push_back("every layout: needs root");
            return made;
        }
        if (loopdisk::Output("command -v losetup && command -v mkfs.ext4 && command -v mkfs.ext2").empty()) {
            m_skipped.push_back("every layout: needs losetup, mkfs.ext2 and mkfs.ext4");
            return made;
        }
        LoopOnLoop(made);
        Btrfs(made);
        ExternalJournal(made);
        XfsLogAndRealtime(made);
        LoopOfAnOverlaysFile(made);
        FuseOverALazilyUnmountedMount(made);
        ImageReadThroughFuse(made);
        ImageInAnImage(made);
        loopdisk::Run("sync");
        return made;
    }
    const std::vector<std::string>& Skipped() const { return m_skipped; }

private:
    std::string At(const std::string& name) const { return m_work + "/" + name; }
    bool Image(const std::string& name, const char* size, const std::string& mkfs = "") {
        return loopdisk::Run("truncate -s " + std::string(size) + " '" + At(name) + "'") &&
               (mkfs.empty() || loopdisk::Run(mkfs + " '" + At(name) + "' >/dev/null 2>&1"));
    }
    std::string Attach(const std::string& file) {
        const std::string device = loopdisk::Output("losetup -f --show '" + file + "'");
        if (!device.empty()) m_loops.push_back(device);
        return device;
    }
    bool MountAt(const std::string& point, const std::string& args) {
        std::filesystem::create_directories(At(point));
        if (!loopdisk::Run("mount " + args + " '" + At(point) + "'")) return false;
        m_mounts.push_back(At(point));
        return true;
    }
    void Skip(const std::string& layout, const std::string& why) { m_skipped.push_back(layout + ": " + why); }

    void LoopOnLoop(std::vector<Layout>& made) {
        const char* name = "a loop device on the image's loop device";
        if (!Image("s1.img", "16M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the image");
        const std::string l0 = Attach(At("s1.img"));
        const std::string l1 = l0.empty() ? "" : Attach(l0);
        if (l1.empty()) return Skip(name, "needs two free loop devices");
        if (!MountAt("m1", "-o noatime " + l1)) return Skip(name, "cannot mount " + l1);
        made.push_back({name, At("s1.img"), At("s1.img"), At("m1")});
        made.push_back({std::string(name) + ", scanned as the lower one", At("s1.img"), l0, At("m1")});
    }

    void Btrfs(std::vector<Layout>& made) {
        const char* name = "a btrfs over the image's loop device and another disk";
        if (loopdisk::Output("command -v mkfs.btrfs").empty() ||
            !loopdisk::Run("grep -qw btrfs /proc/filesystems || modprobe btrfs 2>/dev/null"))
            return Skip(name, "needs mkfs.btrfs (btrfs-progs) and btrfs in the kernel");
        if (!Image("ba.img", "128M") || !Image("bb.img", "128M")) return Skip(name, "cannot make the images");
        const std::string a = Attach(At("ba.img"));
        const std::string b = a.empty() ? "" : Attach(At("bb.img"));
        if (b.empty()) return Skip(name, "needs two free loop devices");
        if (!loopdisk::Run("mkfs.btrfs -q -f -d raid1 -m raid1 " + a + " " + b + " >/dev/null") ||
            !MountAt("mb", "-o noatime,device=" + b + " " + a))
            return Skip(name, "cannot make and mount the btrfs");
        made.push_back({name, At("bb.img"), At("bb.img"), At("mb")});
    }

    void ExternalJournal(std::vector<Layout>& made) {
        const char* name = "an ext4 whose journal is the image";
        if (!Image("j.img", "16M") || !Image("o.img", "16M")) return Skip(name, "cannot make the images");
        const std::string j = Attach(At("j.img"));
        const std::string o = j.empty() ? "" : Attach(At("o.img"));
        if (o.empty()) return Skip(name, "needs two free loop devices");
        if (!loopdisk::Run("mkfs.ext4 -q -F -b 4096 -O journal_dev " + j +
                           " && mkfs.ext4 -q -F -b 4096 -J device=" + j + " " + o) ||
            !MountAt("mj", "-o noatime " + o))
            return Skip(name, "cannot make and mount the ext4");
        made.push_back({name, At("j.img"), At("j.img"), At("mj")});
    }

    void XfsLogAndRealtime(std::vector<Layout>& made) {
        const char* log = "an XFS whose log is the image";
        const char* realtime = "an XFS whose realtime section is the image";
        const char* either = "an XFS whose log or realtime section is the image";
        if (loopdisk::Output("command -v mkfs.xfs").empty() ||
            !loopdisk::Run("grep -qw xfs /proc/filesystems || modprobe xfs 2>/dev/null"))
            return Skip(either, "needs mkfs.xfs (xfsprogs) and xfs in the kernel");
        // mkfs.xfs wants 300 MiB of data and a log of 64 MiB at least; the data stays sparse.
        if (!Image("xd.img", "300M") || !Image("xl.img", "64M") || !Image("xr.img", "16M"))
            return Skip(either, "cannot make the images");
        const std::string data = Attach(At("xd.img"));
        const std::string l = data.empty() ? "" : Attach(At("xl.img"));
        const std::string r = l.empty() ? "" : Attach(At("xr.img"));
        if (r.empty()) return Skip(either, "needs three free loop devices");
        // A kernel built without realtime support refuses to mount a realtime section.
        const auto make = [&](const std::string& sections, const std::string& options) {
            return loopdisk::Run("mkfs.xfs -q -f " + sections + " " + data + " >/dev/null 2>&1") &&
                   MountAt("mx", "-o noatime," + options + " " + data);
        };
        if (make("-l logdev=" + l + " -r rtdev=" + r, "logdev=" + l + ",rtdev=" + r)) {
            made.push_back({realtime, At("xr.img"), At("xr.img"), At("mx")});
        } else {
            Skip(realtime, "the kernel's xfs cannot mount a realtime section");
            if (!make("-l logdev=" + l, "logdev=" + l)) return Skip(log, "cannot make and mount the xfs");
        }
        made.push_back({log, At("xl.img"), At("xl.img"), At("mx")});
    }

    void LoopOfAnOverlaysFile(std::vector<Layout>& made) {
        const char* name = "a loop device of an overlay's file";
        for (const char* folder : {"ov/lower", "ov/up", "ov/wk"})
            std::filesystem::create_directories(At(folder));
        if (!MountAt("ov/merged", "-t overlay overlay -o lowerdir=" + At("ov/lower") +
                                      ",upperdir=" + At("ov/up") + ",workdir=" + At("ov/wk")))
            return Skip(name, "cannot mount an overlay");
        if (!Image("ov/merged/x.img", "16M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the image");
        const std::string merged = Attach(At("ov/merged/x.img"));
        const std::string upper = merged.empty() ? "" : Attach(At("ov/up/x.img"));
        if (upper.empty()) return Skip(name, "needs two free loop devices");
        if (!MountAt("mu", "-o noatime " + upper)) return Skip(name, "cannot mount " + upper);
        made.push_back({std::string(name) + ", the upper layer's file", At("ov/up/x.img"), merged,
                        At("ov/up/x.img"), true});
        made.push_back(
            {std::string(name) + ", a mount of the upper layer's file", At("ov/up/x.img"), merged, At("mu")});
    }

    void FuseOverALazilyUnmountedMount(std::vector<Layout>& made) {
        const char* name = "a FUSE daemon serving a lazily unmounted mount of the image";
        if (loopdisk::Output("command -v bindfs").empty() || !std::filesystem::exists("/dev/fuse"))
            return Skip(name, "needs /dev/fuse and bindfs");
        if (!Image("s5.img", "16M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the image");
        const std::string loop = Attach(At("s5.img"));
        if (loop.empty()) return Skip(name, "needs a free loop device");
        if (!MountAt("a5", "-o noatime " + loop)) return Skip(name, "cannot mount " + loop);
        std::filesystem::create_directories(At("b5"));
        if (!loopdisk::Run("bindfs '" + At("a5") + "' '" + At("b5") + "'"))
            return Skip(name, "bindfs cannot mount");
        m_mounts.push_back(At("b5"));
        if (!loopdisk::Run("umount -l '" + At("a5") + "'")) return Skip(name, "cannot unmount it lazily");
        made.push_back({name, At("s5.img"), At("s5.img"), At("b5"), false, true});
    }

    // The image scanned through a bindfs of its folder: the file the daemon serves it from, and a mount of
    // a loop device of that file, are the image.
    void ImageReadThroughFuse(std::vector<Layout>& made) {
        const char* name = "an image read through a FUSE mount of its folder";
        if (loopdisk::Output("command -v bindfs").empty() || !std::filesystem::exists("/dev/fuse"))
            return Skip(name, "needs /dev/fuse and bindfs");
        std::filesystem::create_directories(At("f6/real"));
        std::filesystem::create_directories(At("f6/view"));
        if (!Image("f6/real/f.img", "16M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the image");
        if (!loopdisk::Run("bindfs '" + At("f6/real") + "' '" + At("f6/view") + "'"))
            return Skip(name, "bindfs cannot mount");
        m_mounts.push_back(At("f6/view"));
        made.push_back({std::string(name) + ", the file it is served from", At("f6/real/f.img"),
                        At("f6/view/f.img"), At("f6/real/f.img"), true});
        const std::string loop = Attach(At("f6/real/f.img"));
        if (loop.empty() || !MountAt("m6", "-o noatime " + loop))
            return Skip(std::string(name) + ", a mount of that file", "needs a free loop device");
        made.push_back({std::string(name) + ", a mount of that file", At("f6/real/f.img"),
                        At("f6/view/f.img"), At("m6")});
    }

    // The image inside a file system that a loop device reads from another image: writing that image
    // writes the scanned one.
    void ImageInAnImage(std::vector<Layout>& made) {
        const char* name = "an image in a file system on a loop device of another image";
        if (!Image("outer.img", "32M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the image");
        const std::string loop = Attach(At("outer.img"));
        if (loop.empty()) return Skip(name, "needs a free loop device");
        if (!MountAt("m7", "-o noatime " + loop)) return Skip(name, "cannot mount " + loop);
        if (!Image("m7/inner.img", "8M", "mkfs.ext2 -q -F")) return Skip(name, "cannot make the inner image");
        made.push_back({name, At("outer.img"), At("m7/inner.img"), At("outer.img"), true});
    }

    std::string m_work;
    std::vector<std::string> m_loops, m_mounts;
    std::vector<std::string> m_skipped;
};

}  // namespace stacked
