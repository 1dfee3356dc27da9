#include "ScanReport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <unordered_set>

#include "HostFileName.h"
#include "belkor/RFileNode.h"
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

// One volume: every live node of its table, with its path from its parents.
class VolumeSource : public ResultSource {
public:
    explicit VolumeSource(std::shared_ptr<VolumeTree> volume) : m_volume(std::move(volume)) {}

    void ForEachNode(const std::function<void(const FoundNode&)>& visit) override {
        const std::wstring name = m_volume->DisplayName();
        m_volume->ForEachNode([&](const VolumeNode& node) {
            visit({0, name, node.id, node.path, node.kind, node.isFolder, node.size, node.modified,
                   node.dataStart});
        });
    }
    bool OpenPart(uint64_t) override { return true; }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length) override {
        return m_volume->ReadNodeData(node.id, offset, buffer, length);
    }
    void ClosePart(uint64_t) override {}

private:
    std::shared_ptr<VolumeTree> m_volume;
};

}  // namespace

std::unique_ptr<ResultSource> ViewResults(IScanView& view) { return std::make_unique<ViewSource>(view); }

std::unique_ptr<ResultSource> VolumeResults(std::shared_ptr<VolumeTree> volume) {
    return std::make_unique<VolumeSource>(std::move(volume));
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

size_t ExportFiles(ResultSource& results, const std::string& dir, std::ostream& err) {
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
                err << "short read of " << target << " at byte " << offset << '\n';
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
