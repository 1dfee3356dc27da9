#include "ScanReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "HostFileName.h"
#include "belkor/RFileNode.h"
#include "encoding/TextCodec.h"

namespace {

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
            // The partition's reader knows where the device ends, for the files whose data lies past it.
            const bool readerOpen = m_view.OpenPartReader(p);
            while (!stack.empty()) {
                Pending folder = std::move(stack.back());
                stack.pop_back();
                const uint64_t count = m_view.GetChildCount(p, folder.id);
                std::vector<Pending> subfolders;
                for (uint64_t i = 0; i < count; ++i) {
                    const uint32_t child = m_view.GetChildAt(p, folder.id, i);
                    NodeBrief node;
                    if (child == 0 || !seen.insert(child).second || !m_view.GetNodeBrief(p, child, node))
                        continue;
                    FoundNode found{
                        p,         brief.displayName,  child,     folder.id,     folder.path,
                        node.kind, node.isFolder != 0, node.size, node.modified, node.startSector};
                    found.path.push_back(node.name);
                    if (readerOpen && !found.isFolder) found.bytesBeyondEnd = m_view.GetNodeBytesBeyondEnd(p, child);
                    visit(found);
                    if (found.isFolder) subfolders.push_back({child, std::move(found.path)});
                }
                stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                             std::make_move_iterator(subfolders.rend()));
            }
            if (readerOpen) m_view.ClosePartReader(p);
        }
    }
    bool OpenPart(uint64_t part) override { return m_view.OpenPartReader(part); }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length,
                  uint32_t& unreadable) override {
        return m_view.ReadNodeDataCounted(node.part, node.id, buffer, offset, length, unreadable);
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
            FoundNode found{0,         name,          node.id,   node.parentId, node.path,
                            node.kind, node.isFolder, node.size, node.modified, node.dataStart};
            found.bytesBeyondEnd = node.bytesBeyondEnd;
            visit(found);
        });
    }
    bool OpenPart(uint64_t) override { return m_volume->CanRead(); }
    uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length,
                  uint32_t& unreadable) override {
        return m_volume->ReadNodeData(node.id, offset, buffer, length, unreadable);
    }
    void ClosePart(uint64_t) override {}

private:
    std::shared_ptr<VolumeTree> m_volume;
};

}  // namespace

std::unique_ptr<ResultSource> ViewResults(IScanView& view) {
    return std::make_unique<ViewSource>(view);
}

std::unique_ptr<ResultSource> VolumeResults(std::shared_ptr<VolumeTree> volume) {
    return std::make_unique<VolumeSource>(std::move(volume));
}

std::string ListingName(const std::wstring& name) {
    std::wstring shown;
    shown.reserve(name.size());
    for (wchar_t c : name) {
        if (IsControlCharacter(c)) {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"%%%02X", unsigned(c));
            shown += hex;
        } else {
            shown.push_back(c);
        }
    }
    return EncodeUtf8(shown);
}

size_t WriteListing(ResultSource& results, std::ostream& out) {
    size_t lines = 0;
    results.ForEachNode([&](const FoundNode& node) {
        std::string path;
        for (const auto& name : node.path) path.append("\\").append(ListingName(name));
        out << node.part << '\t' << ListingName(node.partName) << '\t' << path << '\t' << KindName(node.kind)
            << '\t' << node.size << '\t' << FormatTime(node.modified) << '\t' << node.dataStart << '\t'
            << (node.bytesBeyondEnd == 0      ? "-"
                : node.bytesBeyondEnd >= node.size ? "beyond end"
                                                   : "partly beyond end")
            << '\n';
        ++lines;
    });
    return lines;
}

namespace {

// One found node as the export needs it: where it hangs and what it holds, not its whole path.
struct ExportEntry {
    uint64_t part;
    uint32_t id;
    uint32_t parent;
    std::wstring name;
    bool isFolder;
    bool live;
    uint64_t size;
    uint32_t modified;
    std::string hostPath;  // chosen when its folder is made; empty while unplaced
    bool placed = false;
};

class Exporter {
public:
    Exporter(ResultSource& results, std::ostream& err) : m_results(results), m_err(err) {}

    ExportCount Run(const std::string& dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            m_err << "cannot create " << dir << ": " << ec.message() << '\n';
            m_results.ForEachNode([&](const FoundNode& node) { m_count.failed += !node.isFolder; });
            return m_count;
        }
        m_results.ForEachNode([&](const FoundNode& node) {
            if (node.path.empty()) return;
            const bool live = node.kind == kNodeFile || node.kind == kNodeFolder;
            m_partNames.emplace(node.part, node.partName);
            m_entries.push_back({node.part,
                                 node.id,
                                 node.parent,
                                 node.path.back(),
                                 node.isFolder,
                                 live,
                                 node.size,
                                 node.modified,
                                 {},
                                 false});
        });
        // Children by their folder; the folders themselves by their id, per partition.
        std::map<std::pair<uint64_t, uint32_t>, std::vector<size_t>> children;
        std::map<std::pair<uint64_t, uint32_t>, size_t> folders;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            children[{m_entries[i].part, m_entries[i].parent}].push_back(i);
            if (m_entries[i].isFolder) folders[{m_entries[i].part, m_entries[i].id}] = i;
        }
        // Top level: whatever hangs from no found folder. Then folder by folder, parents before children; a
        // folder left over (a cycle of parents on a damaged volume) is placed at the top level.
        std::vector<std::pair<std::string, std::vector<size_t>>> pending;
        std::map<uint64_t, std::string> partFolders;
        for (auto& [key, members] : children) {
            if (folders.count(key)) continue;
            pending.push_back({PartFolder(dir, key.first, partFolders), members});
        }
        for (size_t next = 0;; ++next) {
            while (!pending.empty()) {
                auto [folder, members] = std::move(pending.back());
                pending.pop_back();
                for (size_t i : Place(folder, members)) {
                    const auto it = children.find({m_entries[i].part, m_entries[i].id});
                    if (it != children.end()) pending.push_back({m_entries[i].hostPath, it->second});
                }
            }
            while (next < m_entries.size() && m_entries[next].placed) ++next;
            if (next >= m_entries.size()) break;
            pending.push_back({PartFolder(dir, m_entries[next].part, partFolders), {next}});
        }
        if (m_openPart != ~0ull) m_results.ClosePart(m_openPart);
        return m_count;
    }

