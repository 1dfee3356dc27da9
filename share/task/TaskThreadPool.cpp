/*
 * Runs tasks from a keyed list on a limited number of threads. Workers pull: each looks for a task
 * to resume, then for a queued one, and leaves when it finds neither or when too many are active.
 * Cancel, suspend and resume first set a request bit under the task's lock, and a second step
 * turns it into the final state, adjusts the counter and wakes the task. A suspended task keeps
 * its thread, parked in SafePoint, but no longer counts as active, so another worker can take its
 * place. Leaving workers report idle and done to the owner window.
 */
#include "task/TaskThreadPool.h"

#include <algorithm>

#include "win/Window.h"

const wchar_t kJNVectorMissingKey[] = L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key";

// ---- ITask

std::thread::id ITask::ThreadId() const {
    std::lock_guard lock(parkLock_);
    return thread_;
}

// The inner block frees parkLock_ before Run starts, because Run may call SafePoint, which takes
// it again.
void ITask::RunHere() {
    {
        std::lock_guard lock(parkLock_);
        thread_ = std::this_thread::get_id();
    }
    Run();
}

// Suspension and cancel are cooperative: they reach a running task where its Run calls this. It
// blocks while the task is suspended and not cancelled; false tells Run to stop.
bool ITask::SafePoint() {
    std::unique_lock lock(parkLock_);
    parkCv_.wait(lock,
                 [&] { return !HasState(kSuspended) || (GetState() & (kCancelRequested | kCancelled)); });
    return !(GetState() & (kCancelRequested | kCancelled));
}

// Change the state first, then call this. Taking parkLock_ keeps the notification from falling
// between SafePoint's test of the state and its going to sleep, where it would be lost.
void ITask::Wake() {
    std::lock_guard lock(parkLock_);
    parkCv_.notify_all();
}

// ---- CWorkerCounter

CStateUtil CWorkerCounter::Flags() const {
    // Bit 1 means no active worker, bit 2 no living one. Two workers that are both suspended give
    // 1; after the last one has left it is 3. The caller must hold lock_.
    CStateUtil flags;
    if (active_ <= 0) flags.AddState(1);
    if (alive_ <= 0) flags.AddState(2);
    return flags;
}

CStateUtil CWorkerCounter::WorkerStarted() {
    std::lock_guard lock(lock_);
    ++alive_;
    ++active_;
    return CStateUtil(0);
}

CStateUtil CWorkerCounter::WorkerExited() {
    std::lock_guard lock(lock_);
    --alive_;
    --active_;
    return Flags();
}

// Only active_ drops, since the thread lives on; that difference is what SuspendedCount reports.
CStateUtil CWorkerCounter::Suspended() {
    std::lock_guard lock(lock_);
    --active_;
    return Flags();
}

CStateUtil CWorkerCounter::Resumed() {
    std::lock_guard lock(lock_);
    ++active_;
    return Flags();
}

// Unlike Resumed and Suspended, this pair reports no flags.
void CWorkerCounter::AddActive() {
    std::lock_guard lock(lock_);
    ++active_;
}
void CWorkerCounter::SubActive() {
    std::lock_guard lock(lock_);
    --active_;
}
bool CWorkerCounter::HasActive() const {
    std::lock_guard lock(lock_);
    return active_ > 0;
}
int32_t CWorkerCounter::SuspendedCount() const {
    std::lock_guard lock(lock_);
    // With 5 alive and 3 active, 2 are suspended.
    return alive_ - active_;
}
int32_t CWorkerCounter::AliveCount() const {
    std::lock_guard lock(lock_);
    return alive_;
}
int32_t CWorkerCounter::ActiveCount() const {
    std::lock_guard lock(lock_);
    return active_;
}
int32_t CWorkerCounter::Limit() const {
    std::lock_guard lock(lock_);
    return limit_;
}
bool CWorkerCounter::CanStartMore() const {
    std::lock_guard lock(lock_);
    return active_ < limit_;
}
bool CWorkerCounter::IsFull() const {
    std::lock_guard lock(lock_);
    return active_ >= limit_;
}
void CWorkerCounter::SetLimit(int32_t limit) {
    std::lock_guard lock(lock_);
    // At least 1: with a limit of 0 each worker would count as surplus and leave before running
    // anything.
    limit_ = std::max(limit, 1);
}

