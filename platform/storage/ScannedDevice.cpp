#include "storage/ScannedDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/btrfs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "storage/BoundedWait.h"
#include "storage/MountTable.h"
#include "storage/OverlayLayers.h"
#include "storage/Sysfs.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 8;          // layers followed: a loop device on a file on a FUSE mount on ...
constexpr size_t kMaxStackedOn = 64;  // devices one block device is stacked on
constexpr int kMaxSymlinks = 40;      // dangling links followed to where a new file would be made
constexpr size_t kMaxProcessFiles = 1 << 20;  // open files of every process looked at for a FUSE daemon

std::string DevNumber(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device number a sysfs folder of a block device names; nothing when it names none.
std::optional<dev_t> NumberOf(const fs::path& folder) {
    unsigned maj = 0, min = 0;
    if (std::sscanf(FirstLine(folder / "dev").c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    return makedev(maj, min);
}

// The mount of the file system with this device number, from mountinfo.
bool FindMount(const std::string& mountInfo, dev_t dev, MountEntry& mount) {
    for (MountEntry& m : ReadMountTable(mountInfo)) {
        if (m.dev != dev) continue;
        mount = std::move(m);
        return true;
    }
    return false;
}

// A way through the layers, one step after another.
std::string Then(const std::string& way, const std::string& step) {
    if (way.empty() || step.empty()) return way + step;
    return way + "; " + step;
}

// The addresses of this machine, as its interfaces in this process's network namespace carry them.
struct LocalAddresses {
    LocalAddresses() {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return;
        for (const ifaddrs* at = list; at; at = at->ifa_next) {
            if (!at->ifa_addr) continue;
            if (at->ifa_addr->sa_family == AF_INET)
                v4.push_back(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
            if (at->ifa_addr->sa_family == AF_INET6)
                v6.push_back(reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)->sin6_addr);
        }
        freeifaddrs(list);
    }
    // Loopback, the unspecified address and every address of an interface are this machine.
    bool Has(in_addr_t address) const {
        const uint32_t host = ntohl(address);
        return host >> 24 == 127 || host == 0 || std::find(v4.begin(), v4.end(), address) != v4.end();
    }
    bool Has(const in6_addr& address) const {
        if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
            in_addr_t v4address;
            std::memcpy(&v4address, address.s6_addr + 12, 4);
            return Has(v4address);
        }
        if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
        return std::any_of(v6.begin(), v6.end(),
                           [&](const in6_addr& own) { return std::memcmp(&own, &address, sizeof own) == 0; });
    }
    // The same of an address written out (dotted IPv4, IPv6 in any form, with or without a "%scope");
    // nothing where the text is no address.
    std::optional<bool> Has(const std::string& text) const {
        const std::string address = text.substr(0, text.find('%'));
        in_addr v4address{};
        in6_addr v6address{};
        if (inet_pton(AF_INET, address.c_str(), &v4address) == 1) return Has(v4address.s_addr);
        if (inet_pton(AF_INET6, address.c_str(), &v6address) == 1) return Has(v6address);
        return std::nullopt;
    }
    std::vector<in_addr_t> v4;
    std::vector<in6_addr> v6;
};

// The socket inodes a process holds ("socket:[1234]" in /proc/PID/fd).
std::set<std::string> SocketsOf(const fs::path& process) {
    std::set<std::string> sockets;
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end && ++n < kMaxProcessFiles;
         fd.increment(ec)) {
        std::error_code nameEc;
        const std::string name = fs::read_symlink(fd->path(), nameEc).string();
        if (!nameEc && name.starts_with("socket:[") && name.ends_with("]"))
            sockets.insert(name.substr(8, name.size() - 9));
    }
    return sockets;
}

// The peers of the established TCP connections among `sockets`, as the process's own network namespace
// lists them: whether any is this machine (`local` names the first), and how many were found.
void TcpPeers(const fs::path& process, const std::set<std::string>& sockets, const LocalAddresses& own,
              std::string& local, size_t& found) {
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in(process / "net" / table);
        std::string line;
        std::getline(in, line);  // the heading
        for (size_t n = 0; n < kMaxProcessFiles && std::getline(in, line); ++n) {
            std::istringstream fields(line);
            std::string slot, localAddress, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> localAddress >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode) ||
                state != "01" || !sockets.count(inode))
                continue;
            const std::string hex = remote.substr(0, remote.find(':'));
            ++found;
            bool mine = true;  // an address that cannot be read is not taken for another machine's
            if (hex.size() == 8) {
                const in_addr_t address = in_addr_t(std::strtoul(hex.c_str(), nullptr, 16));
                mine = own.Has(address);
            } else if (hex.size() == 32) {
                in6_addr address{};
                for (int word = 0; word < 4; ++word) {
                    const uint32_t value =
                        uint32_t(std::strtoul(hex.substr(size_t(word) * 8, 8).c_str(), nullptr, 16));
                    std::memcpy(address.s6_addr + word * 4, &value, 4);
                }
                mine = own.Has(address);
            }
            if (mine && local.empty())
                local = "its server is this machine (" + remote + " in /proc/net/" + table + ")";
        }
    }
}

