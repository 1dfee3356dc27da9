#include "storage/BoundedWait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "storage/WatchedRun.h"

namespace storage {

namespace {

// How often a wait looks whether it was stopped or cut short.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// Idle threads kept for later work; one more ends when its work has.
constexpr size_t kIdleKept = 4;

std::atomic<uint64_t> g_cuts{0};

// A thread that runs one piece of work at a time, handed over by a waiting caller.
struct Worker {
    std::mutex mutex;
    std::condition_variable handed;  // work was handed over
    std::condition_variable ended;   // the work ended
    std::function<void()> work;      // under mutex, as what follows
    bool busy = false;
    uint64_t endedCount = 0;  // works ended so far
};

// The threads waiting for work. Never destroyed: a thread held in the kernel may outlive main().
struct Pool {
    std::mutex mutex;
    std::vector<std::shared_ptr<Worker>> idle;
};

Pool& ThePool() {
    static Pool* const pool = new Pool;
    return *pool;
}

void Serve(std::shared_ptr<Worker> self) {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(self->mutex);
            self->handed.wait(lock, [&] { return self->busy; });
            work = std::move(self->work);
        }
        work();
        work = nullptr;  // what it captured goes with it, before the caller hears it ended
        {
            std::lock_guard lock(self->mutex);
            self->busy = false;
            ++self->endedCount;
        }
        self->ended.notify_all();
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        if (pool.idle.size() >= kIdleKept) return;
        pool.idle.push_back(self);
    }
}

// An idle thread of the pool, or a new one; null when none can be started.
std::shared_ptr<Worker> TakeWorker() {
    Pool& pool = ThePool();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            std::shared_ptr<Worker> worker = std::move(pool.idle.back());
            pool.idle.pop_back();
            return worker;
        }
    }
    try {
        auto worker = std::make_shared<Worker>();
        std::thread(Serve, worker).detach();
        return worker;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace

void CutWaitsShort() {
    g_cuts.fetch_add(1, std::memory_order_seq_cst);  // lock-free: safe in a signal handler
}

uint64_t WaitCuts() {
    return g_cuts.load(std::memory_order_seq_cst);
}

WaitEnd WaitWithin(std::chrono::milliseconds limit, std::function<void()> work,
                   const std::function<bool()>& stopped) {
    // A watched run's watcher bounds the work made on the run's own thread: no hand-over.
    if (InWatchedRun())
        return WatchedCall({},
                           [&] {
                               work();
                               return 0;
                           }) == 0
                   ? WaitEnd::kDone
                   : WaitEnd::kTimedOut;
    const uint64_t cuts = WaitCuts();
    if (cuts != 0) limit = std::min(limit, kAfterCut);
    const std::shared_ptr<Worker> worker = TakeWorker();
    if (!worker) return WaitEnd::kNoThread;
    std::unique_lock lock(worker->mutex);
    worker->work = std::move(work);
    worker->busy = true;
    const uint64_t ticket = worker->endedCount + 1;
    worker->handed.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (worker->endedCount < ticket) {
        if ((stopped && stopped()) || WaitCuts() != cuts) return WaitEnd::kStopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitEnd::kTimedOut;
        worker->ended.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kStopPoll, deadline - now));
    }
    return WaitEnd::kDone;
}

}  // namespace storage
