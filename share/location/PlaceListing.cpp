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
    // The volumes on it as their devices named them (their labels), before their mounts answered.
    std::vector<std::pair<size_t, ScanLocation>> named;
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
    // What each volume's device tells of it first: a volume whose mount does not answer (its FUSE daemon
    // stopped) on a device that does is then shown by its own label while it is marked.
    for (const auto& [place, letter] : letters)
        if (const std::optional<storage::VolumeFacts> volume =
                facts->Volume(letter, drives, storage::StorageFacts::VolumeAsk::Device)) {
            ScanLocation named = VolumeLocation(listedDisks, *volume, *facts, false);
            std::lock_guard lock(board->mutex);
            board->questions[index].named.emplace_back(place, std::move(named));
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

// A listing under way: what the system told of the places without asking any device, and the questions
// asked of each disk on threads of their own.
struct Asked {
    std::shared_ptr<Board> board = std::make_shared<Board>();
    std::vector<ScanLocation> disks;                   // as the system tells them, in the order of the disks
    std::vector<std::optional<ScanLocation>> volumes;  // by place among the letters
    std::vector<storage::SourceKey> skipped;  // not asked: an earlier question of theirs is still out
};

bool Answering(const storage::SourceKey& source) {
    return storage::IsAnswering(source) && !OutstandingQuestions().Holds(source);
}

Asked AskPlaces(const std::shared_ptr<const storage::StorageFacts>& facts) {
    const storage::SystemPaths& paths = facts->Paths();
    const std::vector<std::string> drives = storage::ListPhysicalDrives(paths);
    const std::vector<storage::DiskFacts> diskFacts = facts->Disks(drives);
    const std::vector<storage::DriveLetter> letters = storage::DriveLetterMap(paths);

    // What the system tells without asking any device: what a disk or volume that does not answer shows.
    Asked asked;
    for (const storage::DiskFacts& disk : diskFacts) asked.disks.push_back(DiskLocation(disk, *facts, false));
    asked.volumes.resize(letters.size());
    Board& board = *asked.board;
    std::map<uint64_t, size_t> questionsOfDisk;  // by disk number
    for (const storage::DiskFacts& disk : diskFacts) {
        questionsOfDisk[disk.number] = board.questions.size();
        board.questions.emplace_back().disk = disk;
    }
    const size_t elsewhere = board.questions.size();  // the volumes on no listed disk
    board.questions.emplace_back();
    for (size_t place = 0; place < letters.size(); ++place) {
        const std::optional<storage::VolumeFacts> volume =
            facts->Volume(letters[place], drives, storage::StorageFacts::VolumeAsk::System);
        if (!volume) continue;
        asked.volumes[place] = VolumeLocation(asked.disks, *volume, *facts, false);
        const auto of = questionsOfDisk.find(volume->extents.front().diskNumber);
        board.questions[of == questionsOfDisk.end() ? elsewhere : of->second].letters.emplace_back(
            place, letters[place]);
    }

    std::lock_guard lock(board.mutex);
    for (size_t index = 0; index < board.questions.size(); ++index) {
        Questions& q = board.questions[index];
        if (!q.disk && q.letters.empty()) continue;
        if (q.disk)
            if (const auto source = storage::SourceOfPath(q.disk->device)) q.sources.push_back(*source);
        for (const auto& [place, letter] : q.letters)
            if (const auto source = storage::SourceOfPath(letter.device)) q.sources.push_back(*source);
        // A disk whose earlier questions have not returned is asked nothing more meanwhile.
        if (!std::all_of(q.sources.begin(), q.sources.end(), Answering)) {
            asked.skipped.insert(asked.skipped.end(), q.sources.begin(), q.sources.end());
            continue;
        }
        try {
            std::thread(Ask, asked.board, index, facts, drives, asked.disks).detach();
            q.started = true;
        } catch (const std::system_error&) {
            // No thread for it: it is listed as not answering, and asked again by the next listing.
        }
    }
    return asked;
}

// Waits for the answers until `deadline`; the questions still out then are left to end whenever the
// kernel lets them, and until they do their devices are asked nothing.
void WaitForAnswers(const Asked& asked, std::chrono::steady_clock::time_point deadline) {
    Board& board = *asked.board;
    std::unique_lock lock(board.mutex);
    board.ended.wait_until(lock, deadline, [&] {
        return std::none_of(board.questions.begin(), board.questions.end(),
                            [](const Questions& q) { return q.started && !q.done; });
    });
    for (Questions& q : board.questions)
        if (q.started && !q.done && !q.abandoned) {
            q.abandoned = true;
            OutstandingQuestions().Add(q.sources);
        }
}

// The listing with the answers in so far; the places still waiting for theirs marked as not answering.
PlaceListing Collect(const Asked& asked) {
    PlaceListing listing;
    listing.disks = asked.disks;
    std::vector<std::optional<ScanLocation>> volumes = asked.volumes;
    std::lock_guard lock(asked.board->mutex);
    for (size_t index = 0; index < asked.board->questions.size(); ++index) {
        const Questions& q = asked.board->questions[index];
        if (q.done) {
            for (const auto& [place, volume] : q.answers.volumes) volumes[place] = volume;
        } else {
            for (const auto& [place, volume] : q.named) volumes[place] = volume;
            for (const auto& [place, letter] : q.letters)
                if (volumes[place]) volumes[place]->m_bNotAnswering = true;
        }
        if (!q.disk) continue;
        const size_t disk = index;  // the disks' questions come first, in the order of the disks
        if (q.done) {
            listing.disks[disk] = q.answers.disk;
            listing.partitions.insert(listing.partitions.end(), q.answers.partitions.begin(),
                                      q.answers.partitions.end());
        } else {
            listing.disks[disk].m_bNotAnswering = true;
        }
    }
    for (std::optional<ScanLocation>& volume : volumes)
        if (volume) listing.volumes.push_back(std::move(*volume));
    return listing;
}

// How many answers of the listing's questions are in (a question's, and its volumes' names before it),
// and whether some answer may still come: a question still out, or a disk left unasked whose earlier
// question has returned since.
struct Progress {
    size_t answered = 0;
    bool pending = false;
    bool unaskedAnswers = false;
};
Progress ProgressOf(const Asked& asked) {
    Progress progress;
    {
        std::lock_guard lock(asked.board->mutex);
        for (const Questions& q : asked.board->questions) {
            progress.answered += (q.done ? 1 : 0) + q.named.size();
            progress.pending = progress.pending || (q.started && !q.done);
        }
    }
    for (const storage::SourceKey& source : asked.skipped) {
        const bool answers = Answering(source);
        progress.unaskedAnswers = progress.unaskedAnswers || answers;
        progress.pending = progress.pending || !answers;
    }
    return progress;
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
    const Asked asked = AskPlaces(facts);
    WaitForAnswers(asked, deadline);
    return Collect(asked);
}

PlaceLister::PlaceLister(std::shared_ptr<const storage::StorageFacts> facts, std::chrono::milliseconds wait)
    : m_facts(std::move(facts)), m_wait(wait) {}

PlaceLister::~PlaceLister() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void PlaceLister::Start(std::function<void()> listed) {
    std::lock_guard lock(m_mutex);
    m_listed = std::move(listed);
    if (m_running || m_awaiting) {
        m_again = true;
        m_running = true;
        m_wake.notify_all();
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

bool PlaceLister::Tell(PlaceListing listing, bool awaitLate) {
    std::function<void()> listed;
    {
        std::lock_guard lock(m_mutex);
        m_listing = std::move(listing);
        if (m_again) {
            m_again = false;
            m_awaiting = false;
            return false;
        }
        m_running = false;
        // Once neither is set, a Start may join this thread: it then takes the lock no more.
        m_awaiting = awaitLate;
        listed = m_listed;
    }
    if (listed) listed();
    return true;
}

void PlaceLister::Run() {
    // Tells the listing again as answers of it come; true when a listing is to be made anew.
    const auto awaitLateAnswers = [this](const Asked& asked) {
        // How often the answers still out are looked for: they end in the kernel's time, which tells nobody.
        constexpr std::chrono::milliseconds kLateAnswerLook{100};
        size_t told = ProgressOf(asked).answered;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, kLateAnswerLook, [&] { return m_ending || m_again; });
                if (m_ending || m_again) {
                    m_awaiting = false;
                    m_again = false;
                    return !m_ending;  // a Start set m_running
                }
            }
            const Progress progress = ProgressOf(asked);
            if (progress.unaskedAnswers) {
                // A disk left unasked for an earlier listing's question answers again: it is asked now.
                std::lock_guard lock(m_mutex);
                m_awaiting = false;
                m_again = false;
                m_running = true;
                return true;
            }
            if (progress.answered != told) {
                told = progress.answered;
                PlaceListing listing = Collect(asked);
                const bool late = progress.pending && listing.AnyNotAnswering();
                if (!Tell(std::move(listing), late)) return true;
                if (!late) return false;
            } else if (!progress.pending) {
                std::lock_guard lock(m_mutex);
                m_awaiting = false;
                if (!m_again) return false;
                m_again = false;
                return true;
            }
        }
    };
    for (;;) {
        const Asked asked = AskPlaces(m_facts);
        WaitForAnswers(asked, std::chrono::steady_clock::now() + m_wait);
        PlaceListing listing = Collect(asked);
        const bool late = listing.AnyNotAnswering() && ProgressOf(asked).pending;
        if (!Tell(std::move(listing), late)) continue;
        if (!late || !awaitLateAnswers(asked)) return;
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
