// A watched run: its calls are made on its own thread; one that does not answer, or that a stop finds
// waiting, gives the run up without the thread that watches waiting for it.
#include "storage/WatchedRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using storage::RunWatched;
using storage::SourceKey;
using storage::WaitEnd;
using storage::WatchedCall;

// A pipe whose read end waits in the kernel until the test writes to it: a call that does not answer.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int WaitForByte() const {
        char byte = 0;
        return read(fds[0], &byte, 1) == 1 ? 0 : errno;
    }
    void Answer() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    int fds[2] = {-1, -1};
};

// Waits for `done`, at most a generous while on a busy machine.
template <typename Done>
bool Eventually(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(WatchedRun, CallsThatAnswerAreMadeOnTheRunsThread) {
    const SourceKey source{0xfeed, 1};
    std::thread::id runThread, callThread, waitThread;
    int answer = -1;
    std::atomic<bool> stop{true};  // a stop with no call under way is the run's to notice: it ends as it will
    const WaitEnd end = RunWatched(
        [&] {
            runThread = std::this_thread::get_id();
            answer = WatchedCall(source, [&] {
                callThread = std::this_thread::get_id();
                return EROFS;
            });
            storage::WaitWithin(storage::kAnswerLimit, [&] { waitThread = std::this_thread::get_id(); });
        },
        [&] { return stop.load(); });
    EXPECT_EQ(end, WaitEnd::kDone);
    EXPECT_EQ(answer, EROFS);
    EXPECT_NE(runThread, std::this_thread::get_id());
    EXPECT_EQ(callThread, runThread);
    EXPECT_EQ(waitThread, runThread);
    EXPECT_TRUE(storage::IsAnswering(source));
}

// A call that waits past its limit, or that a stop finds waiting, gives the run up: the watcher goes on,
// the source answers nothing until the call returns, and the run never goes on past that call.
TEST(WatchedRun, ACallThatWaitsGivesTheRunUp) {
    struct Case {
        const char* what;
        std::chrono::milliseconds limit;
        bool stop;
        WaitEnd end;
    };
    // The stop's limit is far beyond the test's own: it can only end by the stop.
    for (const Case& c : {Case{"past its limit", std::chrono::milliseconds(200), false, WaitEnd::kTimedOut},
                          Case{"stopped", std::chrono::hours(1), true, WaitEnd::kStopped}}) {
        SCOPED_TRACE(c.what);
        const SourceKey source{0xfeed, c.stop ? 2u : 3u};
        Pipe pipe;
        std::atomic<bool> calling{false}, wentOn{false};
        const WaitEnd end = RunWatched(
            [&] {
                WatchedCall(source, [&] {
                    calling = true;
                    return pipe.WaitForByte();
                });
                wentOn = true;
            },
            [&] { return c.stop && calling.load(); }, c.limit);
        EXPECT_EQ(end, c.end);
        EXPECT_FALSE(storage::IsAnswering(source));
        EXPECT_EQ(WatchedCall(source, [] { return 0; }), ETIMEDOUT);  // not asked at all
        pipe.Answer();
        EXPECT_TRUE(Eventually([&] { return storage::IsAnswering(source); }));
        EXPECT_FALSE(wentOn);
    }
}

}  // namespace
