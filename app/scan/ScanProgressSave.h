#pragma once
// Saved scan progress, around the engine's progress files: the folder they live in, saving the current
// scan on a thread of its own with the user told of the result, and the offer to resume a saved scan of
// the same region when a new scan starts.
//
// The folder is "ScanSave" in the program's data folder ($XDG_DATA_HOME/Corvane/ScanSave), with the
// index "ScanSave.idx" and one data file "Save_YYYYMMDD_hhmmss.dat" (local time) per save; a second save
// of the same second takes "Save_YYYYMMDD_hhmmss_2.dat", and so on (the engine never replaces a save). A
// save is never written onto the device being scanned, and the engine writes each file under a temporary
// name and renames it when it is complete, so that no save leaves a partial file. A save holds raw sectors
// of the scanned device: the folder and its files are the user's alone (0700 and 0600, whatever the umask).

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

class ScanEngine;
class ScanInput;

inline constexpr const wchar_t* kScanSaveIndexName = L"ScanSave.idx";

// The progress folder as a host path; empty when the data folder is not known. Creates nothing.
std::wstring GetScanSaveFolder();

// The full path of the newest data file in the folder whose index entry matches the input's target
// kind, region and scan mode, which still exists, and which was saved from the very device or image the
// input names now, however it is named or numbered (ScanEngine::CanResume, as a resume checks it). Empty
// when there is none (also when the folder has no index: nothing is created for the question). Opens and
// reads the device (each within its time limit): a worker's call.
std::wstring FindSavedProgress(const ScanInput& input, const std::wstring& folder = GetScanSaveFolder());

// At a scan start, with the save FindSavedProgress found for the input (empty: none): asks whether to
// load it; on yes the input resumes from it. True when the user accepted. Asks no file system.
bool OfferSavedProgress(ScanInput& input, const std::wstring& savedFile);

// Saves the engine's paused or ended scan into the folder (made when missing) under a name from the
// local time. The folder is opened once and checked by what was opened against every device the scan
// read, as the engine opened them (ScanEngine::ScannedDevices), and the engine writes below that
// descriptor. False without a scan, while it runs unpaused, when the folder lies on a scanned device or
// cannot be told apart from one, and when writing fails. Blocks; any thread.
bool SaveScanProgressInto(ScanEngine& engine, const std::wstring& folder);

// The save button's work: pauses a running scan, saves on the save thread, and on the UI thread tells
// the user the result, offers a retry of a failed save and resumes the scan it paused.
class ScanProgressSaver {
public:
    // What the saver asks of the page that owns it.
    struct Host {
        // UI thread: counts the main window's busy overlay up (with a source text) and down.
        std::function<void(const std::wstring& text)> busyUp;
        std::function<void()> busyDown;
        // Save thread: hands the result to the UI thread, which calls OnSaveFinished with it.
        std::function<void(bool saved)> postResult;
    };
    // Runs on the UI thread once the result has been told and no retry follows, with whether the scan
    // was saved. A scan the save paused stays paused after a successful save (the caller stops it).
    using AfterSave = std::function<void(bool saved)>;

    ScanProgressSaver(ScanEngine& engine, Host host);
    // Joins a running save.
    ~ScanProgressSaver();
    ScanProgressSaver(const ScanProgressSaver&) = delete;
    ScanProgressSaver& operator=(const ScanProgressSaver&) = delete;

    // Pauses a running scan and starts its save into `folder` (SaveScanProgressInto). A save that leaves
    // the page passes `then`, so that the scan is stopped only after the save has reported, never while
    // it is being written.
    void Save(AfterSave then = {}, const std::wstring& folder = GetScanSaveFolder());
    // The result of the save thread (UI thread): counts the overlay down and tells the user; OK on a
    // failure saves again.
    void OnSaveFinished(bool saved);
    // Waits for a save thread that is still running.
    void Join();
    bool IsPausedForSave() const { return m_bPausedForSave; }

private:
    void StartThread();
    void Finish(bool saved);

    ScanEngine& m_engine;
    Host m_host;
    std::thread m_saveThread;
    bool m_bPausedForSave = false;
    std::wstring m_folder;
    AfterSave m_then;
};
