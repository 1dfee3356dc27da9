// Serves an image file through a FUSE mount whose reads from OFFSET on wait (support/HeldImage.h), for
// the scripts that test belkor-scan: a scan of the served file reads up to OFFSET and holds there,
// running, until the script releases it. Prints the served file's path on a line of its own, and "held"
// on the next once a read waits at the hold (or an open is held); SIGUSR1 answers every waiting and later
// read and open; SIGTERM or SIGINT releases them and unmounts. Given OPENS, every open of the file after
// the first OPENS ones is held too, as a FUSE daemon stopped meanwhile holds it.
//   hold_image IMAGE OFFSET [OPENS]
// Exits with 77 and the reason where it cannot serve (without root or FUSE).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/HeldImage.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: hold_image IMAGE OFFSET [OPENS]\n");
        return 2;
    }
    // Taken by sigwait below, never by the serving thread, which inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    HeldImage held(argv[1], std::stoull(argv[2]));
    if (!held.Why().empty()) {
        std::fprintf(stderr, "hold_image: %s\n", held.Why().c_str());
        return 77;
    }
    if (argc == 4) held.HoldOpens(std::stoull(argv[3]));
    std::printf("%s\n", held.Path().c_str());
    std::fflush(stdout);
    // "held" once a read waits at the hold: the reader has come that far.
    std::atomic<bool> ending{false};
    std::thread announce([&] {
        while (!ending) {
            if (!held.WaitUntilHeld(std::chrono::milliseconds(100))) continue;
            std::printf("held\n");
            std::fflush(stdout);
            return;
        }
    });
    for (int signal = 0; sigwait(&signals, &signal) == 0 && signal == SIGUSR1;) held.Release();
    ending = true;
    announce.join();
    return 0;
}
