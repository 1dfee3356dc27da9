#pragma once
// The file list's sort thread. It sorts a copy of the list's rows on the keys it takes once for the
// request, catches up with the rows the list gained or lost meanwhile (deltas), and hands the sorted rows
// to its delivery function; the list takes them on the UI thread. A request of a newer generation (a new
// column, a new source) makes the running sort stale: it stops within 1000 comparisons.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/recovery/ScanNodeRef.h"

class IScanView;
class ScanEngine;

struct FileListSortRequest {
    uint64_t generation = 0;
    // The first sortedPrefix rows are in order already: only the rest is sorted and merged in.
    bool append = false;
    uint64_t sortedPrefix = 0;
    // The last delta the rows include.
    uint64_t deltaSequence = 0;
    int32_t column = 0;
    int32_t state = 0;
    // The rows are a category list's file-type entries.
    bool typeEntries = false;
    const IScanView* view = nullptr;
    const ScanEngine* engine = nullptr;
    std::vector<ScanNodeRef> rows;
};

// The change of one refresh of the list.
struct FileListSortDelta {
    uint64_t generation = 0;
    uint64_t sequence = 0;
    std::vector<ScanNodeKey> removed;
    std::vector<ScanNodeRef> appended;
};

// Thrown inside the worker to abandon a stale sort.
struct SortInterrupted : std::exception {};

class FileListSortWorker {
public:
    // Called on the worker thread with a finished sort: its generation, the last delta it includes and
    // the rows.
    using Deliver =
        std::function<void(uint64_t generation, uint64_t sequence, std::vector<ScanNodeRef>&& rows)>;
    static constexpr uint32_t kCheckInterval = 1000;

    explicit FileListSortWorker(Deliver deliver);
    // Stops and joins the thread.
    ~FileListSortWorker();
    FileListSortWorker(const FileListSortWorker&) = delete;
    FileListSortWorker& operator=(const FileListSortWorker&) = delete;

    uint64_t Generation() const { return m_generation.load(); }
    // A new generation: every older request, delta and result is stale from now on. Drops the waiting
    // request and the queued deltas.
    uint64_t StartGeneration();
    // Hands a request over. A full one replaces any waiting request; an incremental one is dropped while
    // the worker is busy or another waits (its changes are in the delta queue, and the running sort's
    // result, missing them, is asked for again).
    void Submit(FileListSortRequest&& request, bool full);
    void QueueDelta(FileListSortDelta&& delta);
    // Erases the queued deltas of the generation up to and including the sequence.
    void EraseDeltasUpTo(uint64_t generation, uint64_t sequence);
    size_t QueuedDeltaCount() const;
    // Returns once no request waits and no sort runs (a stale one stops at its next check).
    void WaitIdle();
    // Called before every comparison of the worker (tests count and steer with it).
    void SetComparisonHook(std::function<void()> hook) { m_comparisonHook = std::move(hook); }

private:
    void Run();
    std::vector<ScanNodeRef> Sort(FileListSortRequest& request, uint64_t& sequence);
    void CheckStale(uint64_t generation) const;

    const Deliver m_deliver;
    std::function<void()> m_comparisonHook;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_pending = false;
    bool m_busy = false;
    FileListSortRequest m_slot;
    std::vector<FileListSortDelta> m_deltas;
    // Last, so that everything it reads exists while it runs.
    std::thread m_thread;
};