// The inode of the socket at the other end of the Unix socket with inode `inode` in this network
// namespace, as the kernel records it (sock_diag); nothing where it tells none.
std::optional<std::string> UnixPeer(const std::string& inode) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    const timeval wait{1, 0};  // the kernel answers at once; a wait is bounded all the same
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = uint32_t(std::strtoul(inode.c_str(), nullptr, 10));
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;  // any socket of that inode
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof ask))
        got = recv(fd, answer, sizeof answer, 0);
    close(fd);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); got > 0 && NLMSG_OK(header, size_t(got));
         header = NLMSG_NEXT(header, got)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
        auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
        int left = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof *message));
        for (auto* attribute = reinterpret_cast<rtattr*>(message + 1); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left))
            if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(uint32_t))
                return std::to_string(*static_cast<uint32_t*>(RTA_DATA(attribute)));
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the storage of a FUSE daemon that holds nothing it reads from lies on another machine: the
// daemon, a process it started, or one at the other end of a Unix socket it holds (sshfs talks to its ssh
// so, which outlives the process that started it when sshfs goes to the background), holds established
// TCP connections, and none of their peers is an address of this machine (loopback, any interface's).
// Empty when so; otherwise why not. A process in another network namespace has addresses of its own,
// which cannot be compared.
std::string ServerOnThisMachine(const std::vector<fs::path>& daemons, const SystemPaths& paths) {
    std::vector<fs::path> processes = daemons;
    std::set<std::string> pids, peers;
    for (const fs::path& daemon : daemons) {
        pids.insert(daemon.filename().string());
        for (const std::string& socket : SocketsOf(daemon))
            if (const std::optional<std::string> peer = UnixPeer(socket)) peers.insert(*peer);
    }
    std::error_code ec;
    for (fs::directory_iterator process(paths.proc, ec), end; !ec && process != end; process.increment(ec)) {
        if (pids.count(process->path().filename().string())) continue;
        std::ifstream in(process->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t comm = stat.rfind(')');
        std::istringstream fields(comm == std::string::npos ? std::string() : stat.substr(comm + 1));
        std::string state, parent;
        const bool started = fields >> state >> parent && pids.count(parent);
        const auto isPeer = [&] {
            const std::set<std::string> sockets = SocketsOf(process->path());
            return std::any_of(sockets.begin(), sockets.end(),
                               [&](const std::string& s) { return peers.count(s); });
        };
        if (started || (!peers.empty() && isPeer())) processes.push_back(process->path());
    }
    std::error_code nsEc;
    const fs::path ownNamespace = fs::read_symlink(fs::path(paths.proc) / "self" / "ns" / "net", nsEc);
    const LocalAddresses own;
    std::string local;
    size_t found = 0;
    for (const fs::path& process : processes) {
        std::error_code theirsEc;
        const fs::path theirs = fs::read_symlink(process / "ns" / "net", theirsEc);
        const std::set<std::string> sockets = SocketsOf(process);
        if (sockets.empty()) continue;
        if (nsEc || theirsEc || theirs != ownNamespace)
            return "process " + process.filename().string() +
                   " connects from another network namespace, whose addresses cannot be told apart from this "
                   "machine's";
        TcpPeers(process, sockets, own, local, found);
    }
    if (!local.empty()) return local;
    if (found == 0) return "neither it nor a process it started holds a connection to another machine";
    return {};
}

// Whether the server of the NFS mount with device number `dev` is this machine, as the kernel names it by
// address (/proc/fs/nfsfs/volumes): empty when it is another machine; otherwise why its storage is not
// established.
std::string NfsServerOnThisMachine(dev_t dev, const SystemPaths& paths) {
    std::ifstream in(fs::path(paths.proc) / "fs" / "nfsfs" / "volumes");
    std::string line;
    std::getline(in, line);  // the heading
    for (size_t n = 0; n < kMaxProcessFiles && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        std::string version, server, port, number;
        if (!(fields >> version >> server >> port >> number) || number != DevNumber(dev)) continue;
        const LocalAddresses own;
        bool mine = true;  // an address that cannot be read is not taken for another machine's
        if (server.size() == 8) {
            mine = own.Has(htonl(uint32_t(std::strtoul(server.c_str(), nullptr, 16))));
        } else if (server.size() == 32) {
            in6_addr address{};
            for (size_t byte = 0; byte < 16; ++byte)
                address.s6_addr[byte] =
                    uint8_t(std::strtoul(server.substr(byte * 2, 2).c_str(), nullptr, 16));
            mine = own.Has(address);
        }
        return mine ? "its server is this machine (" + server + " in /proc/fs/nfsfs/volumes)" : std::string();
    }
    return "the kernel names no server for it in /proc/fs/nfsfs/volumes";
}

// Whether the server of the CIFS/SMB mount `mount` is this machine, by the address the client module
// itself shows among the mount's options (`addr=`, written from the address its connection is made to, not
// from the source text or what was asked at mount time; a name the user gave is escaped there, so that no
// text of theirs reads as an option): empty when it is another machine; otherwise why its storage is not
// established.
std::string SmbServerOnThisMachine(const MountEntry& mount, const SystemPaths& paths) {
    const std::vector<std::string> servers = MountOptionValues(mount, "addr");
    if (servers.size() != 1) return "the kernel names no single server address for it in " + paths.mountInfo;
    const std::optional<bool> mine = LocalAddresses().Has(servers[0]);
    if (!mine) return "the server the kernel names for it (" + servers[0] + ") is no address";
    return *mine ? "its server is this machine (addr=" + servers[0] + " in " + paths.mountInfo + ")"
                 : std::string();
}

std::string ReadFromLayer(const std::string& path, const FileId& file) {
    return path + " is read through an overlay from inode " + std::to_string(file.ino) + " of " +
           DevNumber(file.dev) + " in its layer";
}

std::string ReadBeneath(const std::string& path, const FileId& file) {
    return path + "'s file system is read from inode " + std::to_string(file.ino) + " of " +
           DevNumber(file.dev);
}

std::string WrittenInLayer(const std::string& path, const FileId& file) {
    return path + " is written through an overlay in inode " + std::to_string(file.ino) + " of " +
           DevNumber(file.dev) + " in its upper layer";
}

// Whether the open block device `log` is the log of the xfs whose sysfs folder is `xfs` and whose uuid is
// `uuid`. The kernel names the log's tail (cycle and block of the oldest record still needed): a record
// header written for this file system stands there, or, where nothing was written since it was mounted,
// the last record ends there. Asked twice, as the tail may move on between the reads.
bool LogTailIsOn(int log, const fs::path& xfs, const FileSystemUuid& uuid) {
    constexpr uint32_t kRecordMagic = 0xfeedbabe;
    constexpr size_t kBlockBytes = 512, kAlignedBytes = 4096;
    constexpr uint64_t kLookBack = 128;      // blocks before the tail a record ending there may start at
    constexpr uint64_t kHeaderSpan = 32768;  // the bytes of a record one header block covers
    const auto bigEndian = [](const uint8_t* at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
        return value;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<std::string> tail = ReadSysfsLine(xfs / "log" / "log_tail_lsn");
        uint32_t cycle = 0, block = 0;
        char more = 0;
        if (!tail || std::sscanf(tail->c_str(), "%u:%u%c", &cycle, &block, &more) != 2) return false;
        // Read past the page cache (the file system writes its log so), in aligned pieces that hold the
        // tail's block and those before it, whatever the device's sector size.
        const uint64_t first = block > kLookBack ? block - kLookBack : 0;
        const uint64_t from = first * kBlockBytes / kAlignedBytes * kAlignedBytes;
        const uint64_t bytes =
            ((uint64_t(block) + 1) * kBlockBytes - from + kAlignedBytes - 1) / kAlignedBytes * kAlignedBytes;
        std::unique_ptr<uint8_t, decltype(&std::free)> window(
            static_cast<uint8_t*>(std::aligned_alloc(kAlignedBytes, bytes)), &std::free);
        if (!window || pread(log, window.get(), bytes, off_t(from)) != ssize_t(bytes)) continue;
        // A record header of this file system at `at`, its cycle and block in its sequence number.
        const auto header = [&](uint64_t at) -> const uint8_t* {
            const uint8_t* h = window.get() + (at * kBlockBytes - from);
            const bool ours = bigEndian(h, 4) == kRecordMagic &&
                              bigEndian(h + 16, 8) == (uint64_t(cycle) << 32 | at) &&
                              std::equal(uuid.begin(), uuid.end(), h + 304);
            return ours ? h : nullptr;
        };
        if (header(block)) return true;
        for (uint64_t at = first; at < block; ++at) {
            const uint8_t* h = header(at);
            if (!h) continue;
            const uint64_t length = bigEndian(h + 12, 4), size = bigEndian(h + 320, 4);
            const uint64_t headers =
                (bigEndian(h + 8, 4) & 2) && size > kHeaderSpan ? (size + kHeaderSpan - 1) / kHeaderSpan : 1;
            if (at + headers + (length + kBlockBytes - 1) / kBlockBytes == block) return true;
        }
    }
    return false;
}

// What a path or device rests on: the regular files that writes would land in, and the whole disks
// beneath, each with the way it was reached.
class Footing {
public:
    enum class Side {
        kOutput,    // where a write lands: everything beneath, the file systems and their journals too
        kScanned,   // what a scan opened: the device or image itself and what it is read from
        kReadFrom,  // the files a scanned file's file system is read from (their disks are not taken)
    };
    Footing(const SystemPaths& paths, Side side) : m_paths(paths), m_side(side) {}

    struct File {
        dev_t dev;
        ino_t ino;
        std::string way;
        std::string of;  // on the scanned side: the scanned device or image it belongs to
    };
    struct Disk {
        fs::path node;  // the whole disk's folder in sysfs
        std::string way;
        std::string of;
    };
    std::vector<File> files;
    std::vector<Disk> disks;
    // File systems any file of which a FUSE daemon may open for a request: one serving a folder it holds
    // open opens the files beneath it only as they are asked for, so what it reads or writes is told by no
    // file it holds; a hard link there may be any file of that file system, and a link it follows itself
    // any file at all. Where it writes, or what a scanned file is read from, is not established: the
    // place is doubtful (Compare).
    struct Tree {
        dev_t dev;
        std::string way;
        std::string of;
    };
    std::vector<Tree> trees;
    std::string doubt;  // the first layer that could not be told
    // The first layer whose storage could not be established (a FUSE daemon that holds nothing it reads
    // from, one whose server is this machine): a doubtful place (OutputVerdict::kDoubtful).
    std::string doubtful;
    // On the scanned side: the scanned files themselves (an image, the files of its overlay layers, a
    // scanned loop device's file) and the scanned block devices, as what may be mounted.
    std::vector<FileId> sourceFiles;
    std::vector<dev_t> sourceDevices;
    // A file system looked at that is an overlay: the device of its upper layer, where every file
    // written through it is written (a file opened for writing is copied up first).
    std::optional<dev_t> writtenIn;

    // An existing path: the file or device itself and, when followed, the file system that holds it.
    void AddPath(const std::string& path, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath " + path);
        // Opened as a path only (nothing is read or started), so that its mount can be told by the
        // descriptor where its device number does not tell it.
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return Doubt("cannot look at " + path + ": " + std::strerror(errno));
        AddOpened(fd, path, way, depth);
        close(fd);
    }

    // The same, open as `fd`.
    void AddOpened(int fd, const std::string& path, const std::string& way, int depth) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return Doubt("cannot look at " + path + ": " + std::strerror(errno));
        if (S_ISREG(st.st_mode)) AddFile(fd, st, path, way);
        if (S_ISBLK(st.st_mode)) AddBlockDevice(st.st_rdev, way, depth);
        if (m_side != Side::kScanned) AddFileSystem(st.st_dev, path, way, depth, fd);
    }

    // A regular file, open as `fd`, with the files of an overlay's layers that a write to it lands in
    // (or, beneath what is scanned, that it is read from).
    void AddFile(int fd, const struct stat& st, const std::string& path, const std::string& way) {
        files.push_back({st.st_dev, st.st_ino, way, m_of});
        const bool written = m_side == Side::kOutput;
        const LayerFiles below =
            FindLayerFiles(fd, written ? LayerUse::kWrittenTo : LayerUse::kReadFrom, m_paths);
        for (const FileId& file : below.files)
            files.push_back({file.dev, file.ino,
                             Then(way, written ? WrittenInLayer(path, file) : ReadFromLayer(path, file)),
                             m_of});
        if (!below.unknown.empty()) Doubt(below.unknown);
    }

    // What a scan opened: the image, or the block device and what it rests on. A loop device counts as
    // the scanned disk only while it is still attached to the file it was attached to then; that file
    // stays the scanned image wherever it is attached again.
    void AddScanned(const DeviceIdentity& scanned) {
        m_of = scanned.path;
        if (scanned.kind == DeviceIdentity::Kind::kImageFile) {
            files.push_back({scanned.file.dev, scanned.file.ino, "", m_of});
            sourceFiles.push_back(scanned.file);
            sourceFiles.insert(sourceFiles.end(), scanned.layerFiles.begin(), scanned.layerFiles.end());
            if (!scanned.doubtful.empty()) Doubtful(scanned.doubtful);
            for (const FileId& file : scanned.layerFiles)
                files.push_back({file.dev, file.ino, ReadFromLayer(m_of, file), m_of});
            for (const FileId& file : scanned.filesBeneath)
                files.push_back({file.dev, file.ino, ReadBeneath(m_of, file), m_of});
            for (const dev_t tree : scanned.fileSystemsBeneath)
                trees.push_back({tree,
                                 m_of + " is read through a FUSE daemon that opens files of file system " +
                                     DevNumber(tree) + " as they are asked for",
                                 m_of});
            if (!scanned.unclear.empty()) Doubt(scanned.unclear);
            return;
        }
        if (scanned.loop && !scanned.backing)
            return Doubt("the scanned loop device " + scanned.Describe() +
                         " could not be asked which file it is attached to");
        sourceDevices.push_back(scanned.number);
        if (scanned.backing) {
            files.push_back(
                {scanned.backing->dev, scanned.backing->ino, "the file " + m_of + " is attached to", m_of});
            sourceFiles.push_back(*scanned.backing);
        }
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(scanned.number), ec);
        if (ec) {
            if (!scanned.backing)
                Doubt("the scanned device " + scanned.Describe() + " is no longer attached");
            return;
        }
        // Attached to another file since: the number names another disk now.
        if (scanned.backing) {
            const std::optional<LoopBacking> now = LoopBackingNow(scanned.number, m_paths);
            if (!now || now->file != *scanned.backing) return;
        }
        AddBlockDevice(scanned.number, "", 0);
    }

    void AddBlockDevice(dev_t dev, const std::string& way, int depth) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath block device " + DevNumber(dev));
        if (!m_seenDevices.insert(dev).second) return;  // reached before by another way
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(dev), ec);
        if (ec) return Doubt("block device " + DevNumber(dev) + " is not in " + m_paths.sysDevBlock);
        const fs::path disk = fs::exists(node / "partition", ec) ? node.parent_path() : node;
        disks.push_back({disk, way, m_of});

        // A loop disk is asked for its file by number; the name sysfs shows for it is not trusted.
        if (fs::exists(disk / "loop", ec)) {
            const std::string loop = disk.filename().string();
            const std::optional<LoopBacking> backing = LoopBackingNow(dev, m_paths);
            if (!backing) return Doubt("cannot ask loop device " + loop + " which file it is attached to");
            const std::string step =
                Then(way, "loop device " + loop + " is attached to inode " +
                              std::to_string(backing->file.ino) + " of " + DevNumber(backing->file.dev));
            files.push_back({backing->file.dev, backing->file.ino, step, m_of});
            if (backing->device != 0) {
                // Attached to another block device (a loop device on a loop device): that device, and
                // everything it rests on in turn.
                AddBlockDevice(backing->device,
                               Then(way, "loop device " + loop + " is attached to block device " +
                                             DevNumber(backing->device)),
                               depth + 1);
            } else {
                AddLoopFileLayers(dev, backing->file, loop, step);
                // A file of btrfs carries its subvolume's number, which the mount table need not list:
                // the file itself, opened, tells its mount.
                const int file = major(backing->file.dev) == 0 && !Listed(backing->file.dev)
                                     ? OpenLoopFile(dev, backing->file, m_paths)
                                     : -1;
                if (m_side == Side::kScanned)
                    AddFilesReadBeneath(backing->file.dev, loop + "'s file", step, file);
                else
                    AddFileSystem(backing->file.dev, loop + "'s file", step, depth + 1, file);
                if (file >= 0) close(file);
            }
        }
        // Device mapper and md devices name the devices they are stacked on.
        size_t seen = 0;
        for (const fs::path& folder : {node, disk}) {
            for (fs::directory_iterator it(folder / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
                if (++seen > kMaxStackedOn)
                    return Doubt("too many devices beneath " + disk.filename().string());
                const std::string number = FirstLine(it->path() / "dev");
                unsigned maj = 0, min = 0;
                if (std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2)
                    return Doubt("cannot read " + (it->path() / "dev").string());
                AddBlockDevice(
                    makedev(maj, min),
                    Then(way, disk.filename().string() + " is stacked on " + it->path().filename().string()),
                    depth + 1);
            }
            if (folder == disk) break;
        }
    }

    // The file system with device number dev, which holds path; `fd`, when given, is a descriptor of
    // path.
    void AddFileSystem(dev_t dev, const std::string& path, const std::string& way, int depth, int fd = -1) {
        if (depth > kMaxDepth) return Doubt("too many layers beneath " + path);
        if (major(dev) != 0) {
            AddBlockDevice(dev, way, depth + 1);
            // Written to, never read from for a file's data.
            if (m_side == Side::kOutput) AddExternalJournal(dev, way, depth + 1);
            return AddXfsDevices(dev, fd, way, depth + 1);
        }
        if (!m_seenFileSystems.insert(dev).second) return;  // reached before by another way
        // No block device of its own (FUSE, overlay, tmpfs, network): what it is mounted from tells.
        MountEntry mount;
        if (!FindMount(m_paths.mountInfo, dev, mount) && !MountOfDescriptor(fd, mount))
            return Doubt("the file system holding " + path + " (device " + DevNumber(dev) +
                         ") is not listed in " + m_paths.mountInfo);
        if (IsFuse(mount)) {
            // Only what the kernel records of its daemon counts: the files, devices and folders it holds
            // open and the peers of its connections. Its source text and options are whatever it was
            // given (-o fsname=), and prove nothing.
            const std::string unclear = path + " lies on a FUSE file system (" + mount.type + " at " +
                                        mount.point + ") whose storage cannot be established";
            const std::string served = Then(way, mount.point + " is a FUSE mount (" + mount.type + ")");
            const size_t treesBefore = trees.size();
            const int heldBefore = m_heldFiles, readableBefore = m_heldReadable;
            std::string notEstablished;
            std::vector<fs::path> daemons;
            if (!AddFuseDaemonFiles(dev, served, depth + 1, daemons)) {
                notEstablished = unclear + ": its daemon cannot be made out";
            } else if (m_heldReadable == readableBefore) {
                // Nothing it reads from: a network daemon's storage is its server's.
                const std::string local = ServerOnThisMachine(daemons, m_paths);
                if (!local.empty())
                    notEstablished = unclear + ": its daemon holds nothing it reads from, and " + local;
            } else if (m_side == Side::kOutput && trees.size() > treesBefore) {
                notEstablished = trees[treesBefore].way + ", and where it writes cannot be established";
            }
            // Only on the output's own file system is what is written there made new; one reached beneath
            // (the file of a loop device, a file a daemon holds) is a file that exists there.
            if (!notEstablished.empty() && m_side == Side::kOutput && depth > 0)
                return Doubt(notEstablished +
                             "; a write beneath the output lands in a file that exists there");
            if (!notEstablished.empty()) Doubtful(notEstablished);
            // While a scanned file is open, a daemon that serves it from a file of its folder holds that
            // file: what it is read from is known, and the folder's other files are not it.
            if (m_side == Side::kReadFrom && m_heldFiles > heldBefore)
                trees.erase(trees.begin() + std::ptrdiff_t(treesBefore), trees.end());
            return;
        }
        if (mount.type == "overlay") {
            // Writes go to the upper layer, by way of the work folder on the same mount; the lower layers
            // are never written, and an overlay without an upper layer cannot be written at all. The
            // layer is the folder the kernel names, not whatever the text of the options leads to.
            const OverlayUpper upper = FindOverlayUpper(mount, m_paths);
            if (!upper.unknown.empty()) return Doubt(upper.unknown);
            if (upper.fd < 0) return;
            struct stat st {};
            if (depth == 0 && fstat(upper.fd, &st) == 0) writtenIn = st.st_dev;
            AddOpened(upper.fd, upper.path,
                      Then(way, mount.point + " is an overlay written in " + upper.path), depth + 1);
            close(upper.fd);
            return;
        }
        // A network file system's storage is its server's, told by the address the kernel keeps for it:
        // another machine's is none of this one's.
        const bool nfs = mount.type == "nfs" || mount.type == "nfs4";
        if (nfs || mount.type == "cifs" || mount.type == "smb3") {
            const std::string local =
                nfs ? NfsServerOnThisMachine(dev, m_paths) : SmbServerOnThisMachine(mount, m_paths);
            if (local.empty()) return;
            const std::string why = path + " lies on a network mount (" + mount.type + " at " + mount.point +
                                    ") whose storage cannot be established: " + local;
            if (m_side == Side::kOutput && depth > 0)
                return Doubt(why + "; a write beneath the output lands in a file that exists there");
            return Doubtful(why);
        }
        // A btrfs tells its own id, under which sysfs lists every device it spans; the mount table's source
        // only names one of them as it was called when mounted, which may lead elsewhere by now.
        if (mount.type == "btrfs")
            if (const std::optional<std::string> fsid = BtrfsId(dev, fd, mount))
                return AddBtrfsMembers(0, *fsid, mount.point, way, depth + 1);
        // File systems on devices that report no number of their own (btrfs) name the device.
        struct stat st {};
        if (!mount.source.starts_with("/") || stat(mount.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
            if (mount.type == "btrfs")
                Doubt("the devices of the btrfs file system at " + mount.point + " cannot be told");
            return;
        }
        const std::string mounted = Then(way, mount.point + " is mounted from " + mount.source);
        AddBlockDevice(st.st_rdev, mounted, depth + 1);
        if (mount.type == "btrfs") AddBtrfsMembers(st.st_rdev, "", mount.point, mounted, depth + 1);
    }

    // On the scanned side: the files that the file system holding a scanned file (`path`, on `dev`) is
    // read from (FilesBeneathFileSystem), with the ways they were reached.
    void AddFilesReadBeneath(dev_t dev, const std::string& path, const std::string& way, int fd = -1) {
        Footing beneath(m_paths, Side::kReadFrom);
        beneath.m_of = m_of;
        beneath.AddFileSystem(dev, path, way, 1, fd);
        for (File& file : beneath.files) files.push_back(std::move(file));
        for (Tree& tree : beneath.trees) trees.push_back(std::move(tree));
        if (!beneath.doubt.empty()) Doubt(beneath.doubt);
        if (!beneath.doubtful.empty()) Doubtful(beneath.doubtful);
    }

    // Whether the mount table lists a file system of this device number.
    bool Listed(dev_t dev) const {
        MountEntry mount;
        return FindMount(m_paths.mountInfo, dev, mount);
    }

private:
    void Doubt(const std::string& why) {
        if (doubt.empty()) doubt = why;
    }
    void Doubtful(const std::string& why) {
        if (doubtful.empty()) doubtful = why;
    }

    // A folder a FUSE daemon holds, and serves by opening its files for each request.
    void AddTree(dev_t dev, const std::string& folder, const std::string& way) {
        const std::string step =
            Then(way, "its daemon opens the files of " + folder + " as they are asked for");
        trees.push_back({dev, step, m_of});
    }

    // The sysfs name of a block device ("sda1", "loop3"); empty when sysfs has none.
    std::string DeviceName(dev_t dev) const {
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(m_paths.sysDevBlock) / DevNumber(dev), ec);
        return ec ? std::string() : node.filename().string();
    }

    // A btrfs file system spans every device it lists as its own: the one with the id `id`, or else the
    // one that lists the device `named`.
    void AddBtrfsMembers(dev_t named, const std::string& id, const std::string& point, const std::string& way,
                         int depth) {
        std::error_code ec;
        for (fs::directory_iterator fsid(fs::path(m_paths.sysFs) / "btrfs", ec), end; !ec && fsid != end;
             fsid.increment(ec)) {
            if (!id.empty() && fsid->path().filename() != id) continue;
            std::vector<std::pair<dev_t, std::string>> members;
            std::error_code memberEc;
            for (fs::directory_iterator member(fsid->path() / "devices", memberEc), none;
                 !memberEc && member != none; member.increment(memberEc)) {
                if (members.size() >= kMaxStackedOn)
                    return Doubt("too many devices in the btrfs file system at " + point);
                if (const std::optional<dev_t> number = NumberOf(member->path()))
                    members.emplace_back(*number, member->path().filename().string());
            }
            if (id.empty() &&
                std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == named; }))
                continue;
            for (const auto& [number, name] : members)
                AddBlockDevice(number, Then(way, "the btrfs file system at " + point + " spans " + name),
                               depth + 1);
            return;
        }
        Doubt("the devices of the btrfs file system at " + point + " are not listed in " + m_paths.sysFs +
              "/btrfs");
    }

    // An ext4 (or ext3) file system on the block device `dev` whose journal lies on another device:
    // every write to it goes through that journal. The kernel names the journal only in its thread's
    // name, "jbd2/" and the journal's name cut to 15 characters, and in /proc/fs/jbd2: the device's own
    // name for a journal device, the file system's device name, "-" and an inode number for a journal
    // inside it.
    void AddExternalJournal(dev_t dev, const std::string& way, int depth) {
        const std::string name = DeviceName(dev);
        std::error_code ec;
        const fs::path ext4 = fs::path(m_paths.sysFs) / "ext4" / name;
        if (name.empty() || !fs::is_directory(ext4, ec)) return;  // no ext4 file system on it
        const std::optional<std::string> task = ReadSysfsLine(ext4 / "journal_task");
        if (task && *task == "<none>") return;  // no journal
        const std::string unclear = "the journal of the ext4 file system on " + name + " cannot be told";
        const std::optional<std::string> thread =
            task && task->find_first_not_of("0123456789") == std::string::npos
                ? ReadSysfsLine(fs::path(m_paths.proc) / *task / "comm")
                : std::nullopt;
        if (!thread || !thread->starts_with("jbd2/")) return Doubt(unclear);
        std::vector<std::string> journals;
        for (fs::directory_iterator it(fs::path(m_paths.proc) / "fs" / "jbd2", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string journal = it->path().filename().string();
            if (("jbd2/" + journal).substr(0, 15) == *thread) journals.push_back(journal);
        }
        if (journals.size() != 1) return Doubt(unclear);
        const std::string& journal = journals.front();
        const std::string inside = journal.substr(0, std::min(journal.size(), name.size() + 1));
        if (inside == name + "-" && journal.size() > inside.size() &&
            journal.find_first_not_of("0123456789", inside.size()) == std::string::npos)
            return;  // in the file system itself
        std::string device = journal;
        std::replace(device.begin(), device.end(), '!', '/');
        const fs::path node = SysfsNodeOf(device, m_paths);
        const std::optional<dev_t> number = node.empty() ? std::nullopt : NumberOf(node);
        if (!number) return Doubt(unclear + ": its journal " + journal + " is no block device sysfs knows");
        AddBlockDevice(*number,
                       Then(way, "the ext4 file system on " + name + " keeps its journal on " + device),
                       depth + 1);
    }

    // An xfs file system on the block device `dev` that keeps its log or its realtime section on devices
    // of their own: every write to it goes through its log, file data may be written to and read from the
    // realtime section. The kernel names them only in the mount's options, by the text given when it was
    // mounted, which may lead elsewhere by now (renamed, another node made under that name). A log device
    // is taken from there only where it holds the record the kernel names as the log's tail, written for
    // this file system (LogTailIsOn); a realtime section carries no such mark: where its name leads is
    // followed, and it is a doubt beside that.
    void AddXfsDevices(dev_t dev, int fd, const std::string& way, int depth) {
        const std::string name = DeviceName(dev);
        std::error_code ec;
        const fs::path xfs = fs::path(m_paths.sysFs) / "xfs" / name;
        if (name.empty() || !fs::is_directory(xfs, ec)) return;  // no xfs
        MountEntry mount;
        if (!FindMount(m_paths.mountInfo, dev, mount) || mount.type != "xfs")
            return Doubt("the log and realtime devices of the xfs file system on " + name +
                         " cannot be told: it is not listed in " + m_paths.mountInfo);
        for (const auto& [option, part] :
             {std::pair<std::string, std::string>{"logdev", "log"}, {"rtdev", "realtime section"}}) {
            for (const std::string& named : MountOptionValues(mount, option)) {
                if (option == "logdev" && m_side != Side::kOutput) continue;  // only written, as a journal
                const std::string unclear = "the " + part + " device of the xfs file system at " +
                                            mount.point + " cannot be told: " + named +
                                            ", as it was named when mounted, ";
                const int device =
                    named.starts_with("/")
                        ? open(named.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                        : -1;
                struct stat st {};
                if (device < 0 || fstat(device, &st) != 0 || !S_ISBLK(st.st_mode)) {
                    if (device >= 0) close(device);
                    Doubt(unclear + "is no block device now");
                    continue;
                }
                const std::string step =
                    Then(way, "the xfs file system on " + name + " keeps its " + part + " on " + named);
                if (option == "rtdev") {
                    // Beneath a scanned file only the files of loop devices are taken (AddFilesReadBeneath),
                    // which the name would not lead away from unseen.
                    AddBlockDevice(st.st_rdev, step, depth + 1);
                    if (m_side == Side::kOutput) Doubt(unclear + "is all the kernel tells of it");
                } else if (const std::optional<FileSystemUuid> uuid = XfsUuid(dev, fd, mount);
                           !uuid || !LogTailIsOn(device, xfs, *uuid)) {
                    Doubt(unclear + "does not hold its log now");
                } else {
                    AddBlockDevice(st.st_rdev, step, depth + 1);
                }
                close(device);
            }
        }
    }

    // A descriptor of the file system with device number `dev`, for asking it what it is: `fd` (a descriptor
    // on it) opened anew, or else its mount's folder; -1 where neither leads to it.
    static int OpenFileSystem(dev_t dev, int fd, const MountEntry& mount) {
        const std::string path = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : mount.point;
        const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (opened >= 0 && (fstat(opened, &st) != 0 || st.st_dev != dev)) {
            close(opened);
            return -1;
        }
        return opened;
    }

    // The uuid of the xfs with device number `dev` (OpenFileSystem).
    static std::optional<FileSystemUuid> XfsUuid(dev_t dev, int fd, const MountEntry& mount) {
        const int opened = OpenFileSystem(dev, fd, mount);
        std::optional<FileSystemUuid> uuid = opened >= 0 ? UuidOfFileSystem(opened) : std::nullopt;
        if (opened >= 0) close(opened);
        return uuid;
    }

    // The id of the btrfs with device number `dev` as it names its folder in sysfs, asked of the file
    // system itself (OpenFileSystem); nothing where it does not answer.
    static std::optional<std::string> BtrfsId(dev_t dev, int fd, const MountEntry& mount) {
        const int opened = OpenFileSystem(dev, fd, mount);
        btrfs_ioctl_fs_info_args info{};
        const bool told = opened >= 0 && ioctl(opened, BTRFS_IOC_FS_INFO, &info) == 0;
        if (opened >= 0) close(opened);
        if (!told) return std::nullopt;
        char id[37];
        const uint8_t* u = info.fsid;
        std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                      u[14], u[15]);
        return std::string(id);
    }

    // The files of an overlay's layers behind the file a loop device is attached to: its own numbers do
    // not show them, while a write to them, or to a loop device of them, changes what the loop device
    // reads, and a write through the loop device lands in the upper one. Looked at through a descriptor,
    // found by the name the loop device shows for it and taken only where that leads to the file itself.
    void AddLoopFileLayers(dev_t loopDev, const FileId& file, const std::string& loop,
                           const std::string& way) {
        if (major(file.dev) != 0) return;
        MountEntry mount;
        const bool listed = FindMount(m_paths.mountInfo, file.dev, mount);
        if (listed && mount.type != "overlay") return;  // its file system says what lies beneath it
        const int fd = OpenLoopFile(loopDev, file, m_paths);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            return Doubt("loop device " + loop + " is attached to a file " +
                         (listed ? "of the overlay at " + mount.point
                                 : "on a file system not listed in " + m_paths.mountInfo) +
                         " that its name no longer leads to: what lies beneath it cannot be told");
        }
        AddFile(fd, st, "the file loop device " + loop + " is attached to", way);
        close(fd);
    }

    // The mount of one of our own descriptors, by the mount id the kernel gives it. A file on an overlay
    // whose layers lie on different file systems reports a device number of its layer's, which
    // mountinfo does not list.
    bool MountOfDescriptor(int fd, MountEntry& mount) const {
        if (fd < 0) return false;
        const auto info = ReadDescriptorInfo(fs::path(m_paths.proc) / "self" / "fdinfo" / std::to_string(fd));
        const std::vector<MountEntry> mounts = ReadMountTable(m_paths.mountInfo);
        const MountEntry* found = info ? MountWithId(mounts, info->mountId) : nullptr;
        if (found) mount = *found;
        return found != nullptr;
    }

    // Adds what the daemons of the FUSE file system `dev` hold open: the processes holding /dev/fuse for
    // its connection, as the kernel names it for each descriptor; where the kernel names none, every
    // process holding /dev/fuse, and then every process must be open to a look. Only /proc is read to
    // find them (fdinfo): no file another process holds open is looked at, for it may lie on a mount
    // whose daemon does not answer. False when the daemons cannot be made out so.
    bool AddFuseDaemonFiles(dev_t dev, const std::string& way, int depth, std::vector<fs::path>& daemons) {
        struct stat fuse {};
        if (stat((m_paths.dev + "/fuse").c_str(), &fuse) != 0 || !S_ISCHR(fuse.st_mode)) return false;
        const uint64_t connection = uint64_t(major(dev)) << 20 | minor(dev);
        std::vector<fs::path> serving, mayServe;
        bool hidden = false;
        size_t files = 0;
        std::error_code ec;
        for (fs::directory_iterator process(m_paths.proc, ec), end; !ec && process != end;
             process.increment(ec)) {
            const std::string pid = process->path().filename().string();
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code heldEc;
            fs::directory_iterator fd(process->path() / "fdinfo", heldEc);
            if (heldEc) {
                hidden |= heldEc != std::errc::no_such_file_or_directory;  // or it has ended meanwhile
                continue;
            }
            std::optional<std::vector<MountEntry>> mounts;  // the process's own, read for /dev/fuse only
            bool serves = false, may = false;
            for (fs::directory_iterator fdEnd; !heldEc && fd != fdEnd; fd.increment(heldEc)) {
                if (++files > kMaxProcessFiles) return false;
                const std::optional<DescriptorInfo> info = ReadDescriptorInfo(fd->path());
                if (!info) continue;  // closed meanwhile
                if (info->fuseConnection) {
                    serves |= *info->fuseConnection == connection;
                    continue;
                }
                // Where the kernel names no connection: /dev/fuse by its inode and its file system.
                if (info->ino != fuse.st_ino) continue;
                if (!mounts) mounts = ReadMountTable((process->path() / "mountinfo").string());
                const MountEntry* mount = MountWithId(*mounts, info->mountId);
                may |= mount && mount->dev == fuse.st_dev;
            }
            if (serves) serving.push_back(process->path());
            if (may) mayServe.push_back(process->path());
        }
        if (serving.empty()) {
            if (hidden || mayServe.empty()) return false;
            serving = mayServe;
        }
        for (const fs::path& process : serving) AddHeldFiles(process, way, depth);
        daemons = std::move(serving);
        return true;
    }

    // The files, devices and folders a daemon holds open, with what they rest on, each known by its
    // fdinfo and the daemon's mountinfo. One on a FUSE file system is asked nothing (its daemon may not
    // answer): its inode is compared and its file system followed to its own daemon. Only one on a
    // file system the kernel answers for is looked at through the descriptor: what it is (a block
    // device, a folder).
    void AddHeldFiles(const fs::path& process, const std::string& way, int depth) {
        const std::vector<MountEntry> mounts = ReadMountTable((process / "mountinfo").string());
        if (mounts.empty()) return;  // it has ended meanwhile: every process has a mount
        std::error_code ec;
        for (fs::directory_iterator fdinfo(process / "fdinfo", ec), end; !ec && fdinfo != end;
             fdinfo.increment(ec)) {
            const std::optional<DescriptorInfo> info = ReadDescriptorInfo(fdinfo->path());
            if (!info) continue;  // closed meanwhile
            // Nothing is read from a file open for writing only (a log, an inherited standard output): it
            // tells nothing of what the daemon serves.
            const bool readable = (info->flags & O_ACCMODE) != O_WRONLY;
            if (m_side == Side::kReadFrom && !readable) continue;
            const MountEntry* mount = MountWithId(mounts, info->mountId);
            const fs::path held = process / "fd" / fdinfo->path().filename();
            std::error_code nameEc;
            const std::string name = fs::read_symlink(held, nameEc).string();
            if (nameEc) continue;  // closed meanwhile
            const std::string step =
                Then(way, "its daemon (process " + process.filename().string() + ") holds " + name);
            if (!mount) {
                // Pipes, sockets and the kernel's anonymous files lie on mounts no table lists and hold
                // no storage; anything else lies on a mount taken away from the table (a lazy unmount),
                // which still serves the daemon, and what it stands on can no longer be told.
                if (name.starts_with("pipe:") || name.starts_with("socket:") ||
                    name.starts_with("anon_inode:"))
                    continue;
                Doubt(step + " on a mount the mount table no longer lists: what it lies on cannot be told");
                continue;
            }
            if (IsFuse(*mount)) {
                ++m_heldFiles;
                m_heldReadable += readable;
                files.push_back({mount->dev, info->ino, step, m_of});
                AddFileSystem(mount->dev, name, step, depth);
                continue;
            }
            const int fd = open(held.c_str(), O_PATH | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0) {  // closed meanwhile
                if (fd >= 0) close(fd);
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                ++m_heldFiles;
                AddFile(fd, st, name, step);
            }
            m_heldReadable += readable && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode));
            if (S_ISDIR(st.st_mode)) AddTree(st.st_dev, name, step);
            if (S_ISBLK(st.st_mode))
                AddBlockDevice(st.st_rdev, step, depth);
            else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                AddFileSystem(st.st_dev, name, step, depth, fd);
            close(fd);
        }
    }

    const SystemPaths& m_paths;
    const Side m_side;
    std::set<dev_t> m_seenDevices;
    std::set<dev_t> m_seenFileSystems;
    int m_heldFiles = 0;     // regular files found open in FUSE daemons
    int m_heldReadable = 0;  // files, folders and devices found open for reading in FUSE daemons
    std::string m_of;        // the scanned device being added, on the scanned side
};