template <class F>
bool CWorkerCounter::LeaveUnless(F stillWork, CStateUtil* result) {
    std::lock_guard lock(lock_);
    // Surplus workers leave even when there is work: with the limit lowered from 4 to 2 and 4
    // active, two leave and the others go on. stillWork runs under lock_ and takes the pool's
    // taskLock_, so the counter must not be called while taskLock_ is held.
    if (active_ <= limit_ && stillWork()) return false;
    // Search and count-down happen in one hold of the lock. A task added after the search thus
    // finds the lowered count and gets a new worker.
    --alive_;
    --active_;
    *result = Flags();
    return true;
}

// ---- CTaskThreadPool

CTaskThreadPool::CTaskThreadPool() = default;

CTaskThreadPool::CTaskThreadPool(int limit) {
    SetThreadLimit(limit);
}

CTaskThreadPool::~CTaskThreadPool() {
    // Waits for the workers, which use this object's members, so a task that neither ends nor
    // reaches a safe point holds up the destructor.
    CancelAll();
    std::lock_guard lock(notifyLock_);
    notifyContext_.reset();
}

void CTaskThreadPool::SetThreadLimit(int limit) {
    // A higher limit starts no threads by itself; a lower one takes effect as workers come back
    // for their next task.
    counter_.SetLimit(limit);
}

void CTaskThreadPool::AddTask(const std::wstring& id, TaskPtr task) {
    // Joins threads that have ended, so that they do not pile up in a pool that lives long.
    ReapFinishedThreads();
    {
        std::lock_guard lock(taskLock_);
        // A second task under an id still in the list is dropped silently and the first one stays.
        if (tasks_.Contains(id)) return;
        tasks_.Set(id, std::move(task));
    }
    // Read after the task is in the list: a worker leaving meanwhile either saw the task or has already
    // lowered the count (see WorkerLoop), so the task is never stranded.
    if (!counter_.IsFull()) StartWorker();
}

void CTaskThreadPool::StartWorker() {
    std::lock_guard lock(workerLock_);
    auto worker = std::make_unique<Worker>();
    // The address stays valid when workers_ grows, because the vector moves the owning pointers
    // and not the Worker objects.
    Worker* raw = worker.get();
    worker->thread = std::thread([this, raw] {
        WorkerLoop();
        raw->finished = true;
    });
    workers_.push_back(std::move(worker));
}

void CTaskThreadPool::WorkerLoop() {
    // A worker counts itself once it runs, not when it is created. Several quick AddTask calls can
    // therefore start more threads than the limit; the surplus leaves at the first LeaveUnless.
    counter_.WorkerStarted();
    CStateUtil left;
    for (;;) {
        TaskPtr resume, queued;
        const bool leave = counter_.LeaveUnless(
            [&] {
                // Resumes go before new tasks. The resumed task continues on its own parked
                // thread, so the active count can rise above the limit: with a limit of 2 it goes
                // from 2 to 3, and the next worker to ask for work leaves.
                resume = FindTaskByState(ITask::kResumeRequested);
                if (!resume) queued = FindTaskByState(ITask::kQueued);
                return resume || queued;
            },
            &left);
        if (leave) break;
        if (resume)
            ResumeRequested(resume);
        else
            RunTask(queued);
    }
    // Sent after the counter's lock is released. The last living worker sends both messages, idle
    // first; one that leaves only suspended workers behind sends idle alone.
    if (left.HasState(1)) NotifyOwner(WM_TASKPOOL_IDLE);
    if (left.HasState(2)) NotifyOwner(WM_TASKPOOL_DONE);
}

void CTaskThreadPool::RunTask(const TaskPtr& task) {
    bool take = false;
    {
        std::lock_guard lock(task->Lock());
        // Tested again under the task's lock: two workers may have found the same task, or a
        // cancel or suspend may have cleared the bit since. Whoever clears the queued bit here
        // runs the task.
        if (task->HasState(ITask::kQueued)) {
            task->RemoveState(ITask::kQueued);
            task->AddState(ITask::kStarted);
            take = true;
        }
    }
    if (take) task->RunHere();
    // A task suspended while it ran stays to be resumed, unless a cancel reached it too: its safe point may
    // see the cancel before the cancel has lifted the suspension, and nothing would remove it after.
    if (!task->HasState(ITask::kSuspended) ||
        (task->GetState() & (ITask::kCancelRequested | ITask::kCancelled)))
        RemoveTask(task);
}

