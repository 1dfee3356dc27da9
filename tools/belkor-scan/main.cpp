// belkor-scan: scans an image file or a device through the engine's exported ScanEngine, shows the
// progress on stderr and writes what the scan published; or opens one volume and builds its tree.
// Every output is opened before the scan starts and checked by what was opened, then written through
// that descriptor only: nothing is ever written to the scanned device.
// The options, the listing's columns and the exit codes are described by Usage() below.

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
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ExitCodes.h"
#include "PreScanChecks.h"
#include "ScanReport.h"
#include "belkor/ScanEngine.h"
#include "belkor/ScanView.h"
#include "belkor/VolumeTree.h"
#include "encoding/TextCodec.h"
#include "storage/BoundedWait.h"
#include "storage/DeviceAccess.h"
#include "storage/Errors.h"
#include "storage/OutputTree.h"
#include "storage/SourceAnswers.h"

namespace {

// Signals: SIGTERM, and a SIGINT sent by another process, stop the scan (saving it first with --save); a
// Ctrl-C typed at a terminal pauses a scan that is being saved, and a second one stops it.
std::atomic<int> g_interrupts{0};          // SIGINTs received
std::atomic<bool> g_sentInterrupt{false};  // a SIGINT came from another process, not from a terminal
std::atomic<bool> g_terminated{false};     // SIGTERM received
std::atomic<int> g_signals{0};             // SIGINTs and SIGTERMs received
// Whether a signal cuts short at once every wait for a file system under way (BoundedWait.h), so that
// nothing the run does after it waits for a source or an output that does not answer. Not while a scan
// is being saved: the save waits for the read under way first, and the stop cuts the waits after it.
std::atomic<bool> g_signalCutsWaits{true};
constexpr unsigned kTickBudget = 50000;  // node records taken into the view per tick while scanning
// How long the scan is given to end after it was told to stop; a scan that has not ended by then (a
// thread of it held by the kernel) is left behind, and what it found so far is written all the same.
constexpr auto kStopGrace = std::chrono::seconds(2);

// Every wait for a file system under way, the driver's own and the engine's (each keeps its own).
void CutWaitsShort() {
    storage::CutWaitsShort();
    ScanEngine::CutWaitsShort();
}

void OnSignal(int signal, siginfo_t* info, void*) {
    g_signals.fetch_add(1);
    if (signal == SIGTERM) {
        g_terminated = true;
    } else {
        if (!info || info->si_code != SI_KERNEL) g_sentInterrupt = true;
        g_interrupts.fetch_add(1);
    }
    if (g_signalCutsWaits.load()) CutWaitsShort();
}

bool StopSignalled() {
    return g_interrupts.load() > 0 || g_terminated.load();
}

// The exit status of a run that a signal stopped.
int StoppedStatus() {
    return g_terminated ? kExitTerminated : kExitInterrupted;
}

struct Options {
    std::wstring path;
    uint64_t start = 0;
    uint64_t count = 0;  // 0: to the end of the device
    uint32_t mode = 0;
    uint32_t target = 1;
    std::string listFile;
    std::string exportDir;
    bool volume = false;  // open one volume and build its tree instead of scanning
    uint64_t at = 0;      // the volume's boot sector
    bool atGiven = false;
    bool onlyDeleted = false;  // --filter deleted
    std::wstring wantPath;     // --want
    std::string saveDir;       // --save: the folder the scan's progress is saved into
    std::string resumeFile;    // --resume: a progress data file to resume from
    std::string scanOnly;      // the first option given that only a sector scan takes
    std::vector<std::string> operands;  // every argument that is not an option: the image or device
    bool help = false;                  // --help: the usage text, and nothing else
    std::string badUsage;               // what is wrong with the command line, when something is
};

constexpr wchar_t kIndexName[] = L"ScanSave.idx";

void Usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: belkor-scan [--start LBA] [--count SECTORS] [--mode N] [--target N] [--filter deleted]\n"
        "                   [--want PATH] [--list FILE|-] [--export DIR] [--save DIR] [--resume FILE]\n"
        "                   IMAGE-OR-DEVICE\n"
        "       belkor-scan --volume [--at LBA] [--list FILE|-] [--export DIR] IMAGE-OR-DEVICE\n"
        "\n"
        "Scans an image or a device sector by sector, showing progress on standard error, and writes what\n"
        "it found. The scanned image or device is only ever read: every output is opened before the scan\n"
        "starts, checked by what was opened, refused when it lies on what is scanned, and written through\n"
        "what was opened only.\n"
        "\n"
        "Refused outputs: any that is, or lies on, the scanned image or device (through a loop device or a\n"
        "mount of it), standard output and error included (exit 1, nothing written to them); as a listing\n"
        "also a symbolic link, a folder, a FIFO, a socket, a block device and any character device but\n"
        "/dev/null. /dev/null takes the listing, as it keeps nothing. On a FUSE or network mount whose\n"
        "storage cannot be established (judged by what its daemon holds, never by its name) only new\n"
        "files are made: an existing file there is refused, and every output there while the scanned\n"
        "image or a device made on it is mounted.\n"
        "\n"
        "  IMAGE-OR-DEVICE  an image file, a block device (reading one needs root), \\\\.\\PhysicalDriveN or "
        "\\\\.\\X:\n"
        "  --start LBA      the first sector to scan (default 0)\n"
        "  --count SECTORS  how many sectors to scan (default: to the end)\n"
        "  --mode N         0 normal (default), 1 or 2 also MOV/MP4 video fragments, 3 MPEG-TS video "
        "fragments\n"
        "  --target N       1 whole region (default), 2 free space only, 5 free space only with every\n"
        "                   folder shown, 8 list partitions only\n"
        "  --filter deleted show only deleted files (and the folders that hold them)\n"
        "  --want PATH      show only the way to that folder, its contents and the lost files; the first\n"
        "                   part names the drive (D:\\Photos)\n"
        "  --list FILE      one line per found node (- for standard output): partition index, partition\n"
        "                   name, path (\\ between names), kind, size in bytes, modification time (UTC, - "
        "when\n"
        "                   unknown), first data sector, \"beyond end\" or \"partly beyond end\" when the\n"
        "                   file's data lies past the end of the device (- otherwise); tab-separated\n"
        "                   UTF-8; names as the volume holds them, control characters, %% and \\ as\n"
        "                   %%XX (the character's code), the names . and .. as %%2E and %%2E%%2E\n"
        "  --export DIR     the data of every found file, a folder per partition, with the files'\n"
        "                   modification times; everything is made new (a name taken in DIR, or used twice\n"
        "                   in a folder, is numbered, live files first); a file not written whole is kept\n"
        "                   as NAME.partial, or removed when nothing of it was written; a file that holds\n"
        "                   no data of its own (an NTFS system file kept in indexes) is named, not written\n"
        "  --save DIR       save the scan's progress into DIR (a new data file Save_DATE_TIME.dat listed in\n"
        "                   DIR/ScanSave.idx; Save_DATE_TIME_2.dat for a second save of that second) when\n"
        "                   the scan ends or is stopped (modes 0 to 2)\n"
        "  --resume FILE    go on from a progress data file saved by --save from the same device, region "
        "and\n"
        "                   mode (modes 0 to 2)\n"
        "  --volume         open the volume whose boot sector is at --at and build its tree, without a\n"
        "                   sector scan\n"
        "  --at LBA         the boot sector of the --volume (default 0)\n"
        "  --help           this text\n"
        "\n"
        "Ctrl-C or SIGTERM stops the scan and writes what was found so far. With --save the scan is saved\n"
        "first; a Ctrl-C typed at a terminal then pauses the scan, and a second Ctrl-C stops it. Ctrl-C or\n"
        "SIGTERM while the listing or the export is written stops them, keeping what was written. After a\n"
        "stop no source or output that does not answer is waited for more than a moment.\n"
        "\n"
        "Exit status:\n"
        "  0    finished; everything asked for was written\n"
        "  1    the input could not be read, an output path was refused, the scan could not be started or\n"
        "       resumed, the volume could not be opened, or --want matched nothing\n"
        "  2    wrong command line\n"
        "  3    finished, but some output could not be written (the count is printed), a standard output\n"
        "       closed by its reader among them\n"
        "  4    finished and everything was written, but some sectors could not be read: the scan or the\n"
        "       volume missed them (their count and the records lost with them are printed), or some\n"
        "       exported files hold zeros where their sectors could not be read, or end where their\n"
        "       cluster chains could not be followed (each is named); a disk that stopped answering is\n"
        "       said to, with how much of it was read, in place of \"finished\"\n"
        "  5    the scan ended on an internal error of the engine (it is printed); what was found\n"
        "       until then is written\n"
        "  130  stopped by Ctrl-C (SIGINT)\n"
        "  143  stopped by SIGTERM\n");
}

