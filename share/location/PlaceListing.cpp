#include "location/PlaceListing.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "location/PlaceEnumeration.h"
#include "storage/SourceAnswers.h"

namespace {

// What one disk and the volumes on it answered.
struct DiskAnswers {
    ScanLocation disk;
    std::vector<std::pair<size_t, ScanLocation>> volumes;  // with their place among the letters
    std::vector<ScanLocation> partitions;
};

// The questions of one disk (or of the volumes on no listed disk), as the listing and the thread that
// asks them share them.
struct Questions {
    std::optional<storage::DiskFacts> disk;
    std::vector<std::pair<size_t, storage::DriveLetter>> letters;  // the volumes on it
    std::vector<storage::SourceKey> sources;                       // every device it asks
    bool started = false;
    bool done = false;       // the answers are in
    bool abandoned = false;  // the listing went on without them; its sources are given up on
    DiskAnswers answers;
};

struct Board {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<Questions> questions;
};

// The devices whose questions a listing went on without, and that have not returned: the listings after
// it ask them nothing, so that a device that hangs holds one thread of theirs, not one per listing. Kept
// apart from what the readers know of the device (storage/SourceAnswers.h): a scan of a disk that is busy
// or slow to answer a listing is not cut short by it.
class Outstanding {
public:
    void Add(const std::vector<storage::SourceKey>& sources) {
        std::lock_guard lock(m_mutex);
        m_sources.insert(m_sources.end(), sources.begin(), sources.end());
    }
    void Remove(const std::vector<storage::SourceKey>& sources) {
        std::lock_guard lock(m_mutex);
        for (const storage::SourceKey& source : sources) {
            const auto it = std::find(m_sources.begin(), m_sources.end(), source);
            if (it != m_sources.end()) m_sources.erase(it);
        }
    }
    bool Holds(const storage::SourceKey& source) const {
        std::lock_guard lock(m_mutex);
        return std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<storage::SourceKey> m_sources;  // one entry per listing gone on without them
};

// Never destroyed: questions that outlast the listing may return while the program ends.
Outstanding& OutstandingQuestions() {
    static Outstanding* const outstanding = new Outstanding;
    return *outstanding;
}

void Ask(const std::shared_ptr<Board>& board, size_t index,
         const std::shared_ptr<const storage::StorageFacts>& facts, const std::vector<std::string>& drives,
         const std::vector<ScanLocation>& listedDisks) {
    std::optional<storage::DiskFacts> disk;
    std::vector<std::pair<size_t, storage::DriveLetter>> letters;
    {
        std::lock_guard lock(board->mutex);
        disk = board->questions[index].disk;
        letters = board->questions[index].letters;
    }
    DiskAnswers answers;
    std::vector<ScanLocation> volumes;
    for (const auto& [place, letter] : letters)
        if (const std::optional<storage::VolumeFacts> volume = facts->Volume(letter, drives)) {
            volumes.push_back(VolumeLocation(listedDisks, *volume, *facts, true));
            answers.volumes.emplace_back(place, volumes.back());
        }
    if (disk) {
        answers.disk = DiskLocation(*disk, *facts, true);
        answers.partitions = EnumUnmountedPartitions({answers.disk}, volumes, *facts);
    }
    {
        std::lock_guard lock(board->mutex);
        Questions& q = board->questions[index];
        q.answers = std::move(answers);
        q.done = true;
        if (q.abandoned) OutstandingQuestions().Remove(q.sources);
    }
    board->ended.notify_all();
}

}  // namespace

bool PlaceListing::AnyNotAnswering() const {
    for (const std::vector<ScanLocation>* places : {&disks, &volumes, &partitions})
        for (const ScanLocation& place : *places)
            if (place.m_bNotAnswering) return true;
    return false;
}

PlaceListing ListPlaces(std::shared_ptr<const storage::StorageFacts> facts,
                        std::chrono::steady_clock::time_point deadline) {
    const storage::SystemPaths& paths = facts->Paths();
    const std::vector<std::string> drives = storage::ListPhysicalDrives(paths);
    const std::vector<storage::DiskFacts> diskFacts = facts->Disks(drives);
    const std::vector<storage::DriveLetter> letters = storage::DriveLetterMap(paths);

    // What the system tells without asking any device: what a disk or volume that does not answer shows.
    std::vector<ScanLocation> disks;
    for (const storage::DiskFacts& disk : diskFacts) disks.push_back(DiskLocation(disk, *facts, false));
    std::vector<std::optional<ScanLocation>> volumes(letters.size());
    auto board = std::make_shared<Board>();
    std::map<uint64_t, size_t> questionsOfDisk;  // by disk number
    for (const storage::DiskFacts& disk : diskFacts) {
        questionsOfDisk[disk.number] = board->questions.size();
        board->questions.emplace_back().disk = disk;
    }
    const size_t elsewhere = board->questions.size();  // the volumes on no listed disk
    board->questions.emplace_back();
    for (size_t place = 0; place < letters.size(); ++place) {
        const std::optional<storage::VolumeFacts> volume = facts->Volume(letters[place], drives, false);
        if (!volume) continue;
        volumes[place] = VolumeLocation(disks, *volume, *facts, false);
        const auto of = questionsOfDisk.find(volume->extents.front().diskNumber);
        board->questions[of == questionsOfDisk.end() ? elsewhere : of->second].letters.emplace_back(
            place, letters[place]);
    }

    for (size_t index = 0; index < board->questions.size(); ++index) {
        Questions& q = board->questions[index];
        if (!q.disk && q.letters.empty()) continue;
        if (q.disk)
            if (const auto source = storage::SourceOfPath(q.disk->device)) q.sources.push_back(*source);
        for (const auto& [place, letter] : q.letters)
            if (const auto source = storage::SourceOfPath(letter.device)) q.sources.push_back(*source);
        // A disk whose earlier questions have not returned is asked nothing more meanwhile.
        bool answering = true;
        for (const storage::SourceKey& source : q.sources)
            answering = answering && storage::IsAnswering(source);
        if (!answering) continue;
        try {
            std::thread(Ask, board, index, facts, drives, disks).detach();
            q.started = true;
        } catch (const std::system_error&) {
            // No thread for it: it is listed as not answering, and asked again by the next listing.
        }
    }

    PlaceListing listing;
    std::unique_lock lock(board->mutex);
    const auto allEnded = [&] {
        for (const Questions& q : board->questions)
            if (q.started && !q.done) return false;
        return true;
    };
    board->ended.wait_until(lock, deadline, allEnded);
    for (size_t index = 0; index < board->questions.size(); ++index) {
        Questions& q = board->questions[index];
        const bool answered = q.done;
        if (q.started && !q.done) {
            // Left to end whenever the kernel lets it; until then its devices are asked nothing.
            q.abandoned = true;
            OutstandingQuestions().Add(q.sources);
        }
        if (answered) {
            for (auto& [place, volume] : q.answers.volumes) volumes[place] = std::move(volume);
        } else {
            for (const auto& [place, letter] : q.letters)
                if (volumes[place]) volumes[place]->m_bNotAnswering = true;
        }
        if (!q.disk) continue;
        const size_t disk = index;  // the disks' questions come first, in the order of the disks
        if (answered) {
            disks[disk] = std::move(q.answers.disk);
            listing.partitions.insert(listing.partitions.end(), q.answers.partitions.begin(),
                                      q.answers.partitions.end());
        } else {
            disks[disk].m_bNotAnswering = true;
        }
    }
    lock.unlock();
    listing.disks = std::move(disks);
    for (std::optional<ScanLocation>& volume : volumes)
        if (volume) listing.volumes.push_back(std::move(*volume));
    return listing;
}

PlaceLister::PlaceLister(std::shared_ptr<const storage::StorageFacts> facts, std::chrono::milliseconds wait)
    : m_facts(std::move(facts)), m_wait(wait) {}

PlaceLister::~PlaceLister() {
    if (m_thread.joinable()) m_thread.join();
}

void PlaceLister::Start(std::function<void()> listed) {
    std::lock_guard lock(m_mutex);
    m_listed = std::move(listed);
    if (m_running) {
        m_again = true;
        return;
    }
    // The thread of the last listing has told its listing and is ending, or has ended.
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    try {
        m_thread = std::thread(&PlaceLister::Run, this);
    } catch (const std::system_error&) {
        m_running = false;  // no thread: no listing, and the next Start tries again
    }
}

void PlaceLister::Run() {
    for (;;) {
        PlaceListing listing = ListPlaces(m_facts, std::chrono::steady_clock::now() + m_wait);
        std::function<void()> listed;
        {
            std::lock_guard lock(m_mutex);
            m_listing = std::move(listing);
            if (m_again) {
                m_again = false;
                continue;
            }
            m_running = false;
            listed = m_listed;
        }
        if (listed) listed();
        return;
    }
}

std::optional<PlaceListing> PlaceLister::Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_listing, std::nullopt);
}

bool PlaceLister::Busy() const {
    std::lock_guard lock(m_mutex);
    return m_running || m_listing.has_value();
}