void CTaskThreadPool::NotifyOwner(win::UINT message) {
    win::HWND hwnd;
    std::shared_ptr<void> context;
    {
        // Copied under the lock and used outside it. The message carries the context as a bare
        // address, so the object must be kept alive until the owner has handled it.
        std::lock_guard lock(notifyLock_);
        hwnd = notifyWnd_;
        context = notifyContext_;
    }
    if (hwnd && win::IsWindow(hwnd))
        win::PostMessageW(hwnd, message, reinterpret_cast<win::WPARAM>(context.get()),
                          reinterpret_cast<win::LPARAM>(this));
}

// True means the task has started and stays in the list until its worker removes it; false means
// it never ran and is already out. RemoveTask takes taskLock_ under the task's lock, so the two
// must not be taken in the opposite order.
bool CTaskThreadPool::RequestCancel(const TaskPtr& task) {
    std::lock_guard lock(task->Lock());
    if (task->HasState(ITask::kStarted)) {
        task->AddState(ITask::kCancelRequested);
        return true;
    }
    task->RemoveState(ITask::kQueued);
    task->AddState(ITask::kCancelRequested);
    RemoveTask(task);
    return false;
}

void CTaskThreadPool::CompleteCancel(const TaskPtr& task, bool withCode, uint32_t code) {
    bool resume = false;
    {
        std::lock_guard lock(task->Lock());
        // The request bit is consumed once, so a repeated cancel cannot lift the suspension or
        // raise the counter a second time on the same request.
        if (task->HasState(ITask::kCancelRequested)) {
            if (task->HasState(ITask::kSuspended)) {
                task->RemoveState(ITask::kSuspended);
                task->AddState(ITask::kResumed);
                resume = true;
            }
            task->RemoveState(ITask::kCancelRequested);
            task->AddState(ITask::kCancelled);
        }
    }
    // The parked thread has to run again to finish, so it counts as active once more. With 1 alive
    // and 0 active, leaving without this would take active_ to -1.
    if (resume) counter_.AddActive();
    task->Wake();  // a task parked at a safe point sees the cancel
    if (withCode)
        task->CancelWithCode(code);
    else
        task->Cancel();
}

bool CTaskThreadPool::RequestSuspend(const TaskPtr& task) {
    std::lock_guard lock(task->Lock());
    if (!task->HasState(ITask::kStarted)) {
        // A task without the queued bit stays in the list but is passed over by workers;
        // RequestResume sets the bit again.
        task->RemoveState(ITask::kQueued);
        return false;
    }
    // The resume has not been carried out yet, so the task is still suspended and withdrawing the
    // request is enough.
    if (task->HasState(ITask::kResumeRequested)) {
        task->RemoveState(ITask::kResumeRequested);
        return false;
    }
    if (task->GetState() & (ITask::kCancelRequested | ITask::kCancelled | ITask::kSuspended)) return false;
    task->AddState(ITask::kSuspendRequested);
    return true;
}

void CTaskThreadPool::SuspendRequested(const TaskPtr& task) {
    {
        std::lock_guard lock(task->Lock());
        // A resume may have withdrawn the request between the two steps; the counter must then
        // stay as it is.
        if (!task->HasState(ITask::kSuspendRequested)) return;
        task->RemoveState(ITask::kSuspendRequested);
        task->AddState(ITask::kSuspended);
    }
    counter_.Suspended();  // the task parks at its next safe point
}

bool CTaskThreadPool::RequestResume(const TaskPtr& task) {
    {
        std::lock_guard lock(task->Lock());
        if (!task->HasState(ITask::kCancelRequested)) {
            // A task that has not started is queued again, a suspend not yet carried out is
            // withdrawn, and a suspended task is marked for resuming. The started bit is tested
            // first because the other two cases need a running thread.
            if (!task->HasState(ITask::kStarted))
                task->AddState(ITask::kQueued);
            else if (task->HasState(ITask::kSuspendRequested))
                task->RemoveState(ITask::kSuspendRequested);
            else if (task->HasState(ITask::kSuspended))
                task->AddState(ITask::kResumeRequested);
        }
    }
    // Says whether there is room, not whether the task needs resuming. Without room the resume bit
    // stays set until a worker finds it in WorkerLoop.
    return counter_.CanStartMore();
}

