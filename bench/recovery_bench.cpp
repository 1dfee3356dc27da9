// Recovers every file below a host folder through the recovery's planner, runner and file writer, as the
// program recovers every checked file of a scanned volume: the folder stands for the volume (its
// folders and files are the volume's nodes, all of them checked, read with pread), the files go into one
// folder for the partition keeping the folders between its root and each file. It measures the
// recovery's own cost (names, folders, chunks, checks, counts, the end of the run) against a plain copy
// (bench/recovery_vs_cp.sh) or against the same recovery of an older build (bench/recovery_vs_reference.sh).
//
//   recovery_bench SOURCE_FOLDER TARGET_FOLDER
//
// prints the seconds from the start to the final snapshot, the files recovered and failed, and the
// seconds from the snapshot that counted the last file to the final one (the pause at 100 %).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/recovery/RecoveryNodeSource.h"
#include "app/recovery/RecoveryPlanners.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoveryTaskRunner.h"
#include "encoding/TextCodec.h"
#include "storage/DeviceIdentity.h"

namespace {

// One partition whose root (node 1) is the host folder; its folders and files are nodes 2, 3, ..., every
// file checked.
class HostFolderNodes : public IRecoveryNodeSource {
public:
    explicit HostFolderNodes(const std::string& folder) {
        m_nodes.push_back({});  // node 0: none
        m_nodes.push_back({folder, L"", 0, 0, true, 0});
        List(1);
        for (uint32_t id = uint32_t(m_nodes.size()) - 1; id > 1; --id) {  // children come after parents
            Node& n = m_nodes[id];
            if (!n.isFolder) {
                n.files = 1;
                n.bytes = n.size;
                m_files.push_back(id);
            }
            m_nodes[n.parent].files += n.files;
            m_nodes[n.parent].bytes += n.bytes;
        }
    }
    ~HostFolderNodes() override {
        for (Node& n : m_nodes)
            if (n.fd >= 0) close(n.fd);
    }
    uint64_t FileCount() const { return m_nodes[1].files; }
    uint64_t Bytes() const { return m_nodes[1].bytes; }
    std::string AnyFilePath() const { return m_files.empty() ? "" : m_nodes[m_files.back()].path; }

    uint64_t GetPartCount() const override { return 1; }
    bool GetPartInfo(uint64_t part, RecoveryPartInfo& out) const override {
        if (part != 0) return false;
        out = {};
        out.rootId = 1;
        out.driveLetter = L'Z';
        return true;
    }
    bool GetNodeInfo(uint64_t part, uint32_t node, RecoveryNodeInfo& out) const override {
        if (part != 0 || node < 1 || node >= m_nodes.size()) return false;
        const Node& n = m_nodes[node];
        out = {};
        out.parentId = n.parent;
        out.size = n.size;
        out.isFolder = n.isFolder;
        out.name = n.name;
        out.modified = n.modified;
        return true;
    }
    bool GetNodeState(uint64_t part, uint32_t node, RecoveryNodeState& out) const override {
        if (part != 0 || node < 1 || node >= m_nodes.size()) return false;
        const Node& n = m_nodes[node];
        out = {!n.isFolder, n.files, n.files, n.bytes};
        return true;
    }
    uint64_t GetShownChildCount(uint64_t part, uint32_t folder) const override {
        return GetChildCount(part, folder);
    }
    uint32_t GetShownChildAt(uint64_t part, uint32_t folder, uint64_t index) const override {
        return GetChildAt(part, folder, index);
    }
    uint64_t GetChildCount(uint64_t part, uint32_t folder) const override {
        return part == 0 && folder >= 1 && folder < m_nodes.size() ? m_nodes[folder].children.size() : 0;
    }
    uint32_t GetChildAt(uint64_t part, uint32_t folder, uint64_t index) const override {
        return index < GetChildCount(part, folder) ? m_nodes[folder].children[index] : 0;
    }
    uint64_t GetCheckedBytes() const override { return Bytes(); }
    uint64_t GetTypeFileCount(int) const override { return 0; }
    uint64_t GetTypeFileBytes(int) const override { return 0; }
    bool GetTypeFileAt(int, uint64_t, ScanNodeRef&) const override { return false; }
    bool OpenPartReader(uint64_t part) override { return part == 0; }
    uint32_t ReadNodeData(uint64_t, uint32_t node, void* buffer, uint64_t offset, uint32_t length,
                          uint32_t& unreadable) override {
        unreadable = 0;
        if (node < 2 || node >= m_nodes.size() || m_nodes[node].isFolder) return 0;
        Node& n = m_nodes[node];
        if (n.fd < 0) n.fd = open(n.path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = pread(n.fd, buffer, length, off_t(offset));
        // A file is read front to back once: its descriptor goes after its last byte.
        if (got <= 0 || offset + uint64_t(got) >= n.size) {
            close(n.fd);
            n.fd = -1;
        }
        return got < 0 ? 0 : uint32_t(got);
    }
    void ClosePartReader(uint64_t) override {}
    uint64_t GetBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }
    uint64_t GetBytesWithoutSectors(uint64_t, uint32_t) override { return 0; }

private:
    struct Node {
        std::string path;
        std::wstring name;
        uint32_t parent;
        uint64_t size;
        bool isFolder;
        uint32_t modified;
        uint64_t files = 0;  // files below a folder, and their bytes
        uint64_t bytes = 0;
        std::vector<uint32_t> children;
        int fd = -1;
    };

