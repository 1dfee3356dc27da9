// Posts usage events to the configured usage address from a thread of its own, so that no window waits
// on the network. Each event goes as one JSON POST {"data":RECORD,"event":NAME} over https (or http to
// the loopback host, see ServiceAddress.h), with time limits. The queue is bounded: an event that finds
// it full is dropped, as is what is still queued when the poster stops. Nothing is retried. The thread
// starts with the first event, so an unconfigured program runs none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CCurlHttpBase;

class UsageEventPoster {
public:
    static constexpr size_t kMaxQueued = 64;
    static constexpr long kConnectTimeoutMs = 5000;
    static constexpr long kTotalTimeoutMs = 10000;

    UsageEventPoster() = default;
    // Stops: a running post is aborted, queued events are dropped, the thread is joined.
    ~UsageEventPoster();
    UsageEventPoster(const UsageEventPoster&) = delete;
    UsageEventPoster& operator=(const UsageEventPoster&) = delete;

    // Queues the event for `url`; false when it was dropped (queue full, or stopping).
    bool Post(const std::string& url, const std::string& eventName, const std::string& recordText);
    // Waits until every queued event has been posted, at most `ms`; true when none is left.
    bool Flush(int ms);
    // Events dropped because the queue was full.
    size_t Dropped() const;

    // The body posted for an event: the record as a JSON value when it is one, else as a string.
    static std::string MakeBody(const std::string& eventName, const std::string& recordText);

private:
    struct Item {
        std::string url, body;
    };
    void Run();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    bool posting_ = false, stopping_ = false;
    size_t dropped_ = 0;
    CCurlHttpBase* running_ = nullptr;  // the post in flight, for the stop to abort
    std::thread thread_;
};

// The program's poster.
UsageEventPoster& GetUsageEventPoster();