// A bad command line: says what is wrong, and where to look.
void SayBadUsage(const std::string& message) {
    std::fprintf(stderr, "belkor-scan: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'belkor-scan --help' for more information.\n");
}

bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    if (*text == '-' || *text == '+') return false;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end && *end == '\0' && end != text;
}

// A value of --mode or --target that the engine gives a meaning, with the words of the help.
struct KnownValue {
    uint32_t value;
    const char* meaning;
};
constexpr uint32_t Mode(ScanMode mode) {
    return static_cast<uint32_t>(mode);
}
constexpr KnownValue kScanModes[] = {{Mode(ScanMode::Normal), "normal"},
                                     {Mode(ScanMode::Mp4Fragments), "also MOV/MP4 video fragments"},
                                     {Mode(ScanMode::MovFragments), "the same as 1"},
                                     {Mode(ScanMode::MtsFragments), "MPEG-TS video fragments"}};
constexpr KnownValue kTargetKinds[] = {{kTargetWholeRegion, "whole region"},
                                       {kTargetLostFiles, "free space only"},
                                       {kTargetFreeSpace, "free space only with every folder shown"},
                                       {kTargetListOnly, "list partitions only"}};

// Takes `text` when it is the number of one of the known values; the engine would scan any other
// number in some way of its own, which is never what was asked for.
bool ParseKnown(const char* text, std::span<const KnownValue> known, uint32_t& value) {
    uint64_t n = 0;
    if (!ParseNumber(text, n)) return false;
    const auto found =
        std::find_if(known.begin(), known.end(), [n](const KnownValue& k) { return k.value == n; });
    if (found == known.end()) return false;
    value = found->value;
    return true;
}

std::string KnownValues(std::span<const KnownValue> known) {
    std::string text;
    for (const KnownValue& k : known)
        text.append(text.empty() ? "" : ", ").append(std::to_string(k.value)).append(" ").append(k.meaning);
    return text;
}

