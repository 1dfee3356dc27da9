// A pool of worker threads that runs keyed tasks (ITask) up to a thread limit, with cancelling,
// suspending and resuming of single tasks. Suspending is cooperative: a task's Run calls SafePoint
// now and then, and a suspended task waits there until it is resumed or cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "win/Types.h"

constexpr win::UINT WM_TASKPOOL_IDLE = 1956;  // no worker active any more
constexpr win::UINT WM_TASKPOOL_DONE = 1957;  // no worker alive any more

class ITask {
public:
    enum : int32_t {
        kQueued = 0x01,
        kStarted = 0x02,
        kCancelRequested = 0x04,
        kCancelled = 0x08,
        kSuspendRequested = 0x10,
        kSuspended = 0x20,
        kResumeRequested = 0x40,
        kResumed = 0x80,
    };

    virtual ~ITask() = default;
    virtual void Run() = 0;
    virtual void Cancel() = 0;
    virtual bool CancelWithCode(uint32_t) { return true; }

    int32_t GetState() const { return state_.load(); }
    void SetState(int32_t v) { state_.store(v); }
    void AddState(int32_t bits) { state_.fetch_or(bits); }
    void RemoveState(int32_t bits) { state_.fetch_and(~bits); }
    bool HasState(int32_t bits) const { return (state_.load() & bits) == bits; }
    std::thread::id ThreadId() const;
    // Records the current thread as the task's thread, then runs it.
    void RunHere();

    // Called by Run at points where it may stop: waits while the task is suspended; false once a
    // cancel was requested (Run should then return).
    bool SafePoint();
    // Lets a task parked in SafePoint go on (after a resume or a cancel).
    void Wake();

    std::mutex& Lock() { return lock_; }

private:
    std::mutex lock_;
    std::atomic<int32_t> state_{kQueued};
    mutable std::mutex parkLock_;
    std::condition_variable parkCv_;
    std::thread::id thread_{};
};

class CStateUtil {
public:
    explicit CStateUtil(int32_t flags = 0) : flags_(flags) {}
    virtual ~CStateUtil() = default;
    virtual void SetState(int32_t v) { flags_ = v; }
    virtual void AddState(int32_t bits) { flags_ |= bits; }
    virtual void RemoveState(int32_t bits) { flags_ &= ~bits; }
    virtual bool HasState(int32_t bits) const { return (flags_ & bits) == bits; }
    virtual int32_t GetState() const { return flags_; }

private:
    int32_t flags_;
};

class CWorkerCounter {
public:
    CStateUtil WorkerStarted();
    CStateUtil WorkerExited();
    CStateUtil Suspended();
    CStateUtil Resumed();
    void AddActive();
    void SubActive();
    bool HasActive() const;
    int32_t SuspendedCount() const;
    int32_t AliveCount() const;
    int32_t ActiveCount() const;
    int32_t Limit() const;
    bool CanStartMore() const;
    bool IsFull() const;
    void SetLimit(int32_t limit);
    // A worker that found no work leaves only under the same hold of the counter in which it lowers
    // the counts; `stillWork` is asked under it (see CTaskThreadPool::WorkerLoop).
    template <class F>
    bool LeaveUnless(F stillWork, CStateUtil* result);

private:
    CStateUtil Flags() const;
    mutable std::mutex lock_;
    int32_t alive_ = 0, active_ = 0, limit_ = 1;
};

// The text that Get throws for an absent key.
extern const wchar_t kJNVectorMissingKey[];

class JNVectorKeyError : public std::out_of_range {
public:
    JNVectorKeyError() : std::out_of_range("JNVector: key not found") {}
    const wchar_t* WhatW() const { return kJNVectorMissingKey; }
};

