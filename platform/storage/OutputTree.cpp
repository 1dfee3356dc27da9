#include "storage/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "encoding/TextCodec.h"
#include "storage/HostFileName.h"

namespace storage {
namespace {

// Folders kept open besides the root: enough for the folder being written and the way to it.
constexpr size_t kOpenFolders = 32;
// Numbered forms tried for one name before it is given up.
constexpr unsigned kMaxNumber = 100000;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string SystemError(int err) {
    return std::strerror(err);
}

// Gives what `fd` opened the modification time `modified`, its access time left as it is.
void SetModified(int fd, uint32_t modified) {
    if (modified == 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modified), 0}};
    futimens(fd, times);
}

// What stands at a path that is not a regular file, as a refusal says it.
std::string KindOf(mode_t mode) {
    return S_ISLNK(mode)    ? "a symbolic link"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
                            : "not a regular file";
}

// The null device (1:3) is the one output that is not a regular file: whatever is written to it goes
// nowhere, so it can hold nothing of the scanned device. Other character devices can be storage (an MTD
// flash, a SCSI generic node) and stay refused with FIFOs, sockets and block devices.
bool IsNullDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// The folder refused when the guard does not pass what was opened; fd is closed then.
bool Passes(ScannedDeviceGuard& guard, int fd, const std::string& shownAs, std::string& why) {
    const OutputVerdict verdict = guard.CheckOpened(fd, shownAs);
    if (verdict.kind == OutputVerdict::kSafe) return true;
    why = RefusalText(verdict);
    close(fd);
    return false;
}

}  // namespace

std::string RefusalText(const OutputVerdict& verdict) {
    return verdict.kind == OutputVerdict::kOnScannedDevice
               ? "it lies on the scanned device (" + verdict.why + ")"
               : "cannot tell whether it lies on the scanned device (" + verdict.why + ")";
}

int OpenOutputFolder(const std::string& path, ScannedDeviceGuard& guard, std::string& why, MadeFolders made) {
    // Judged by its path first, for the reason only: nothing is made where a refusal is certain.
    if (const OutputVerdict before = guard.CheckPath(path); before.kind != OutputVerdict::kSafe) {
        why = RefusalText(before);
        return -1;
    }
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec);
    if (ec) folder = path;
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing "/"
    std::vector<std::string> missing;
    for (struct stat st{}; stat(folder.c_str(), &st) != 0; folder = folder.parent_path()) {
        if ((errno != ENOENT && errno != ENOTDIR) || !folder.has_relative_path()) {
            why = folder.string() + ": " + SystemError(errno);
            return -1;
        }
        missing.push_back(folder.filename().string());
        if (missing.back() == "." || missing.back() == "..") {
            why = "cannot create " + path + ": it names a folder by . or ..";
            return -1;
        }
    }
    int fd = open(folder.c_str(), kFolderFlags & ~O_NOFOLLOW);  // a folder named through a link is taken
    if (fd < 0) {
        why = errno == ENOTDIR ? folder.string() + " is not a folder"
                               : folder.string() + ": " + SystemError(errno);
        return -1;
    }
    if (!Passes(guard, fd, folder.string(), why)) return -1;
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        folder /= *name;
        const bool own = made == MadeFolders::kPrivate;
        const bool madeHere = mkdirat(fd, name->c_str(), own ? 0700 : 0777) == 0;
        if (!madeHere && errno != EEXIST) {
            why = "cannot create " + folder.string() + ": " + SystemError(errno);
            close(fd);
            return -1;
        }
        const int below = openat(fd, name->c_str(), kFolderFlags);
        const int err = errno;
        close(fd);
        fd = below;
        if (fd < 0) {
            why = "cannot open " + folder.string() + ": " + SystemError(err);
            return -1;
        }
        if (!Passes(guard, fd, folder.string(), why)) return -1;
        // Exactly 0700 whatever the umask; a folder someone else made meanwhile is left as it is.
        if (own && madeHere && fchmod(fd, 0700) != 0) {
            why = "cannot make " + folder.string() + " the user's alone: " + SystemError(errno);
            close(fd);
            return -1;
        }
    }
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        why = "cannot write in " + folder.string() + ": " + SystemError(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int OpenOutputFile(const std::string& path, ScannedDeviceGuard& guard, std::string& why) {
    if (const OutputVerdict before = guard.CheckPath(path); before.kind != OutputVerdict::kSafe) {
        why = RefusalText(before);
        return -1;
    }
    const std::filesystem::path file = path;
    const std::string name = file.filename().string();
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const int dir = open(folder.c_str(), kFolderFlags & ~O_NOFOLLOW);
    if (dir < 0) {
        why = errno == ENOENT    ? "no such folder " + folder
              : errno == ENOTDIR ? folder + " is not a folder"
                                 : folder + ": " + SystemError(errno);
        return -1;
    }
    if (!Passes(guard, dir, folder, why)) return -1;
    struct stat st {};
    if (name.empty() || name == "." || name == ".." ||
        (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
         !IsNullDevice(st))) {
        why = "it is " +
              (name.empty() || name == "." || name == ".." ? std::string("a folder") : KindOf(st.st_mode));
        close(dir);
        return -1;
    }
    // Non-blocking, should a FIFO have been put there since: the open then fails or returns at once.
    const int fd =
        openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    const int err = errno;
    close(dir);
    if (fd < 0) {
        why = err == ELOOP ? "it is a symbolic link" : err == ENXIO ? "it is a FIFO" : SystemError(err);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || IsNullDevice(st))) {
        why = "it is " + KindOf(st.st_mode);
        close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode) && !Passes(guard, fd, path, why)) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

