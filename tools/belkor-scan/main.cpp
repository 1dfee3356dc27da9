// belkor-scan: scans an image file or a device through the engine's exported ScanEngine, shows the
// progress on stderr and writes what the scan published; or opens one volume and builds its tree.
//
//   belkor-scan [--start LBA] [--count N] [--mode N] [--target N] [--list FILE] [--export DIR]
//               [--save DIR] [--resume FILE] PATH
//   belkor-scan --volume [--at LBA] [--list FILE] [--export DIR] PATH

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "ScanReport.h"
#include "belkor/ScanEngine.h"
#include "belkor/ScanView.h"
#include "belkor/VolumeTree.h"
#include "storage/DeviceNames.h"
#include "storage/ScannedDevice.h"

namespace {

std::atomic<int> g_interrupts{0};
constexpr unsigned kTickBudget = 50000;  // node records taken into the view per tick while scanning
void OnInterrupt(int) {
    g_interrupts.fetch_add(1);
}

struct Options {
    std::wstring path;
    uint64_t start = 0;
    uint64_t count = 0;  // 0: to the end of the device
    uint32_t mode = 0;
    uint32_t target = 1;
    std::string listFile;
    std::string exportDir;
    bool volume = false;       // open one volume and build its tree instead of scanning
    uint64_t at = 0;           // the volume's boot sector
    bool onlyDeleted = false;  // --filter deleted
    std::wstring wantPath;     // --want
    std::string saveDir;       // --save: the folder the scan's progress is saved into
    std::string resumeFile;    // --resume: a progress data file to resume from
};

constexpr wchar_t kIndexName[] = L"ScanSave.idx";
// The exit status of a scan that the engine ended on an internal error (a stop is 130).
constexpr int kInternalErrorExit = 3;

void Usage() {
    std::fprintf(
        stderr,
        "usage: belkor-scan [--start LBA] [--count SECTORS] [--mode N] [--target N]\n"
        "                   [--list FILE] [--export DIR] [--save DIR] [--resume FILE]\n"
        "                   IMAGE-OR-DEVICE\n"
        "       belkor-scan --volume [--at LBA] [--list FILE] [--export DIR] IMAGE-OR-DEVICE\n"
        "  IMAGE-OR-DEVICE  an image file, a device path, \\\\.\\PhysicalDriveN or \\\\.\\X:\n"
        "  --mode N         0 normal (default), 1 or 2 also MOV/MP4 video fragments, 3 MPEG-TS video fragments\n"
        "  --target N       1 whole region (default), 2 free space only, 8 list partitions only\n"
        "  --list FILE      one line per found node (- for standard output)\n"
        "  --export DIR     the data of every found file, a folder per partition\n"
        "  --filter deleted show only deleted files (and the folders that hold them)\n"
        "  --want PATH      show only the way to that folder (D:\\Photos: the first part names the\n"
        "                   drive), its contents and the lost files\n"
        "  --save DIR       save the scan's progress into DIR (a data file Save_DATE_TIME.dat listed\n"
        "                   in DIR/ScanSave.idx) when the scan ends; with --save a first Ctrl-C\n"
        "                   pauses the scan and saves it, a second Ctrl-C stops it\n"
        "  --resume FILE    go on from a progress data file saved by --save from the same device,\n"
        "                   region and mode (mode 0 only)\n"
        "  Ctrl-C           stops the scan (with --save: pauses and saves first, see above)\n"
        "  --volume         open the volume whose boot sector is at --at (default 0) and build its\n"
        "                   tree, without a sector scan\n");
}

bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end && *end == '\0' && end != text;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    static const option longOptions[] = {
        {"start", required_argument, nullptr, 's'},  {"count", required_argument, nullptr, 'c'},
        {"mode", required_argument, nullptr, 'm'},   {"target", required_argument, nullptr, 't'},
        {"list", required_argument, nullptr, 'l'},   {"export", required_argument, nullptr, 'e'},
        {"volume", no_argument, nullptr, 'v'},       {"at", required_argument, nullptr, 'a'},
        {"filter", required_argument, nullptr, 'f'}, {"want", required_argument, nullptr, 'w'},
        {"save", required_argument, nullptr, 'S'},   {"resume", required_argument, nullptr, 'R'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
    };
    int c;
    uint64_t n;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case 's':
                if (!ParseNumber(optarg, o.start)) return false;
                break;
            case 'c':
                if (!ParseNumber(optarg, o.count)) return false;
                break;
            case 'm':
                if (!ParseNumber(optarg, n) || n > 0xFFFFFFFF) return false;
                o.mode = uint32_t(n);
                break;
            case 't':
                if (!ParseNumber(optarg, n) || n > 0xFFFFFFFF) return false;
                o.target = uint32_t(n);
                break;
            case 'l':
                o.listFile = optarg;
                break;
            case 'e':
                o.exportDir = optarg;
                break;
            case 'v':
                o.volume = true;
                break;
            case 'a':
                if (!ParseNumber(optarg, o.at)) return false;
                break;
            case 'f':
                if (std::string(optarg) != "deleted") return false;
                o.onlyDeleted = true;
                break;
            case 'w':
                o.wantPath = storage::Utf8ToWide(optarg);
                break;
            case 'S':
                o.saveDir = optarg;
                break;
            case 'R':
                o.resumeFile = optarg;
                break;
            default:
                return false;
        }
    }
    if (optind + 1 != argc) return false;
    o.path = storage::Utf8ToWide(argv[optind]);
    return true;
}