// Where a write to path lands: the path itself when it exists (following links, dangling ones too),
// otherwise its nearest existing parent, where it would be made.
std::string ExistingBase(const std::string& path, bool& exists) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    for (int n = 0; n < kMaxSymlinks && fs::is_symlink(fs::symlink_status(p, ec)) && !fs::exists(p, ec);
         ++n) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    exists = fs::exists(p, ec);
    while (!fs::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
    return p.string();
}

// The way a write reaches a scanned device or image, where it does. `start` says where the way begins (a
// path not made yet: where it would be made).
std::optional<OutputVerdict> Reaches(const Footing& target, const Footing& scanned,
                                     const std::string& start) {
    for (const auto& disk : target.disks)
        for (const auto& device : scanned.disks)
            if (disk.node == device.node)
                return OutputVerdict{
                    OutputVerdict::kOnScannedDevice,
                    Then(Then(start, disk.way),
                         "it is on disk " + disk.node.filename().string() + ", as " + device.of + " is")};
    for (const auto& file : target.files)
        for (const auto& image : scanned.files)
            if (file.dev == image.dev && file.ino == image.ino)
                return OutputVerdict{
                    OutputVerdict::kOnScannedDevice,
                    Then(start, file.way.empty() && image.way.empty()
                                    ? "it is " + image.of + " itself"
                                    : Then(file.way, file.way == image.way ? "" : image.way))};
    return std::nullopt;
}