// Returns -1 to go on with the options, or the exit status to end with: then `o.help` asks for the usage
// text, or `o.badUsage` says what is wrong. Nothing is printed here: what is printed waits until the
// standard streams have been judged against the images the command line names (AnswerWithoutScan).
// Every argument is looked at, after a wrong one too, so that the images named are all known.
int ParseOptions(int argc, char** argv, Options& o) {
    static const option longOptions[] = {
        {"start", required_argument, nullptr, 's'},  {"count", required_argument, nullptr, 'c'},
        {"mode", required_argument, nullptr, 'm'},   {"target", required_argument, nullptr, 't'},
        {"list", required_argument, nullptr, 'l'},   {"export", required_argument, nullptr, 'e'},
        {"volume", no_argument, nullptr, 'v'},       {"at", required_argument, nullptr, 'a'},
        {"filter", required_argument, nullptr, 'f'}, {"want", required_argument, nullptr, 'w'},
        {"save", required_argument, nullptr, 'S'},   {"resume", required_argument, nullptr, 'R'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
    };
    const auto BadUsage = [&o](const std::string& message) {
        if (o.badUsage.empty()) o.badUsage = message;
        return kExitUsage;
    };
    auto notNumber = [&](const char* name, const char* value, const std::string& range) {
        return BadUsage(std::string("--") + name + ": '" + value + "' is not " + range);
    };
    opterr = 0;  // getopt would print its complaint at once
    int c;
    int index = 0;
    while ((c = getopt_long(argc, argv, "", longOptions, &index)) != -1) {
        if (!o.badUsage.empty() || o.help) continue;  // the answer is known; the images named are sought
        const char* name = c == '?' ? "" : longOptions[index].name;
        if (std::strchr("scmtfwSR", c) && o.scanOnly.empty()) o.scanOnly = std::string("--") + name;
        if (std::strchr("leSRw", c) && *optarg == '\0')
            BadUsage(std::string("--") + name + " needs a value");
        switch (c) {
            case 's':
                if (!ParseNumber(optarg, o.start)) notNumber(name, optarg, "a sector number");
                break;
            case 'c':
                if (!ParseNumber(optarg, o.count)) notNumber(name, optarg, "a count of sectors");
                break;
            case 'm':
                if (!ParseKnown(optarg, kScanModes, o.mode))
                    notNumber(name, optarg, "a scan mode (" + KnownValues(kScanModes) + ")");
                break;
            case 't':
                if (!ParseKnown(optarg, kTargetKinds, o.target))
                    notNumber(name, optarg, "a target (" + KnownValues(kTargetKinds) + ")");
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
                if (!ParseNumber(optarg, o.at)) notNumber(name, optarg, "a sector number");
                o.atGiven = true;
                break;
            case 'f':
                if (std::string(optarg) != "deleted")
                    BadUsage(std::string("--filter: '") + optarg +
                                    "' is not a filter (there is one: deleted)");
                o.onlyDeleted = true;
                break;
            case 'w':
                o.wantPath = DecodeUtf8(optarg);
                break;
            case 'S':
                o.saveDir = optarg;
                break;
            case 'R':
                o.resumeFile = optarg;
                break;
            case 'h':
                o.help = true;
                break;
            default: {
                // getopt's own words: a long option of ours without its value, or anything else unknown
                const std::string given = argv[optind - 1];
                BadUsage(optopt && given.starts_with("--") ? "option '" + given + "' requires an argument"
                                                           : "unrecognized option '" + given + "'");
                break;
            }
        }
    }
    o.operands.assign(argv + optind, argv + argc);
    if (o.help) return kExitDone;
    if (!o.badUsage.empty()) return kExitUsage;
    if (optind == argc) return BadUsage("give the image or device to scan");
    if (optind + 1 != argc)
        return BadUsage(std::string("one image or device at a time (also given: '") + argv[optind + 1] +
                        "')");
    if (o.volume && !o.scanOnly.empty())
        return BadUsage(o.scanOnly +
                        " belongs to a sector scan; --volume lists the whole volume without one");
    if (!o.volume && o.atGiven) return BadUsage("--at belongs to --volume");
    if (!o.resumeFile.empty() && o.mode == static_cast<uint32_t>(ScanMode::MtsFragments))
        return BadUsage("--resume needs a scan of mode 0, 1 or 2");
    if (!o.saveDir.empty() && o.mode == static_cast<uint32_t>(ScanMode::MtsFragments))
        return BadUsage("--save needs a scan of mode 0, 1 or 2: a scan of mode 3 cannot be resumed");
    o.path = DecodeUtf8(argv[optind]);
    return -1;
}

// A call on an output opened before the scan (the listing's write, its truncation, a close), which may
// wait for a FUSE daemon that is stopped: it is given the time a file system has to answer, and a stop
// cuts it short (storage/SourceAnswers.h). Once one did not answer, nothing more is asked of that file:
// the rest fail at once. The answer: 0 or an errno.
int OnOutput(int fd, std::function<int()> call) {
    // What the descriptor names, as the kernel holds it: this look never waits.
    const std::optional<storage::SourceKey> output =
        storage::SourceOfPath("/proc/self/fd/" + std::to_string(fd));
    if (!output) return EBADF;
    return storage::AskSource(*output, std::move(call));
}

// Closes an output opened before the scan without waiting for a file system that does not answer.
void CloseOutput(int fd) {
    if (fd < 0) return;
    const std::optional<storage::SourceKey> output =
        storage::SourceOfPath("/proc/self/fd/" + std::to_string(fd));
    if (output)
        storage::CloseOfSource(*output, fd);
    else
        close(fd);
}

// The outputs of the run, opened before the scan and written through only: the listing file (none for
// standard output), the folder the scan is saved into and the export folder. `input` is the scanned
// device or image as the check opened it, and `source` the descriptor it opened, which the scan reads
// through.
struct Outputs {
    storage::DeviceIdentity input;
    int source = -1;
    int listing = -1;
    int saveFolder = -1;
    int exportFolder = -1;  // taken over by the export's output tree

    Outputs() = default;
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs() {
        for (int fd : {source, listing, saveFolder, exportFolder}) CloseOutput(fd);
    }
};

// Everything that can be known to fail before the scan starts, so that it never runs in vain and never
// writes to what it scans. The input is opened once, and the scan reads through what was opened. Standard
// error is judged first: when it lies on the scanned device, nothing is written to it, not even why.
// Every output is then judged by its path before any is made, and the outputs are opened, folders first,
// so that a refused folder leaves no listing file behind.
int CheckBeforeScan(const Options& o, Outputs& outputs) {
    std::string why;
    const std::string input = EncodeUtf8(o.path);
    const std::optional<storage::DeviceIdentity> scanned =
        CheckInput(o.path, outputs.source, why, StopSignalled);
    // Stopped while the input was looked at: nothing is said, as standard error is not checked yet.
    if (!scanned && StopSignalled()) return StoppedStatus();
    if (!scanned) {
        std::fprintf(stderr, "belkor-scan: cannot read %s: %s\n", input.c_str(), why.c_str());
        return kExitFailed;
    }
    outputs.input = *scanned;
    storage::ScannedDeviceGuard guard({*scanned});
    // A stop that cut a look short ends the run as stopped, without a word.
    if (!CheckStandardStream(STDERR_FILENO, guard, why)) return StopSignalled() ? StoppedStatus() : kExitFailed;
    if (!CheckStandardStream(STDOUT_FILENO, guard, why)) {
        if (StopSignalled()) return StoppedStatus();
        std::fprintf(stderr, "belkor-scan: will not write to standard output: %s\n", why.c_str());
        return kExitFailed;
    }
    struct Output {
        const std::string& path;
        OutputKind kind;
        const char* what;
        int& fd;
    };
    const Output all[] = {Output{o.saveDir, OutputKind::kPrivateFolder, "the saved scan", outputs.saveFolder},
                          Output{o.exportDir, OutputKind::kFolder, "the export", outputs.exportFolder},
                          Output{o.listFile, OutputKind::kFile, "the listing", outputs.listing}};
    const auto refuse = [&](const Output& out) -> int {
        if (StopSignalled()) return StoppedStatus();  // the stop cut the look at it short
        std::fprintf(stderr, "belkor-scan: will not write %s to %s: %s\n", out.what, out.path.c_str(),
                     why.c_str());
        return kExitFailed;
    };
    for (const Output& out : all) {
        if (out.path.empty() || out.path == "-") continue;
        if (const storage::OutputVerdict verdict = guard.CheckPath(out.path); storage::Refuses(verdict)) {
            why = storage::RefusalText(verdict);
            return refuse(out);
        }
    }
    for (const Output& out : all) {
        if (out.path.empty()) continue;
        if (out.path == "-" && out.kind == OutputKind::kFile) continue;  // standard output, judged above
        out.fd = OpenOutput(out.path, out.kind, {*scanned}, why, StopSignalled);
        bool ok = out.fd >= 0;
        if (ok && &out.fd == &outputs.saveFolder)
            ok = CheckSaveFolder(out.fd, out.path, EncodeUtf8(kIndexName), why);
        if (!ok) return refuse(out);
    }
    if (!o.resumeFile.empty() && !CheckResumeFile(o.resumeFile, why, StopSignalled)) {
        if (StopSignalled()) return StoppedStatus();
        std::fprintf(stderr, "belkor-scan: cannot resume from %s: %s\n", o.resumeFile.c_str(), why.c_str());
        return kExitFailed;
    }
    return kExitDone;
}

// The name the engine opens the input by: the descriptor the check opened, as /proc names it, so that
// the scan reads what was checked, whatever the path names by then. A device name (\\.\PhysicalDriveN,
// \\.\X:) is given as it is: the engine tells disks and letters by it, and what it opened is compared
// with what was checked before anything is written.
std::wstring ReadThrough(const Options& o, const Outputs& outputs) {
    if (o.path.starts_with(L"\\\\.\\") || o.path.starts_with(L"\\\\?\\")) return o.path;
    return L"/proc/self/fd/" + std::to_wstring(outputs.source);
}

// What the run read: the devices the engine or the volume opened, the input named as it was given; the
// input as it was checked when they opened nothing (then nothing else was read either).
std::vector<storage::DeviceIdentity> WhatWasRead(std::vector<storage::DeviceIdentity> opened,
                                                 const Outputs& outputs) {
    if (opened.empty()) opened.push_back(outputs.input);
    for (storage::DeviceIdentity& device : opened)
        if (device.SameAs(outputs.input)) device.path = outputs.input.path;
    return opened;
}

// Before anything is written: the run read the device that was checked, and no output lies on any
// device it read (the listing of every disk reads them all), each judged again by what was opened, and
// standard error among them. Says why not on stderr, unless it is standard error that lies there.
bool OutputsClearOf(const std::vector<storage::DeviceIdentity>& scanned, const Options& o,
                    const Outputs& outputs) {
    if (std::none_of(scanned.begin(), scanned.end(),
                     [&](const storage::DeviceIdentity& d) { return d.SameAs(outputs.input); })) {
        std::fprintf(stderr, "belkor-scan: will write nothing: %s was checked, but the scan read %s\n",
                     outputs.input.Describe().c_str(), scanned.front().Describe().c_str());
        return false;
    }
    storage::ScannedDeviceGuard guard(scanned);
    std::string why;
    if (!CheckStandardStream(STDERR_FILENO, guard, why)) return false;
    if (!CheckStandardStream(STDOUT_FILENO, guard, why)) {
        std::fprintf(stderr, "belkor-scan: will not write to standard output: %s\n", why.c_str());
        return false;
    }
    const struct {
        int fd;
        const std::string& path;
        const char* what;
    } held[] = {{outputs.saveFolder, o.saveDir, "the saved scan"},
                {outputs.exportFolder, o.exportDir, "the export"},
                {outputs.listing, o.listFile, "the listing"}};
    for (const auto& out : held) {
        if (out.fd >= 0 && !CheckOpenedOutput(out.fd, out.path, guard, why)) {
            std::fprintf(stderr, "belkor-scan: will not write %s to %s: %s\n", out.what, out.path.c_str(),
                         why.c_str());
            return false;
        }
    }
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
        // Appended piece by piece: a chain of + starting from a literal trips g++'s -Wrestrict when
        // optimising.
        stage = '[';
        stage.append(std::to_string(index)).append("/").append(std::to_string(count)).append(" ");
        stage.append(EncodeUtf8(name ? name : L""));
        stagePercent.clear();
    }
    void OnStageProgress(int, uint64_t done, uint64_t total) override {
        std::lock_guard lock(mutex);
        stagePercent = ' ';
        stagePercent.append(std::to_string(total ? done * 100 / total : 0)).append("%");
    }
    void OnStagesEnd() override {
        std::lock_guard lock(mutex);
        stage.clear();
        stagePercent.clear();
    }
    // Told in the summary, once the scan has ended.
    void OnReadErrors(uint32_t, uint32_t, uint64_t failedBytes, bool) override { unreadableBytes = failedBytes; }
    std::atomic<uint64_t> unreadableBytes{0};
    std::string Stage() {
        std::lock_guard lock(mutex);
        std::string shown = stage;
        if (!shown.empty()) shown.append(stagePercent).append("]");
        return shown;
    }

private:
    std::mutex mutex;
    std::string stage, stagePercent;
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

// Saves the paused or ended scan into the --save folder, held open since before the scan, under a name
// made from the local time.
bool SaveProgress(ScanEngine& engine, const Options& options, const Outputs& outputs, bool terminal) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::wstring name = ScanEngine::SaveFileName(local);
    const bool clear = OutputsClearOf(WhatWasRead(engine.ScannedDevices(), outputs), options, outputs);
    const bool saved = clear && engine.SaveScanProgress(outputs.saveFolder, name, kIndexName, &name);
    std::string folder = options.saveDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Why a save failed, where the folder tells it (an index that is no longer a regular file). An output
    // refused has been told why already: its file system is not asked again (one that did not answer would
    // cost its time limit once more).
    std::string why;
    if (!saved && clear && !CheckSaveFolder(outputs.saveFolder, options.saveDir, EncodeUtf8(kIndexName), why))
        why = ": " + why;
    std::fprintf(stderr, "%s%s %s%s%s\n", terminal ? "\n" : "",
                 saved ? "saved the scan to" : "could not save the scan to", folder.c_str(),
                 EncodeUtf8(name).c_str(), why.c_str());
    return saved;
}