// Reports the scan's callbacks on stderr; a lost device ends the scan.
class DriverCallBack : public IScanCallBack {
public:
    bool OnDeviceLost() override {
        std::fprintf(stderr, "\nthe device was lost; stopping\n");
        return false;
    }
    void OnStagesBegin(int) override {}
    void OnStage(int index, int count, const wchar_t* name) override {
        std::lock_guard lock(mutex);
        stage = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + " " +
                storage::WideToUtf8(name ? name : L"") + "]";
    }
    void OnStagesEnd() override {
        std::lock_guard lock(mutex);
        stage.clear();
    }
    void OnReadErrors(uint32_t failed, uint32_t total, uint64_t, bool) override {
        std::fprintf(stderr, "\n%u of %u reads failed\n", failed, total);
    }
    std::string Stage() {
        std::lock_guard lock(mutex);
        return stage;
    }

private:
    std::mutex mutex;
    std::string stage;
};

struct FinishWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool startFailed = false;
    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishWaiter*>(user);
        std::lock_guard lock(self->mutex);
        if (code == ScanEngine::Finished) self->finished = true;
        if (code == ScanEngine::StartFailed) self->startFailed = true;
        self->cv.notify_all();
    }
};

// The progress line: redrawn in place on a terminal; elsewhere only the final line is written.
void ShowProgress(ScanEngine& engine, DriverCallBack& callback, std::chrono::steady_clock::time_point began,
                  bool terminal) {
    uint64_t analysed, total, files, bytes;
    engine.GetScanProgress(analysed, total, files, bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double mbps = seconds > 0 ? analysed * 512.0 / 1e6 / seconds : 0;
    std::fprintf(stderr, "%s%5.1f%%  %8.1f MB/s  %llu files  %s%s", terminal ? "\r" : "",
                 total ? 100.0 * analysed / total : 0.0, mbps, static_cast<unsigned long long>(files),
                 callback.Stage().c_str(), terminal ? "\033[K" : "\n");
}

// Saves the paused or ended scan into the --save folder under a name made from the local time.
bool SaveProgress(ScanEngine& engine, const Options& options, bool terminal) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t name[64];
    std::swprintf(name, 64, L"Save_%04d%02d%02d_%02d%02d%02d.dat", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const bool saved = engine.SaveScanProgress(storage::Utf8ToWide(options.saveDir), name, kIndexName);
    std::string folder = options.saveDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::fprintf(stderr, "%s%s %s%s\n", terminal ? "\n" : "",
                 saved ? "saved the scan to" : "could not save the scan to", folder.c_str(),
                 storage::WideToUtf8(name).c_str());
    return saved;
}

// Whether the --resume file is a saved state of this very scan; says why not.
bool CheckResume(const ScanInput& input, uint64_t deviceSectors) {
    std::string whyNot;
    if (ScanEngine::CanResume(input, deviceSectors, &whyNot)) return true;
    std::fprintf(stderr, "cannot resume from %s: %s\n", storage::WideToUtf8(input.m_strLoadScanSave).c_str(),
                 whyNot.c_str());
    return false;
}

// Writes the listing and the export that the options ask for; false when something could not be written.
bool WriteResults(ResultSource& results, const Options& options) {
    if (!options.listFile.empty()) {
        if (options.listFile == "-") {
            WriteListing(results, std::cout);
        } else {
            std::ofstream out(options.listFile, std::ios::trunc);
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", options.listFile.c_str());
                return false;
            }
            WriteListing(results, out);
        }
    }
    if (!options.exportDir.empty()) {
        mkdir(options.exportDir.c_str(), 0755);
        if (storage::FolderLiesOnScannedDevice(options.exportDir, options.path)) {
            std::fprintf(stderr,
                         "refusing to export to %s: it lies on the scanned device (or cannot be checked)\n",
                         options.exportDir.c_str());
            return false;
        }
        const size_t n = ExportFiles(results, options.exportDir, std::cerr);
        std::fprintf(stderr, "exported %zu files to %s\n", n, options.exportDir.c_str());
    }
    return true;
}