// Values in insertion order, found by key. No lock of its own.
template <class KEY, class VALUE>
class JNVector {
public:
    void Set(const KEY& key, const VALUE& value) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            values_.push_back(value);
            index_[key] = values_.size() - 1;
        } else {
            values_[it->second] = value;
        }
    }
    VALUE Get(const KEY& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) throw JNVectorKeyError();
        return values_[it->second];
    }
    bool Contains(const KEY& key) const { return index_.count(key) != 0; }
    VALUE At(size_t i) const { return i < values_.size() ? values_[i] : VALUE(); }
    void RemoveAt(size_t i) {
        if (i >= values_.size()) return;
        for (auto it = index_.begin(); it != index_.end();) {
            if (it->second == i) {
                it = index_.erase(it);
                continue;
            }
            if (it->second > i) --it->second;
            ++it;
        }
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void Remove(const KEY& key) {
        auto it = index_.find(key);
        if (it != index_.end()) RemoveAt(it->second);
    }
    void Clear() {
        values_.clear();
        index_.clear();
    }
    size_t Size() const { return values_.size(); }
    std::vector<KEY> Keys() const {
        std::vector<KEY> keys;
        for (auto& [k, v] : index_) keys.push_back(k);
        return keys;
    }

private:
    std::vector<VALUE> values_;
    std::map<KEY, size_t> index_;
};

class CTaskThreadPool {
public:
    using TaskPtr = std::shared_ptr<ITask>;

    CTaskThreadPool();
    explicit CTaskThreadPool(int limit);
    ~CTaskThreadPool();
    CTaskThreadPool(const CTaskThreadPool&) = delete;
    CTaskThreadPool& operator=(const CTaskThreadPool&) = delete;

    void SetThreadLimit(int limit);
    void AddTask(const std::wstring& id, TaskPtr task);
    bool CancelTask(const std::wstring& id);
    bool CancelTaskWithCode(const std::wstring& id, uint32_t code);
    bool SuspendTask(const std::wstring& id);
    bool ResumeTask(const std::wstring& id);
    bool CancelAll();
    bool CancelAllWithCode(bool join, uint32_t code);
    bool SuspendAll();
    bool ResumeAll();
    void StartWorkersForQueued();
    bool FillWorkers();
    bool IsBusy(bool countSuspended) const;
    void SetNotifyWnd(win::HWND hwnd);
    void SetNotifyContext(std::shared_ptr<void> context);
    std::vector<std::wstring> GetTaskIds() const;
    void RemoveTaskById(const std::wstring& id);
    void RemoveTask(const TaskPtr& task);
    size_t TaskCount() const;
    int64_t RunnableTaskCount() const;
    int32_t GetTaskState(const std::wstring& id) const;
    bool HasTask(const std::wstring& id) const;
    TaskPtr GetTask(const std::wstring& id) const;
    TaskPtr GetTaskAt(size_t index) const;
    TaskPtr FindTaskByState(int32_t bits) const;

    bool RequestCancel(const TaskPtr& task);
    void CompleteCancel(const TaskPtr& task, bool withCode, uint32_t code);
    bool RequestSuspend(const TaskPtr& task);
    void SuspendRequested(const TaskPtr& task);
    bool RequestResume(const TaskPtr& task);
    void ResumeRequested(const TaskPtr& task);

    const CWorkerCounter& Counter() const { return counter_; }

private:
    bool CancelEvery(bool join, bool withCode, uint32_t code);
    bool CancelById(const std::wstring& id, bool withCode, uint32_t code);
    void StartWorker();
    void WorkerLoop();
    void RunTask(const TaskPtr& task);
    void NotifyOwner(win::UINT message);
    void JoinAllThreads();
    void ReapFinishedThreads();

    struct Worker {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    std::mutex workerLock_;
    std::vector<std::unique_ptr<Worker>> workers_;
    CWorkerCounter counter_;
    mutable std::mutex taskLock_;
    JNVector<std::wstring, TaskPtr> tasks_;
    mutable std::mutex notifyLock_;
    win::HWND notifyWnd_ = nullptr;
    std::shared_ptr<void> notifyContext_;
};
