#pragma once
// The two sides of a recovery run and what they tell each other. A planner says what the run is (its
// title, its folder, how many items), opens what it reads from, names each item and recovers it; the
// runner calls it in a fixed order on its worker thread and hands it a context through which the planner
// and the file writer ask whether the user cancelled and report files, bytes and failures.
//
// Order of a run: GetTaskInfo (on the starting thread; an item count of 0 ends there), Prepare once, then
// for each index while the run is not cancelled GetItemBrief and, when that succeeds, RecoverItem, then
// Finish once (also after a failed Prepare or a cancel). Before the run the controller asks GetTaskInfo
// and GetItemBrief(0) once on the interface thread, so both must answer before Prepare. After a cancel the
// runner asks GetItemBrief of the items left out, before Finish.

#include <cstdint>
#include <string>
#include <utility>

struct RecoveryTaskInfo {
    std::wstring title;       // the run's name while no item name is known
    std::wstring targetRoot;  // the folder the files go to
    uint64_t itemCount = 0;
    uint64_t totalBytes = 0;  // the items' sizes together, which progress follows; 0: it follows the items
};

struct RecoveryItemBrief {
    uint64_t key = 0;   // partition index << 32 | node id
    std::wstring name;  // display name
    uint64_t size = 0;  // the file's size (0 for a folder)
    uint32_t valid = 1;
};

// One line of a run's failure list: why, which file, how large. A failure of the whole run (its folder
// could not be made) has no file: its reason heads the files that fail for it, and its detail says in the
// system's words what was refused (the folder and the system's error text), shown apart from the reason.
struct RecoveryFailure {
    RecoveryFailure(std::wstring reason = {}, std::wstring file = {}, uint64_t bytes = 0,
                    std::wstring detail = {})
        : reason(std::move(reason)), file(std::move(file)), bytes(bytes), detail(std::move(detail)) {}

    std::wstring reason;  // translated
    std::wstring file;    // the file's place on the scanned volume, else its name
    uint64_t bytes = 0;
    std::wstring detail;
    // A file its volume proves only in part, kept as name.partial with its own bytes first: how many.
    bool keptPartial = false;
    uint64_t ownBytes = 0;

    bool operator==(const RecoveryFailure&) const = default;
};

// A file recovered whole in size, with zeros where its data could not be read: why, which file, and how
// many of its bytes are those zeros.
struct RecoveryFilledFile {
    std::wstring reason;  // translated
    std::wstring file;    // as in RecoveryFailure
    uint64_t zeroBytes = 0;

    bool operator==(const RecoveryFilledFile&) const = default;
};

class IRecoveryTaskContext {
public:
    virtual ~IRecoveryTaskContext() = default;
    virtual bool IsCancelled() = 0;
    // Progress units for a successful item; 0 is ignored. A planner that reports its own keeps the runner
    // from adding one.
    virtual void AddFilesDone(uint32_t count) = 0;
    virtual void AddRecoveredBytes(uint64_t bytes) = 0;
    // Bytes of the item being recovered that were copied so far, told as they are written, so that
    // progress moves inside a large file.
    virtual void AddCopiedBytes(uint64_t bytes) = 0;
    // The item was recovered with zeros for data that could not be read: listed with the run's result.
    virtual void AddFilled(const RecoveryFilledFile& file) = 0;
    // One line of the run's failure list, its bytes counted as failed; one without a reason is ignored.
    virtual void AddFailure(const RecoveryFailure& failure) = 0;
    // The item is a file that holds no data of its own (NTFS's $Extend files): nothing was written for
    // it and nothing failed. The planner answers true for it.
    virtual void AddWithoutData() = 0;
};

class IRecoveryTaskPlanner {
public:
    virtual ~IRecoveryTaskPlanner() = default;
    virtual void GetTaskInfo(RecoveryTaskInfo& out) = 0;
    // False ends the run before any item; every item then counts as failed.
    virtual bool Prepare(IRecoveryTaskContext*) { return true; }
    virtual bool GetItemBrief(uint64_t index, RecoveryItemBrief& out) = 0;
    // False counts the item as failed unless the run was cancelled meanwhile; true counts it as recovered,
    // or as a file without data when the planner said so.
    virtual bool RecoverItem(uint64_t index, const RecoveryItemBrief& brief,
                             IRecoveryTaskContext* context) = 0;
    virtual void Finish() {}
};