// Where the scanned source, or a device made on it, is mounted, as the kernel records it: the scanned
// block devices and the loop devices attached to a scanned file (or to such a device, or to a file on a
// FUSE mount whose storage is not established, which may be the source by another name), what is stacked
// on them and their partitions, mounted themselves, as a member of a btrfs (which sysfs lists only while
// it is mounted) or by a FUSE daemon that holds one of them or the scanned file. Empty where none is.
std::string MountedAt(const Footing& scanned, const SystemPaths& paths) {
    std::set<dev_t> made(scanned.sourceDevices.begin(), scanned.sourceDevices.end());
    const auto isSource = [&](const FileId& file) {
        return std::find(scanned.sourceFiles.begin(), scanned.sourceFiles.end(), file) !=
               scanned.sourceFiles.end();
    };
    // A file on a FUSE mount whose storage is not established may be the scanned source by another name.
    std::map<dev_t, bool> unestablished;
    const auto mayBeSource = [&](const FileId& file) {
        if (major(file.dev) != 0) return false;
        auto known = unestablished.find(file.dev);
        if (known == unestablished.end()) {
            MountEntry mount;
            Footing served(paths, Footing::Side::kReadFrom);
            if (FindMount(paths.mountInfo, file.dev, mount) && IsFuse(mount))
                served.AddFileSystem(file.dev, mount.point, "", 1);
            known = unestablished.emplace(file.dev, !served.doubtful.empty() || !served.trees.empty()).first;
        }
        return known->second;
    };
    std::error_code ec;
    for (int round = 0; round < kMaxDepth; ++round) {
        const size_t before = made.size();
        for (fs::directory_iterator disk(paths.sysBlock, ec), end; !ec && disk != end; disk.increment(ec)) {
            const std::optional<dev_t> number = NumberOf(disk->path());
            if (!number || made.count(*number) || !fs::exists(disk->path() / "loop", ec)) continue;
            const std::optional<LoopBacking> backing = LoopBackingNow(*number, paths);
            if (backing && (isSource(backing->file) || mayBeSource(backing->file) ||
                            (backing->device != 0 && made.count(backing->device))))
                made.insert(*number);
        }
        for (const dev_t device : std::set<dev_t>(made)) {
            const fs::path node = fs::canonical(fs::path(paths.sysDevBlock) / DevNumber(device), ec);
            if (ec) continue;
            size_t seen = 0;
            for (const char* below : {"holders", ""}) {
                for (fs::directory_iterator it(node / below, ec), end;
                     !ec && it != end && ++seen < kMaxStackedOn; it.increment(ec)) {
                    if (*below == 0 && !fs::exists(it->path() / "partition", ec)) continue;
                    if (const std::optional<dev_t> number = NumberOf(it->path())) made.insert(*number);
                }
            }
        }
        if (made.size() == before) break;
    }
    const std::vector<MountEntry> mounts = ReadMountTable(paths.mountInfo);
    for (const MountEntry& mount : mounts)
        if (major(mount.dev) != 0 && made.count(mount.dev))
            return "block device " + DevNumber(mount.dev) + ", made on the scanned source, is mounted at " +
                   mount.point;
    for (fs::directory_iterator fsid(fs::path(paths.sysFs) / "btrfs", ec), end; !ec && fsid != end;
         fsid.increment(ec)) {
        std::error_code memberEc;
        for (fs::directory_iterator member(fsid->path() / "devices", memberEc), none;
             !memberEc && member != none; member.increment(memberEc))
            if (const std::optional<dev_t> number = NumberOf(member->path()); number && made.count(*number))
                return "the btrfs file system " + fsid->path().filename().string() + " on block device " +
                       DevNumber(*number) + ", made on the scanned source, is mounted";
    }
    std::set<std::string> wholeDisks;
    for (const dev_t device : made) {
        const fs::path node = fs::canonical(fs::path(paths.sysDevBlock) / DevNumber(device), ec);
        if (!ec) wholeDisks.insert((fs::exists(node / "partition", ec) ? node.parent_path() : node).string());
    }
    for (const MountEntry& mount : mounts) {
        if (!IsFuse(mount) || major(mount.dev) != 0) continue;
        Footing served(paths, Footing::Side::kReadFrom);
        served.AddFileSystem(mount.dev, mount.point, "", 1);
        const bool holds =
            std::any_of(served.files.begin(), served.files.end(),
                        [&](const Footing::File& file) {
                            return isSource({file.dev, file.ino});
                        }) ||
            std::any_of(served.disks.begin(), served.disks.end(),
                        [&](const Footing::Disk& disk) { return wholeDisks.count(disk.node.string()) != 0; });
        if (holds) return "the FUSE mount at " + mount.point + " is served from the scanned source";
    }
    return {};
}