// Whether the --resume file is a saved state of this very scan; says why not.
bool CheckResume(const ScanInput& input, uint64_t deviceSectors) {
    std::string whyNot;
    if (ScanEngine::CanResume(input, deviceSectors, &whyNot)) return true;
    if (StopSignalled()) return false;  // a stop cut the reading of it short
    std::fprintf(stderr, "cannot resume from %s: %s\n", EncodeUtf8(input.m_strLoadScanSave).c_str(),
                 whyNot.c_str());
    return false;
}

// Whether some node lies on the --want path (its first part names the drive and is not compared).
bool WantedPathMatched(ResultSource& results, const std::wstring& wantPath) {
    std::vector<std::wstring> wanted;
    std::wstring part;
    for (wchar_t c : wantPath + L"\\") {
        if (c != L'\\' && c != L'/') {
            part.push_back(c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c);
        } else if (!part.empty()) {
            wanted.push_back(std::move(part));
            part.clear();
        }
    }
    if (!wanted.empty()) wanted.erase(wanted.begin());
    bool matched = false;
    results.ForEachNode([&](const FoundNode& node) {
        if (node.path.size() < wanted.size()) return true;
        matched = std::equal(wanted.begin(), wanted.end(), node.path.begin(),
                             [](const std::wstring& w, std::wstring n) {
                                 for (wchar_t& c : n)
                                     if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
                                 return w == n;
                             });
        return !matched;
    });
    return matched;
}

