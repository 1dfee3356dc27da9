/*
 * Carries work items from any thread to the UI thread. A mailbox owns its items in live_ and hands
 * each to the dispatcher, which sends or posts a window message holding the mailbox id and the
 * item's address. OnMainThreadMessage checks that the item is still live, runs it and removes it.
 * Until a main window is set, items wait in pending_ as bare pointers, and FlushPending has to be
 * called after SetMainWnd to send them on. Dispatcher and mailbox have a lock each, and the
 * message path runs callbacks with neither held.
 */
#include "task/MainThreadTask.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "win/Window.h"

namespace {

// One counter for task ids and item sequence numbers alike, so that the two never meet.
std::atomic<int32_t> g_counter{0};

// The first number is 1, which leaves 0 free to mean "not numbered yet" in Post.
int32_t NextNumber() {
    return ++g_counter;
}

}  // namespace

int MainThreadTaskItem::Invoke() {
    // An empty callback or function gives 0; calling an empty std::function would throw.
    if (kind == 0) return callback ? callback->OnMainThread(message, wParam, lParam) : 0;
    if (kind == 1) return function ? function(message, wParam, lParam) : 0;
    return 0;
}

CMainThreadDispatcher& CMainThreadDispatcher::Instance() {
    // Built on first use. The mailbox constructor comes through here, so the dispatcher is
    // complete before any mailbox is and, at exit, outlives mailboxes with static storage.
    static CMainThreadDispatcher dispatcher;
    return dispatcher;
}

void CMainThreadDispatcher::SetSyncWaitLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(lock_);
    syncWaitLimit_ = limit;
}

void CMainThreadDispatcher::MarkMainThread() {
    std::lock_guard lock(lock_);
    mainThread_ = std::this_thread::get_id();
}

bool CMainThreadDispatcher::IsMainThread() const {
    // A Qt application overrides the recorded thread id, which matters only while there is none.
    if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    std::lock_guard lock(lock_);
    return mainThread_ == std::this_thread::get_id();
}

void CMainThreadDispatcher::SetMainWnd(win::HWND hwnd) {
    std::lock_guard lock(lock_);
    mainWnd_ = hwnd;
    // A default id stands for no thread, so a thread named earlier through MarkMainThread is kept.
    if (mainThread_ == std::thread::id{}) mainThread_ = std::this_thread::get_id();
}

win::HWND CMainThreadDispatcher::GetMainWnd() const {
    std::lock_guard lock(lock_);
    return mainWnd_;
}

void CMainThreadDispatcher::RegisterTask(CMgrMainThreadTask* task, bool add) {
    std::lock_guard lock(lock_);
    if (add)
        tasks_[task->Id()] = task;
    else
        tasks_.erase(task->Id());
}

// The lock covers the lookup only; the pointer is good for as long as the mailbox lives.
CMgrMainThreadTask* CMainThreadDispatcher::FindTask(int32_t taskId) const {
    std::lock_guard lock(lock_);
    auto it = tasks_.find(taskId);
    return it == tasks_.end() ? nullptr : it->second;
}

void CMainThreadDispatcher::StorePending(int32_t taskId, MainThreadTaskItem* item) {
    std::lock_guard lock(lock_);
    // Sequence numbers rise, so the inner map keeps a mailbox's items in posting order. Across
    // mailboxes the flush goes by task id, not by time.
    pending_[taskId][item->sequence] = item;
}