// The verdict for what a write rests on: the way it reaches a scanned device or image, a doubt, a doubtful
// place, or safe. `start` says where the way begins (a path not made yet: where it would be made).
OutputVerdict Compare(const Footing& target, const Footing& scanned, const std::string& start,
                      const SystemPaths& paths) {
    if (std::optional<OutputVerdict> reached = Reaches(target, scanned, start)) return *reached;
    if (!target.doubt.empty()) return {OutputVerdict::kCannotTell, target.doubt};
    // A FUSE daemon that opens the files of a folder as they are asked for may follow links and hard links
    // anywhere, itself: where it writes is not established.
    std::string doubtful = target.doubtful;
    if (doubtful.empty() && !target.trees.empty())
        doubtful = Then(Then(start, target.trees.front().way), "where it writes cannot be established");
    std::string readThrough = scanned.doubtful;
    if (readThrough.empty() && !scanned.trees.empty())
        readThrough = Then(scanned.trees.front().way, "what the scan read cannot be established");
    if (doubtful.empty() && readThrough.empty()) return {};
    if (!readThrough.empty()) {
        // What the scan read may be the file of any loop device.
        std::error_code ec;
        for (const auto& disk : target.disks)
            if (fs::exists(disk.node / "loop", ec))
                return {OutputVerdict::kCannotTell,
                        Then(Then(start, disk.way),
                             "it is on loop device " + disk.node.filename().string() +
                                 ", whose file may be what the scan read: " + readThrough)};
    }
    // A daemon whose storage is not established may write into any mount it reaches; a file made new
    // elsewhere, by the kernel's own file systems, is no part of the scanned source however it is read.
    if (doubtful.empty()) return {OutputVerdict::kDoubtful, readThrough};
    if (const std::string mounted = MountedAt(scanned, paths); !mounted.empty())
        return {OutputVerdict::kCannotTell, doubtful + "; and " + mounted + ", where a write there may land"};
    return {OutputVerdict::kDoubtful, doubtful};
}

