// A program that arms the crash catcher as the program does and then crashes in the way its first
// argument names: null (a write through a null pointer), abort, divide (an integer division by zero),
// terminate (an exception nobody catches), threads (two threads writing through null at once); or it
// ends without a crash: none (normally), exit (at once, as a restart ends the old process) or term (by
// SIGTERM).
//   crash_child MODE PROGRAM_FOLDER CONFIG_INI
// Built without the sanitizers' checks of undefined behaviour: the faults must reach the catcher.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/online/CatchHelperLoader.h"
#include "app/online/DumpCatchUpload.h"
#include "path/HostPath.h"

namespace {

volatile int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;

void WriteNowhere() {
    *g_nowhere = 1;
}

void Thrower() noexcept(false) {
    throw std::runtime_error("nobody catches this");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    CCatchHelperDll catcher(argv[2]);
    if (!catcher.Load()) {
        std::fprintf(stderr, "%s\n", catcher.GetLoadError().c_str());
        return 3;
    }
    CBLLDumpCatchUpload uploader;
    if (!uploader.Register(catcher, argv[2], WindowsPathOf(argv[3]))) return 4;
    std::fprintf(stderr, "armed\n");

    const std::string mode = argv[1];
    if (mode == "null") WriteNowhere();
    if (mode == "abort") std::abort();
    if (mode == "divide") std::printf("%d\n", 7 / g_zero);
    if (mode == "terminate") {
        std::thread([] { Thrower(); }).join();
    }
    if (mode == "exit") _exit(0);
    if (mode == "term") std::raise(SIGTERM);
    if (mode == "threads") {
        std::atomic<int> ready{0};
        auto crash = [&] {
            ++ready;
            while (ready.load() < 2) {
            }
            WriteNowhere();
        };
        std::thread a(crash), b(crash);
        a.join();
        b.join();
    }
    uploader.Unregister(catcher);
    return 0;
}
