#include "scan/progress/ProgressIndex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <limits>
#include <thread>

#include "scan/progress/ProgressStreams.h"

namespace belkor {

namespace {

// Bytes of one item besides its name.
constexpr uint64_t kItemFixedBytes = 4 + 8 + 8 + 4 + 4 + 4;

enum class LoadResult { kLoaded, kMissing, kFailed, kNoAnswer };

// How long an update of the index waits for another one to end. An update reads and writes a small
// file; one that holds the folder longer is stuck (its folder may lie on a mount whose daemon stopped
// answering), and the update that waits for it fails rather than waiting for good.
constexpr std::chrono::seconds kIndexLockLimit{10};
constexpr std::chrono::milliseconds kIndexLockRetry{5};

// The folder locked (flock on a descriptor of its own) while its index is read and written again: two
// saves into one folder at the same moment would otherwise each write back the index as it was before
// the other's item, and one item would be lost. The folder is locked, not a file in it: the index is
// replaced by a rename, and a file of its own would be one more name to be made in the user's folder. A
// file system that keeps no such locks (NFS refuses one on a folder) is updated as it was before.
class FolderLock {
public:
    explicit FolderLock(const ProgressFolder& folder)
        : m_fd(openat(folder.fd, folder.FileOf(L".").c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)) {
        if (m_fd < 0) return;
        const auto until = std::chrono::steady_clock::now() + kIndexLockLimit;
        for (;;) {
            if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locks here: nothing to wait for
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(kIndexLockRetry);
        }
        m_mayUpdate = true;
    }
    ~FolderLock() {
        if (m_fd >= 0) close(m_fd);  // lets the lock go
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // False when the folder could not be opened, or another update held it past the limit.
    bool MayUpdate() const { return m_mayUpdate; }

private:
    const int m_fd;
    bool m_mayUpdate = false;
};

// Writes the index at a path relative to a folder's descriptor, replacing the file there only when
// complete.
bool WriteIndexAt(int folderFd, const std::string& path, const std::vector<ScanProgressIndexItem>& items) {
    if (items.size() > kMaxProgressIndexItems) return false;  // more than a reader would take back
    ProgressFileOut out(folderFd, path);
    if (!out.Bytes(kProgressIndexMagic, sizeof kProgressIndexMagic) || !out.U32(uint32_t(items.size())))
        return false;
    for (const ScanProgressIndexItem& item : items)
        if (!(out.U32(item.m_nTargetKind) && out.U64(item.m_nStartSector) && out.U64(item.m_nEndSector) &&
              out.U32(item.m_nDiskNumber) && out.U32(item.m_nScanMode) && out.String(item.m_strSaveFile)))
            return false;
    return out.Commit();
}

bool WriteIndex(const ProgressFolder& folder, const std::wstring& name,
                const std::vector<ScanProgressIndexItem>& items) {
    return WriteIndexAt(folder.fd, folder.FileOf(name), items);
}

LoadResult LoadIndex(const ProgressFolder& folder, const std::wstring& name,
                     std::vector<ScanProgressIndexItem>& out) {
    out.clear();
    if (!IsPlainFileName(name)) return LoadResult::kFailed;
    ProgressFileIn in;
    if (!in.Open(folder.fd, folder.FileOf(name)))
        return errno == ENOENT ? LoadResult::kMissing
               : in.NoAnswer() ? LoadResult::kNoAnswer
                               : LoadResult::kFailed;
    char magic[sizeof kProgressIndexMagic];
    uint32_t count;
    if (!in.Bytes(magic, sizeof magic) || std::memcmp(magic, kProgressIndexMagic, sizeof magic) != 0 ||
        !in.U32(count) || count > kMaxProgressIndexItems || count > in.Remaining() / kItemFixedBytes)
        return in.NoAnswer() ? LoadResult::kNoAnswer : LoadResult::kFailed;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ScanProgressIndexItem item;
        if (!(in.U32(item.m_nTargetKind) && in.U64(item.m_nStartSector) && in.U64(item.m_nEndSector) &&
              in.U32(item.m_nDiskNumber) && in.U32(item.m_nScanMode) && in.String(item.m_strSaveFile)))
            return in.NoAnswer() ? LoadResult::kNoAnswer : LoadResult::kFailed;
        // A name that would lead out of the folder names no data file of it.
        if (IsPlainFileName(item.m_strSaveFile)) out.push_back(std::move(item));
    }
    return LoadResult::kLoaded;
}

}  // namespace

bool LoadScanProgressIndexFile(const ProgressFolder& folder, const std::wstring& name,
                               std::vector<ScanProgressIndexItem>& out) {
    out.clear();
    if (!IsPlainFileName(name)) return false;
    folder.Create();
    switch (LoadIndex(folder, name, out)) {
        case LoadResult::kLoaded:
            return true;
        case LoadResult::kMissing:
            return WriteIndex(folder, name, out);
        default:
            return false;
    }
}

bool ReadScanProgressIndexFile(const ProgressFolder& folder, const std::wstring& name,
                               std::vector<ScanProgressIndexItem>& out, bool* noAnswer) {
    const LoadResult loaded = LoadIndex(folder, name, out);
    if (noAnswer) *noAnswer = loaded == LoadResult::kNoAnswer;
    return loaded == LoadResult::kLoaded;
}

bool WriteScanProgressIndexFile(const std::string& path, const std::vector<ScanProgressIndexItem>& items) {
    return WriteIndexAt(AT_FDCWD, path, items);
}

bool UpsertScanProgressIndexItem(const ProgressFolder& folder, const std::wstring& name,
                                 const ScanProgressIndexItem& item) {
    if (!IsPlainFileName(item.m_strSaveFile) || !IsPlainFileName(name)) return false;
    folder.Create();
    // Read again under the lock: what another save added since is kept.
    const FolderLock lock(folder);
    if (!lock.MayUpdate()) return false;
    std::vector<ScanProgressIndexItem> items;
    if (!LoadScanProgressIndexFile(folder, name, items)) return false;
    bool replaced = false;
    for (ScanProgressIndexItem& existing : items) {
        if (existing.m_strSaveFile == item.m_strSaveFile) {
            existing = item;
            replaced = true;
            break;
        }
    }
    if (!replaced) items.push_back(item);
    return WriteIndex(folder, name, items);
}

uint32_t ParseDiskNumber(const std::wstring& devicePath) {
    static constexpr std::wstring_view kPrefix = L"\\\\.\\PhysicalDrive";
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    if (devicePath.size() <= kPrefix.size()) return kNone;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (std::towlower(devicePath[i]) != std::towlower(kPrefix[i])) return kNone;
    uint64_t number = 0;
    for (size_t i = kPrefix.size(); i < devicePath.size(); ++i) {
        const wchar_t c = devicePath[i];
        if (c < L'0' || c > L'9') return kNone;
        number = number * 10 + uint64_t(c - L'0');
        if (number >= kNone) return kNone;
    }
    return uint32_t(number);
}

ScanProgressIndexItem MakeScanProgressIndexItem(const ScanInput& input, const std::wstring& dataFileName) {
    ScanProgressIndexItem item;
    item.m_nTargetKind = input.m_nTargetKind;
    item.m_nStartSector = input.m_nStartSector;
    item.m_nEndSector = input.m_nStartSector + input.m_nSectorCount;
    item.m_nDiskNumber = ParseDiskNumber(input.m_strDiskSymlink);
    item.m_nScanMode = input.m_nScanMode;
    item.m_strSaveFile = dataFileName;
    return item;
}

}  // namespace belkor
