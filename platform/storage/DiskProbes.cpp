#include "storage/DiskProbes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/Sysfs.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

// A disk's medium as sysfs tells it, without asking the device.
struct Medium {
    dev_t disk = 0;
    uint64_t sequence = 0;  // 0: the disk tells none
    uint64_t sectors = 0;
    std::vector<std::pair<uint64_t, uint64_t>> partitions;  // start and size in sectors, by start
    bool operator==(const Medium&) const = default;
};

// The medium of the disk that holds the block device `device`; nothing where sysfs does not know it.
std::optional<Medium> MediumOf(dev_t device, const SystemPaths& paths) {
    const fs::path disk = DiskFolder(device, paths);
    if (disk.empty()) return std::nullopt;
    const std::optional<std::string> number = ReadSysfsLine(disk / "dev");
    unsigned maj = 0, min = 0;
    if (!number || std::sscanf(number->c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    Medium medium;
    medium.disk = makedev(maj, min);
    medium.sequence = DiskSequence(disk);
    std::error_code ec;
    medium.sectors = ReadSysfsSectors(disk / "size").value_or(0);
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
        if (!fs::exists(it->path() / "partition", ec)) continue;
        medium.partitions.emplace_back(ReadSysfsSectors(it->path() / "start").value_or(0),
                                       ReadSysfsSectors(it->path() / "size").value_or(0));
    }
    std::sort(medium.partitions.begin(), medium.partitions.end());
    return medium;
}

// When udev last wrote down what it knows of the device (its database record): it does on every event of
// the device, such as the one the kernel sends once a program that wrote to it closes it (a new file system
// made on a partition, whose disk keeps its medium). 0: no record.
int64_t UdevRecordTime(dev_t device, const SystemPaths& paths) {
    struct stat st {};
    const std::string record =
        paths.udevData + "/b" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (::stat(record.c_str(), &st) != 0) return 0;
    return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct Kept {
    Medium medium;
    int64_t udevRecord;
    DiskProbe probe;
};

// More reads than any listing of a machine makes: past it, what was kept is read anew.
constexpr size_t kMaxKept = 4096;

struct State {
    std::mutex mutex;
    std::vector<dev_t> holds;                            // the disks held, one entry per reader
    std::map<std::pair<dev_t, std::string>, Kept> kept;  // by the device read and the read
};

// Never destroyed: listings and readers on threads of their own may end while the program does.
State& TheState() {
    static State* const state = new State;
    return *state;
}

}  // namespace

DiskReadHold::DiskReadHold(const DeviceIdentity& device, const SystemPaths& paths) {
    if (device.kind != DeviceIdentity::Kind::kBlockDevice) return;
    const std::optional<Medium> medium = MediumOf(device.number, paths);
    if (!medium) return;
    m_disk = medium->disk;
    m_held = true;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.holds.push_back(m_disk);
}

DiskReadHold::~DiskReadHold() {
    if (!m_held) return;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const auto it = std::find(state.holds.begin(), state.holds.end(), m_disk);
    if (it != state.holds.end()) state.holds.erase(it);
}

std::optional<DiskProbe> ProbeDisk(const std::string& path, const std::string& what,
                                   const std::function<DiskProbe()>& read, const SystemPaths& paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return read();
    const std::optional<Medium> medium = MediumOf(st.st_rdev, paths);
    if (!medium) return read();
    const std::pair<dev_t, std::string> key{st.st_rdev, what};
    const int64_t udevRecord = UdevRecordTime(st.st_rdev, paths);
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        const auto it = state.kept.find(key);
        // A disk a reader holds shows what it showed, whatever medium it holds now.
        if (std::find(state.holds.begin(), state.holds.end(), medium->disk) != state.holds.end())
            return it != state.kept.end() ? std::optional(it->second.probe) : std::nullopt;
        // A disk that tells no sequence number may hold another medium by now.
        if (it != state.kept.end() && it->second.medium == *medium && medium->sequence != 0 &&
            it->second.udevRecord == udevRecord)
            return it->second.probe;
    }
    DiskProbe probe = read();
    if (!probe.partial) {
        std::lock_guard lock(state.mutex);
        if (state.kept.size() >= kMaxKept) state.kept.clear();
        state.kept[key] = Kept{*medium, udevRecord, probe};
    }
    return probe;
}

}  // namespace storage
