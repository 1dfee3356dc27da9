#pragma once
// OutputTree: the folders and files that an export or a recovery writes, every one of them made new
// below one output folder, so that nothing standing there already is ever written to: not a file (a hard
// link to the scanned image), not a symbolic link, not a mount of the scanned device.
//
// The output folder is opened once and checked by what was opened (ScannedDevice.h); it and its missing
// parents are made the same way (OpenOutputFolder). Everything below it is made relative to the
// descriptor of the folder that holds it: folders with
// mkdirat, then opened O_DIRECTORY|O_NOFOLLOW; files with O_CREAT|O_EXCL|O_NOFOLLOW under a working name,
// renamed to their own with RENAME_NOREPLACE once whole, so that nothing is ever truncated or replaced and
// no file stands under its own name before it is whole. Where the file system refuses such a rename,
// whatever it answers, the file takes a second link under its name; where it refuses links too (FAT,
// exFAT, many FUSE daemons), an empty file made new claims the name and the whole file is renamed over
// it. The way a file system takes is learnt from its first file and kept. Where a file system of the kernel's makes
// files without a name (O_TMPFILE), a file is made so and linked under its own name once whole (a link
// replaces nothing either). A name that is taken gets the numbered form
// "name (1).ext". Every folder is checked by
// its descriptor before anything is written below it (its file system must not be, or rest on, the
// scanned device), and it is known by its device and inode from then on: a folder replaced while the
// export runs (by a link, a mount) is refused. No host path is built from the names, so the tree may be
// as deep as the volume it comes from. Every name passes the host-name sanitiser (HostFileName.h).
//
// Every call on the output's file system (make, open, write, time, close, rename, unlink) is given the
// time a file system has to answer, and a stop cuts it short: made directly within a watched run
// (WatchedRun.h), which is then given up as a whole, else handed to a thread of its own (BoundedWait.h),
// when an output whose FUSE daemon stops fails the file being written with "its file system did not
// answer", and every later file at once. The tree's end (the folders' times, the removal of folders left
// empty), a few calls per folder, runs as a watched run of its own where it is not made within one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/DeviceNames.h"
#include "storage/ScannedDevice.h"
#include "storage/SourceAnswers.h"

namespace storage {

class OutputFile;

// Opens the folder `path` for outputs, made with its missing parents where needed: the nearest folder
// that exists is opened and checked against the scanned devices first, and each missing one is made
// below the descriptor of the one above it, opened without following a link and checked in turn, so that
// nothing is made on a scanned device. The folder must be writable. The descriptor (the caller's to
// close), or -1 with the reason.
// `made` says who may look into the folders it makes: whoever the umask lets (an export), or the user
// alone (0700 whatever the umask) for what holds raw sectors of the scanned device (a saved scan).
enum class MadeFolders { kByUmask, kPrivate };
int OpenOutputFolder(const std::string& path, ScannedDeviceGuard& guard, std::string& why,
                     MadeFolders made = MadeFolders::kByUmask);

// Opens the file `path` for writing, made when missing, without truncating it: its folder must exist and
// is checked first; a link, a folder, a FIFO, a device other than the null device or a socket standing
// there is refused without being opened, and what was opened must be the null device or a regular file
// that is not on a scanned device. The caller truncates a regular file when it writes. The descriptor,
// or -1 with the reason.
int OpenOutputFile(const std::string& path, ScannedDeviceGuard& guard, std::string& why);

// A refusal of the guard as the reason of a refused output.
std::string RefusalText(const OutputVerdict& verdict);

// Writes all `size` bytes of `data` to `fd`, again after an interrupted write: 0, or the errno (EIO for a
// write that took nothing).
int WriteAll(int fd, const void* data, size_t size);

class OutputTree {
public:
    using FolderId = uint32_t;
    static constexpr FolderId kRoot = 0;

    // `scanned`: every device or image the files come from, as the scan opened them.
    explicit OutputTree(std::vector<DeviceIdentity> scanned, const SystemPaths& paths = {});
    ~OutputTree();  // gives the folders their times
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // Makes `root` with its parents where they are missing, opens it and checks it (OpenOutputFolder).
    // False with the reason.
    bool Open(const std::string& root, std::string& why);
    // Takes over a folder opened before (OpenOutputFolder) and checks it again against this tree's scanned
    // devices. `root` names it in paths and messages. False with the reason; the descriptor is closed.
    bool Open(int rootFd, const std::string& root, std::string& why);

