#include "storage/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "encoding/TextCodec.h"
#include "storage/BoundedWait.h"
#include "storage/HostFileName.h"
#include "storage/MountTable.h"
#include "storage/WatchedRun.h"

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

// Gives what `fd` opened the modification time `modified`, and the time of writing as its access time: 0
// or an errno. Both are given: the FUSE library that exFAT's and other older daemons are built on sets no
// time at all when asked for the modification time alone, and answers that it did.
int SetModified(int fd, uint32_t modified) {
    if (modified == 0) return 0;
    timespec times[2] = {{}, {time_t(modified), 0}};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    return futimens(fd, times) == 0 ? 0 : errno;
}

int Answer(int result) {
    return result == 0 ? 0 : errno;
}

// A descriptor opened by work that may end after its caller gave it up: closed then by the work's side.
struct Opened {
    ~Opened() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    struct stat st {};
};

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

// The folder refused when the guard does not pass what was opened; fd is closed then. A doubtful place
// passes (only new files are made there), and `doubtful`, when given, says why it is one.
bool Passes(ScannedDeviceGuard& guard, int fd, const std::string& shownAs, std::string& why,
            std::string* doubtful = nullptr) {
    const OutputVerdict verdict = guard.CheckOpened(fd, shownAs);
    if (verdict.kind == OutputVerdict::kDoubtful && doubtful && doubtful->empty()) *doubtful = verdict.why;
    if (!Refuses(verdict)) return true;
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
    // Judged by its path first, for the reason only: nothing is made where a refusal is certain. On a
    // doubtful place a folder that exists is taken, as nothing in it is opened for writing: what is
    // written below it is made new.
    if (const OutputVerdict before = guard.CheckPath(path); Refuses(before)) {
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
    // On a doubtful place the file must be made new: a file that exists there may be the scanned
    // source, reached in a way the kernel does not show.
    const OutputVerdict before = guard.CheckPath(path);
    if (Refuses(before)) {
        why = RefusalText(before);
        return -1;
    }
    std::string doubtful = before.kind == OutputVerdict::kDoubtful ? before.why : std::string();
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
    if (!Passes(guard, dir, folder, why, &doubtful)) return -1;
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
    const int fd = openat(
        dir, name.c_str(),
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (doubtful.empty() ? 0 : O_EXCL),
        0666);
    const int err = errno;
    close(dir);
    if (fd < 0) {
        const std::string exists =
            "it exists, and nothing that exists is written on a place whose storage "
            "cannot be established (" +
            doubtful + ")";
        why = err == EEXIST  ? exists
              : err == ELOOP ? "it is a symbolic link"
              : err == ENXIO ? "it is a FIFO"
                             : SystemError(err);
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
    : m_guard(scanned, paths), m_scanned(std::move(scanned)), m_paths(paths) {}

OutputTree::~OutputTree() {
    // Nothing more is made in any folder: their times hold from now on.
    Watched([this] {
        for (FolderId id = 1; id <= m_folders.size(); ++id) {
            if (m_folders[id - 1].modified == 0 || m_folders[id - 1].removed) continue;
            std::string why;
            if (const int fd = FolderFd(id, why); fd >= 0)
                Ask([fd, modified = m_folders[id - 1].modified] { return SetModified(fd, modified); });
        }
        for (const Folder& f : m_folders) CloseFd(f.fd);
        CloseFd(m_rootFd);
    });
}

void OutputTree::Watched(const std::function<void()>& calls) {
    // A tree of many folders makes several calls per folder at its end: a hand-over each would cost more
    // than the calls. Given up, the run leaves the tree alone from then on, as every watched run does.
    if (InWatchedRun())
        calls();
    else
        RunWatched(calls);
}

bool OutputTree::Open(const std::string& root, std::string& why) {
    // Whether the root is made here: a root made for a run that then writes nothing is removed again.
    // Making and opening it waits for a FUSE daemon that is stopped: the work is given the time a file
    // system has to answer, with a guard of its own, and a descriptor that comes too late is closed by it.
    struct Made : Opened {
        bool existed = false;
        std::string why;
    };
    auto made = std::make_shared<Made>();
    const WaitEnd end = WaitWithin(kAnswerLimit, [made, root, scanned = m_scanned, paths = m_paths] {
        struct stat st {};
        made->existed = lstat(root.c_str(), &st) == 0;
        ScannedDeviceGuard guard(scanned, paths);
        made->fd = OpenOutputFolder(root, guard, made->why);
    });
    if (end != WaitEnd::kDone) {
        why = end == WaitEnd::kNoThread ? "no thread could be started to open it" : NoAnswerText();
        return false;
    }
    if (made->fd < 0) {
        why = made->why;
        return false;
    }
    if (!Open(std::exchange(made->fd, -1), root, why)) return false;
    m_rootMade = !made->existed;
    return true;
}

bool OutputTree::Open(int rootFd, const std::string& root, std::string& why) {
    // What the descriptor names, as the kernel holds it: this look never waits.
    const std::optional<SourceKey> key = SourceOfPath("/proc/self/fd/" + std::to_string(rootFd));
    if (!Passes(m_guard, rootFd, root, why)) return false;
    CloseFd(m_rootFd);
    m_fileSystem = SourceKey{key ? key->dev : 0, 0};
    m_rootDev = key ? dev_t(key->dev) : 0;
    // A FUSE daemon may serve a new name from any file it likes: its files are each put to the guard.
    // The kernel's records of the descriptor tell the mount, without a call to the daemon.
    const std::optional<DescriptorInfo> info =
        ReadDescriptorInfo(m_paths.proc + "/self/fdinfo/" + std::to_string(rootFd));
    const std::vector<MountEntry> mounts =
        info ? ReadMountTable(m_paths.mountInfo) : std::vector<MountEntry>();
    const MountEntry* mount = info ? MountWithId(mounts, info->mountId) : nullptr;
    m_newFilesChecked = mount == nullptr || IsFuse(*mount);
    m_root = root;
    m_rootFd = rootFd;
    return true;
}

int OutputTree::Ask(const std::function<int()>& call) {
    return WatchedCall(m_fileSystem, call);
}

std::string OutputTree::ErrorText(int err) const {
    return err == ETIMEDOUT ? NoAnswerText() : SystemError(err);
}

std::string OutputTree::NoAnswerText() {
    return WaitCuts() != 0 ? "its file system did not answer before the run was stopped"
                           : "its file system did not answer within " + std::to_string(kAnswerLimit.count()) +
                                 " s (a FUSE daemon there may be stopped or hung)";
}

int OutputTree::OpenAt(int dirFd, const std::string& name, int flags, mode_t mode, struct stat* st,
                       int& err) {
    auto opened = std::make_shared<Opened>();
    err = Ask([opened, dirFd, name, flags, mode, look = st != nullptr] {
        opened->fd = openat(dirFd, name.c_str(), flags, mode);
        if (opened->fd < 0) return errno;
        return look ? Answer(fstat(opened->fd, &opened->st)) : 0;
    });
    if (err != 0) return -1;
    if (st) *st = opened->st;
    return std::exchange(opened->fd, -1);
}

void OutputTree::CloseFd(int fd) {
    // While a call given up on may still use a descriptor of the tree (its file system does not answer),
    // none is closed: its number, taken anew, would lead that call into another file. The few left open
    // go with the process.
    if (fd >= 0 && IsAnswering(m_fileSystem)) Ask([fd] { return Answer(close(fd)); });
}

OutputVerdict OutputTree::CheckOpened(int fd, const std::string& shownAs) {
    // The guard's look waits a time limit of its own: a file system that stopped answering is not asked.
    if (!IsAnswering(m_fileSystem)) return {OutputVerdict::kCannotTell, NoAnswerText()};
    return m_guard.CheckOpened(fd, shownAs);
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
            why = "cannot create " + PathOf(folder, candidate) + ": " + ErrorText(err);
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
            return Ask([parentFd, candidate] { return Answer(mkdirat(parentFd, candidate.c_str(), 0755)); });
        },
        why);
    if (made.empty()) return std::nullopt;
    const std::string path = PathOf(parent, made);
    struct stat st {};
    int err = 0;
    const int fd = OpenAt(parentFd, made, kFolderFlags, 0, &st, err);
    if (fd < 0) {
        m_lastError = err;
        why = "cannot open " + path + ": " + ErrorText(err);
        return std::nullopt;
    }
    const OutputVerdict verdict = CheckOpened(fd, path);
    if (Refuses(verdict)) {
        CloseFd(fd);
        why = "will not write in " + path + ": " + RefusalText(verdict);
        return std::nullopt;
    }
    m_folders.push_back({parent, made, st.st_dev, st.st_ino});
    ++Held(parent);
    const FolderId id = FolderId(m_folders.size());
    KeepOpen(id, fd);
    return id;
}

void OutputTree::SetFolderTime(FolderId folder, uint32_t modified) {
    if (folder != kRoot && folder <= m_folders.size()) m_folders[folder - 1].modified = modified;
}

void OutputTree::RemoveEmptyFolders() {
    Watched([this] { RemoveEmptyFoldersWatched(); });
}

void OutputTree::RemoveEmptyFoldersWatched() {
    // A folder is made after the one that holds it: from the last made to the first, every folder comes
    // before its parent. Only a folder that this tree left empty is tried, as its own records tell, so that
    // a tree of many folders that hold files costs no call for them; AT_REMOVEDIR refuses one that holds
    // anything after all, and the name must still lead to the folder made here.
    for (FolderId id = FolderId(m_folders.size()); id != kRoot && IsAnswering(m_fileSystem); --id) {
        Folder& f = m_folders[id - 1];
        if (f.removed || f.held != 0) continue;
        std::string why;
        const int parentFd = FolderFd(f.parent, why);
        if (parentFd < 0) continue;
        const int err = Ask([parentFd, name = f.name, dev = f.dev, ino = f.ino] {
            struct stat st {};
            if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            if (st.st_dev != dev || st.st_ino != ino) return ESTALE;
            return Answer(unlinkat(parentFd, name.c_str(), AT_REMOVEDIR));
        });
        if (err != 0) continue;
        f.removed = true;
        --Held(f.parent);
        if (f.fd >= 0) {
            CloseFd(f.fd);
            f.fd = -1;
            m_openOrder.remove(id);
        }
    }
    if (!m_rootMade || m_rootFd < 0 || m_rootHeld != 0) return;
    const std::filesystem::path path = std::filesystem::path(m_root).lexically_normal();
    const std::filesystem::path leaf = path.has_filename() ? path.filename() : path.parent_path().filename();
    const std::filesystem::path above =
        path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
    const int removed = Ask([rootFd = m_rootFd, leaf, above] {
        Opened aboveFolder;
        aboveFolder.fd = open(above.empty() ? "." : above.c_str(), kFolderFlags & ~O_NOFOLLOW);
        struct stat root {};
        struct stat st {};
        if (aboveFolder.fd < 0 || fstat(rootFd, &root) != 0 ||
            fstatat(aboveFolder.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (st.st_dev != root.st_dev || st.st_ino != root.st_ino) return ESTALE;
        return Answer(unlinkat(aboveFolder.fd, leaf.c_str(), AT_REMOVEDIR));
    });
    if (removed == 0) {
        CloseFd(m_rootFd);
        m_rootFd = -1;
    }
}

dev_t OutputTree::FolderDev(FolderId folder) const {
    return folder == kRoot ? m_rootDev : m_folders[folder - 1].dev;
}

uint32_t& OutputTree::Held(FolderId folder) {
    return folder == kRoot ? m_rootHeld : m_folders[folder - 1].held;
}

int OutputTree::TakeName(FolderId folder, int folderFd, const std::string& working, const std::string& name) {
    // Three ways to give a whole file its name replacing nothing, the cheapest first: a rename that
    // replaces nothing; a second link, the working name then removed; an empty file made new that claims
    // the name, the whole file renamed over it, which every writable file system allows. Which way a file
    // system takes is told by what it does, not by the error it gives for the others (FUSE daemons answer
    // EINVAL, ENOSYS, EOPNOTSUPP, EPERM or EROFS, as their libraries choose): any refusal but those that
    // tell of this file leads to the next way, and a way refused where a later one then named the file is
    // not tried again in this tree, so that a large export pays no refused call per file.
    const auto ofThisFile = [](int err) {
        return err == 0 || err == EEXIST || err == ENOSPC || err == EIO || err == ETIMEDOUT;
    };
    bool renameRefused = false;
    if (m_renameNoReplace) {
        const int err = Ask([&] {
            return Answer(renameat2(folderFd, working.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE));
        });
        if (ofThisFile(err)) return err;
        renameRefused = true;
    }
    if (m_links) {
        const int err =
            Ask([&] { return Answer(linkat(folderFd, working.c_str(), folderFd, name.c_str(), 0)); });
        if (err == 0) {
            Ask([&] { return Answer(unlinkat(folderFd, working.c_str(), 0)); });
            if (renameRefused) m_renameNoReplace = false;
        }
        if (ofThisFile(err)) return err;
    }
    const int err = ClaimThenRename(folder, folderFd, working, name);
    if (err == 0) {
        if (renameRefused) m_renameNoReplace = false;
        m_links = false;
    }
    return err;
}

int OutputTree::ClaimThenRename(FolderId folder, int folderFd, const std::string& working,
                                const std::string& name) {
    // The claim is an empty file made new, which only this run can have made. Should the name hold
    // anything else by the rename, the claim is taken as lost and the name as taken.
    struct stat claimed {};
    int err = 0;
    const int claim = OpenAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             0644, &claimed, err);
    if (claim < 0) return err;
    CloseFd(claim);
    err = Ask([&] {
        struct stat st {};
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISREG(st.st_mode) || st.st_size != 0) return EEXIST;
        return Answer(renameat(folderFd, working.c_str(), folderFd, name.c_str()));
    });
    if (err != 0 && err != EEXIST && err != ETIMEDOUT &&
        Ask([&] { return Answer(unlinkat(folderFd, name.c_str(), 0)); }) != 0)
        ++Held(folder);  // the claim stays beside the working file
    return err;
}

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

namespace {
// The name a file is written under until it is whole, before numbering.
std::string WorkingNameOf(const std::string& real) {
    return SanitizeHostFileName(DecodeUtf8(real + ".partial"));
}
}  // namespace

std::unique_ptr<OutputFile> OutputTree::CreateFile(FolderId folder, const std::wstring& name,
                                                   std::string& why) {
    m_lastError = 0;
    const int folderFd = FolderFd(folder, why);
    if (folderFd < 0) return nullptr;
    const std::string real = SanitizeHostFileName(name);
    if (m_unnamedFiles && !m_newFilesChecked) {
        if (auto file = CreateUnnamed(folder, folderFd, real)) return file;
        m_unnamedFiles = false;
        m_lastError = 0;
    }
    // Written under "name.partial" (numbered when taken); Finish gives it its own name.
    int fd = -1;
    struct stat st {};
    const std::string working = FirstFreeName(
        folder, WorkingNameOf(real),
        [&](const std::string& candidate) {
            int err = 0;
            fd = OpenAt(folderFd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0644, &st, err);
            return err;
        },
        why);
    if (working.empty()) return nullptr;
    ++Held(folder);
    auto file = std::unique_ptr<OutputFile>(new OutputFile(*this, folder, real, working, fd));
    // A regular file made new (O_EXCL) in a folder that passed the guard is, on a file system of the
    // kernel's, a new inode of that folder's file system: no scanned file, no device, and on a file system
    // the guard passed already. A file that says otherwise (it cannot, short of a fault), and every file on
    // FUSE, is put to the guard again.
    if (!m_newFilesChecked && S_ISREG(st.st_mode) && st.st_dev == FolderDev(folder)) return file;
    const OutputVerdict verdict = CheckOpened(fd, PathOf(folder, working));
    if (Refuses(verdict)) {
        file->Abandon();
        why = "will not write " + file->Path() + ": " + RefusalText(verdict);
        return nullptr;
    }
    return file;
}

std::unique_ptr<OutputFile> OutputTree::CreateUnnamed(FolderId folder, int folderFd,
                                                      const std::string& real) {
    // A regular file and a new inode of the folder's own file system, whatever the folder holds: nothing to
    // put to the guard (see CreateFile).
    int err = 0;
    const int fd = OpenAt(folderFd, ".", O_WRONLY | O_TMPFILE | O_NOCTTY | O_CLOEXEC, 0644, nullptr, err);
    if (fd < 0) return nullptr;
    ++Held(folder);
    auto file = std::unique_ptr<OutputFile>(new OutputFile(*this, folder, real, std::string(), fd));
    if (m_unnamedNamed) return file;
    // The first is given its working name at once, which shows that a file without a name can be given
    // one here (linking a descriptor may take a right the process lacks) before any is written.
    std::string why;
    if (!file->TakeWorkingName(why)) {
        file->Abandon();
        return nullptr;
    }
    m_unnamedNamed = true;
    return file;
}

int OutputTree::LinkUnnamed(int fd, int folderFd, const std::string& name) {
    return Ask([fd, folderFd, name] {
        if (linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        // A process without the right to link a descriptor links the name /proc gives it.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return Answer(linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW));
    });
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
        struct stat st {};
        int err = 0;
        fd = OpenAt(above, f.name, kFolderFlags, 0, &st, err);
        if (ownAbove) CloseFd(above);
        if (fd < 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
            m_lastError = fd < 0 ? err : 0;
            why = "cannot write in " + PathOf(*it) + ": " +
                  (fd < 0 ? ErrorText(err) : "it was replaced while the export ran");
            CloseFd(fd);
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
        CloseFd(oldest.fd);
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
    // A file without a name takes its working name before its second piece: what a kill or a crash cuts
    // short after that is kept as a part, as a file written under that name from the start would be.
    if (m_working.empty() && m_written != 0 && !TakeWorkingName(why)) return false;
    // A write handed to a thread of its own (outside a watched run) and given up on may still read the
    // data after this returns: it writes a copy of its own. A watched run's write never comes back then.
    int err = 0;
    if (InWatchedRun()) {
        err = m_tree.Ask([fd = m_fd, data, bytes] { return WriteAll(fd, data, bytes); });
    } else {
        auto copy = std::make_shared<std::vector<uint8_t>>(data, data + bytes);
        err = m_tree.Ask([fd = m_fd, copy] { return WriteAll(fd, copy->data(), copy->size()); });
    }
    if (err != 0) {
        m_tree.m_lastError = err;
        why = "cannot write: " + m_tree.ErrorText(err);
        return false;
    }
    m_written += bytes;
    return true;
}

bool OutputFile::Finish(uint32_t modified, std::string& why) {
    if (m_settled) return false;
    if (m_working.empty()) return FinishUnnamed(modified, why);
    // Whole and with its time first: the rename keeps the time, and a file under its own name is done.
    // The close is asked for its answer too: a file system that writes late reports a failed write there.
    int err = m_tree.Ask([fd = m_fd, modified] { return SetModified(fd, modified); });
    if (err != ETIMEDOUT) {
        // A close that did not answer goes on whenever the kernel lets it; one not asked (the file system
        // stopped answering meanwhile) leaves the descriptor open with the process, as CloseFd would.
        err = m_tree.Ask([fd = m_fd] { return Answer(close(fd)); });
        m_fd = -1;
    }
    if (err != 0) {
        m_tree.m_lastError = err;
        why = "cannot write: " + m_tree.ErrorText(err);
        Abandon();
        return false;
    }
    const int folderFd = m_tree.FolderFd(m_folder, why);
    const auto takeName = [&](const std::string& candidate) {
        return m_tree.TakeName(m_folder, folderFd, m_working, candidate);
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

bool OutputFile::FinishUnnamed(uint32_t modified, std::string& why) {
    // Its time first, then its own name, replacing nothing; the descriptor gives it the name, so the close
    // comes last, and a close that reports a failed write takes the name back.
    int err = m_tree.Ask([fd = m_fd, modified] { return SetModified(fd, modified); });
    const int folderFd = err != 0 ? -1 : m_tree.FolderFd(m_folder, why);
    const auto link = [&](const std::string& candidate) {
        return m_tree.LinkUnnamed(m_fd, folderFd, candidate);
    };
    const std::string named =
        folderFd < 0 ? std::string() : m_tree.FirstFreeName(m_folder, m_name, link, why);
    if (err != 0) {
        m_tree.m_lastError = err;
        why = "cannot write: " + m_tree.ErrorText(err);
    }
    if (named.empty()) {
        Abandon();
        return false;
    }
    m_settled = true;
    m_path = m_tree.PathOf(m_folder, named);
    err = m_tree.Ask([fd = m_fd] { return Answer(close(fd)); });
    m_fd = -1;
    if (err == 0) return true;
    m_tree.m_lastError = err;
    why = "cannot write: " + m_tree.ErrorText(err);
    if (m_tree.Ask([folderFd, named] { return Answer(unlinkat(folderFd, named.c_str(), 0)); }) != 0)
        m_leftAs = m_path;  // where the failure told leaves it
    else
        --m_tree.Held(m_folder);
    return false;
}

bool OutputFile::TakeWorkingName(std::string& why) {
    const int folderFd = m_tree.FolderFd(m_folder, why);
    if (folderFd < 0) return false;
    const auto link = [&](const std::string& candidate) {
        return m_tree.LinkUnnamed(m_fd, folderFd, candidate);
    };
    m_working = m_tree.FirstFreeName(m_folder, WorkingNameOf(m_name), link, why);
    return !m_working.empty();
}

std::string OutputFile::Abandon() {
    // Asked again (by Finish, then by its caller), it tells what was left the first time.
    if (m_settled) return m_leftAs;
    m_settled = true;
    if (m_working.empty()) {
        // Without a name it goes with its descriptor, unless what was written is to be kept: that takes its
        // working name first.
        std::string why;
        const bool kept = m_written != 0 && m_keepPartial && TakeWorkingName(why);
        m_tree.CloseFd(std::exchange(m_fd, -1));
        if (kept) return m_leftAs = WorkingPath();
        --m_tree.Held(m_folder);
        return {};
    }
    m_tree.CloseFd(std::exchange(m_fd, -1));
    // What was written stays under its working name, which says that it is not whole.
    if (m_written != 0 && m_keepPartial) return m_leftAs = m_tree.PathOf(m_folder, m_working);
    std::string why;
    const int folderFd = m_tree.FolderFd(m_folder, why);
    // Whatever kept it (its folder no longer opens, its file system does not answer, the removal failed),
    // it is left under its working name.
    if (folderFd < 0 || m_tree.Ask([folderFd, working = m_working] {
            return Answer(unlinkat(folderFd, working.c_str(), 0));
        }) != 0)
        return m_leftAs = m_tree.PathOf(m_folder, m_working);
    --m_tree.Held(m_folder);
    return {};
}

}  // namespace storage