// What the listing and the export wrote, and whether a signal stopped them.
struct Written {
    int status = kExitDone;
    bool stopped = false;
};

// A stream onto a descriptor opened before the scan: the listing is written through what was checked,
// each write within the time a file system has to answer (OnOutput).
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof m_buffer); }
    ~DescriptorBuffer() override { Flush(); }
    // The system's reason of the write that failed; 0 while none did.
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = char(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    bool Flush() {
        if (m_error != 0) return false;
        if (pptr() == pbase()) return true;
        // A copy of its own: a write given up on may still read it after this returns.
        auto bytes = std::make_shared<std::string>(pbase(), pptr());
        m_error = OnOutput(m_fd, [fd = m_fd, bytes] { return storage::WriteAll(fd, bytes->data(), bytes->size()); });
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return m_error == 0;
    }

    int m_fd;
    int m_error = 0;
    char m_buffer[1 << 16];
};

// Writes the listing and the export that the options ask for, through the outputs opened before the scan
// and checked since against every device it read (`scanned`). A SIGINT or SIGTERM beyond the
// `signalsBefore` that the scan had (those stopped or paused it) stops them between nodes and files and
// inside a file; what was written is kept.
Written WriteResults(ResultSource& results, const Options& options, Outputs& outputs,
                     const std::vector<storage::DeviceIdentity>& scanned, int signalsBefore) {
    Written written;
    int& status = written.status;
    const KeepGoing keepGoing = [signalsBefore] { return g_signals.load() == signalsBefore; };
    if (!options.listFile.empty()) {
        size_t lines = 0;
        if (options.listFile == "-") {
            // A standard output closed by its reader (`| head`) ends the listing, not the run.
            lines = WriteListing(results, std::cout, [&] { return keepGoing() && std::cout.good(); });
            std::cout.flush();
            if (!std::cout) {
                std::fprintf(stderr, "could not write the listing to standard output\n");
                status = kExitIncomplete;
            }
        } else {
            // What was there before goes only now, when there is something to write instead; the null
            // device holds nothing to empty.
            const int emptied = OnOutput(outputs.listing, [fd = outputs.listing] {
                struct stat st {};
                if (fstat(fd, &st) != 0) return errno;
                if (S_ISREG(st.st_mode) && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) return errno;
                return 0;
            });
            DescriptorBuffer buffer(outputs.listing);
            std::ostream out(&buffer);
            if (emptied == 0) lines = WriteListing(results, out, [&] { return keepGoing() && out.good(); });
            out.flush();
            if (emptied != 0 || !out) {
                const int error = emptied != 0 ? emptied : buffer.Error();
                std::fprintf(stderr, "could not write the listing to %s: %s\n", options.listFile.c_str(),
                             error == ETIMEDOUT ? "its file system did not answer" : std::strerror(error));
                status = kExitIncomplete;
            }
        }
        if (!keepGoing()) {
            std::fprintf(stderr, "the listing was stopped after %zu lines\n", lines);
            written.stopped = true;
            return written;
        }
    }
    if (!options.exportDir.empty()) {
        storage::OutputTree tree(scanned);
        std::string why;
        const int folder = std::exchange(outputs.exportFolder, -1);
        if (!tree.Open(folder, options.exportDir, why)) {
            std::fprintf(stderr, "will not write the export to %s: %s\n", options.exportDir.c_str(),
                         why.c_str());
            written.status = kExitFailed;
            return written;
        }
        const ExportCount count = ExportFiles(results, tree, std::cerr, keepGoing);
        std::fprintf(stderr, "exported %zu files to %s\n", count.written, options.exportDir.c_str());
        if (count.withoutData)
            std::fprintf(stderr, "%zu files hold no data of their own and were not written\n",
                         count.withoutData);
        if (count.failed) {
            std::fprintf(stderr,
                         "%zu files could not be exported (%zu kept as NAME.partial with the part that was "
                         "written)\n",
                         count.failed, count.keptPartial);
            status = kExitIncomplete;
        }
        if (count.unreadable) {
            std::fprintf(stderr, "%zu exported files hold zeros where their sectors could not be read\n",
                         count.unreadable);
            if (status == kExitDone) status = kExitUnreadable;
        }
        if (count.chainLost) {
            std::fprintf(
                stderr, "%zu files could be exported only as far as their cluster chains could be followed\n",
                count.chainLost);
            if (status == kExitDone) status = kExitUnreadable;
        }
        if (count.reused)
            std::fprintf(
                stderr,
                "%zu deleted files were not exported whole: their clusters are now used by other files\n",
                count.reused);
        if (count.stopped) {
            std::fprintf(stderr, "the export was stopped\n");
            written.stopped = true;
            return written;
        }
    }
    if (!options.wantPath.empty() && !WantedPathMatched(results, options.wantPath)) {
        std::fprintf(stderr,
                     "nothing was found at --want %s (its first part names the drive, as in D:\\Photos)\n",
                     EncodeUtf8(options.wantPath).c_str());
        if (status == kExitDone || status == kExitUnreadable) status = kExitFailed;
    }
    return written;
}