OutputTree::OutputTree(std::vector<DeviceIdentity> scanned, const SystemPaths& paths)
    : m_guard(std::move(scanned), paths) {}

OutputTree::~OutputTree() {
    // Nothing more is made in any folder: their times hold from now on.
    for (FolderId id = 1; id <= m_folders.size(); ++id) {
        if (m_folders[id - 1].modified == 0 || m_folders[id - 1].removed) continue;
        std::string why;
        if (const int fd = FolderFd(id, why); fd >= 0) SetModified(fd, m_folders[id - 1].modified);
    }
    for (const Folder& f : m_folders)
        if (f.fd >= 0) close(f.fd);
    if (m_rootFd >= 0) close(m_rootFd);
}

bool OutputTree::Open(const std::string& root, std::string& why) {
    // Whether the root is made here: a root made for a run that then writes nothing is removed again.
    struct stat st {};
    const bool existed = lstat(root.c_str(), &st) == 0;
    const int fd = OpenOutputFolder(root, m_guard, why);
    if (fd < 0 || !Open(fd, root, why)) return false;
    m_rootMade = !existed;
    return true;
}

bool OutputTree::Open(int rootFd, const std::string& root, std::string& why) {
    if (!Passes(m_guard, rootFd, root, why)) return false;
    if (m_rootFd >= 0) close(m_rootFd);
    m_root = root;
    m_rootFd = rootFd;
    return true;
}

template <typename Make>
std::string OutputTree::FirstFreeName(FolderId folder, const std::string& name, Make make, std::string& why) {
    auto next = m_nextNumber.find({folder, name});
    for (unsigned n = next == m_nextNumber.end() ? 0 : next->second; n <= kMaxNumber; ++n) {
        const std::string candidate = n == 0 ? name : NumberedHostFileName(name, n);
        const int err = make(candidate);
        if (err == 0) {
            if (n != 0) m_nextNumber[{folder, name}] = n + 1;
            return candidate;
        }
        if (err != EEXIST) {
            m_lastError = err;
            why = "cannot create " + PathOf(folder, candidate) + ": " + SystemError(err);
            return {};
        }
    }
    why = "cannot create " + PathOf(folder, name) + ": the name and its numbered forms are all taken";
    return {};
}

