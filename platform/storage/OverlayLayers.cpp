#include "storage/OverlayLayers.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "storage/BoundedWait.h"

// A handle that names an inode without promising that it can be opened by it; newer than this system's
// headers.
#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif

namespace storage {
namespace {

using Uuid = FileSystemUuid;

constexpr unsigned kMaxHandleBytes = 128;  // MAX_HANDLE_SZ

// The overlay's own handle (the kernel's struct ovl_fb): version, magic, length, flags, the layer's
// handle type, the layer file system's uuid, then the layer's handle. The handle type 0xf8 puts three
// bytes of padding in front, 0xfb none.
constexpr int kOverlayHandlePadded = 0xf8;
constexpr int kOverlayHandle = 0xfb;
constexpr uint8_t kOverlayMagic = 0xfb;
constexpr uint8_t kOverlayVersion = 0;
constexpr uint8_t kInUpperLayer = 1 << 2;
constexpr size_t kOverlayHeaderBytes = 21;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A file handle, as name_to_handle_at gives it, and the id of the mount it was asked through.
struct Handle {
    int type = 0;
    std::vector<uint8_t> bytes;
    int mountId = 0;
};

std::optional<Handle> HandleOf(int fd) {
    std::vector<unsigned char> buffer(sizeof(file_handle) + kMaxHandleBytes);
    auto* handle = reinterpret_cast<file_handle*>(buffer.data());
    handle->handle_bytes = kMaxHandleBytes;
    Handle out;
    if (name_to_handle_at(fd, "", handle, &out.mountId, AT_EMPTY_PATH | AT_HANDLE_FID) != 0 ||
        handle->handle_bytes > kMaxHandleBytes)
        return std::nullopt;
    out.type = handle->handle_type;
    out.bytes.assign(handle->f_handle, handle->f_handle + handle->handle_bytes);
    return out;
}

// The inode in a layer that an overlay names for one of its files or folders.
struct LayerInode {
    bool upper = false;
    Uuid uuid{};  // of the layer's file system; all zero where the overlay keeps none (uuid=off)
    Handle handle;
};

std::optional<LayerInode> LayerInodeOf(const Handle& overlay) {
    const size_t at = overlay.type == kOverlayHandlePadded ? 3 : 0;
    if ((overlay.type != kOverlayHandlePadded && overlay.type != kOverlayHandle) ||
        overlay.bytes.size() < at + kOverlayHeaderBytes)
        return std::nullopt;
    const uint8_t* header = overlay.bytes.data() + at;
    const size_t length = header[2];
    if (header[0] != kOverlayVersion || header[1] != kOverlayMagic || length < kOverlayHeaderBytes ||
        at + length > overlay.bytes.size())
        return std::nullopt;
    LayerInode inode;
    inode.upper = (header[3] & kInUpperLayer) != 0;
    inode.handle.type = header[4];
    std::copy(header + 5, header + kOverlayHeaderBytes, inode.uuid.begin());
    inode.handle.bytes.assign(header + kOverlayHeaderBytes, header + length);
    return inode;
}

// A folder that an overlay's options name as a layer, opened where the text leads now.
struct Layer {
    Descriptor fd;
    dev_t dev = 0;
    std::optional<Uuid> uuid;  // where the file system tells one
};

std::optional<Layer> OpenLayer(const std::string& path) {
    Layer layer;
    layer.fd = Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (layer.fd.Get() < 0 || fstat(layer.fd.Get(), &st) != 0) return std::nullopt;
    layer.dev = st.st_dev;
    layer.uuid = UuidOfFileSystem(layer.fd.Get());
    return layer;
}

// Whether `fd`, found in `layer`, is the inode the overlay names. One under another mount on the layer's
// folder is not: the overlay sees the layer's own file system only.
bool IsNamedInode(const Layer& layer, int fd, const LayerInode& inode) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != layer.dev) return false;
    const std::optional<Handle> handle = HandleOf(fd);
    if (!handle || handle->type != inode.handle.type || handle->bytes != inode.handle.bytes) return false;
    return inode.uuid == Uuid{} || !layer.uuid || *layer.uuid == inode.uuid;
}

