/*
 * Serves hook requests with one accepting thread, one reading thread per connection and one
 * sending thread. A reader enters its connection in subscriptions, and the first subscriber of a
 * window registers a callback with HookRegistry. That callback, QueueMessage, only appends a
 * record to the queue; the sender takes records off it and writes them to the connections
 * concerned, and answers take the same route. The server lock covers the maps, the queue and the
 * gates, while each connection's writeLock covers writing to and closing its descriptor. Stop ends
 * the threads in a fixed order, and the object cannot be started again.
 */
#include "window/HookServer.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ipc/LocalSocket.h"
#include "win/Window.h"
#include "window/WindowProcess.h"
#include "window/WndHookBridge.h"

namespace {

struct Connection {
    uint64_t id = 0;
    int fd = -1;
    std::thread thread;
    // Set as the last act of the reading thread. From then on the sender skips the connection and
    // ReapEnded may join and close it.
    std::atomic<bool> done{false};
    std::mutex writeLock;
    win::HWND window = nullptr;  // the window it subscribed last (its own thread only)
    bool gateOpen = false;       // under the server lock: message records may be queued for it
};

// Connection ids start at 1, so a target of 0 cannot be mistaken for one.
struct Queued {
    HookPipeRecord record;
    uint64_t target = 0;  // the asking connection for an answer; 0 for a message record
};

}  // namespace

struct CHookPassive::Impl {
    mutable std::mutex lock;
    int stopEvent = -1;
    std::atomic<bool> stopping{false};
    int listenFd = -1;
    std::string path;
    std::thread serverThread, senderThread;
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    // The ids of the connections that asked for each window. An entry goes when its set becomes
    // empty, and the registry hook goes with it.
    std::map<win::HWND, std::set<uint64_t>> subscriptions;
    CWndHookBridge* bridge = nullptr;
    std::deque<Queued> queue;
    std::condition_variable queueCv;
    uint64_t nextId = 1;

    void ServerThread();
    void ClientThread(std::shared_ptr<Connection> conn);
    void SenderThread();
    win::LRESULT QueueMessage(win::HWND window, win::UINT msg, win::WPARAM wp, win::LPARAM lp);
    int ReleaseClientHook(win::HWND window, uint64_t conn);
    void ReapEnded();
};

// Takes ended connections out of the map under the lock, then joins them without it, so other
// threads are not held up by the join.
void CHookPassive::Impl::ReapEnded() {
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard guard(lock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->second->done) {
                ended.push_back(it->second);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& conn : ended) {
        if (conn->thread.joinable()) conn->thread.join();
        // Waits for a write in progress. The sender tests `done` under this same lock, so it
        // cannot write to the descriptor once it is closed.
        std::lock_guard write(conn->writeLock);
        ipc::CloseFd(conn->fd);
    }
}

void CHookPassive::Impl::ServerThread() {
    while (!stopping) {
        // The 500 ms limit also sets the pace of clean-up: with no new client, an ended connection
        // is still reaped about half a second later.
        const int fd = ipc::AcceptSameUser(listenFd, std::chrono::milliseconds(500), stopEvent);
        ReapEnded();  // ended connections are joined before new ones are entered
        if (fd < 0) continue;
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        std::lock_guard guard(lock);
        // Checked again under the lock because Stop may have begun during the accept; such a
        // client is closed without being entered.
        if (stopping) {
            ipc::CloseFd(conn->fd);
            break;
        }
        conn->id = nextId++;
        connections[conn->id] = conn;
        conn->thread = std::thread(&Impl::ClientThread, this, conn);
    }
}

