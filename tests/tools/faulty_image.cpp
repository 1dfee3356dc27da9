// Serves an image file as a block device with bad sectors: the image is served through a FUSE mount
// (support/HeldImage.h) whose reads answer EIO where they touch a failing range, answer after SECONDS (or
// fail then, with --slow-fail) where they touch a slow range, or wait where they touch the held range, and
// a loop device is attached over the served file (read-only, with the logical sector size asked for). For
// the scripts that test belkor-scan on a failing disk. Prints the loop device on a line of its own, and
// "held" on the next once a read waits at the hold; SIGUSR1 answers every waiting and later read; SIGTERM
// or SIGINT detaches the loop device and unmounts, and says on standard error how many reads answered
// EIO. --log FILE writes a line for each read the device made: the time it came (seconds since the
// epoch), its offset and its length. --slow-on-signal makes the slow ranges slow only from SIGUSR2 on: a
// disk that starts to hang while it is in use (between two scans). --concurrent lets the kernel send reads
// side by side, as to a disk with a queue (the loop device reads its file past the page cache; without it
// reads come one by one).
//   faulty_image [--fail OFFSET:LENGTH]... [--slow OFFSET:LENGTH:SECONDS]...
//                [--slow-fail OFFSET:LENGTH:SECONDS]... [--hold OFFSET:LENGTH] [--sector-size N]
//                [--concurrent] [--log FILE] [--slow-on-signal] IMAGE
// Offsets and lengths in bytes; SECONDS may have a fraction. Exits with 77 and the reason where it cannot
// serve (without root, FUSE or a loop device), with 2 on a wrong command line.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/HeldImage.h"

namespace {

bool ParseRange(const std::string& text, uint64_t& offset, uint64_t& length) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        size_t used = 0;
        offset = std::stoull(text.substr(0, colon), nullptr, 0);
        length = std::stoull(text.substr(colon + 1), &used, 0);
        if (colon + 1 + used != text.size()) return false;
    } catch (const std::exception&) {
        return false;
    }
    return length != 0;
}

// OFFSET:LENGTH:SECONDS
bool ParseSlow(const std::string& text, uint64_t& offset, uint64_t& length,
               std::chrono::milliseconds& delay) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || !ParseRange(text.substr(0, colon), offset, length)) return false;
    try {
        size_t used = 0;
        const double seconds = std::stod(text.substr(colon + 1), &used);
        if (colon + 1 + used != text.size() || !(seconds >= 0)) return false;
        delay = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

struct SlowRange {
    uint64_t offset, length;
    std::chrono::milliseconds delay;
    bool fail;
};

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        if (pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<uint64_t, uint64_t>> failing;
    std::vector<SlowRange> slow;
    std::string log;
    uint64_t holdOffset = HeldImage::kNoHold, holdLength = 0;
    unsigned sectorSize = 512;
    bool slowOnSignal = false;
    bool concurrent = false;
    std::string image;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        uint64_t offset = 0, length = 0;
        std::chrono::milliseconds delay{0};
        if ((arg == "--slow" || arg == "--slow-fail") && i + 1 < argc &&
            ParseSlow(argv[i + 1], offset, length, delay)) {
            slow.push_back({offset, length, delay, arg == "--slow-fail"});
            ++i;
        } else if (arg == "--slow-on-signal") {
            slowOnSignal = true;
        } else if (arg == "--log" && i + 1 < argc) {
            log = argv[++i];
        } else if ((arg == "--fail" || arg == "--hold") && i + 1 < argc &&
                   ParseRange(argv[i + 1], offset, length)) {
            if (arg == "--fail")
                failing.emplace_back(offset, length);
            else
                holdOffset = offset, holdLength = length;
            ++i;
        } else if (arg == "--concurrent") {
            concurrent = true;
        } else if (arg == "--sector-size" && i + 1 < argc) {
            sectorSize = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (image.empty() && !arg.empty() && arg[0] != '-') {
            image = arg;
        } else {
            image.clear();
            break;
        }
    }
    if (image.empty()) {
        std::fprintf(stderr,
                     "usage: faulty_image [--fail OFFSET:LENGTH]... [--slow OFFSET:LENGTH:SECONDS]... "
                     "[--slow-fail OFFSET:LENGTH:SECONDS]... [--hold OFFSET:LENGTH] [--sector-size N] "
                     "[--concurrent] [--log FILE] [--slow-on-signal] IMAGE\n");
        return 2;
    }
    // Taken by sigwait below, never by the serving thread, which inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    HeldImage served(image, HeldImage::kNoHold, concurrent);
    if (!served.Why().empty()) {
        std::fprintf(stderr, "faulty_image: %s\n", served.Why().c_str());
        return 77;
    }
    for (const auto& [offset, length] : failing) served.Fail(offset, length);
    const auto slowDown = [&] {
        for (const SlowRange& r : slow) served.Slow(r.offset, r.length, r.delay, r.fail);
    };
    if (!slowOnSignal) slowDown();
    if (!log.empty() && !served.LogReads(log)) {
        std::fprintf(stderr, "faulty_image: cannot write %s\n", log.c_str());
        return 2;
    }
    if (holdOffset != HeldImage::kNoHold) served.HoldRange(holdOffset, holdLength);
    const std::string loop = Output("PATH=$PATH:/usr/sbin:/sbin losetup -f --show -r --sector-size " +
                                    std::to_string(sectorSize) + (concurrent ? " --direct-io=on" : "") +
                                    " '" + served.Path() + "'");
    if (loop.empty()) {
        std::fprintf(stderr, "faulty_image: no loop device could be attached\n");
        return 77;
    }
    std::printf("%s\n", loop.c_str());
    std::fflush(stdout);
    // "held" once a read waits at the hold: the reader has come that far.
    std::atomic<bool> ending{false};
    std::thread announce([&] {
        while (!ending && holdOffset != HeldImage::kNoHold) {
            if (!served.WaitUntilHeld(std::chrono::milliseconds(100))) continue;
            std::printf("held\n");
            std::fflush(stdout);
            return;
        }
    });
    for (int signal = 0; sigwait(&signals, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2);) {
        if (signal == SIGUSR1)
            served.Release();
        else if (std::exchange(slowOnSignal, false))
            slowDown();
    }
    ending = true;
    announce.join();
    served.Release();
    std::fprintf(stderr, "faulty_image: %zu reads answered EIO\n", served.FailedReads());
    (void)!std::system(("PATH=$PATH:/usr/sbin:/sbin losetup -d " + loop).c_str());
    return 0;
}