std::optional<OutputTree::FolderId> OutputTree::MakeFolder(FolderId parent, const std::wstring& name,
                                                           std::string& why) {
    m_lastError = 0;
    const int parentFd = FolderFd(parent, why);
    if (parentFd < 0) return std::nullopt;
    const std::string made = FirstFreeName(
        parent, SanitizeHostFileName(name),
        [&](const std::string& candidate) {
            return mkdirat(parentFd, candidate.c_str(), 0755) == 0 ? 0 : errno;
        },
        why);
    if (made.empty()) return std::nullopt;
    const std::string path = PathOf(parent, made);
    const int fd = openat(parentFd, made.c_str(), kFolderFlags);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        m_lastError = errno;
        why = "cannot open " + path + ": " + SystemError(errno);
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    const OutputVerdict verdict = m_guard.CheckOpened(fd, path);
    if (verdict.kind != OutputVerdict::kSafe) {
        close(fd);
        why = "will not write in " + path + ": " + RefusalText(verdict);
        return std::nullopt;
    }
    m_folders.push_back({parent, made, st.st_dev, st.st_ino});
    const FolderId id = FolderId(m_folders.size());
    KeepOpen(id, fd);
    return id;
}

void OutputTree::SetFolderTime(FolderId folder, uint32_t modified) {
    if (folder != kRoot && folder <= m_folders.size()) m_folders[folder - 1].modified = modified;
}

void OutputTree::RemoveEmptyFolders() {
    // A folder is made after the one that holds it: from the last made to the first, every folder comes
    // before its parent. Only an empty folder is removed (AT_REMOVEDIR refuses any other), and only the one
    // made here: the name must still lead to it.
    for (FolderId id = FolderId(m_folders.size()); id != kRoot; --id) {
        Folder& f = m_folders[id - 1];
        std::string why;
        const int parentFd = FolderFd(f.parent, why);
        struct stat st {};
        if (f.removed || parentFd < 0 || fstatat(parentFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != f.dev || st.st_ino != f.ino)
            continue;
        if (unlinkat(parentFd, f.name.c_str(), AT_REMOVEDIR) != 0) continue;
        f.removed = true;
        if (f.fd >= 0) {
            close(f.fd);
            f.fd = -1;
            m_openOrder.remove(id);
        }
    }
    if (!m_rootMade || m_rootFd < 0) return;
    struct stat root {};
    const std::filesystem::path path = std::filesystem::path(m_root).lexically_normal();
    const std::filesystem::path leaf = path.has_filename() ? path.filename() : path.parent_path().filename();
    const std::filesystem::path above =
        path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
    const int aboveFd = open(above.empty() ? "." : above.c_str(), kFolderFlags & ~O_NOFOLLOW);
    struct stat st {};
    if (aboveFd >= 0 && fstat(m_rootFd, &root) == 0 &&
        fstatat(aboveFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == root.st_dev &&
        st.st_ino == root.st_ino && unlinkat(aboveFd, leaf.c_str(), AT_REMOVEDIR) == 0) {
        close(m_rootFd);
        m_rootFd = -1;
    }
    if (aboveFd >= 0) close(aboveFd);
}

std::unique_ptr<OutputFile> OutputTree::CreateFile(FolderId folder, const std::wstring& name,
                                                   std::string& why) {
    m_lastError = 0;
    const int folderFd = FolderFd(folder, why);
    if (folderFd < 0) return nullptr;
    // Written under "name.partial" (numbered when taken); Finish gives it its own name.
    const std::string real = SanitizeHostFileName(name);
    int fd = -1;
    const std::string working = FirstFreeName(
        folder, SanitizeHostFileName(DecodeUtf8(real + ".partial")),
        [&](const std::string& candidate) {
            fd = openat(folderFd, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
            return fd >= 0 ? 0 : errno;
        },
        why);
    if (working.empty()) return nullptr;
    auto file = std::unique_ptr<OutputFile>(new OutputFile(*this, folder, real, working, fd));
    const OutputVerdict verdict = m_guard.CheckOpened(fd, PathOf(folder, working));
    if (verdict.kind != OutputVerdict::kSafe) {
        file->Abandon();
        why = "will not write " + file->Path() + ": " + RefusalText(verdict);
        return nullptr;
    }
    return file;
}

std::string OutputTree::PathOf(FolderId folder, const std::string& name) const {
    std::vector<const std::string*> names;
    if (!name.empty()) names.push_back(&name);
    for (FolderId id = folder; id != kRoot && id <= m_folders.size(); id = m_folders[id - 1].parent)
        names.push_back(&m_folders[id - 1].name);
    std::string path = m_root;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path.append("/").append(**it);
    return path;
}

int OutputTree::FolderFd(FolderId id, std::string& why) {
    if (m_rootFd < 0) {
        why = "the output folder is not open";
        return -1;
    }
    if (id == kRoot) return m_rootFd;
    if (id > m_folders.size()) {
        why = "no such output folder";
        return -1;
    }
    if (m_folders[id - 1].fd >= 0) {
        m_openOrder.remove(id);
        m_openOrder.push_front(id);
        return m_folders[id - 1].fd;
    }
    // The way down from the nearest folder still open; the folders on it are opened one after another,
    // each by its name in the one above, and must be the folders that were made.
    std::vector<FolderId> way;
    FolderId at = id;
    for (; at != kRoot && m_folders[at - 1].fd < 0; at = m_folders[at - 1].parent) way.push_back(at);
    int above = at == kRoot ? m_rootFd : m_folders[at - 1].fd;
    bool ownAbove = false;
    int fd = -1;
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        const Folder& f = m_folders[*it - 1];
        fd = openat(above, f.name.c_str(), kFolderFlags);
        const int err = errno;
        if (ownAbove) close(above);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
            m_lastError = fd < 0 ? err : 0;
            why = "cannot write in " + PathOf(*it) + ": " +
                  (fd < 0 ? SystemError(err) : "it was replaced while the export ran");
            if (fd >= 0) close(fd);
            return -1;
        }
        above = fd;
        ownAbove = true;
    }
    KeepOpen(id, fd);
    return fd;
}

void OutputTree::KeepOpen(FolderId id, int fd) {
    m_folders[id - 1].fd = fd;
    m_openOrder.push_front(id);
    if (m_openOrder.size() > kOpenFolders) {
        Folder& oldest = m_folders[m_openOrder.back() - 1];
        close(oldest.fd);
        oldest.fd = -1;
        m_openOrder.pop_back();
    }
}

OutputFile::OutputFile(OutputTree& tree, OutputTree::FolderId folder, std::string name, std::string working,
                       int fd)
    : m_tree(tree),
      m_folder(folder),
      m_name(std::move(name)),
      m_working(std::move(working)),
      m_path(tree.PathOf(folder, m_name)),
      m_fd(fd) {}

OutputFile::~OutputFile() {
    if (!m_settled) Abandon();
}

bool OutputFile::Write(const uint8_t* data, size_t bytes, std::string& why) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = write(m_fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_tree.m_lastError = n < 0 ? errno : EIO;
            why = "cannot write: " + SystemError(m_tree.m_lastError);
            return false;
        }
        done += size_t(n);
        m_written += uint64_t(n);
    }
    return true;
}

