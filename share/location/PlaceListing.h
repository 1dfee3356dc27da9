#pragma once
// The places of this machine as a window lists them: a window's thread never waits for a device, and a
// disk that hangs (a failing one, a loop device whose file lies on a stalled FUSE mount) holds up
// neither the listing nor the other disks.
//
// The machine's disks and drive letters are looked at once (sysfs, the mount table, the udev database:
// nothing there waits for a device), and every disk, volume and partition of the listing is numbered by
// that one look. What only a device or its file system answers (a disk's identity and partition table,
// a volume's space and structures, the file systems of the partitions without a letter) is asked of
// each disk, with the volumes on it, on a thread of its own. A disk that has not answered by the
// listing's deadline is listed with what the system told of it and its volumes (and what the volumes'
// devices told of them by then: a stick whose FUSE daemon is stopped keeps its label), marked as not
// answering (ScanLocation::m_bNotAnswering); its questions are left to end whenever the kernel lets them, and
// until they do, the next listings ask that disk nothing and mark it again at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "location/ScanLocation.h"
#include "storage/StorageFacts.h"

struct PlaceListing {
    std::vector<ScanLocation> disks;       // kind 0, as EnumPhysicalDisks lists them
    std::vector<ScanLocation> volumes;     // kind 1, as EnumVolumes lists them
    std::vector<ScanLocation> partitions;  // kinds 3 and 2, as EnumUnmountedPartitions lists them

    // Whether some place of it was listed without its device's answer.
    bool AnyNotAnswering() const;
    bool operator==(const PlaceListing&) const = default;
};

// How long a listing waits for a disk's answers before it marks the disk as not answering.
inline constexpr std::chrono::milliseconds kListingWait{300};

// Lists the places, waiting for the disks' answers until `deadline`. The facts are shared with the
// questions that outlast the listing.
PlaceListing ListPlaces(std::shared_ptr<const storage::StorageFacts> facts,
                        std::chrono::steady_clock::time_point deadline);

// Lists the places on a thread of its own, for a window that must not wait: Start asks for a listing and
// returns at once; `listed` is called from the listing's thread when it is in, and Take hands it over.
// A listing in with places that did not answer by its wait is told again, with their answers, as they
// come: a disk slow to answer a busy machine is shown as it is once it has answered, and a disk that
// hangs stays marked. A Start while a listing runs makes one more follow it, so that the last listing is
// as new as the last Start; a Start while answers are awaited lists anew at once. Destroying the lister
// waits for the listing under way, which ends by its deadline, and no longer for the late answers.
class PlaceLister {
public:
    explicit PlaceLister(std::shared_ptr<const storage::StorageFacts> facts,
                         std::chrono::milliseconds wait = kListingWait);
    ~PlaceLister();
    PlaceLister(const PlaceLister&) = delete;
    PlaceLister& operator=(const PlaceLister&) = delete;

    void Start(std::function<void()> listed);
    // The listing in since the last Take; nothing when none is.
    std::optional<PlaceListing> Take();
    // Whether a listing runs or waits to be taken (not while only late answers are awaited).
    bool Busy() const;

private:
    void Run();
    // Hands a listing over and tells it, the thread then awaiting late answers of it or not; false when
    // the listing is to be made again (a Start came).
    bool Tell(PlaceListing listing, bool awaitLate);

    const std::shared_ptr<const storage::StorageFacts> m_facts;
    const std::chrono::milliseconds m_wait;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // a Start or the end of the lister
    std::thread m_thread;
    bool m_running = false;   // a listing is under way
    bool m_awaiting = false;  // the thread awaits late answers of the last listing
    bool m_again = false;     // a Start came meanwhile
    bool m_ending = false;
    std::function<void()> m_listed;
    std::optional<PlaceListing> m_listing;
};