    // Lists the folder `id` and, depth first, every folder below it: sub-folders first, then files.
    void List(uint32_t id) {
        const std::string path = m_nodes[id].path;
        DIR* dir = opendir(path.c_str());
        std::vector<uint32_t> folders, files;
        for (dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name == "." || name == ".." || lstat((path + "/" + name).c_str(), &st) != 0) continue;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
            (S_ISDIR(st.st_mode) ? folders : files).push_back(uint32_t(m_nodes.size()));
            m_nodes.push_back({path + "/" + name,
                               DecodeUtf8(name),
                               id,
                               S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size),
                               S_ISDIR(st.st_mode),
                               uint32_t(st.st_mtime),
                               0,
                               0,
                               {},
                               -1});
        }
        if (dir) closedir(dir);
        m_nodes[id].children = folders;
        m_nodes[id].children.insert(m_nodes[id].children.end(), files.begin(), files.end());
        for (uint32_t folder : folders) List(folder);
    }

    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_files;
};

double SecondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recovery_bench SOURCE_FOLDER TARGET_FOLDER\n");
        return 2;
    }
    HostFolderNodes nodes(argv[1]);
    RecoverySource source;
    source.nodes = &nodes;
    // The folder stands for the scanned volume; one of its files stands for the scanned image.
    const std::optional<storage::DeviceIdentity> scanned = storage::IdentifyPath(nodes.AnyFilePath());
    if (!scanned) {
        std::fprintf(stderr, "%s holds no file to recover\n", argv[1]);
        return 2;
    }
    source.scannedDevices = {*scanned};
    CheckedRecoveryPlanner planner(source, argv[2], nodes.FileCount(), nodes.Bytes());
    RecoveryController::CRecoveryTaskRunner runner;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastFile{};  // of the progress snapshot that counted the last file
    std::promise<RecoverySnapshot> done;
    const auto progress = [&](const RecoverySnapshot& s) {
        if (s.processed == s.itemCount && lastFile == Clock::time_point{}) lastFile = Clock::now();
    };
    const Clock::time_point start = Clock::now();
    if (!runner.Start(&planner, progress, [&](const RecoverySnapshot& s) { done.set_value(s); })) return 1;
    const RecoverySnapshot final = done.get_future().get();
    const Clock::time_point end = Clock::now();
    runner.Stop();
    std::printf("%.6f %llu %llu %.6f\n", SecondsSince(start, end), (unsigned long long) final.succeeded,
                (unsigned long long) final.failed,
                lastFile == Clock::time_point{} ? -1.0 : SecondsSince(lastFile, end));
    return final.failed == 0 ? 0 : 1;
}
