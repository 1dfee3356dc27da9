#pragma once
// The dialog in which the user chooses where recovered files go: a summary of the request, the drives
// with their free space and the folders chosen before, the folder picker, and OK. A drive or folder that
// lies on the scanned device (compared by device: the same disk, a partition of it, a loop device or a
// FUSE mount of the image) is refused with the reason, and so are a drive without room for the files and a
// place where the recovery's folder could not be made (the system drive's root for a normal user). The
// folders chosen are remembered in a small JSON file beside the settings file, written anew (a temporary
// file renamed over it) only when the user confirms.

#include <cstdint>
#include <functional>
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

// What the dialog takes from the system; tests give doubles.
struct SaveTargetPlaces {
    // The drives as they are now: listed when the dialog opens, and again when a folder is picked on a
    // drive that is not listed (a disk mounted while the dialog is open).
    std::function<std::vector<SaveTargetDrive>()> listDrives;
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

private:
    void OnInitDialog();
    void FillDriveTree();
    void RelistDrives();
    void LoadSavedPaths();
    void OnSelectDir(const std::wstring& start);
    void OnOK();
    void SavePaths();
    void RememberPath(const std::string& folder);
    std::wstring DriveKeyOf(const std::string& folder) const;
    // Why recovered files could not be written below `folder`, in the user's language; empty when they can.
    std::wstring WriteRefusal(const std::string& folder) const;
    const SaveTargetDrive* DriveOfKey(const std::wstring& key) const;
    const SaveTargetDrive* DriveAt(const std::string& mountPoint) const;
    // Whether a folder lies, by its path alone, on a drive that did not answer when the drives were
    // listed: nothing there is looked at, as a look could wait for it.
    bool OnDriveNotAnswering(const std::string& folder) const;

    SaveTargetPlaces m_places;
    SaveTargetRequest m_request;
    std::vector<SaveTargetDrive> m_drives;  // one per drive row
    std::wstring m_pickStart;               // the drive whose link asked for the picker
    std::string m_chosen;
    std::string m_json;  // the remembered-folders file as last read
    std::vector<std::string> m_remembered;
    SaveTargetTreeAdapter* m_tree = nullptr;  // one reference
};