// A descriptor of the caller's, duplicated for a look that may outlive the call.
struct HeldDescriptor {
    explicit HeldDescriptor(int of) : fd(fcntl(of, F_DUPFD_CLOEXEC, 0)) {}
    ~HeldDescriptor() {
        if (fd >= 0) close(fd);
    }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    const int fd;
};

// Runs `look` within the time a file system is given to answer (BoundedWait.h): a look that reaches a
// file system whose daemon does not answer leaves `shownAs` untold.
OutputVerdict WithinLimit(const std::string& shownAs, std::function<OutputVerdict()> look) {
    auto verdict = std::make_shared<OutputVerdict>();
    switch (WaitWithin(kAnswerLimit, [verdict, look = std::move(look)] { *verdict = look(); })) {
        case WaitEnd::kDone:
            return *verdict;
        case WaitEnd::kNoThread:
            return {OutputVerdict::kCannotTell, "cannot look at " + shownAs + ": no thread could be started"};
        case WaitEnd::kTimedOut:
        case WaitEnd::kStopped:
            break;
    }
    // A wait that a stop cut short (or shortened to a moment) says so, not that the limit passed.
    if (WaitCuts() != 0)
        return {OutputVerdict::kCannotTell,
                "the look at the file systems beneath " + shownAs + " was given up when the run was stopped"};
    return {OutputVerdict::kCannotTell, "the file systems beneath " + shownAs + " did not answer within " +
                                            std::to_string(kAnswerLimit.count()) +
                                            " s: a FUSE daemon there may be stopped or hung"};
}

}  // namespace

