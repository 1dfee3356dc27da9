// Recovers every file of a host folder through the recovery's planner, runner and file writer, as if the
// folder were a scanned volume: the nodes are the folder's files and their data is read with pread. It
// measures the recovery's own cost (names, folders, 1 MiB chunks, checks, counts) against a plain copy of
// the same files: bench/recovery_vs_cp.sh.
//
//   recovery_bench SOURCE_FOLDER TARGET_FOLDER    prints the seconds taken and the files recovered

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/recovery/RecoveryPlanners.h"
#include "app/recovery/RecoveryTaskRunner.h"
#include "belkor/ScanView.h"
#include "encoding/TextCodec.h"

namespace {

// One partition whose root (node 1) holds the folder's files as nodes 2, 3, ...
class HostFolderView : public IScanView {
public:
    explicit HostFolderView(const std::string& folder) {
        DIR* dir = opendir(folder.c_str());
        for (dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
            struct stat st {};
            const std::string path = folder + "/" + e->d_name;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files_.push_back({path, e->d_name, uint64_t(st.st_size), -1});
        }
        if (dir) closedir(dir);
    }
    ~HostFolderView() override {
        for (File& f : files_)
            if (f.fd >= 0) close(f.fd);
    }
    size_t FileCount() const { return files_.size(); }
    std::string FirstPath() const { return files_.empty() ? "" : files_[0].path; }

    uint64_t GetPartCount() const override { return 1; }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        if (part != 0) return false;
        out = {};
        out.rootId = 1;
        out.driveLetter = L'Z';
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        if (part != 0 || node < 1 || node > files_.size() + 1) return false;
        out = {};
        out.nodeId = node;
        out.parentId = node == 1 ? 0 : 1;
        out.isFolder = node == 1;
        if (node > 1) {
            out.size = files_[node - 2].size;
            out.name = DecodeUtf8(files_[node - 2].name);
        }
        return true;
    }
    uint64_t GetChildCount(uint64_t, uint32_t node) const override { return node == 1 ? files_.size() : 0; }
    uint32_t GetChildAt(uint64_t, uint32_t node, uint64_t i) const override {
        return node == 1 && i < files_.size() ? uint32_t(i + 2) : 0;
    }
    void GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const override {
        out.clear();
        for (uint64_t i = 0, n = GetChildCount(part, node); i < n; ++i)
            out.push_back(GetChildAt(part, node, i));
    }
    uint64_t GetSubFolderCount(uint64_t, uint32_t) const override { return 0; }
    uint64_t GetAllChildCount(uint64_t p, uint32_t n) const override { return GetChildCount(p, n); }
    uint32_t GetAllChildAt(uint64_t p, uint32_t n, uint64_t i) const override { return GetChildAt(p, n, i); }
    uint32_t GetSubFolderAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    void SetNodeChecked(uint64_t, uint32_t, bool) override {}
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t, uint32_t, NodeStatusBrief&) const override { return false; }
    bool OpenPartReader(uint64_t part) override { return part == 0; }
    uint32_t ReadNodeData(uint64_t, uint32_t node, void* buffer, uint64_t offset, uint32_t length) override {
        if (node < 2 || node > files_.size() + 1) return 0;
        File& f = files_[node - 2];
        if (f.fd < 0) f.fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = pread(f.fd, buffer, length, off_t(offset));
        // A file is read front to back once: its descriptor goes after its last byte.
        if (n <= 0 || offset + uint64_t(n) >= f.size) {
            close(f.fd);
            f.fd = -1;
        }
        return n < 0 ? 0 : uint32_t(n);
    }
    void ClosePartReader(uint64_t) override {}
    uint32_t ReadNodeDataCounted(uint64_t p, uint32_t n, void* b, uint64_t o, uint32_t l, uint32_t& u) override {
        u = 0;
        return ReadNodeData(p, n, b, o, l);
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }
    uint64_t GetNodeBytesWithoutSectors(uint64_t, uint32_t) override { return 0; }

private:
    struct File {
        std::string path, name;
        uint64_t size;
        int fd;
    };
    std::vector<File> files_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recovery_bench SOURCE_FOLDER TARGET_FOLDER\n");
        return 2;
    }
    HostFolderView view(argv[1]);
    std::vector<ScanNodeRef> refs;
    for (uint32_t i = 0; i < view.FileCount(); ++i) refs.push_back({0, i + 2});
    RecoverySource source;
    source.view = &view;
    // The folder stands for the scanned volume; its first file stands for the scanned image.
    source.scannedDevice = DecodeUtf8(view.FirstPath());
    RefListRecoveryPlanner planner(source, argv[2], refs);
    RecoveryController::CRecoveryTaskRunner runner;
    std::promise<RecoverySnapshot> done;
    const auto start = std::chrono::steady_clock::now();
    if (!runner.Start(&planner, {}, [&](const RecoverySnapshot& s) { done.set_value(s); })) return 1;
    const RecoverySnapshot final = done.get_future().get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runner.Stop();
    std::printf("%.6f %llu %llu\n", seconds, (unsigned long long)final.succeeded, (unsigned long long)final.failed);
    return final.failed == 0 ? 0 : 1;
}
