#include "ScanReport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <unordered_set>

#include "HostFileName.h"
#include "core/DiskReader.h"
#include "storage/DeviceNames.h"

namespace {

// Names from the root down to the node; the walk stops at the root, at a missing parent or when it
// would visit a node twice (parent cycles come from damaged volumes).
std::vector<std::wstring> NodePath(const PartInfo& part, const RFileNode& node) {
    std::vector<std::wstring> names;
    std::unordered_set<uint32_t> seen;
    const RFileNode* n = &node;
    const uint32_t root = part.rootId;
    while (n && n->id != root && seen.insert(n->id).second) {
        names.push_back(n->name.Str());
        n = part.nodes.At(n->parentId);
        if (n && n->kind == kNodeEmpty) n = nullptr;
    }
    return {names.rbegin(), names.rend()};
}

std::string JoinPath(const std::vector<std::wstring>& names) {
    std::wstring path;
    for (const auto& name : names) path += L"\\" + name;
    return storage::WideToUtf8(path.empty() ? L"\\" : path);
}

const char* KindName(uint32_t kind) {
    switch (kind) {
        case kNodeFile:
            return "file";
        case kNodeDeletedFile:
            return "deleted-file";
        case kNodeFolder:
            return "folder";
        case kNodeDeletedFolder:
            return "deleted-folder";
        default:
            return "empty";
    }
}

std::string FormatTime(uint32_t t) {
    if (t == 0) return "-";
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

template <typename Fn>
void ForEachLiveNode(const PartInfo& part, Fn fn) {
    const uint32_t next = part.nodes.NextId();
    for (uint32_t id = 0; id < next; ++id) {
        const RFileNode* node = part.nodes.At(id);
        if (node && node->IsLive()) fn(*node);
    }
}

bool MakeDir(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

void WriteListing(const std::vector<std::shared_ptr<PartInfo>>& partitions, std::ostream& out) {
    for (size_t index = 0; index < partitions.size(); ++index) {
        const PartInfo& part = *partitions[index];
        const std::string partName = storage::WideToUtf8(part.displayName);
        ForEachLiveNode(part, [&](const RFileNode& node) {
            out << index << '\t' << partName << '\t' << JoinPath(NodePath(part, node)) << '\t'
                << KindName(node.kind) << '\t' << uint64_t(node.size) << '\t' << FormatTime(node.modified)
                << '\t' << uint64_t(node.dataStart) << '\n';
        });
    }
}

size_t ExportFiles(const std::vector<std::shared_ptr<PartInfo>>& partitions, const std::string& dir,
                   std::ostream& err) {
    size_t written = 0;
    if (!MakeDir(dir)) {
        err << "cannot create " << dir << ": " << std::strerror(errno) << '\n';
        return 0;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t index = 0; index < partitions.size(); ++index) {
        const PartInfo& part = *partitions[index];
        DiskReader reader;
        if (!reader.OpenDevice(part.devicePath)) {
            err << "cannot open " << storage::WideToUtf8(part.devicePath) << " for partition " << index
                << '\n';
            continue;
        }
        const std::string partDir =
            dir + "/" + SanitizeHostFileName(std::to_wstring(index) + L"_" + part.displayName);
        if (!MakeDir(partDir)) continue;
        std::unordered_set<std::string> used;
        ForEachLiveNode(part, [&](const RFileNode& node) {
            if (!node.IsFile()) return;
            std::string path = partDir;
            const auto names = NodePath(part, node);
            for (size_t i = 0; i + 1 < names.size(); ++i) {
                path += "/" + SanitizeHostFileName(names[i]);
                MakeDir(path);
            }
            const std::string name = SanitizeHostFileName(names.empty() ? node.name.Str() : names.back());
            std::string target = path + "/" + name;
            for (unsigned n = 1; !used.insert(target).second; ++n)
                target = path + "/" + NumberedHostFileName(name, n);

            std::ofstream file(target, std::ios::binary | std::ios::trunc);
            if (!file) {
                err << "cannot write " << target << '\n';
                return;
            }
            for (uint64_t offset = 0; offset < node.size;) {
                const uint32_t got = part.ReadFileData(&reader, &node, offset, buffer.data(), buffer.size());
                if (got == 0) break;
                file.write(reinterpret_cast<const char*>(buffer.data()), got);
                offset += got;
            }
            ++written;
        });
    }
    return written;
}