// Opens the one volume at --at and builds its tree, as the engine does with a volume it finds.
int RunVolume(const Options& options) {
    auto volume = std::make_shared<VolumeTree>();
    switch (volume->Open(options.path, options.at)) {
        case VolumeTree::OpenResult::kOpened:
            break;
        case VolumeTree::OpenResult::kCannotRead:
            std::fprintf(stderr, "cannot open %s for reading\n", storage::WideToUtf8(options.path).c_str());
            return 1;
        case VolumeTree::OpenResult::kNoVolume:
            std::fprintf(stderr, "no NTFS, FAT or exFAT volume at sector %llu\n",
                         static_cast<unsigned long long>(options.at));
            return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    const bool built = volume->Build([] { return g_interrupts == 0; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%s: %u nodes, %u files in %.3f s\n", built ? "tree built" : "tree build stopped",
                 volume->NodeCount(), volume->FileCount(), seconds);
    const auto results = VolumeResults(volume);
    return WriteResults(*results, options) ? (built ? 0 : 1) : 1;
}

// Scans the region through the exported engine and writes what it published.
int RunScan(const Options& options) {
    uint64_t count = options.count;
    uint64_t deviceSectors = 0;
    if (count == 0 || !options.resumeFile.empty()) {
        if (!ScanEngine::GetDeviceSectorCount(options.path, deviceSectors)) {
            std::fprintf(stderr, "cannot open %s for reading\n", storage::WideToUtf8(options.path).c_str());
            return 1;
        }
    }
    if (count == 0) {
        count = deviceSectors > options.start ? deviceSectors - options.start : 0;
        if (count == 0) {
            std::fprintf(stderr, "the start lies beyond the end of the device\n");
            return 1;
        }
    }
    if (!options.resumeFile.empty() && options.mode != 0) {
        std::fprintf(stderr, "--resume needs a scan of mode 0\n");
        return 2;
    }

    DriverCallBack callback;
    ScanInput input;
    input.m_strDiskSymlink = options.path;
    input.m_strPartSymlink = options.path;
    input.m_strDiskDesc = options.path;
    input.m_nStartSector = options.start;
    input.m_nSectorCount = count;
    input.m_nScanMode = options.mode;
    input.m_nTargetKind = options.target;
    input.m_pCallBack = &callback;
    input.m_strWantPath = options.wantPath;
    input.m_strLoadScanSave = storage::Utf8ToWide(options.resumeFile);
    if (!options.resumeFile.empty() && !CheckResume(input, deviceSectors)) return 1;

    ScanEngine engine;
    FinishWaiter waiter;
    engine.SetNotifyCallback(&FinishWaiter::OnNotify, &waiter);
    if (options.onlyDeleted) engine.SetNodeFilter(&NodeFilterOnlyDeleted, nullptr);
    const auto began = std::chrono::steady_clock::now();
    if (!engine.Start(input)) {
        std::fprintf(stderr, "the scan could not be started\n");
        return 1;
    }

    const bool terminal = isatty(STDERR_FILENO);
    const bool saving = !options.saveDir.empty();
    bool stopRequested = false;
    bool pausedAndSaved = false;
    bool saveFailed = false;
    for (;;) {
        {
            std::unique_lock lock(waiter.mutex);
            if (waiter.cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return waiter.finished; }))
                break;
        }
        const int interrupts = g_interrupts.load();
        if (saving && interrupts == 1 && !pausedAndSaved) {
            // The first Ctrl-C pauses and saves; the scan waits for a second one.
            engine.SetPause(true);
            saveFailed = !SaveProgress(engine, options, terminal);
            pausedAndSaved = true;
            std::fprintf(stderr, "paused; press Ctrl-C again to stop\n");
        } else if (interrupts > (saving ? 1 : 0) && !stopRequested) {
            std::fprintf(stderr, "\nstopping...\n");
            engine.Stop();
            stopRequested = true;
        }
        engine.TickPreview(kTickBudget);  // as the program does while a scan runs
        if (terminal) ShowProgress(engine, callback, began, true);
    }
    // Take in what the scan found last, until the view has settled.
    while (engine.TickPreview(0) || !engine.FilterEnding()) {
    }
    ShowProgress(engine, callback, began, terminal);
    std::string internalError;
    const bool failed = engine.EndedOnInternalError(&internalError);
    if (failed)
        std::fprintf(stderr, "%sthe scan ended on an internal error of the engine: %s\n",
                     terminal ? "\n" : "", internalError.c_str());
    else
        std::fprintf(stderr, "%s%s\n", terminal ? "\n" : "", stopRequested ? "stopped" : "finished");
    std::string notResumed;
    if (!options.resumeFile.empty() && !stopRequested && !engine.ResumedFromSave(&notResumed))
        std::fprintf(stderr, "the saved scan was not used (%s); the region was scanned from its start\n",
                     notResumed.c_str());
    if (saving && !pausedAndSaved) saveFailed = !SaveProgress(engine, options, false);

    const auto results = ViewResults(engine.GetView());
    if (!WriteResults(*results, options)) return 1;
    if (failed) return kInternalErrorExit;
    return stopRequested ? 130 : saveFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return options.volume ? RunVolume(options) : RunScan(options);
}
