#include "storage/BoundedWait.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace storage {

WaitEnd WaitWithin(std::chrono::milliseconds limit, std::function<void()> work,
                   const std::function<bool()>& stopped) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    std::thread worker;
    try {
        worker = std::thread([pending, work = std::move(work)] {
            work();
            std::lock_guard lock(pending->mutex);
            pending->done = true;
            pending->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return WaitEnd::kNoThread;
    }
    constexpr auto kStopPoll = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    WaitEnd end = WaitEnd::kDone;
    std::unique_lock lock(pending->mutex);
    while (!pending->done) {
        if (stopped && stopped()) {
            end = WaitEnd::kStopped;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            end = WaitEnd::kTimedOut;
            break;
        }
        pending->ended.wait_for(
            lock, stopped ? std::min<std::chrono::steady_clock::duration>(kStopPoll, deadline - now)
                          : deadline - now);
    }
    lock.unlock();
    if (end == WaitEnd::kDone)
        worker.join();
    else
        worker.detach();
    return end;
}

}  // namespace storage