FilesBeneath FilesBeneathFileSystem(dev_t dev, const std::string& path, const SystemPaths& paths, int fd) {
    Footing scanned(paths, Footing::Side::kScanned);
    scanned.AddFilesReadBeneath(dev, path, "", fd);
    FilesBeneath found;
    for (const Footing::File& file : scanned.files) found.files.push_back({file.dev, file.ino});
    for (const Footing::Tree& tree : scanned.trees) found.fileSystems.push_back(tree.dev);
    found.unknown = scanned.doubt;
    found.doubtful = scanned.doubtful;
    return found;
}

struct ScannedDeviceGuard::Scanned {
    Scanned(const SystemPaths& systemPaths, std::vector<DeviceIdentity> scanned)
        : paths(systemPaths), devices(std::move(scanned)), footing(paths, Footing::Side::kScanned) {}
    const SystemPaths paths;  // the footing's, which a look that outlives the guard still uses
    const std::vector<DeviceIdentity> devices;
    Footing footing;
};

ScannedDeviceGuard::ScannedDeviceGuard(std::vector<DeviceIdentity> scanned, const SystemPaths& paths)
    : m_paths(paths) {
    auto known = std::make_shared<Scanned>(m_paths, scanned);
    // What the scanned files are read from may lie on a mount whose FUSE daemon does not answer.
    const OutputVerdict looked = WithinLimit("what was scanned", [known] {
        for (const DeviceIdentity& device : known->devices) known->footing.AddScanned(device);
        return OutputVerdict{};
    });
    if (looked.kind != OutputVerdict::kSafe) {
        // The look left behind keeps its own; nothing is safe beside what could not be told.
        known = std::make_shared<Scanned>(m_paths, std::move(scanned));
        known->footing.doubt = looked.why;
    }
    m_scanned = std::move(known);
}