private:
    std::string PartFolder(const std::string& dir, uint64_t part, std::map<uint64_t, std::string>& made) {
        auto it = made.find(part);
        if (it != made.end()) return it->second;
        const std::wstring& partName = m_partNames[part];
        const std::string name = SanitizeHostFileName(std::to_wstring(part) + L"_" + partName);
        std::string folder = dir + "/" + name;
        for (unsigned n = 1; Taken(folder, true); ++n) folder = dir + "/" + NumberedHostFileName(name, n);
        m_used.insert(folder);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            m_err << "cannot create " << folder << ": " << std::strerror(errno) << '\n';
            folder.clear();
        }
        return made[part] = folder;
    }

    // Names the members of one host folder, live ones first, writes the files and makes the subfolders.
    // Returns the subfolders that were made. An empty folder path: the folder could not be made.
    std::vector<size_t> Place(const std::string& folder, std::vector<size_t> members) {
        std::stable_sort(members.begin(), members.end(),
                         [&](size_t a, size_t b) { return m_entries[a].live && !m_entries[b].live; });
        std::vector<size_t> made;
        for (size_t i : members) {
            ExportEntry& entry = m_entries[i];
            if (entry.placed) continue;  // a folder that holds itself, or a cycle of folders
            entry.placed = true;
            if (folder.empty()) {
                m_count.failed += !entry.isFolder;
                if (entry.isFolder) made.push_back(i);  // its files are counted as failed in turn
                continue;
            }
            const std::string name = SanitizeHostFileName(entry.name);
            std::string target = folder + "/" + name;
            for (unsigned n = 1; Taken(target, entry.isFolder); ++n)
                target = folder + "/" + NumberedHostFileName(name, n);
            m_used.insert(target);
            if (entry.isFolder) {
                if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
                    m_err << "cannot create " << target << ": " << std::strerror(errno) << '\n';
                    target.clear();
                }
                entry.hostPath = target;
                made.push_back(i);
            } else {
                WriteFile(entry, target);
            }
        }
        return made;
    }

    // A name is taken when this export used it, or when a leftover of another kind (or a link) stands there.
    bool Taken(const std::string& target, bool folder) const {
        if (m_used.count(target)) return true;
        struct stat st {};
        return lstat(target.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) != folder);
    }

    void WriteFile(const ExportEntry& entry, const std::string& target) {
        if (entry.part != m_openPart) {
            if (m_openPart != ~0ull) m_results.ClosePart(m_openPart);
            m_openPart = m_results.OpenPart(entry.part) ? entry.part : ~0ull;
        }
        if (m_openPart == ~0ull) {
            m_err << "cannot read partition " << entry.part << " for " << target << '\n';
            ++m_count.failed;
            return;
        }
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            m_err << "cannot write " << target << ": " << std::strerror(errno) << '\n';
            ++m_count.failed;
            return;
        }
        FoundNode node;
        node.part = entry.part;
        node.id = entry.id;
        node.size = entry.size;
        std::string problem;
        uint64_t unreadable = 0;
        for (uint64_t offset = 0; offset < entry.size && problem.empty();) {
            uint32_t zeros = 0;
            const uint32_t got = m_results.Read(node, offset, m_buffer.data(), uint32_t(m_buffer.size()), zeros);
            unreadable += std::min(zeros, got);
            if (got == 0) {
                problem = "could read only " + std::to_string(offset) + " of " + std::to_string(entry.size) +
                          " bytes";
                break;
            }
            for (uint32_t done = 0; done < got;) {
                const ssize_t n = write(fd, m_buffer.data() + done, got - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    problem = std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO);
                    break;
                }
                done += uint32_t(n);
            }
            offset += got;
        }
        if (entry.modified != 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(entry.modified), 0}};
            futimens(fd, times);
        }
        if (close(fd) != 0 && problem.empty()) problem = std::string("cannot write: ") + std::strerror(errno);
        if (!problem.empty()) {
            m_err << target << ": " << problem << '\n';
            ++m_count.failed;
            return;
        }
        ++m_count.written;
        if (unreadable != 0) {
            // Kept: the readable part of a damaged file is worth having; the zeros stand where sectors failed.
            m_err << target << ": " << unreadable << " of " << entry.size
                  << " bytes could not be read (written as zeros)\n";
            ++m_count.unreadable;
        }
    }

    ResultSource& m_results;
    std::ostream& m_err;
    std::vector<ExportEntry> m_entries;
    std::map<uint64_t, std::wstring> m_partNames;
    std::unordered_set<std::string> m_used;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 20);
    uint64_t m_openPart = ~0ull;
    ExportCount m_count;
};

}  // namespace

ExportCount ExportFiles(ResultSource& results, const std::string& dir, std::ostream& err) {
    return Exporter(results, err).Run(dir);
}