    // A new folder in `parent`, named after `name`. Its id, or none with the reason.
    std::optional<FolderId> MakeFolder(FolderId parent, const std::wstring& name, std::string& why);
    // The modification time (Unix seconds; 0 keeps the time of writing) that a folder made here takes
    // when the tree goes: only then, since every name made in a folder changes its time.
    void SetFolderTime(FolderId folder, uint32_t modified);
    // Removes every folder this tree made that holds nothing, the deepest first, and the root when Open
    // made it and it is left empty: what wrote nothing into a folder leaves no folder. A folder that holds
    // anything stays, and one that the tree's own records say holds something is not even tried. Nothing
    // is made in the tree afterwards.
    void RemoveEmptyFolders();

    // A new file in `folder`, named after `name`, open for writing. Null with the reason. It is written
    // under the working name "name.partial" (numbered when taken) and takes its own name only in Finish,
    // so that a file cut short by a crash or a kill never stands under its real name. On the kernel's file
    // systems that make files without a name (ext4, xfs, btrfs, tmpfs) it is made without one, which costs
    // less than a rename in a large folder, and takes its working name only before its second write or
    // when it is abandoned with something to keep: a file written in one piece never has one. The file
    // must be finished or abandoned before the tree goes.
    std::unique_ptr<OutputFile> CreateFile(FolderId folder, const std::wstring& name, std::string& why);

    // The host path of a folder, or of a name in it, for messages only (it may be longer than any path
    // the system would take).
    std::string PathOf(FolderId folder, const std::string& name = "") const;

    // The system's error number of the last make, open or write of this tree or one of its files that
    // failed (ENOSPC for a full disk, EACCES for a folder the user may not write in); 0 when the last
    // failure was a refusal of the tree's own (a scanned device, a replaced folder, no free name).
    int LastError() const { return m_lastError; }

    // Why a call on the output was given up: its file system did not answer in time, or not before the
    // run was stopped.
    static std::string NoAnswerText();

private:
    friend class OutputFile;
    struct Folder {
        FolderId parent;
        std::string name;  // its host name in the parent
        dev_t dev;
        ino_t ino;
        int fd = -1;            // open while it is among the recently used folders
        uint32_t modified = 0;  // its time once the tree goes; 0: the time of writing
        uint32_t held = 0;      // files and folders made in it and not removed again
        bool removed = false;   // by RemoveEmptyFolders
    };

    // Runs a call on the output's file system (a make, an open, a write, a rename, a close) within the time
    // a file system has to answer (WatchedCall): 0 or an errno, ETIMEDOUT when it did not answer in
    // time or a stop cut the wait. Once one call did not answer, every later call fails at once until it
    // returns, so that an output whose FUSE daemon stopped costs one time limit in all, not one per file.
    int Ask(const std::function<int()>& call);
    // Makes `calls` (which call Ask) in a watched run (WatchedRun.h), this thread's when it is one's, else
    // one of their own: many calls then cost the calls alone, not a hand-over each.
    void Watched(const std::function<void()>& calls);
    void RemoveEmptyFoldersWatched();
    std::string ErrorText(int err) const;
    // openat within the time limit, with an fstat of what it opened when `st` is given; -1 with `err`.
    int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode, struct stat* st, int& err);
    // Closes a descriptor of the tree without waiting for a file system that does not answer.
    void CloseFd(int fd);
    OutputVerdict CheckOpened(int fd, const std::string& shownAs);
    // The descriptor of a folder, opened again from its nearest open ancestor when it was closed; -1 with
    // the reason. It stays the tree's.
    int FolderFd(FolderId id, std::string& why);
    void KeepOpen(FolderId id, int fd);
    // The file system of a folder, as it was when the guard passed it (the root's too; 0 when unknown).
    dev_t FolderDev(FolderId folder) const;
    // What the tree's records say a folder holds (the root's too).
    uint32_t& Held(FolderId folder);
    // Gives the whole file `working` in `folder` its name `name`, replacing nothing, the first way the
    // file system takes: 0, EEXIST when the name is taken, or the errno of the last way tried.
    int TakeName(FolderId folder, int folderFd, const std::string& working, const std::string& name);
    // The way every writable file system takes: an empty file made new claims `name`, and `working` is
    // renamed over it. 0, EEXIST when the name is taken, or another errno.
    int ClaimThenRename(FolderId folder, int folderFd, const std::string& working, const std::string& name);
    // A new file without a name (O_TMPFILE) in `folder`, to be named `real`; null where the file system
    // makes none, or cannot give one a name.
    std::unique_ptr<OutputFile> CreateUnnamed(FolderId folder, int folderFd, const std::string& real);
    // Gives the file without a name open as `fd` the name `name` in its folder, replacing nothing: 0, EEXIST
    // when the name is taken, or another errno.
    int LinkUnnamed(int fd, int folderFd, const std::string& name);
    // Tries `name`, then its numbered forms, until `make` takes one (answers 0) or fails otherwise (an
    // errno). The name taken, or empty with the reason.
    template <typename Make>
    std::string FirstFreeName(FolderId folder, const std::string& name, Make make, std::string& why);

