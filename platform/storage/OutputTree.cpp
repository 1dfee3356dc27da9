#include "storage/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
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

std::string Refusal(const OutputVerdict& verdict) {
    return verdict.kind == OutputVerdict::kOnScannedDevice
               ? "it lies on the scanned device (" + verdict.why + ")"
               : "cannot tell whether it lies on the scanned device (" + verdict.why + ")";
}

}  // namespace

OutputTree::OutputTree(const std::wstring& scannedDevice, const SystemPaths& paths)
    : m_guard(scannedDevice, paths) {}

OutputTree::~OutputTree() {
    // Nothing more is made in any folder: their times hold from now on.
    for (FolderId id = 1; id <= m_folders.size(); ++id) {
        if (m_folders[id - 1].modified == 0) continue;
        std::string why;
        if (const int fd = FolderFd(id, why); fd >= 0) SetModified(fd, m_folders[id - 1].modified);
    }
    for (const Folder& f : m_folders)
        if (f.fd >= 0) close(f.fd);
    if (m_rootFd >= 0) close(m_rootFd);
}

bool OutputTree::Open(const std::string& root, std::string& why) {
    const OutputVerdict before = m_guard.CheckPath(root);
    if (before.kind != OutputVerdict::kSafe) {
        why = Refusal(before);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        why = "cannot create " + root + ": " + ec.message();
        return false;
    }
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + root + ": " + SystemError(errno);
        return false;
    }
    // Looked at again by what was opened: the path may have changed since it was checked.
    const OutputVerdict opened = m_guard.CheckOpened(fd, root);
    if (opened.kind != OutputVerdict::kSafe) {
        close(fd);
        why = Refusal(opened);
        return false;
    }
    m_root = root;
    m_rootFd = fd;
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
            why = "cannot create " + PathOf(folder, candidate) + ": " + SystemError(err);
            return {};
        }
    }
    why = "cannot create " + PathOf(folder, name) + ": the name and its numbered forms are all taken";
    return {};
}

std::optional<OutputTree::FolderId> OutputTree::MakeFolder(FolderId parent, const std::wstring& name,
                                                           std::string& why) {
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
        why = "cannot open " + path + ": " + SystemError(errno);
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    const OutputVerdict verdict = m_guard.CheckOpened(fd, path);
    if (verdict.kind != OutputVerdict::kSafe) {
        close(fd);
        why = "will not write in " + path + ": " + Refusal(verdict);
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

std::unique_ptr<OutputFile> OutputTree::CreateFile(FolderId folder, const std::wstring& name,
                                                   std::string& why) {
    const int folderFd = FolderFd(folder, why);
    if (folderFd < 0) return nullptr;
    int fd = -1;
    const std::string made = FirstFreeName(
        folder, SanitizeHostFileName(name),
        [&](const std::string& candidate) {
            fd = openat(folderFd, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
            return fd >= 0 ? 0 : errno;
        },
        why);
    if (made.empty()) return nullptr;
    auto file = std::unique_ptr<OutputFile>(new OutputFile(*this, folder, made, fd));
    const OutputVerdict verdict = m_guard.CheckOpened(fd, file->Path());
    if (verdict.kind != OutputVerdict::kSafe) {
        file->Abandon();
        why = "will not write " + file->Path() + ": " + Refusal(verdict);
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

OutputFile::OutputFile(OutputTree& tree, OutputTree::FolderId folder, std::string name, int fd)
    : m_tree(tree),
      m_folder(folder),
      m_name(std::move(name)),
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
            why = "cannot write: " + SystemError(n < 0 ? errno : EIO);
            return false;
        }
        done += size_t(n);
        m_written += uint64_t(n);
    }
    return true;
}

bool OutputFile::Finish(uint32_t modified, std::string& why) {
    if (m_settled) return false;
    SetModified(m_fd, modified);
    const int closed = close(m_fd);
    m_fd = -1;
    if (closed == 0) {
        m_settled = true;
        return true;
    }
    why = "cannot write: " + SystemError(errno);
    Abandon();
    return false;
}

std::string OutputFile::Abandon() {
    if (m_settled) return {};
    m_settled = true;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    std::string why;
    const int folderFd = m_tree.FolderFd(m_folder, why);
    if (folderFd < 0) return m_path;  // nothing more can be done with it
    if (m_written != 0 && m_keepPartial) {
        // Renamed without replacing anything; where the file system cannot, linked anew and unlinked.
        const std::string partial = SanitizeHostFileName(DecodeUtf8(m_name + ".partial"));
        const std::string kept = m_tree.FirstFreeName(
            m_folder, partial,
            [&](const std::string& candidate) {
                if (renameat2(folderFd, m_name.c_str(), folderFd, candidate.c_str(), RENAME_NOREPLACE) == 0)
                    return 0;
                if (errno != EINVAL && errno != ENOSYS) return errno;
                if (linkat(folderFd, m_name.c_str(), folderFd, candidate.c_str(), 0) != 0) return errno;
                unlinkat(folderFd, m_name.c_str(), 0);
                return 0;
            },
            why);
        if (!kept.empty()) return m_tree.PathOf(m_folder, kept);
    }
    unlinkat(folderFd, m_name.c_str(), 0);
    return {};
}

}  // namespace storage