bool OutputFile::Finish(uint32_t modified, std::string& why) {
    if (m_settled) return false;
    // Whole and with its time first: the rename keeps the time, and a file under its own name is done.
    SetModified(m_fd, modified);
    const int closed = close(m_fd);
    m_fd = -1;
    if (closed != 0) {
        m_tree.m_lastError = errno;
        why = "cannot write: " + SystemError(errno);
        Abandon();
        return false;
    }
    const int folderFd = m_tree.FolderFd(m_folder, why);
    // Renamed without replacing anything (numbered when the name is taken); where the file system cannot,
    // linked anew and unlinked.
    const auto takeName = [&](const std::string& candidate) {
        if (renameat2(folderFd, m_working.c_str(), folderFd, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        if (linkat(folderFd, m_working.c_str(), folderFd, candidate.c_str(), 0) != 0) return errno;
        unlinkat(folderFd, m_working.c_str(), 0);
        return 0;
    };
    const std::string named =
        folderFd < 0 ? std::string() : m_tree.FirstFreeName(m_folder, m_name, takeName, why);
    if (named.empty()) {
        Abandon();
        return false;
    }
    m_settled = true;
    m_path = m_tree.PathOf(m_folder, named);
    return true;
}

std::string OutputFile::Abandon() {
    if (m_settled) return {};
    m_settled = true;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // What was written stays under its working name, which says that it is not whole.
    if (m_written != 0 && m_keepPartial) return m_tree.PathOf(m_folder, m_working);
    std::string why;
    const int folderFd = m_tree.FolderFd(m_folder, why);
    if (folderFd < 0) return m_tree.PathOf(m_folder, m_working);  // nothing more can be done with it
    unlinkat(folderFd, m_working.c_str(), 0);
    return {};
}

}  // namespace storage