    ScannedDeviceGuard m_guard;
    const std::vector<DeviceIdentity> m_scanned;
    const SystemPaths m_paths;
    SourceKey m_fileSystem;  // the root's file system, whose calls are given one time limit
    std::string m_root;
    int m_rootFd = -1;
    dev_t m_rootDev = 0;              // the root's file system; 0 when it could not be told
    bool m_newFilesChecked = true;    // each file made is put to the guard (FUSE, or a mount not found)
    bool m_rootMade = false;          // Open made the root folder itself
    uint32_t m_rootHeld = 0;          // files and folders made in the root and not removed again
    bool m_renameNoReplace = true;    // until the file system refuses such a rename and a later way works
    bool m_links = true;              // until it refuses a second link and a claim works
    bool m_unnamedFiles = true;       // files are made without a name until the file system refuses one
    bool m_unnamedNamed = false;      // a file made without a name was given one
    std::vector<Folder> m_folders;    // by id - 1
    std::list<FolderId> m_openOrder;  // open folders, the most recently used first
    std::map<std::pair<FolderId, std::string>, unsigned> m_nextNumber;  // of names found taken
    int m_lastError = 0;
};

// A file of an OutputTree being written.
class OutputFile {
public:
    ~OutputFile();  // a file neither finished nor abandoned is abandoned
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Write(const uint8_t* data, size_t bytes, std::string& why);
    // Closes the file, written whole, gives it its modification time (Unix seconds; 0 keeps the time of
    // writing) and then its own name, never replacing anything: the numbered form "name (1).ext" when the
    // name is taken by then. False with the reason; the file is then abandoned.
    bool Finish(uint32_t modified, std::string& why);
    // For a file that is not written whole: it is kept under its working name "name.partial" when
    // anything was written, and removed otherwise, so that no file under its real name is mistaken for
    // one recovered. Returns the path it is kept under, or "" when it was removed (or, should its folder
    // no longer open, the path it was left under).
    std::string Abandon();
    // Abandon removes the file whatever was written: for a writer that must leave nothing but whole files.
    void RemoveWhenAbandoned() { m_keepPartial = false; }

    // The path under its own name: once finished, the one it took; before, the one it is to take unless
    // that is taken by then.
    const std::string& Path() const { return m_path; }
    // The path it is written under until it is finished; empty while it has no name (see CreateFile).
    std::string WorkingPath() const {
        return m_working.empty() ? std::string() : m_tree.PathOf(m_folder, m_working);
    }
    uint64_t BytesWritten() const { return m_written; }

private:
    friend class OutputTree;
    OutputFile(OutputTree& tree, OutputTree::FolderId folder, std::string name, std::string working, int fd);
    bool FinishUnnamed(uint32_t modified, std::string& why);
    // Gives a file without a name its working name "name.partial" (numbered when taken).
    bool TakeWorkingName(std::string& why);

    OutputTree& m_tree;
    OutputTree::FolderId m_folder;
    std::string m_name;     // its own host name, before numbering
    std::string m_working;  // the host name it is written under; empty while it has none
    std::string m_path;
    int m_fd;                // -1 once closed
    bool m_settled = false;  // finished or abandoned
    bool m_keepPartial = true;
    uint64_t m_written = 0;
    std::string m_leftAs;  // the path an abandoned file was left under; empty when it was removed
};

}  // namespace storage