void CTaskThreadPool::ResumeRequested(const TaskPtr& task) {
    {
        std::lock_guard lock(task->Lock());
        if (!task->HasState(ITask::kResumeRequested)) return;
        // Both bits go in one hold of the lock, so a second worker that found the same task stops
        // at the test above and the counter rises once.
        task->RemoveState(ITask::kResumeRequested | ITask::kSuspended);
        task->AddState(ITask::kResumed);
    }
    counter_.Resumed();
    task->Wake();
}

bool CTaskThreadPool::CancelTask(const std::wstring& id) {
    return CancelById(id, false, 0);
}

bool CTaskThreadPool::CancelTaskWithCode(const std::wstring& id, uint32_t code) {
    return CancelById(id, true, code);
}

bool CTaskThreadPool::CancelById(const std::wstring& id, bool withCode, uint32_t code) {
    TaskPtr task;
    {
        std::lock_guard lock(taskLock_);
        if (!tasks_.Contains(id)) return false;
        // The copied pointer keeps the task alive after RequestCancel takes it out of the list.
        task = tasks_.Get(id);
    }
    if (!task) return false;
    RequestCancel(task);
    CompleteCancel(task, withCode, code);
    return true;
}

bool CTaskThreadPool::SuspendTask(const std::wstring& id) {
    if (!HasTask(id)) return false;
    TaskPtr task = GetTask(id);
    if (task && RequestSuspend(task)) SuspendRequested(task);
    // A suspended task frees a place, but a new thread is worth starting only if the list holds
    // more than suspended tasks: 3 tasks with 3 suspended start none, with 2 suspended one.
    if (!counter_.IsFull() && static_cast<int64_t>(TaskCount()) != counter_.SuspendedCount()) StartWorker();
    return true;
}

bool CTaskThreadPool::ResumeTask(const std::wstring& id) {
    if (!HasTask(id)) return false;
    TaskPtr task = GetTask(id);
    // With room, a suspended task is woken right here. One that never started has no thread to
    // wake and needs the worker started below.
    if (task && RequestResume(task)) ResumeRequested(task);
    if (task && task->HasState(ITask::kQueued) && !counter_.IsFull()) StartWorker();
    return true;
}

bool CTaskThreadPool::CancelAll() {
    return CancelEvery(true, false, 0);
}

bool CTaskThreadPool::CancelAllWithCode(bool join, uint32_t code) {
    return CancelEvery(join, true, code);
}

bool CTaskThreadPool::CancelEvery(bool join, bool withCode, uint32_t code) {
    size_t index = 0;
    for (;;) {
        TaskPtr task;
        {
            std::lock_guard lock(taskLock_);
            if (index >= tasks_.Size()) break;
            task = tasks_.At(index);
        }
        if (!task) break;
        const bool started = RequestCancel(task);
        CompleteCancel(task, withCode, code);
        // A started task stays in the list and is stepped over; an unstarted one was removed,
        // which shifts the rest, so the walk begins again. With A running and B queued, A is
        // cancelled, B is removed, then A is visited again: Cancel and CancelWithCode must bear
        // repeated calls.
        index = started ? index + 1 : 0;
    }
    if (join) {
        // No lock is held while joining, because workers need taskLock_ to remove their tasks
        // before they can end.
        JoinAllThreads();
        std::lock_guard lock(taskLock_);
        tasks_.Clear();
    }
    return true;
}

bool CTaskThreadPool::SuspendAll() {
    for (size_t i = 0;; ++i) {
        TaskPtr task = GetTaskAt(i);
        if (!task) break;
        if (RequestSuspend(task)) SuspendRequested(task);
    }
    // Suspending discards the counter's flags, so only a leaving worker reports. This extra one
    // finds nothing to do and leaves; if no other is active, the owner gets the idle message.
    StartWorker();
    return true;
}

bool CTaskThreadPool::ResumeAll() {
    for (size_t i = 0;; ++i) {
        TaskPtr task = GetTaskAt(i);
        if (!task) break;
        // The new worker does the resuming, or runs the task if it was only queued again; a worker
        // that finds nothing left to do leaves.
        if (RequestResume(task)) StartWorker();
    }
    return true;
}

void CTaskThreadPool::StartWorkersForQueued() {
    while (counter_.CanStartMore() && FindTaskByState(ITask::kQueued)) {
        counter_.AddActive();  // counts the new worker at once, so the loop ends
        StartWorker();
        counter_.SubActive();
    }
}

