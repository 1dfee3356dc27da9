#include "PreScanChecks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"
#include "storage/BoundedWait.h"
#include "storage/DeviceNames.h"
#include "storage/OutputTree.h"
#include "storage/SourceAnswers.h"
#include "storage/WatchedRun.h"

namespace {

constexpr uint64_t kSectorBytes = 512;

std::string SystemError(int err) {
    return std::strerror(err);
}

// What a file that holds no sectors is, for a message.
const char* KindOf(mode_t mode) {
    return S_ISDIR(mode)    ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
                            : "a socket";
}

// Opens without blocking, should the path have been swapped for a FIFO since it was looked at: the open
// then returns at once.
int OpenWithoutWaiting(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// What a look at the input found: an identity and the descriptor it was opened by, or why not. A
// descriptor left to the look when its caller gave up waiting is closed with it.
struct LookedAtInput {
    ~LookedAtInput() {
        if (fd >= 0) close(fd);
    }
    std::optional<storage::DeviceIdentity> identity;
    int fd = -1;
    std::string why;
};

void LookAtInput(const std::wstring& device, LookedAtInput& looked) {
    std::string& why = looked.why;
    int err = 0;
    const std::string path = storage::ResolveDeviceName(device, &err);
    if (path.empty()) {
        why = "no such drive";
        return;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = SystemError(errno);
        return;
    }
    // Only an image file or a block device holds sectors. Anything else is refused before it is opened:
    // a FIFO would block the open until a writer came, a character device streams what it likes.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        why = std::string("it is ") + KindOf(st.st_mode) + ", not an image or a block device";
        return;
    }
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0) {
        const int openErr = errno;
        why = SystemError(openErr);
        // Root is refused a device only by what stands above the rights of its file.
        if (S_ISBLK(st.st_mode) && (openErr == EACCES || openErr == EPERM))
            why += geteuid() != 0
                       ? " (reading a device needs root)"
                       : " (refused to root too: the process lacks the capabilities, or a security "
                         "module or the device rules of a container keep it from the device)";
        return;
    }
    looked.fd = fd;
    uint64_t bytes = 0;
    const std::optional<storage::DeviceIdentity> identity = storage::IdentifyOpened(fd, path);
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        bytes = uint64_t(opened.st_size);
    } else if (S_ISBLK(opened.st_mode)) {
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    }
    if (!identity)
        why = "it is no longer an image or a block device";
    else if (bytes < kSectorBytes)
        why = "it holds " + std::to_string(bytes) + " bytes, less than one sector (512 bytes)";
    else
        looked.identity = identity;
}

// Runs a look at a path, which may wait for a FUSE daemon that never answers: it is given the time a file
// system has to answer, and a stop ends the wait at once. False with the reason when the look did not end.
bool LookWithinLimit(std::function<void()> look, std::string& why, const std::function<bool()>& stopped) {
    switch (storage::WaitWithin(storage::kAnswerLimit, std::move(look), stopped)) {
        case storage::WaitEnd::kDone:
            return true;
        case storage::WaitEnd::kNoThread:
            why = "no thread could be started to look at it";
            return false;
        case storage::WaitEnd::kStopped:
            why = "stopped";
            return false;
        case storage::WaitEnd::kTimedOut:
            why = "its file system did not answer within " + std::to_string(storage::kAnswerLimit.count()) +
                  " s: a FUSE daemon there may be stopped or hung";
            return false;
    }
    return false;
}

// What a look at the file to resume from found: whether it is one, or why not.
struct LookedAtResumeFile {
    bool readable = false;
    std::string why;
};

void LookAtResumeFile(const std::string& path, LookedAtResumeFile& looked) {
    std::string& why = looked.why;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = SystemError(errno);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        const int fd = OpenWithoutWaiting(path);
        if (fd < 0 || fstat(fd, &st) != 0) {
            why = SystemError(errno);
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
        if (S_ISREG(st.st_mode)) {
            looked.readable = true;
            return;
        }
    }
    why = std::string("it is ") + KindOf(st.st_mode) + ", not a saved scan";
}

}  // namespace

std::optional<storage::DeviceIdentity> CheckInput(const std::wstring& device, int& held, std::string& why,
                                                  const std::function<bool()>& stopped) {
    auto looked = std::make_shared<LookedAtInput>();
    if (!LookWithinLimit([looked, device] { LookAtInput(device, *looked); }, why, stopped))
        return std::nullopt;
    if (!looked->identity) {
        why = looked->why;
        return std::nullopt;
    }
    held = std::exchange(looked->fd, -1);
    return looked->identity;
}

bool CheckResumeFile(const std::string& path, std::string& why, const std::function<bool()>& stopped) {
    auto looked = std::make_shared<LookedAtResumeFile>();
    if (!LookWithinLimit([looked, path] { LookAtResumeFile(path, *looked); }, why, stopped)) return false;
    if (!looked->readable) why = looked->why;
    return looked->readable;
}

