/*
 * Sorts list rows on a background thread and hands the result to a callback on that same thread.
 * One slot holds the next request, and deltas queued meanwhile are folded into the running sort
 * before it delivers. The mutex guards the slot, the busy and pending flags and the deltas; the
 * stop flag and the generation are atomics, so a running sort can poll them without locking.
 * Starting a new generation makes older work throw SortInterrupted at its next check.
 */
#include "app/scan/list/FileListSortWorker.h"

#include <algorithm>
#include <unordered_set>

#include "app/scan/list/FileListSortKey.h"

// Run may start before the constructor returns, so the members it uses must be initialised before
// m_thread.
FileListSortWorker::FileListSortWorker(Deliver deliver)
    : m_deliver(std::move(deliver)), m_thread([this] { Run(); }) {}

FileListSortWorker::~FileListSortWorker() {
    {
        // Stop is set under the lock so that the worker can't miss it between testing its wait
        // condition and going to sleep. The join also waits for a delivery in progress, so the
        // callback must not wait for the destroying thread.
        std::lock_guard lock(m_mutex);
        m_stop.exchange(true);
        m_pending = false;
    }
    m_wake.notify_all();
    m_idle.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

uint64_t FileListSortWorker::StartGeneration() {
    // This doesn't wait for the running sort. One that is past its last check still delivers, with
    // its old generation number, by which the receiver can tell it apart.
    const uint64_t generation = ++m_generation;
    std::lock_guard lock(m_mutex);
    m_pending = false;
    m_deltas.clear();
    m_idle.notify_all();
    return generation;
}

void FileListSortWorker::Submit(FileListSortRequest&& request, bool full) {
    std::unique_lock lock(m_mutex);
    // A full request replaces one still waiting. Any other is dropped while work is running or
    // waiting, so its changes have to reach that work as deltas.
    if (full || (!m_busy && !m_pending)) {
        m_slot = std::move(request);
        m_pending = true;
    }
    lock.unlock();
    m_wake.notify_one();
}

void FileListSortWorker::QueueDelta(FileListSortDelta&& delta) {
    {
        std::lock_guard lock(m_mutex);
        m_deltas.push_back(std::move(delta));
    }
    m_wake.notify_one();
}

void FileListSortWorker::EraseDeltasUpTo(uint64_t generation, uint64_t sequence) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_deltas, [&](const FileListSortDelta& d) {
        return d.generation == generation && d.sequence <= sequence;
    });
}

size_t FileListSortWorker::QueuedDeltaCount() const {
    std::lock_guard lock(m_mutex);
    return m_deltas.size();
}

void FileListSortWorker::WaitIdle() {
    std::unique_lock lock(m_mutex);
    // Idle means that no sort is running or waiting; the callback for the last one may still be
    // under way.
    m_idle.wait(lock, [this] { return !m_busy && !m_pending; });
}

void FileListSortWorker::CheckStale(uint64_t generation) const {
    if (m_stop.load() || m_generation.load() != generation) throw SortInterrupted();
}

void FileListSortWorker::Run() {
    auto endBusy = [this] {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_idle.notify_all();
    };
    for (;;) {
        std::unique_lock lock(m_mutex);
        // Only a request starts a sort; a delta queued alone stays until one runs.
        m_wake.wait(lock, [this] { return m_stop.load() || m_pending; });
        if (m_stop.load()) return;
        FileListSortRequest request = std::move(m_slot);
        m_slot = {};
        m_pending = false;
        m_busy = true;
        lock.unlock();
        if (request.rows.empty()) {
            endBusy();
            continue;
        }
        try {
            uint64_t sequence = request.deltaSequence;
            std::vector<ScanNodeRef> rows = Sort(request, sequence);
            // Busy ends before the delivery, so a request submitted from inside the callback is
            // not refused on account of this sort.
            endBusy();
            m_deliver(request.generation, sequence, std::move(rows));
        } catch (const SortInterrupted&) {
            endBusy();
        }
    }
}

std::vector<ScanNodeRef> FileListSortWorker::Sort(FileListSortRequest& request, uint64_t& sequence) {
    const uint64_t generation = request.generation;
    uint32_t compared = 0;
    auto less = [&](const FileListSortKey& a, const FileListSortKey& b) {
        if (m_comparisonHook) m_comparisonHook();
        // The counter runs on across sorts and merges, so many small ones still reach a check.
        // Throwing out of std::sort may leave the keys in any order, but they are local and
        // discarded.
        if (++compared >= kCheckInterval) {
            compared = 0;
            CheckStale(generation);
        }
        return CompareFileListRows(a, b, request.state);
    };
    // Keys are read from the model once per row; the reads are checked like comparisons.
    auto takeKeys = [&](const std::vector<ScanNodeRef>& rows, std::vector<FileListSortKey>& keys) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i % kCheckInterval == 0) CheckStale(generation);
            keys.push_back(request.typeEntries ? TakeFileTypeSortKey(request.engine, rows[i], request.column)
                                               : TakeNodeSortKey(request.view, rows[i], request.column));
        }
    };
    // Sorts the keys from `from` on and merges them with the sorted ones before.
    auto sortTail = [&](std::vector<FileListSortKey>& keys, size_t from) {
        const auto middle = keys.begin() + static_cast<ptrdiff_t>(from);
        std::sort(middle, keys.end(), less);
        // The merge needs the front part to be in order already. With 1000 sorted rows and 10 new
        // ones, only the 10 are sorted before merging.
        if (from > 0 && from < keys.size()) std::inplace_merge(keys.begin(), middle, keys.end(), less);
    };

    std::vector<FileListSortKey> keys;
    keys.reserve(request.rows.size());
    takeKeys(request.rows, keys);
    sortTail(keys, request.append ? std::min<uint64_t>(request.sortedPrefix, keys.size()) : 0);

    sequence = request.deltaSequence;
    // Repeats until a pass finds nothing newer, since deltas can arrive while earlier ones are
    // applied outside the lock.
    for (;;) {
        std::vector<FileListSortDelta> taken;
        {
            std::lock_guard lock(m_mutex);
            std::vector<FileListSortDelta> kept;
            for (FileListSortDelta& d : m_deltas) {
                // With the sequence at 4 and deltas 4, 5 and 6 queued, 4 is discarded as already
                // contained, 5 and 6 are taken, and the sequence ends at 6.
                if (d.generation != generation)
                    kept.push_back(std::move(d));
                else if (d.sequence > sequence)
                    taken.push_back(std::move(d));
            }
            m_deltas.swap(kept);
        }
        if (taken.empty()) break;
        for (FileListSortDelta& delta : taken) {
            // Removals go first because a delta may remove a key and append it again, as
            // FileListRows::Update does for rows after an insertion.
            if (!delta.removed.empty()) {
                std::unordered_set<ScanNodeKey> gone(delta.removed.begin(), delta.removed.end(),
                                                     delta.removed.size() * 2 + 1);
                size_t walked = 0;
                std::erase_if(keys, [&](const FileListSortKey& k) {
                    if (walked++ % kCheckInterval == 0) CheckStale(generation);
                    return gone.contains(k.ref.Key());
                });
            }
            if (!delta.appended.empty()) {
                const size_t before = keys.size();
                takeKeys(delta.appended, keys);
                sortTail(keys, before);
            }
            sequence = std::max(sequence, delta.sequence);
        }
    }

    std::vector<ScanNodeRef> rows;
    rows.reserve(keys.size());
    for (const FileListSortKey& key : keys) rows.push_back(key.ref);
    return rows;
}