// The status of a run that was stopped by a signal, or else the status of what it wrote.
int Outcome(bool stopped, const Written& written) {
    if (!stopped && !written.stopped) return written.status;
    return StoppedStatus();
}

// A run the open of whose input failed: stopped, when a signal cut the open short; otherwise why not.
int CannotOpen(const Options& options) {
    if (StopSignalled()) return StoppedStatus();
    // Why, where the open on this thread tells it (a disk that does not answer among them).
    const storage::OpenFailure failure = storage::LastOpenFailure();
    std::fprintf(stderr, "cannot open %s for reading%s%s\n", EncodeUtf8(options.path).c_str(),
                 failure.error != 0 ? ": " : "", failure.error != 0 ? storage::ErrorText(failure.error).c_str() : "");
    return kExitFailed;
}

// Opens the one volume at --at and builds its tree, as the engine does with a volume it finds.
int RunVolume(const Options& options, Outputs& outputs) {
    if (StopSignalled()) return StoppedStatus();  // stopped while the outputs were looked at
    auto volume = std::make_shared<VolumeTree>();
    switch (volume->Open(ReadThrough(options, outputs), options.at)) {
        case VolumeTree::OpenResult::kOpened:
            break;
        case VolumeTree::OpenResult::kCannotRead:
            return CannotOpen(options);
        case VolumeTree::OpenResult::kNoVolume:
            std::fprintf(stderr, "no NTFS, FAT or exFAT volume at sector %llu\n",
                         static_cast<unsigned long long>(options.at));
            return kExitFailed;
    }
    const auto began = std::chrono::steady_clock::now();
    const bool built = volume->Build([] { return !StopSignalled(); });
    const int signals = g_signals.load();
    // A signal that came as the build ended, when it no longer looked, stops the run all the same.
    const bool stopped = !built || StopSignalled();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%s: %u nodes, %u files in %.3f s\n", built ? "tree built" : "tree build stopped",
                 volume->NodeCount(), volume->FileCount(), seconds);
    ReadLoss loss{volume->UnreadableSectors(), {}};
    if (volume->UnreadableRecords() != 0 || volume->UnreadableDirSectors() != 0 ||
        volume->CutEntries() != 0 || volume->CutDirectories() != 0)
        loss.records.push_back({volume->DisplayName(), volume->UnreadableRecords(),
                                volume->UnreadableDirSectors(), volume->CutEntries(),
                                volume->CutDirectories(), volume->CutFolders(), volume->CutFolderEntries()});
    WriteReadLoss(loss, std::cerr);
    std::vector<storage::DeviceIdentity> opened;
    if (const auto device = volume->Device()) opened.push_back(*device);
    const std::vector<storage::DeviceIdentity> scanned = WhatWasRead(opened, outputs);
    // A stopped run whose outputs are refused (a stop, also one during this look, cuts it short) ends as
    // stopped.
    if (!OutputsClearOf(scanned, options, outputs))
        return stopped || StopSignalled() ? StoppedStatus() : kExitFailed;
    const auto results = VolumeResults(volume);
    Written written = WriteResults(*results, options, outputs, scanned, signals);
    if (!built && !StopSignalled()) return kExitFailed;
    if (loss.Any() && written.status == kExitDone) written.status = kExitUnreadable;
    return Outcome(stopped, written);
}