void CMainThreadDispatcher::Deliver(int32_t taskId, MainThreadTaskItem* item, bool sync) {
    const win::HWND hwnd = GetMainWnd();
    const auto lparam = reinterpret_cast<win::LPARAM>(item);
    if (hwnd) {
        // A send returns after the window has handled the message, when the item is normally freed
        // already; nothing may read it afterwards.
        if (sync)
            win::SendMessageW(hwnd, WM_MAIN_THREAD_TASK, static_cast<win::WPARAM>(taskId), lparam);
        else
            win::PostMessageW(hwnd, WM_MAIN_THREAD_TASK, static_cast<win::WPARAM>(taskId), lparam);
        return;
    }
    if (!sync) {
        StorePending(taskId, item);
        return;
    }
    if (IsMainThread()) {
        // Nobody else can run it: run it here and now.
        if (CMgrMainThreadTask* task = FindTask(taskId)) {
            // Copied first because the item is not read again once it has run.
            const int32_t sequence = item->sequence;
            item->Invoke();
            task->RemoveItem(sequence);
        } else {
            delete item;
        }
        return;
    }
    // A worker before the main window exists: queue the item with the others and wait, for a bounded
    // time, until the UI thread has run it (or it was cancelled or cleared).
    CMgrMainThreadTask* owner = item->owner;
    // Owner and sequence are copied before the item is queued: from then on the UI thread may run
    // and free it at any moment.
    const int32_t sequence = item->sequence;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(lock_);
        pending_[taskId][sequence] = item;
        limit = syncWaitLimit_;
    }
    // The result is dropped, so the poster cannot tell a finished item from an expired wait.
    if (owner) owner->WaitDone(sequence, limit);
}

void CMainThreadDispatcher::FlushPending() {
    std::map<int32_t, std::map<int32_t, MainThreadTaskItem*>> pending;
    {
        std::lock_guard lock(lock_);
        if (!mainWnd_) return;
        // Swapping empties the queue in one step and lets the lock go. Deliver takes the same
        // non-recursive lock, and may put items back into pending_ while this loop runs.
        pending.swap(pending_);
    }
    for (auto& [taskId, items] : pending) {
        CMgrMainThreadTask* task = FindTask(taskId);
        if (!task) continue;  // its destruction ran and freed the items
        for (auto& [sequence, item] : items) {
            // The item may have been removed or cleared meanwhile: only live ones go on.
            if (task->IsLiveItem(item, nullptr)) Deliver(taskId, item, item->sync);
        }
    }
}

void CMainThreadDispatcher::OnMainThreadMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                                win::LPARAM lParam) {
    // The window must be the registered main window; the same message number arriving at another
    // window is ignored.
    if (message != WM_MAIN_THREAD_TASK || !hwnd || hwnd != GetMainWnd()) return;
    CMgrMainThreadTask* task = FindTask(static_cast<int32_t>(wParam));
    if (!task) return;
    auto* item = reinterpret_cast<MainThreadTaskItem*>(lParam);
    int32_t sequence = 0;
    // A message can outlast its item. The address is only compared with the live ones, so a
    // cancelled or freed item ends here without being read.
    if (!task->IsLiveItem(item, &sequence)) return;
    item->Invoke();
    // Removal comes after the run because it is what wakes WaitDone: a waiting worker goes on when
    // the work is done, not when it starts.
    task->RemoveItem(sequence);
}

CMgrMainThreadTask::CMgrMainThreadTask() : id_(NextNumber()) {
    CMainThreadDispatcher::Instance().RegisterTask(this, true);
}

CMgrMainThreadTask::~CMgrMainThreadTask() {
    // Unregistering comes first, so that messages still under way no longer find this mailbox.
    CMainThreadDispatcher::Instance().RegisterTask(this, false);
    std::lock_guard lock(lock_);
    for (auto& [sequence, item] : live_) {
        // Items still live are not dropped but run here, on the destroying thread, with lock_
        // held. Their callbacks must therefore not call into this mailbox, which would block on
        // its own lock.
        item->Invoke();
        delete item;
    }
    live_.clear();
    for (auto& [sequence, item] : cancelled_) delete item;
    cancelled_.clear();
    doneCv_.notify_all();
}

int32_t CMgrMainThreadTask::Post(std::unique_ptr<MainThreadTaskItem> item) {
    MainThreadTaskItem* raw = item.get();
    const bool sync = raw->sync;
    {
        std::lock_guard lock(lock_);
        // PostCallback has already drawn a number, PostFunction leaves it to this line.
        if (!raw->sequence) raw->sequence = NextNumber();
        // The item must be in live_ before it is delivered, or the handler would take it for a
        // dead one and skip it.
        live_[raw->sequence] = item.release();
    }
    const int32_t sequence = raw->sequence;
    CMainThreadDispatcher::Instance().Deliver(id_, raw, sync);
    return sequence;
}