// Reads one connection's requests until the read fails or the stop event is signalled. It does not
// write to the socket itself: answers go through the queue, so the sender is the only writer.
void CHookPassive::Impl::ClientThread(std::shared_ptr<Connection> conn) {
    for (;;) {
        HookPipeRecord record;
        if (!ipc::ReadAll(conn->fd, &record, sizeof(record), std::chrono::hours(24 * 365), stopEvent)) break;
        {
            std::lock_guard guard(lock);
            // Any request closes the gate first. The sender checks it when it sends, so records
            // already queued for the old window are also held back from this connection.
            conn->gateOpen = false;
        }
        const auto window = reinterpret_cast<win::HWND>(record.window);
        if (record.type == kHookRecordHook) {
            // A connection hooks one window at a time, so the previous one is released first.
            // Before the first hook the window is null and the call does nothing.
            ReleaseClientHook(conn->window, conn->id);
            conn->window = window;
            bool hooked;
            {
                std::lock_guard guard(lock);
                // When another connection already watches the window, its registry hook is shared:
                // the second subscriber only joins the set and gets result 0.
                hooked = !subscriptions[window].empty();
                subscriptions[window].insert(conn->id);
            }
            int result = 0;
            if (!hooked) {
                // Only windows of this process can be hooked here.
                result = GetWindowThreadProcessId(window) == GetCurrentProcessId()
                             ? HookRegistry::Add(window, this,
                                                 [this](win::HWND h, win::UINT m, win::WPARAM w,
                                                        win::LPARAM l) { return QueueMessage(h, m, w, l); },
                                                 {})
                             : -1;
            }
            std::lock_guard guard(lock);
            // Undoes the subscription, so a refused window leaves no entry behind and the
            // connection has nothing to release later.
            if (result != 0) {
                auto& subs = subscriptions[window];
                subs.erase(conn->id);
                if (subs.empty()) subscriptions.erase(window);
                conn->window = nullptr;
            }
            HookPipeRecord answer;
            answer.type = kHookRecordHook;
            answer.result = result;
            answer.window = record.window;
            queue.push_back({answer, conn->id});
            conn->gateOpen = result == 0;  // opened after the answer is queued: it is read first
            queueCv.notify_all();
        } else if (record.type == kHookRecordUnhook) {
            // Only an answer is needed here, since the gate is already closed. The subscription
            // itself is released when the connection hooks again or ends.
            HookPipeRecord answer;
            answer.type = kHookRecordUnhook;
            answer.window = record.window;
            std::lock_guard guard(lock);
            queue.push_back({answer, conn->id});
            queueCv.notify_all();
        }
    }
    // The release comes before `done`, so a connection that can be reaped no longer holds a
    // subscription. The descriptor is only shut down here; ReapEnded or Stop closes it.
    ReleaseClientHook(conn->window, conn->id);
    shutdown(conn->fd, SHUT_RDWR);
    conn->done = true;
}

// Runs as the hook callback and returns 1 on every path. However many connections watch the
// window, one record is queued and the sender fans it out. wParam and lParam travel as plain
// numbers; data they may point to is not copied.
win::LRESULT CHookPassive::Impl::QueueMessage(win::HWND window, win::UINT msg, win::WPARAM wp,
                                              win::LPARAM lp) {
    std::lock_guard guard(lock);
    auto it = subscriptions.find(window);
    if (it == subscriptions.end() || stopping) return 1;
    bool anyOpen = false;
    for (uint64_t id : it->second)
        if (auto c = connections.find(id); c != connections.end() && c->second->gateOpen) anyOpen = true;
    // With every gate closed the record would reach nobody, so it is not queued.
    if (!anyOpen) return 1;
    HookPipeRecord record;
    record.type = kHookRecordMessage;
    record.window = reinterpret_cast<uint64_t>(window);
    record.message = msg;
    record.wParam = static_cast<uint64_t>(wp);
    record.lParam = static_cast<uint64_t>(lp);
    queue.push_back({record, 0});
    queueCv.notify_all();
    return 1;
}

// Returns -1 when there was no subscription to the window, 1 while others still watch it and 0
// when the hook was removed. With two subscribers, the first release gives 1 and the second 0.
int CHookPassive::Impl::ReleaseClientHook(win::HWND window, uint64_t conn) {
    if (!window) return -1;
    std::lock_guard guard(lock);
    auto it = subscriptions.find(window);
    if (it == subscriptions.end()) return -1;
    it->second.erase(conn);
    if (!it->second.empty()) return 1;
    // The last subscriber let go (also of a window that is gone): nothing stays subscribed to it.
    subscriptions.erase(it);
    HookRegistry::Remove(window, this);
    return 0;
}