// The layer inode behind the overlay's root folder, asked through a mount of all of it whose point leads
// to that mount (and not to one mounted over it).
std::optional<LayerInode> RootInode(const MountEntry& overlay, const SystemPaths& paths) {
    for (const MountEntry& mount : ReadMountTable(paths.mountInfo)) {
        if (mount.dev != overlay.dev || mount.type != "overlay" || mount.root != "/") continue;
        const Descriptor root(open(mount.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const std::optional<Handle> handle = root.Get() >= 0 ? HandleOf(root.Get()) : std::nullopt;
        if (handle && std::to_string(handle->mountId) == mount.id) return LayerInodeOf(*handle);
    }
    return std::nullopt;
}

// A layer path as the options show it: a backslash keeps the character after it.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// The lower layers the options name, topmost first: "lowerdir" lists them split by colons (a double
// colon sets the data layers apart), "lowerdir+" and "datadir+" name one each, as given.
std::vector<std::string> LowerLayerNames(const MountEntry& overlay) {
    std::vector<std::string> names;
    for (const std::string& list : MountOptionValues(overlay, "lowerdir")) {
        std::string name;
        for (size_t i = 0; i <= list.size(); ++i) {
            if (i == list.size() || list[i] == ':') {
                if (!name.empty()) names.push_back(Unescaped(name));
                name.clear();
                continue;
            }
            if (list[i] == '\\' && i + 1 < list.size()) name.push_back(list[i++]);
            name.push_back(list[i]);
        }
    }
    for (const char* key : {"lowerdir+", "datadir+"})
        for (const std::string& name : MountOptionValues(overlay, key)) names.push_back(name);
    return names;
}

// The path of an open file inside its overlay, from the name the kernel gives the descriptor and the
// overlay's mount; empty where it cannot be told (a file deleted since, a name outside the mount).
std::string PathInOverlay(int fd, const MountEntry& overlay, const SystemPaths& paths, std::string& shown) {
    std::error_code ec;
    shown = std::filesystem::read_symlink(paths.proc + "/self/fd/" + std::to_string(fd), ec).string();
    if (ec || shown.ends_with(" (deleted)")) return {};
    const std::string point = overlay.point == "/" ? "" : overlay.point;
    if (!shown.starts_with(point + "/")) return {};
    const std::string root = overlay.root == "/" ? "" : overlay.root;
    return (root + shown.substr(point.size())).substr(1);
}

// The upper layer of an overlay: nothing in `layer` where the overlay has none or where it cannot be
// told, and then `unknown` says why.
struct Upper {
    std::optional<Layer> layer;
    std::string named;  // as the options name it
    std::string unknown;
};

Upper UpperLayerOf(const MountEntry& overlay, const SystemPaths& paths) {
    Upper upper;
    const std::vector<std::string> named = MountOptionValues(overlay, "upperdir");
    if (named.empty()) return upper;
    upper.named = Unescaped(named.front());
    const std::string overlayAt = "the overlay at " + overlay.point;
    if (!upper.named.starts_with("/")) {
        upper.unknown = overlayAt + " names its upper layer by the relative path \"" + upper.named +
                        "\": the folder it writes to cannot be told";
        return upper;
    }
    const std::optional<LayerInode> root = RootInode(overlay, paths);
    if (!root || !root->upper) {
        upper.unknown = "the kernel does not tell which folder " + overlayAt + " writes to";
        return upper;
    }
    std::optional<Layer> layer = OpenLayer(upper.named);
    if (!layer || !IsNamedInode(*layer, layer->fd.Get(), *root)) {
        upper.unknown = overlayAt + " does not write to " + upper.named +
                        ", the upper layer its options name: that folder was replaced or covered since";
        return upper;
    }
    upper.layer = std::move(layer);
    return upper;
}

// Adds the file `relative` of `layer` where it is a regular file on the layer's own file system.
void AddLayerFile(const Layer& layer, const std::string& relative, LayerFiles& out) {
    const Descriptor file(openat(layer.fd.Get(), relative.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.Get() >= 0 && fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == layer.dev)
        out.files.push_back({st.st_dev, st.st_ino});
}

// The inode a handle names on the file system of `layer`, opened; only a user allowed to open any file
// by its handle may do so.
Descriptor OpenByHandle(const Layer& layer, const Handle& handle) {
    std::vector<unsigned char> buffer(sizeof(file_handle) + handle.bytes.size());
    auto* fh = reinterpret_cast<file_handle*>(buffer.data());
    fh->handle_bytes = unsigned(handle.bytes.size());
    fh->handle_type = handle.type;
    std::copy(handle.bytes.begin(), handle.bytes.end(), fh->f_handle);
    return Descriptor(open_by_handle_at(layer.fd.Get(), fh, O_PATH | O_CLOEXEC));
}

// The inode an overlay names, found in one of `layers`: by its path in the overlay, else by its handle.
std::optional<FileId> FindNamedInode(const std::vector<Layer>& layers, const std::string& relative,
                                     const LayerInode& inode) {
    struct stat st {};
    for (const Layer& layer : layers) {
        if (relative.empty()) break;
        const Descriptor file(openat(layer.fd.Get(), relative.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (file.Get() >= 0 && IsNamedInode(layer, file.Get(), inode) && fstat(file.Get(), &st) == 0)
            return FileId{st.st_dev, st.st_ino};
    }
    for (const Layer& layer : layers) {
        if (layer.uuid && inode.uuid != Uuid{} && *layer.uuid != inode.uuid) continue;
        const Descriptor file = OpenByHandle(layer, inode.handle);
        if (file.Get() >= 0 && fstat(file.Get(), &st) == 0 && st.st_dev == layer.dev)
            return FileId{st.st_dev, st.st_ino};
    }
    return std::nullopt;
}

// The files of the layers of `overlay` behind its file `fd`; may wait for the layers' file systems.
LayerFiles LookAtLayers(int fd, LayerUse use, const MountEntry& overlay, const SystemPaths& paths) {
    LayerFiles out;
    std::string shown;
    const std::string relative = PathInOverlay(fd, overlay, paths, shown);
    const std::string what = "what " + (shown.empty() ? std::string("a file") : shown) +
                             (use == LayerUse::kReadFrom ? " is read from" : " is written in") +
                             " in the layers of the overlay at " + overlay.point + " cannot be told: ";
    const std::optional<Handle> handle = HandleOf(fd);
    const std::optional<LayerInode> inode = handle ? LayerInodeOf(*handle) : std::nullopt;
    if (!inode) {
        out.unknown = what + "the kernel does not name its layer's file";
        return out;
    }
    Upper upper = UpperLayerOf(overlay, paths);
    if (!upper.unknown.empty()) {
        out.unknown = what + upper.unknown;
        return out;
    }
    // The inode the overlay names: a file of the upper layer, or one of a lower layer, which is read from
    // but never written (a file is copied up before it is written).
    if (inode->upper || use == LayerUse::kReadFrom) {
        std::vector<Layer> layers;
        std::string unusable;  // why a lower layer the options name cannot be looked in
        if (inode->upper && upper.layer) {
            layers.push_back(std::move(*upper.layer));
            upper.layer.reset();
        }
        for (const std::string& name : inode->upper ? std::vector<std::string>() : LowerLayerNames(overlay)) {
            std::optional<Layer> lower = name.starts_with("/") ? OpenLayer(name) : std::nullopt;
            if (lower)
                layers.push_back(std::move(*lower));
            else if (unusable.empty())
                unusable = name.starts_with("/")
                               ? "its lower layer " + name + " cannot be opened"
                               : "it names its lower layer by the relative path \"" + name + "\"";
        }
        const std::optional<FileId> named = FindNamedInode(layers, relative, *inode);
        if (!named) {
            out.unknown = what + (unusable.empty() ? "no layer its options name holds it" : unusable);
            return out;
        }
        out.files.push_back(*named);
    }
    // A lower file that was copied up is read from, and written in, its copy in the upper layer, which
    // the overlay still names by the lower inode.
    if (!inode->upper && upper.layer) {
        if (relative.empty()) {
            out.unknown = what + "its place in the overlay cannot be told, nor so whether it was copied up";
            return out;
        }
        AddLayerFile(*upper.layer, relative, out);
    }
    return out;
}

}  // namespace

OverlayUpper FindOverlayUpper(const MountEntry& overlay, const SystemPaths& paths) {
    Upper upper = UpperLayerOf(overlay, paths);
    OverlayUpper out;
    out.path = upper.named;
    out.unknown = upper.unknown;
    if (upper.layer) out.fd = upper.layer->fd.Release();
    return out;
}

LayerFiles FindLayerFiles(int fd, LayerUse use, const SystemPaths& paths) {
    // The overlay by the mount the kernel names for the descriptor; a mount missing from the table is
    // asked what it is.
    const std::optional<DescriptorInfo> info =
        ReadDescriptorInfo(paths.proc + "/self/fdinfo/" + std::to_string(fd));
    const std::vector<MountEntry> mounts = ReadMountTable(paths.mountInfo);
    const MountEntry* mount = info ? MountWithId(mounts, info->mountId) : nullptr;
    if (!mount) {
        struct statfs fsInfo {};
        if (fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type != OVERLAYFS_SUPER_MAGIC) return {};
        return {{}, "the file system it lies on is not listed in " + paths.mountInfo};
    }
    if (mount->type != "overlay") return {};

    struct Look {
        explicit Look(int of) : fd(fcntl(of, F_DUPFD_CLOEXEC, 0)) {}
        ~Look() {
            if (fd >= 0) close(fd);
        }
        const int fd;
        LayerFiles found;
    };
    auto look = std::make_shared<Look>(fd);
    switch (WaitWithin(kAnswerLimit, [look, use, overlay = *mount, paths] {
        look->found = LookAtLayers(look->fd, use, overlay, paths);
    })) {
        case WaitEnd::kDone:
            return look->found;
        case WaitEnd::kNoThread:
            return {{}, "no thread could be started to look at the layers of the overlay at " + mount->point};
        case WaitEnd::kTimedOut:
        case WaitEnd::kStopped:
            break;
    }
    return {{},
            "the layers of the overlay at " + mount->point + " did not answer within " +
                std::to_string(kAnswerLimit.count()) + " s"};
}

}  // namespace storage