bool CTaskThreadPool::FillWorkers() {
    // Computed once: a limit of 4 with 1 active starts 3 workers, with or without tasks for them.
    // Those that find none leave again.
    int32_t room = counter_.Limit() - counter_.ActiveCount();
    while (room-- > 0) StartWorker();
    return false;
}

bool CTaskThreadPool::IsBusy(bool countSuspended) const {
    return counter_.HasActive() || (countSuspended && counter_.SuspendedCount() > 0);
}

void CTaskThreadPool::SetNotifyWnd(win::HWND hwnd) {
    std::lock_guard lock(notifyLock_);
    notifyWnd_ = hwnd;
}

void CTaskThreadPool::SetNotifyContext(std::shared_ptr<void> context) {
    std::lock_guard lock(notifyLock_);
    // After the swap the old context sits in the parameter, which is destroyed after the lock
    // guard, so its destructor runs without notifyLock_.
    notifyContext_.swap(context);
}

std::vector<std::wstring> CTaskThreadPool::GetTaskIds() const {
    std::lock_guard lock(taskLock_);
    return tasks_.Keys();
}

void CTaskThreadPool::RemoveTaskById(const std::wstring& id) {
    std::lock_guard lock(taskLock_);
    // Only the list entry goes; the task's state is untouched, and a running task carries on.
    tasks_.Remove(id);
}

void CTaskThreadPool::RemoveTask(const TaskPtr& task) {
    std::lock_guard lock(taskLock_);
    for (size_t i = 0; i < tasks_.Size(); ++i) {
        // Compares the pointer, not the id, so a newer task under the same id is not removed by
        // mistake. If the task is already gone, nothing happens.
        if (tasks_.At(i) == task) {
            tasks_.RemoveAt(i);
            return;
        }
    }
}

size_t CTaskThreadPool::TaskCount() const {
    std::lock_guard lock(taskLock_);
    return tasks_.Size();
}

int64_t CTaskThreadPool::RunnableTaskCount() const {
    // With 5 tasks and 2 suspended this is 3. The two counts are read one after the other, so it
    // is an estimate while workers are busy.
    return static_cast<int64_t>(TaskCount()) - counter_.SuspendedCount();
}

int32_t CTaskThreadPool::GetTaskState(const std::wstring& id) const {
    TaskPtr task = GetTask(id);
    // Test for -1 before testing bits, since -1 has all of them set.
    return task ? task->GetState() : -1;
}

bool CTaskThreadPool::HasTask(const std::wstring& id) const {
    std::lock_guard lock(taskLock_);
    return tasks_.Contains(id);
}

CTaskThreadPool::TaskPtr CTaskThreadPool::GetTask(const std::wstring& id) const {
    std::lock_guard lock(taskLock_);
    return tasks_.Get(id);
}

CTaskThreadPool::TaskPtr CTaskThreadPool::GetTaskAt(size_t index) const {
    std::lock_guard lock(taskLock_);
    return tasks_.At(index);
}

CTaskThreadPool::TaskPtr CTaskThreadPool::FindTaskByState(int32_t bits) const {
    std::lock_guard lock(taskLock_);
    for (size_t i = 0; i < tasks_.Size(); ++i) {
        TaskPtr task = tasks_.At(i);
        // The first match in list order. The state can change once the lock is released, which is
        // why RunTask and ResumeRequested check it again.
        if (task && task->HasState(bits)) return task;
    }
    return nullptr;
}

void CTaskThreadPool::JoinAllThreads() {
    for (;;) {
        std::unique_ptr<Worker> worker;
        {
            std::lock_guard lock(workerLock_);
            if (workers_.empty()) return;
            // Workers are taken out one at a time and joined without workerLock_, so StartWorker
            // is not blocked meanwhile; a worker it adds is picked up by a later round.
            worker = std::move(workers_.front());
            workers_.erase(workers_.begin());
        }
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id())
            worker->thread.join();
        else if (worker->thread.joinable())
            worker->thread.detach();
    }
}

void CTaskThreadPool::ReapFinishedThreads() {
    std::vector<std::unique_ptr<Worker>> done;
    {
        std::lock_guard lock(workerLock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // The flag is the last thing a worker's thread sets, so the joins below wait only for
            // the thread to wind up.
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : done)
        if (worker->thread.joinable()) worker->thread.join();
}