// A scan and what its threads call back into, owned together: a scan left behind after its stop still
// has them. The engine is declared last, so that it is destroyed first, its threads ended, before them.
struct ScanRun {
    DriverCallBack callback;
    FinishWaiter waiter;
    ScanEngine engine;
};

// A scan that did not end after its stop: left to end whenever the kernel lets its thread go, never waited
// for (its destructor would), and reachable, so that no leak is reported of it. A run that leaves one
// behind ends without destroying anything of the program (main), as its threads may still use it.
ScanRun* g_leftBehind = nullptr;

// Scans the region through the exported engine and writes what it published.
int RunScan(const Options& options, Outputs& outputs) {
    uint64_t count = options.count;
    uint64_t deviceSectors = 0;
    if (StopSignalled()) return StoppedStatus();  // stopped while the outputs were looked at
    if (count == 0 || !options.resumeFile.empty()) {
        if (!ScanEngine::GetDeviceSectorCount(ReadThrough(options, outputs), deviceSectors))
            return CannotOpen(options);
    }
    if (count == 0) {
        count = deviceSectors > options.start ? deviceSectors - options.start : 0;
        if (count == 0) {
            std::fprintf(stderr, "the start lies beyond the end of the device\n");
            return kExitFailed;
        }
    }

    ScanInput input;
    input.m_strDiskSymlink = ReadThrough(options, outputs);
    input.m_strPartSymlink = input.m_strDiskSymlink;
    input.m_strDiskDesc = options.path;
    input.m_nStartSector = options.start;
    input.m_nSectorCount = count;
    input.m_nScanMode = options.mode;
    input.m_nTargetKind = options.target;
    input.m_strWantPath = options.wantPath;
    input.m_strLoadScanSave = DecodeUtf8(options.resumeFile);
    if (!options.resumeFile.empty() && !CheckResume(input, deviceSectors))
        return StopSignalled() ? StoppedStatus() : kExitFailed;

    auto owned = std::make_unique<ScanRun>();
    DriverCallBack& callback = owned->callback;
    input.m_pCallBack = &callback;
    ScanEngine& engine = owned->engine;
    FinishWaiter& waiter = owned->waiter;
    engine.SetNotifyCallback(&FinishWaiter::OnNotify, &waiter);
    if (options.onlyDeleted) engine.SetNodeFilter(&NodeFilterOnlyDeleted, nullptr);
    const auto began = std::chrono::steady_clock::now();
    const bool saving = !options.saveDir.empty();
    // A scan being saved is saved at the stop before anything is cut short (g_signalCutsWaits).
    g_signalCutsWaits = !saving;
    if (StopSignalled() || !engine.Start(input)) {
        if (StopSignalled()) return StoppedStatus();
        std::fprintf(stderr, "the scan could not be started\n");
        return kExitFailed;
    }

    const bool terminal = isatty(STDERR_FILENO);
    bool stopRequested = false;
    bool pausedAndSaved = false;
    bool saveFailed = false;
    bool ended = true;  // the scan ended, rather than being left behind after its stop
    std::chrono::steady_clock::time_point stoppedAt;
    for (;;) {
        {
            std::unique_lock lock(waiter.mutex);
            if (waiter.cv.wait_for(lock, std::chrono::milliseconds(stopRequested ? 50 : 250),
                                   [&] { return waiter.finished; }))
                break;
        }
        if (stopRequested && std::chrono::steady_clock::now() - stoppedAt >= kStopGrace) {
            ended = false;
            break;
        }
        const int interrupts = g_interrupts.load();
        const bool stopWanted =
            g_terminated || (interrupts > 0 && (!saving || g_sentInterrupt || interrupts > 1));
        if (saving && interrupts == 1 && !stopWanted && !pausedAndSaved) {
            // A Ctrl-C typed at a terminal pauses and saves; the scan waits for a second one.
            engine.SetPause(true);
            saveFailed = !SaveProgress(engine, options, outputs, terminal);
            pausedAndSaved = true;
            std::fprintf(stderr,
                         "paused; press Ctrl-C again to stop (what was found so far is then written)\n");
        } else if (stopWanted && !stopRequested) {
            if (saving && !pausedAndSaved) {
                // The run's own waits (its looks at the save folder) last a moment from the stop on; the
                // engine's, the read under way among them, are cut only after the save.
                storage::CutWaitsShort();
                engine.SetPause(true);
                saveFailed = !SaveProgress(engine, options, outputs, terminal);
                pausedAndSaved = true;
            }
            std::fprintf(stderr, "%sstopping...\n", terminal ? "\n" : "");
            // From here on nothing waits for a source or an output that does not answer.
            g_signalCutsWaits = true;
            CutWaitsShort();
            engine.Stop();
            stopRequested = true;
            stoppedAt = std::chrono::steady_clock::now();
        }
        engine.TickPreview(kTickBudget);  // as the program does while a scan runs
        if (terminal) ShowProgress(engine, callback, began, true);
    }
    g_signalCutsWaits = true;
    const int signals = g_signals.load();
    // A signal that came during the last wait, as the scan finished, stops the run all the same.
    stopRequested = stopRequested || StopSignalled();
    // Take in what the scan found last, until the view has settled (a scan left behind settles never).
    if (ended) {
        while (engine.TickPreview(0) || !engine.FilterEnding()) {
        }
    } else {
        engine.TickPreview(0);
    }
    ShowProgress(engine, callback, began, terminal);
    std::string internalError;
    const bool failed = engine.EndedOnInternalError(&internalError);
    if (failed)
        std::fprintf(stderr, "%sthe scan ended on an internal error of the engine: %s\n",
                     terminal ? "\n" : "", internalError.c_str());
    else if (uint64_t read = 0, region = 0; !stopRequested && engine.DeviceDidNotAnswer(&read, &region))
        // Not finished: it could not read its disk for want of an answer.
        std::fprintf(stderr, "%sthe disk does not answer: %llu of %llu bytes were read\n", terminal ? "\n" : "",
                     static_cast<unsigned long long>(read * 512), static_cast<unsigned long long>(region * 512));
    else
        std::fprintf(stderr, "%s%s\n", terminal ? "\n" : "", stopRequested ? "stopped" : "finished");
    if (!ended) {
        std::fprintf(stderr,
                     "the scan did not end within %lld s of the stop (the system holds a read of it): what "
                     "it found so far is written\n",
                     static_cast<long long>(kStopGrace.count()));
        g_leftBehind = owned.release();
    }
    uint64_t unreadable = callback.unreadableBytes.load() / 512;
    // A stopped scan reports no read errors: what failed until the stop is told all the same.
    if (stopRequested && unreadable == 0) unreadable = engine.FailedSectors();
    const ReadLoss loss{unreadable, LostRecords(engine.GetView())};
    WriteReadLoss(loss, std::cerr);
    std::string notResumed;
    if (!options.resumeFile.empty() && !stopRequested && !engine.ResumedFromSave(&notResumed))
        std::fprintf(stderr, "the saved scan was not used (%s); the region was scanned from its start\n",
                     notResumed.c_str());
    if (saving && !pausedAndSaved) saveFailed = !SaveProgress(engine, options, outputs, false);
    // Saved or not, the save folder takes nothing more: it is judged no more, and a save folder that does
    // not answer holds up no other output.
    if (saving) CloseOutput(std::exchange(outputs.saveFolder, -1));

    const std::vector<storage::DeviceIdentity> scanned = WhatWasRead(engine.ScannedDevices(), outputs);
    // A stopped run whose outputs are refused (a stop, also one during this look, cuts it short) ends as
    // stopped.
    if (!OutputsClearOf(scanned, options, outputs))
        return stopRequested || StopSignalled() ? StoppedStatus() : kExitFailed;
    const auto results = ViewResults(engine.GetView());
    Written written = WriteResults(*results, options, outputs, scanned, signals);
    if (failed) return kExitInternalError;
    if (saveFailed && (written.status == kExitDone || written.status == kExitUnreadable))
        written.status = kExitIncomplete;
    if (loss.Any() && written.status == kExitDone) written.status = kExitUnreadable;
    return Outcome(stopRequested, written);
}