void CHookPassive::Impl::SenderThread() {
    for (;;) {
        std::deque<Queued> batch;
        {
            std::unique_lock guard(lock);
            queueCv.wait(guard, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            // Takes the whole queue at once, keeping its order and leaving an empty one to fill
            // during the writes.
            batch.swap(queue);
        }
        for (const Queued& item : batch) {
            // Who gets the record is decided under the lock; the writes happen without it, so a slow
            // client never holds up the window's thread queueing messages.
            std::vector<std::shared_ptr<Connection>> targets;
            {
                std::lock_guard guard(lock);
                if (item.target) {
                    if (auto c = connections.find(item.target); c != connections.end())
                        targets.push_back(c->second);
                } else if (auto s = subscriptions.find(reinterpret_cast<win::HWND>(item.record.window));
                           s != subscriptions.end()) {
                    for (uint64_t id : s->second)
                        if (auto c = connections.find(id); c != connections.end() && c->second->gateOpen)
                            targets.push_back(c->second);
                }
            }
            for (auto& conn : targets) {
                std::lock_guard write(conn->writeLock);
                if (conn->done) continue;
                // A client that cannot take a record in time is dropped; its connection ends and
                // releases its window. Nothing is sent twice.
                if (!OverlappedWrite(conn->fd, item.record)) shutdown(conn->fd, SHUT_RDWR);
            }
        }
    }
}

CHookPassive::CHookPassive() : impl_(std::make_unique<Impl>()) {}

CHookPassive::~CHookPassive() {
    Stop();
}

void CHookPassive::SetBridge(CWndHookBridge* bridge) {
    std::lock_guard guard(impl_->lock);
    impl_->bridge = bridge;
}

// Leaves out connections that have ended but have not been reaped yet.
size_t CHookPassive::ConnectionCount() const {
    std::lock_guard guard(impl_->lock);
    size_t n = 0;
    for (auto& [id, conn] : impl_->connections) n += conn->done ? 0 : 1;
    return n;
}

bool CHookPassive::Start(const wchar_t* pipeName) {
    Impl& d = *impl_;
    // `stopping` is not reset after Stop, so a stopped server refuses to start, as does one that
    // is already running.
    if (!pipeName || d.serverThread.joinable() || d.stopping) return false;
    d.path = ipc::PipeSocketPath(pipeName);
    d.listenFd = ipc::Listen(d.path);
    if (d.listenFd < 0) return false;
    ipc::CloseFd(d.stopEvent);
    // Created before the threads, since both the accept and the reads wait on it.
    d.stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.serverThread = std::thread(&Impl::ServerThread, &d);
    d.senderThread = std::thread(&Impl::SenderThread, &d);
    return true;
}

void CHookPassive::Stop() {
    Impl& d = *impl_;
    {
        std::lock_guard guard(d.lock);
        // Set under the lock so the sender cannot miss the wake-up between testing its condition
        // and going to sleep.
        d.stopping = true;
        d.queueCv.notify_all();
    }
    if (d.stopEvent >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(d.stopEvent, &one, sizeof(one));
    }
    // Joined first, so no connection can be added after the map is emptied below.
    if (d.serverThread.joinable()) d.serverThread.join();
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    {
        std::lock_guard guard(d.lock);
        // Swapped out so the joins happen without the lock: each reading thread takes it in
        // ReleaseClientHook and would otherwise deadlock with Stop. The sender then finds no
        // targets for what is left of its batch.
        connections.swap(d.connections);
    }
    for (auto& [id, conn] : connections) {
        shutdown(conn->fd, SHUT_RDWR);
        if (conn->thread.joinable()) conn->thread.join();
        std::lock_guard write(conn->writeLock);
        ipc::CloseFd(conn->fd);
    }
    if (d.senderThread.joinable()) d.senderThread.join();
    // The hooks were added with this Impl as key and their callbacks hold a pointer to it, so any
    // that remain must go before it is destroyed.
    HookRegistry::RemoveKey(&d);
    ipc::CloseListener(d.listenFd, d.path);
    ipc::CloseFd(d.stopEvent);
}
