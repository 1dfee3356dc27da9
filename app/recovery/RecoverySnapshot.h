#pragma once
// A recovery run's state as the interface shows it: a value copy made on the worker thread and handed to
// the interface thread, which keeps it on its own whatever the worker does next.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/recovery/RecoveryTask.h"

struct RecoverySnapshot {
    std::wstring title;
    std::wstring targetRoot;
    std::wstring currentName;  // the item being recovered
    std::wstring status;       // translated
    uint64_t processed = 0;
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    uint64_t withoutData = 0;  // files that hold no data of their own: neither recovered nor failed
    uint64_t itemCount = 0;
    uint64_t bytesRecovered = 0;
    uint64_t bytesFailed = 0;
    uint64_t bytesDone = 0;   // of the items done, and copied of the one being recovered
    uint64_t totalBytes = 0;  // of every item; 0 when the run does not know
    // In the final snapshot only: the failures, the files recovered with zeros where their data could not
    // be read, and after a stop the items it left out: the first kListedLeftOut of them by name and size,
    // how many they are in all and how large.
    std::vector<RecoveryFailure> failures;
    std::vector<RecoveryFilledFile> filled;
    std::vector<RecoveryItemBrief> leftOut;
    uint64_t leftOutCount = 0;
    uint64_t bytesLeftOut = 0;
    int32_t percent = 0;    // 0 to 100
    bool finished = false;  // the run's last snapshot
    bool cancelled = false;
};

// Items a stopped run names among those it left out; the others are counted.
inline constexpr uint64_t kListedLeftOut = 1000;

// The newest progress snapshot on its way to the interface: the worker puts each one in, replacing any the
// interface has not taken yet, so that one message at a time is on its way however fast items go.
class RecoverySnapshotMailbox {
public:
    // True when the box was empty: the interface must be told that a snapshot waits.
    bool Put(RecoverySnapshot snapshot) {
        std::lock_guard lock(m_mutex);
        const bool wasEmpty = !m_latest;
        m_latest = std::move(snapshot);
        return wasEmpty;
    }
    std::optional<RecoverySnapshot> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_latest, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<RecoverySnapshot> m_latest;
};