int OpenOutput(const std::string& path, OutputKind kind, const std::vector<storage::DeviceIdentity>& scanned,
               std::string& why, const std::function<bool()>& stopped) {
    // Making and opening it waits for a FUSE daemon that is stopped: the work is given the time a file
    // system has to answer, with a guard of its own, and a descriptor that comes too late is closed by it.
    struct Opened {
        ~Opened() {
            if (fd >= 0) close(fd);
        }
        int fd = -1;
        std::string why;
    };
    auto opened = std::make_shared<Opened>();
    const auto open = [opened, path, kind, scanned] {
        storage::ScannedDeviceGuard guard(scanned);
        opened->fd = kind == OutputKind::kFile
                         ? storage::OpenOutputFile(path, guard, opened->why)
                         : storage::OpenOutputFolder(path, guard, opened->why,
                                                     kind == OutputKind::kPrivateFolder
                                                         ? storage::MadeFolders::kPrivate
                                                         : storage::MadeFolders::kByUmask);
    };
    if (!LookWithinLimit(open, why, stopped)) return -1;
    why = opened->why;
    return std::exchange(opened->fd, -1);
}

bool CheckSaveFolder(int folder, const std::string& shownAs, const std::string& indexName, std::string& why) {
    // The look waits for the folder's file system: it is bounded, and a file system that did not answer a
    // save is not asked again.
    const std::optional<storage::SourceKey> source =
        storage::SourceOfPath("/proc/self/fd/" + std::to_string(folder));  // never waits
    auto looked = std::make_shared<struct stat>();
    const int err = storage::WatchedCall({source ? source->dev : 0, 0}, [folder, indexName, looked] {
        return fstatat(folder, indexName.c_str(), looked.get(), AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    });
    if (err == ETIMEDOUT) {
        why = shownAs + ": its file system did not answer";
        return false;
    }
    if (err != 0) return true;
    const struct stat st = *looked;
    if (S_ISREG(st.st_mode)) {
        // A file the engine cannot read as an index is another file under the index's name (a hard link
        // to the scanned image, say): a save would fail on it.
        std::vector<ScanProgressIndexItem> items;
        if (ScanEngine::LoadScanProgressIndex(L"/proc/self/fd/" + std::to_wstring(folder),
                                              DecodeUtf8(indexName), items))
            return true;
        why = shownAs + "/" + indexName + " is not a progress index" +
              (st.st_nlink > 1 ? " but one of " + std::to_string(st.st_nlink) + " names of another file"
                               : std::string(": it is damaged, or another file took its name"));
        return false;
    }
    const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISLNK(st.st_mode)  ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    why = shownAs + "/" + indexName + " is " + what + ", not a progress index";
    return false;
}

namespace {
bool g_closedAtStart[3];  // standard input, output and error
// The file a standard stream was found empty in on a doubtful place, and taken: what the run writes there
// since is its own.
std::optional<storage::FileId> g_takenEmpty[3];
}  // namespace

void HoldClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, as the lower ones are taken by now.
        const int null = open("/dev/null", O_RDWR | O_NOCTTY);
        g_closedAtStart[fd] = null == fd;
        if (null >= 0 && null != fd) close(null);
    }
}

bool CheckStandardStream(int fd, storage::ScannedDeviceGuard& guard, std::string& why) {
    // Nothing said there is seen: a run with its errors unseen still runs; one that may write its listing
    // or its help to standard output says that it cannot.
    if (fd == STDOUT_FILENO && g_closedAtStart[fd]) {
        why = "standard output is closed";
        return false;
    }
    // A file on a FUSE file system whose daemon is stopped holds even the look at it.
    auto st = std::make_shared<struct stat>();
    auto looked = std::make_shared<bool>(false);
    if (!LookWithinLimit([fd, st, looked] { *looked = fstat(fd, st.get()) == 0; }, why, {})) {
        why = std::string(fd == STDERR_FILENO ? "standard error" : "standard output") + ": " + why;
        return false;
    }
    if (!*looked || !(S_ISREG(st->st_mode) || S_ISBLK(st->st_mode))) return true;
    const std::string shownAs = fd == STDERR_FILENO ? "standard error" : "standard output";
    const storage::OutputVerdict verdict = guard.CheckOpened(fd, shownAs);
    if (storage::Refuses(verdict)) {
        why = storage::RefusalText(verdict);
        return false;
    }
    // On a doubtful place the stream was opened by the shell, not made new by the run: only an empty file
    // (which cannot be the scanned source, that holds a sector at least) is written.
    const storage::FileId file{st->st_dev, st->st_ino};
    if (verdict.kind != storage::OutputVerdict::kDoubtful || g_takenEmpty[fd] == file) return true;
    if (S_ISBLK(st->st_mode) || st->st_size != 0) {
        why = "it exists with " + std::to_string(st->st_size) +
              " bytes, and nothing that exists is written on a place whose storage cannot be established (" +
              verdict.why + ")";
        return false;
    }
    g_takenEmpty[fd] = file;
    return true;
}

bool CheckOpenedOutput(int fd, const std::string& shownAs, storage::ScannedDeviceGuard& guard,
                       std::string& why) {
    const storage::OutputVerdict verdict = guard.CheckOpened(fd, shownAs);
    if (!storage::Refuses(verdict)) return true;
    why = storage::RefusalText(verdict);
    return false;
}