// Answers a command line that asks for no scan: the usage text for --help, or what is wrong with it. The
// answer is written only when its stream lies on none of the images or devices the command line names,
// as a scan's would be: a mistyped option never appends to the image it names.
int AnswerWithoutScan(const Options& o, int status) {
    std::vector<storage::DeviceIdentity> named;
    for (const std::string& operand : o.operands) {
        int held = -1;
        std::string why;
        const auto identity = CheckInput(DecodeUtf8(operand), held, why, [] { return false; });
        if (held >= 0) close(held);
        if (identity) named.push_back(*identity);
    }
    storage::ScannedDeviceGuard guard(named);
    std::string why;
    const auto clear = [&](int stream) { return named.empty() || CheckStandardStream(stream, guard, why); };
    const bool errorClear = clear(STDERR_FILENO);
    if (!o.help) {
        if (errorClear) SayBadUsage(o.badUsage);
        return status;
    }
    if (!clear(STDOUT_FILENO)) {
        if (errorClear) std::fprintf(stderr, "belkor-scan: will not write the help to standard output: %s\n", why.c_str());
        return kExitFailed;
    }
    Usage(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status >= 0)
        return AnswerWithoutScan(options, status);
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A standard output or error closed by its reader fails the writes to it, which say so; the run goes
    // on with the outputs of its own.
    signal(SIGPIPE, SIG_IGN);
    Outputs outputs;
    if (const int status = CheckBeforeScan(options, outputs); status != kExitDone) return status;
    const int status = options.volume ? RunVolume(options, outputs) : RunScan(options, outputs);
    if (g_leftBehind != nullptr) {
        // The scan left behind may still use what the program's end would destroy.
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
