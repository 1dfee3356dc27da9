/*
 * Takes usage events from calling threads to one worker through a bounded queue. Post builds the
 * body and starts the worker with the first event; Run takes one item at a time and sends it with
 * the lock released. lock_ guards the queue, the flags and running_. One condition variable serves
 * both the worker and Flush, which is why notifications wake all waiters.
 */
#include "app/online/UsageEventPoster.h"

#include <json/json.h>

#include <chrono>
#include <sstream>

#include "app/online/http/CurlHttpPost.h"

UsageEventPoster::~UsageEventPoster() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
        // Done under the lock, because running_ points at a local of Run, which clears the pointer
        // under the same lock before that object dies.
        if (running_) running_->Abort();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool UsageEventPoster::Post(const std::string& url, const std::string& eventName,
                            const std::string& recordText) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return false;
        // The event being sent has left the queue, so 64 can wait besides it.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return false;
        }
        queue_.push_back({url, MakeBody(eventName, recordText)});
        if (!thread_.joinable()) {
            CCurlHttpBase::GlobalInit();
            thread_ = std::thread([this] { Run(); });
        }
    }
    changed_.notify_all();
    return true;
}

bool UsageEventPoster::Flush(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    // posting_ is needed as well: the queue is already empty while the last event is still being
    // sent.
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [this] { return queue_.empty() && !posting_; });
}

size_t UsageEventPoster::Dropped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

std::string UsageEventPoster::MakeBody(const std::string& eventName, const std::string& recordText) {
    Json::Value body(Json::objectValue);
    body["event"] = eventName;
    Json::Value record;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(recordText);
    // A record text {"a":1} goes in as an object; [1] or broken JSON goes in as a string.
    if (Json::parseFromStream(reader, in, &record, &errors) && record.isObject())
        body["data"] = record;
    else
        body["data"] = recordText;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, body);
}

void UsageEventPoster::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        // Stopping wins over events still queued.
        if (stopping_) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        CCurlHttpPost post(item.url, "", kConnectTimeoutMs, kTotalTimeoutMs, 0);
        post.AddHeader("Content-Type: application/json");
        post.SetPostFields(std::move(item.body));
        post.SetMaxBodySize(64 << 10);  // the answer is not read
        running_ = &post;
        posting_ = true;
        hold.unlock();
        post.Request();
        hold.lock();
        running_ = nullptr;
        posting_ = false;
        changed_.notify_all();
    }
}

UsageEventPoster& GetUsageEventPoster() {
    static UsageEventPoster poster;
    return poster;
}
