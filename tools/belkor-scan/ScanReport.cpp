#include "ScanReport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <unordered_set>

#include "HostFileName.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "storage/DeviceNames.h"

namespace {

const char* KindName(uint32_t kind) {
    switch (kind) {
        case kNodeFile: return "file";
        case kNodeDeletedFile: return "deleted-file";
        case kNodeFolder: return "folder";
        case kNodeDeletedFolder: return "deleted-folder";
        default: return "empty";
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

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// The engine's view: a walk down the visible child lists from each partition's root.
class ViewSource : public ResultSource {
public:
    explicit ViewSource(IScanView& view) : m_view(view) {}

    void ForEachNode(const std::function<void(const FoundNode&)>& visit) override {
        const uint64_t parts = m_view.GetPartCount();
        for (uint64_t p = 0; p < parts; ++p) {
            PartBrief brief;
            if (!m_view.GetPartBrief(p, brief)) continue;
            struct Pending {
                uint32_t id;
                std::vector<std::wstring> path;
            };
            std::vector<Pending> stack{{brief.rootId, {}}};
            std::unordered_set<uint32_t> seen{brief.rootId};
            while (!stack.empty()) {
                Pending folder = std::move(stack.back());
                stack.pop_back();
                const uint64_t count = m_view.GetChildCount(p, folder.id);
                std::vector<Pending> subfolders;
                for (uint64_t i = 0; i < count; ++i) {
                    const uint32_t child = m_view.GetChildAt(p, folder.id, i);
                    NodeBrief node;
                    if (child == 0 || !seen.insert(child).second || !m_view.GetNodeBrief(p, child, node)) continue;
                    FoundNode found{p, brief.displayName, child, folder.path, node.kind, node.isFolder != 0,
                                    node.size, node.modified, node.startSector};
                    found.path.push_back(node.name);
                    visit(found);
                    if (found.isFolder) subfolders.push_back({child, std::move(found.path)});
                }
                stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                             std::make_move_iterator(subfolders.rend()));
            }
        }
    }
    bool OpenPart(uint64_t part) override { return m_view.OpenPartReader(part); }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length) override {
        return m_view.ReadNodeData(node.part, node.id, buffer, offset, length);
    }
    void ClosePart(uint64_t part) override { m_view.ClosePartReader(part); }

private:
    IScanView& m_view;
};

// One volume: every live node of its table, with its path from its parents (a walk that stops at a
// loop or a missing parent).
class VolumeSource : public ResultSource {
public:
    VolumeSource(std::shared_ptr<PartInfo> part, DiskReader& reader) : m_part(std::move(part)), m_reader(reader) {}

    void ForEachNode(const std::function<void(const FoundNode&)>& visit) override {
        const PartInfo& part = *m_part;
        const uint32_t next = part.nodes.NextId();
        for (uint32_t id = 0; id < next; ++id) {
            const RFileNode* node = part.nodes.At(id);
            if (!node || !node->IsLive() || id == part.rootId) continue;
            visit({0, part.displayName, id, PathOf(*node), node->kind, node->IsFolder(), node->size, node->modified,
                   node->dataStart});
        }
    }
    bool OpenPart(uint64_t) override { return m_reader.IsOpen(); }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length) override {
        m_problem.clear();
        const RFileNode* n = m_part->nodes.At(node.id);
        if (!n) return 0;
        const auto* ntfs = dynamic_cast<const NtfsPartInfo*>(m_part.get());
        if (!ntfs) return m_part->ReadFileData(&m_reader, n, offset, buffer, length);
        NtfsReadFailure failure;
        const uint32_t got = ntfs->ReadFileData(&m_reader, n, offset, buffer, length, failure);
        if (failure != NtfsReadFailure::kNone) m_problem = NtfsReadFailureText(failure);
        return got;
    }
    void ClosePart(uint64_t) override {}
    std::string ReadProblem() const override { return m_problem; }

private:
    std::vector<std::wstring> PathOf(const RFileNode& node) const {
        std::vector<std::wstring> names;
        std::unordered_set<uint32_t> seen;
        const RFileNode* n = &node;
        while (n && n->id != m_part->rootId && seen.insert(n->id).second) {
            names.push_back(n->name.Str());
            n = m_part->nodes.At(n->parentId);
            if (n && n->kind == kNodeEmpty) n = nullptr;
        }
        return {names.rbegin(), names.rend()};
    }

    std::shared_ptr<PartInfo> m_part;
    DiskReader& m_reader;
    std::string m_problem;
};

}  // namespace

std::unique_ptr<ResultSource> ViewResults(IScanView& view) { return std::make_unique<ViewSource>(view); }

std::unique_ptr<ResultSource> VolumeResults(std::shared_ptr<PartInfo> part, DiskReader& reader) {
    return std::make_unique<VolumeSource>(std::move(part), reader);
}

void WriteListing(ResultSource& results, std::ostream& out) {
    results.ForEachNode([&](const FoundNode& node) {
        std::wstring path;
        for (const auto& name : node.path) path += L"\\" + name;
        out << node.part << '\t' << storage::WideToUtf8(node.partName) << '\t' << storage::WideToUtf8(path) << '\t'
            << KindName(node.kind) << '\t' << node.size << '\t' << FormatTime(node.modified) << '\t'
            << node.dataStart << '\n';
    });
}

size_t ExportFiles(ResultSource& results, const std::string& dir, std::ostream& err, size_t* incomplete) {
    if (incomplete) *incomplete = 0;
    if (!MakeDir(dir)) {
        err << "cannot create " << dir << ": " << std::strerror(errno) << '\n';
        return 0;
    }
    size_t written = 0;
    std::vector<uint8_t> buffer(1 << 20);
    std::unordered_set<std::string> used;
    uint64_t openPart = ~0ull;
    results.ForEachNode([&](const FoundNode& node) {
        if (node.isFolder || node.path.empty()) return;
        if (node.part != openPart) {
            if (openPart != ~0ull) results.ClosePart(openPart);
            openPart = results.OpenPart(node.part) ? node.part : ~0ull;
            if (openPart == ~0ull) {
                err << "cannot read partition " << node.part << '\n';
                return;
            }
        }
        std::string path = dir + "/" + SanitizeHostFileName(std::to_wstring(node.part) + L"_" + node.partName);
        MakeDir(path);
        for (size_t i = 0; i + 1 < node.path.size(); ++i) {
            path += "/" + SanitizeHostFileName(node.path[i]);
            MakeDir(path);
        }
        const std::string name = SanitizeHostFileName(node.path.back());
        std::string target = path + "/" + name;
        for (unsigned n = 1; !used.insert(target).second; ++n) target = path + "/" + NumberedHostFileName(name, n);

        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "cannot write " << target << '\n';
            return;
        }
        for (uint64_t offset = 0; offset < node.size;) {
            const uint32_t got = results.Read(node, offset, buffer.data(), uint32_t(buffer.size()));
            if (got == 0) {
                const std::string why = results.ReadProblem();
                err << "short read of " << target << " at byte " << offset;
                if (!why.empty()) err << ": " << why;
                err << '\n';
                if (incomplete) ++*incomplete;
                break;
            }
            file.write(reinterpret_cast<const char*>(buffer.data()), got);
            offset += got;
        }
        ++written;
    });
    if (openPart != ~0ull) results.ClosePart(openPart);
    return written;
}
