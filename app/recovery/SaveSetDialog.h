#pragma once
// The dialog in which the user chooses where recovered files go: a summary of the request, the drives
// with their free space and the folders chosen before, the folder picker, and OK. A drive or folder that
// lies on the scanned device (compared by device: the same disk, a partition of it, a loop device or a
// FUSE mount of the image) is refused with the reason, and so are a drive without room for the files and a
// place where the recovery's folder could not be made (the system drive's root for a normal user). The
// folders chosen are remembered in a small JSON file beside the settings file, written anew (a temporary
// file renamed over it) only when the user confirms.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/dialogs/DlgBase.h"
#include "storage/DriveLetters.h"
#include "storage/ScannedDevice.h"

class SaveTargetTreeAdapter;

struct SaveTargetRequest {
    uint64_t bytes = 0;  // total size of the files to recover
    uint64_t files = 0;
    std::wstring description;  // what is recovered
};

// A drive offered as a target: a lettered volume of the drive-letter map.
struct SaveTargetDrive {
    wchar_t letter = 0;
    std::wstring name;  // display name ("本地磁盘 (D: ext4)")
    std::string mountPoint;
    uint64_t freeBytes = 0;  // what the running user may write there
    bool external = false;
    bool system = false;        // the volume of "/"
    bool notAnswering = false;  // its disk or file system did not answer when the drives were listed

    bool operator==(const SaveTargetDrive&) const = default;
};

// What the dialog takes from the system; tests give doubles. The dialog's thread never waits for a device
// or a file system: the listing answers from a thread of its own, and the looks at a place (volumeOf,
// checkTarget, writeProblem) are called on workers, which may be left waiting for a file system that
// does not answer.
struct SaveTargetPlaces {
    // Asks for a listing of the drives as they are now and returns at once: `listed` is called, from any
    // thread, with the drives when the listing is in (within a moment), and again as drives that did not
    // answer in time answer. Asked when the dialog opens, and again when a folder is picked on a drive
    // that is not listed (a disk mounted while the dialog is open). The listing ends with the last copy of
    // this function, which waits for no device.
    std::function<void(std::function<void(std::vector<SaveTargetDrive>)> listed)> listDrives;
    std::string rememberedFile;  // "config.json" beside "config.ini"
    // The volume a folder lies on (the mount with the longest prefix of its path): its drive, or letter 0
    // for a file system without one (a memory or network file system).
    std::function<std::optional<storage::DriveLetter>(const std::string& folder)> volumeOf;
    // The folder picker, opened in `start` when that is a folder; empty when cancelled.
    std::function<std::string(win::HWND owner, const std::string& start)> pickFolder;
    // Whether writing below a path could reach the scanned device.
    std::function<storage::OutputVerdict(const std::string& path)> checkTarget;
    // Why the folder that a recovery makes below `folder` could not be made or written in, as an errno
    // value; 0 when it can.
    std::function<int(const std::string& folder)> writeProblem;
};

// This system's drives and folder picker, the remembered-folders file beside `configIni`, and the guard
// of the devices the scan read, as it opened them.
SaveTargetPlaces SystemSaveTargetPlaces(const std::string& configIni,
                                        const std::vector<storage::DeviceIdentity>& scannedDevices);

// What a look at a place found.
struct SaveTargetLook {
    bool folder = false;  // an existing folder
    std::optional<storage::DriveLetter> volume;
    storage::OutputVerdict verdict;
    int writeProblem = 0;
};
struct SaveTargetAnswers;

class SSaveSetDialog : public SOUI::SDlgBase {
public:
    explicit SSaveSetDialog(SaveTargetPlaces places);
    ~SSaveSetDialog() override;

    // Runs the dialog: 1 when a target was confirmed, 2 when closed, or another end code of the base.
    int DoModalFor(win::HWND owner, const SaveTargetRequest& request);
    // The confirmed target: a host folder path (a drive's mount point for a drive row).
    const std::string& GetTargetFolder() const { return m_chosen; }

    bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                              win::LRESULT& result) override;
    bool OnEvent(SOUI::EventArgs* e) override;

    void ShowToast(const std::wstring& text);
    SaveTargetTreeAdapter* Tree() const { return m_tree; }

    // Whether the dialog waits for an answer: the drives' listing, or a look at a place that is not late
    // yet. What it shows meanwhile is what it knows.
    bool Waiting() const;

private:
    // A look at a place, asked of a worker; its answer comes as a message.
    struct Look {
        uint64_t asked = 0;  // which asking the answer must be of
        std::chrono::steady_clock::time_point since;
        std::optional<SaveTargetLook> answer;
        bool late = false;  // no answer within the time a file system is given
    };

    // What a drive's row shows.
    struct DriveRow {
        std::wstring key, label, tip;
        std::wstring icon;
        uint64_t freeBytes = 0;
        bool foldersToo = true;  // the drive's refusal holds for the folders on it too
        bool notAnswering = false;
        std::string mountPoint;
        bool operator==(const DriveRow&) const = default;
    };

    void OnInitDialog();
    void ListDrives();
    void OnAnswers();
    void OnLateLooks();
    // Shows what is known now: the drive rows, the remembered folders and the last choice, and finishes
    // what waited for an answer (a picked folder, OK).
    void Update();
    std::vector<DriveRow> DriveRows() const;
    void FillDriveTree();
    void LoadSavedPaths();
    void ShowRememberedFolders();
    void OnSelectDir(const std::wstring& start);
    void TakePickedFolder();
    void OnOK();
    void FinishOK();
    void SavePaths();
    void RememberPath(const std::string& folder);
    // Asks a worker to look at a place, unless a look at it is under way or in (`again`: a new look).
    const Look& LookAt(const std::string& path, bool again = false);
    // The answer of a look at a place; nothing while it is awaited.
    const SaveTargetLook* AnswerOf(const std::string& path) const;
    bool LookIsLate(const std::string& path) const;
    std::wstring DriveKeyOf(const std::string& folder) const;
    // Why recovered files could not be written below a looked-at place, in the user's language; empty
    // when they can.
    static std::wstring WriteRefusal(int problem);
    // Why a drive cannot be chosen, as its row tells it; empty when it can. `foldersToo` is false when
    // folders on it may still be chosen.
    std::wstring DriveRefusal(const SaveTargetDrive& drive, bool& foldersToo) const;
    const SaveTargetDrive* DriveOfKey(const std::wstring& key) const;
    const SaveTargetDrive* DriveAt(const std::string& mountPoint) const;
    // Whether a folder lies, by its path alone, on a drive that did not answer when the drives were
    // listed: nothing there is looked at, as a look could wait for it.
    bool OnDriveNotAnswering(const std::string& folder) const;

    SaveTargetPlaces m_places;
    SaveTargetRequest m_request;
    std::shared_ptr<SaveTargetAnswers> m_answers;  // shared with the listing and the workers
    bool m_listed = false;                         // a listing is in
    bool m_relisting = false;                      // a listing asked again is not in yet
    std::vector<SaveTargetDrive> m_drives;         // one per drive row
    std::vector<DriveRow> m_rows;                  // what the drive rows show, to tell when it changes
    std::map<std::string, Look> m_looks;           // by path
    uint64_t m_lastAsked = 0;
    std::wstring m_pickStart;     // the drive whose link asked for the picker
    std::string m_picked;         // a folder picked, waiting for its answers or its drive
    bool m_pickRelisted = false;  // the drives were listed anew for it
    bool m_pickLateTold = false;  // the toast told that it waits for a place that does not answer
    std::string m_confirming;     // the choice OK waits on
    std::string m_chosen;
    std::string m_json;                     // the remembered-folders file as last read
    std::vector<std::string> m_savedPaths;  // its folders, not yet shown or let go
    std::optional<std::string> m_lastSel;   // its last choice, until it is told whether it is offered
    std::vector<std::string> m_remembered;
    std::vector<std::string> m_shown;         // the remembered folders with a row
    SaveTargetTreeAdapter* m_tree = nullptr;  // one reference
};