ScannedDeviceGuard::~ScannedDeviceGuard() = default;

std::optional<OutputVerdict> ScannedDeviceGuard::ScannedSideUnclear() const {
    if (m_scanned->devices.empty())
        return OutputVerdict{OutputVerdict::kCannotTell, "what was scanned is not known"};
    if (!m_scanned->footing.doubt.empty())
        return OutputVerdict{OutputVerdict::kCannotTell, m_scanned->footing.doubt};
    return std::nullopt;
}

OutputVerdict ScannedDeviceGuard::CheckPath(const std::string& path) const {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    return WithinLimit(path, [paths = m_paths, scanned = m_scanned, path] {
        bool exists = false;
        const std::string base = ExistingBase(path, exists);
        Footing target(paths, Footing::Side::kOutput);
        target.AddPath(base, "", 0);
        return Compare(target, scanned->footing, exists ? "" : "it would be made in " + base, paths);
    });
}

OutputVerdict ScannedDeviceGuard::CheckOpened(int fd, const std::string& shownAs) {
    if (auto unclear = ScannedSideUnclear()) return *unclear;
    // Even the look at what was opened waits for a FUSE daemon that is stopped.
    struct Looked {
        struct stat st {};
        int err = 0;
    };
    auto looked = std::make_shared<Looked>();
    auto held = std::make_shared<HeldDescriptor>(fd);
    const OutputVerdict answer = WithinLimit(shownAs, [held, looked] {
        looked->err = fstat(held->fd, &looked->st) == 0 ? 0 : errno;
        return OutputVerdict{};
    });
    if (answer.kind != OutputVerdict::kSafe) return answer;
    const struct stat st = looked->st;
    if (looked->err != 0)
        return {OutputVerdict::kCannotTell, "cannot look at " + shownAs + ": " + std::strerror(looked->err)};
    Footing file(m_paths, Footing::Side::kScanned);
    if (S_ISREG(st.st_mode)) file.files.push_back({st.st_dev, st.st_ino, "", ""});
    if (S_ISBLK(st.st_mode)) file.AddBlockDevice(st.st_rdev, "", 0);
    if (std::optional<OutputVerdict> itself = Reaches(file, m_scanned->footing, "")) return *itself;

    // The file system is looked at once; every folder and file on it shares the verdict.
    auto known = m_fileSystems.find(st.st_dev);
    if (known == m_fileSystems.end()) {
        auto held = std::make_shared<HeldDescriptor>(fd);
        auto writtenIn = std::make_shared<std::optional<dev_t>>();
        const OutputVerdict verdict = WithinLimit(
            shownAs, [paths = m_paths, scanned = m_scanned, dev = st.st_dev, held, shownAs, writtenIn] {
                Footing fileSystem(paths, Footing::Side::kOutput);
                fileSystem.AddFileSystem(dev, shownAs, "", 0, held->fd);
                *writtenIn = fileSystem.writtenIn;
                return Compare(fileSystem, scanned->footing, "", paths);
            });
        known = m_fileSystems.emplace(st.st_dev, FileSystemLook{verdict, *writtenIn}).first;
    }
    const FileSystemLook& fileSystem = known->second;
    if (Refuses(fileSystem.verdict) || !S_ISREG(st.st_mode) || !fileSystem.writtenIn)
        return fileSystem.verdict;

    // A file of an overlay is written in its copy in the upper layer, which may be a scanned file only
    // where one lies on that layer's file system: then it is looked at.
    if (std::none_of(m_scanned->footing.files.begin(), m_scanned->footing.files.end(),
                     [&](const Footing::File& file) { return file.dev == *fileSystem.writtenIn; }))
        return fileSystem.verdict;
    Footing layers(m_paths, Footing::Side::kOutput);
    layers.AddFile(fd, st, shownAs, "");
    if (std::optional<OutputVerdict> reached = Reaches(layers, m_scanned->footing, "")) return *reached;
    if (!layers.doubt.empty()) return {OutputVerdict::kCannotTell, layers.doubt};
    return fileSystem.verdict;
}

}  // namespace storage