int32_t CMgrMainThreadTask::PostFunction(MainThreadFunction fn, win::UINT message, win::WPARAM wParam,
                                         win::LPARAM lParam, bool sync) {
    auto item = std::make_unique<MainThreadTaskItem>();
    item->owner = this;
    item->kind = 1;
    item->function = std::move(fn);
    item->message = message;
    item->wParam = wParam;
    item->lParam = lParam;
    item->sync = sync;
    return Post(std::move(item));
}

int32_t CMgrMainThreadTask::PostCallback(std::shared_ptr<IMainThreadCallback> callback, win::UINT message,
                                         win::WPARAM wParam, win::LPARAM lParam, bool sync) {
    auto item = std::make_unique<MainThreadTaskItem>();
    item->sequence = NextNumber();
    item->owner = this;
    item->kind = 0;
    item->callback = std::move(callback);
    item->message = message;
    item->wParam = wParam;
    item->lParam = lParam;
    item->sync = sync;
    return Post(std::move(item));
}

int CMgrMainThreadTask::CancelItem(int32_t sequence) {
    std::lock_guard lock(lock_);
    auto it = live_.find(sequence);
    if (it != live_.end()) {
        // The item is set aside, not deleted, because it may be running at this moment. A cancel
        // does not stop a run; it wakes the waiter and keeps an unstarted item from running.
        // RemoveItem, ClearItems or the destructor frees it.
        cancelled_[sequence] = it->second;
        live_.erase(it);
        doneCv_.notify_all();
    }
    return 0;
}

size_t CMgrMainThreadTask::PendingCount() const {
    std::lock_guard lock(lock_);
    // An item that is running still counts, a cancelled one does not.
    return live_.size();
}

bool CMgrMainThreadTask::IsPending(int32_t sequence) const {
    std::lock_guard lock(lock_);
    return live_.count(sequence) != 0;
}

bool CMgrMainThreadTask::RemoveItem(int32_t sequence) {
    MainThreadTaskItem* item = nullptr;
    {
        std::lock_guard lock(lock_);
        if (auto it = live_.find(sequence); it != live_.end()) item = it->second;
        if (auto it = cancelled_.find(sequence); it != cancelled_.end() && !item) item = it->second;
        live_.erase(sequence);
        cancelled_.erase(sequence);
        doneCv_.notify_all();
    }
    // Deleted outside the lock, since this can release the last reference to a callback whose
    // destructor may use the mailbox. An unknown number leaves a null pointer, which delete
    // accepts.
    delete item;
    return true;
}

bool CMgrMainThreadTask::ClearItems() {
    std::map<int32_t, MainThreadTaskItem*> live, cancelled;
    {
        std::lock_guard lock(lock_);
        // Frees without running. Emptying live_ also ends waits on these items, and pointers left
        // in pending_ or in messages fail the IsLiveItem check later.
        live.swap(live_);
        cancelled.swap(cancelled_);
        doneCv_.notify_all();
    }
    for (auto& [sequence, item] : live) delete item;
    for (auto& [sequence, item] : cancelled) delete item;
    return true;
}

bool CMgrMainThreadTask::IsLiveItem(const MainThreadTaskItem* item, int32_t* sequence) const {
    std::lock_guard lock(lock_);
    for (const auto& [number, live] : live_) {
        if (live == item) {
            if (sequence) *sequence = number;
            return true;
        }
    }
    return false;
}

bool CMgrMainThreadTask::WaitDone(int32_t sequence, std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    // True means the item is no longer live, whether it was run, cancelled or cleared; false means
    // the time ran out. Testing the map also covers an item that finished before the wait began.
    return doneCv_.wait_for(lock, limit, [&] { return live_.count(sequence) == 0; });
}
