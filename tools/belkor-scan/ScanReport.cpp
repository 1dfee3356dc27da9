#include "ScanReport.h"

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "EnglishWords.h"
#include "belkor/RFileNode.h"
#include "encoding/TextCodec.h"
#include "names/VolumeNames.h"
#include "storage/CopiedFile.h"
#include "storage/HostFileName.h"
#include "storage/OutputTree.h"
#include "storage/WatchedRun.h"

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

    void ForEachNode(const std::function<bool(const FoundNode&)>& visit) override {
        const uint64_t parts = m_view.GetPartCount();
        bool goOn = true;
        for (uint64_t p = 0; p < parts && goOn; ++p) {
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
            while (!stack.empty() && goOn) {
                Pending folder = std::move(stack.back());
                stack.pop_back();
                const uint64_t count = m_view.GetChildCount(p, folder.id);
                std::vector<Pending> subfolders;
                for (uint64_t i = 0; i < count && goOn; ++i) {
                    const uint32_t child = m_view.GetChildAt(p, folder.id, i);
                    NodeBrief node;
                    if (child == 0 || !seen.insert(child).second || !m_view.GetNodeBrief(p, child, node))
                        continue;
                    FoundNode found{
                        p,         brief.displayName,  child,     folder.id,     folder.path,
                        node.kind, node.isFolder != 0, node.size, node.modified, node.startSector};
                    found.path.push_back(node.readName.empty() ? node.name : node.readName);
                    // The folder the engine makes for what lost its path is named in the program's English.
                    found.shownName =
                        child == brief.lostFolderId ? TranslateVolumeName(node.name, EnglishText) : node.name;
                    found.withoutData = node.withoutData != 0;
                    if (readerOpen && !found.isFolder) found.bytesBeyondEnd = m_view.GetNodeBytesBeyondEnd(p, child);
                    if (readerOpen && !found.isFolder)
                        found.bytesWithoutSectors = m_view.GetNodeBytesWithoutSectors(p, child);
                    goOn = visit(found);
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

    void ForEachNode(const std::function<bool(const FoundNode&)>& visit) override {
        const std::wstring name = m_volume->DisplayName();
        const uint32_t lostFolder = m_volume->LostFolderId();
        m_volume->ForEachNode([&](const VolumeNode& node) {
            FoundNode found{0,         name,          node.id,   node.parentId, node.path,
                            node.kind, node.isFolder, node.size, node.modified, node.dataStart};
            found.bytesBeyondEnd = node.bytesBeyondEnd;
            found.withoutData = node.withoutData;
            found.bytesWithoutSectors = node.bytesWithoutSectors;
            if (!node.path.empty())
                found.shownName = node.id == lostFolder ? TranslateVolumeName(node.path.back(), EnglishText)
                                                        : node.path.back();
            return visit(found);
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
    if (name == L"." || name == L"..") return name == L"." ? "%2E" : "%2E%2E";
    std::wstring shown;
    shown.reserve(name.size());
    for (wchar_t c : name) {
        if (IsControlCharacter(c) || c == L'%' || c == L'\\') {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"%%%02X", unsigned(c));
            shown += hex;
        } else {
            shown.push_back(c);
        }
    }
    return EncodeUtf8(shown);
}

size_t WriteListing(ResultSource& results, std::ostream& out, const KeepGoing& keepGoing) {
    size_t lines = 0;
    results.ForEachNode([&](const FoundNode& node) {
        if (keepGoing && !keepGoing()) return false;
        std::string path;
        for (const auto& name : node.path) path.append("\\").append(ListingName(name));
        out << node.part << '\t' << ListingName(node.partName) << '\t' << path << '\t' << KindName(node.kind)
            << '\t' << node.size << '\t' << FormatTime(node.modified) << '\t' << node.dataStart << '\t'
            << (node.bytesBeyondEnd == 0      ? "-"
                : node.bytesBeyondEnd >= node.size ? "beyond end"
                                                   : "partly beyond end")
            << '\n';
        ++lines;
        return true;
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
    bool withoutData;
    uint64_t bytesWithoutSectors;
    std::optional<storage::OutputTree::FolderId> folder;  // a folder's own, once made
    bool placed = false;
};

class Exporter {
public:
    Exporter(ResultSource& results, storage::OutputTree& tree, std::ostream& err, const KeepGoing& keepGoing)
        : m_results(results), m_tree(tree), m_err(err), m_keepGoing(keepGoing) {}

    void Run() {
        m_results.ForEachNode([&](const FoundNode& node) {
            if (!GoOn()) return false;
            if (node.path.empty()) return true;
            const bool live = node.kind == kNodeFile || node.kind == kNodeFolder;
            m_partNames.emplace(node.part, node.partName);
            m_entries.push_back({node.part, node.id, node.parent, node.shownName, node.isFolder, live,
                                 node.size, node.modified, node.withoutData, node.bytesWithoutSectors,
                                 std::nullopt, false});
            return true;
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
        using Folder = std::optional<storage::OutputTree::FolderId>;
        std::vector<std::pair<Folder, std::vector<size_t>>> pending;
        std::map<uint64_t, Folder> partFolders;
        for (auto& [key, members] : children) {
            if (folders.count(key)) continue;
            pending.push_back({PartFolder(key.first, partFolders), members});
        }
        for (size_t next = 0; !m_count.stopped;) {
            while (!pending.empty() && !m_count.stopped) {
                auto [folder, members] = std::move(pending.back());
                pending.pop_back();
                for (size_t i : Place(folder, members)) {
                    const auto it = children.find({m_entries[i].part, m_entries[i].id});
                    if (it != children.end()) pending.push_back({m_entries[i].folder, it->second});
                }
            }
            while (next < m_entries.size() && m_entries[next].placed) ++next;
            if (next >= m_entries.size()) break;
            pending.push_back({PartFolder(m_entries[next].part, partFolders), {next}});
        }
        if (m_openPart != ~0ull) m_results.ClosePart(m_openPart);
    }

    const ExportCount& Count() const { return m_count; }

    // The count of a run given up in a call on its output (which never comes back from it): the file under
    // way and every file not begun could not be exported.
    ExportCount GivenUp(bool stopped) {
        ExportCount count = m_count;
        count.stopped = count.stopped || stopped;
        if (m_underWay) {
            ++count.failed;
            if (m_current) {
                // A file not yet given a name goes with the run.
                const std::string kept = m_current->WorkingPath();
                m_err << m_current->Path() << ": " << storage::OutputTree::NoAnswerText()
                      << (kept.empty() ? "; removed" : "; kept as " + kept) << '\n';
                count.keptPartial += !kept.empty();
            }
        }
        size_t notBegun = 0;
        for (const ExportEntry& entry : m_entries)
            if (!entry.placed && !entry.isFolder) entry.withoutData ? ++count.withoutData : ++notBegun;
        if (notBegun != 0 || !m_underWay)
            m_err << "the export was given up (" << storage::OutputTree::NoAnswerText() << "); " << notBegun
                  << " more files were not begun\n";
        count.failed += notBegun;
        return count;
    }

private:
    bool GoOn() {
        if (!m_count.stopped && m_keepGoing && !m_keepGoing()) m_count.stopped = true;
        return !m_count.stopped;
    }

    std::optional<storage::OutputTree::FolderId> PartFolder(
        uint64_t part, std::map<uint64_t, std::optional<storage::OutputTree::FolderId>>& made) {
        auto it = made.find(part);
        if (it != made.end()) return it->second;
        std::string why;
        auto folder = m_tree.MakeFolder(
            storage::OutputTree::kRoot,
            std::to_wstring(part) + L"_" + TranslateVolumeName(m_partNames[part], EnglishText), why);
        if (!folder) m_err << why << '\n';
        return made[part] = folder;
    }

    // Makes the members of one host folder, live ones first (so that they keep their names where names
    // meet): writes the files and makes the subfolders. Returns the subfolders placed. No folder: it could
    // not be made.
    std::vector<size_t> Place(std::optional<storage::OutputTree::FolderId> folder,
                              std::vector<size_t> members) {
        std::stable_sort(members.begin(), members.end(),
                         [&](size_t a, size_t b) { return m_entries[a].live && !m_entries[b].live; });
        std::vector<size_t> made;
        for (size_t i : members) {
            ExportEntry& entry = m_entries[i];
            if (entry.placed) continue;  // a folder that holds itself, or a cycle of folders
            if (!GoOn()) break;
            entry.placed = true;
            if (!folder) {
                m_count.failed += !entry.isFolder;
                if (entry.isFolder) made.push_back(i);  // its files are counted as failed in turn
                continue;
            }
            if (entry.isFolder) {
                std::string why;
                entry.folder = m_tree.MakeFolder(*folder, entry.name, why);
                if (entry.folder)
                    m_tree.SetFolderTime(*entry.folder, entry.modified);
                else
                    m_err << why << '\n';
                made.push_back(i);
            } else {
                WriteFile(entry, *folder);
            }
        }
        return made;
    }

    void WriteFile(const ExportEntry& entry, storage::OutputTree::FolderId folder) {
        m_underWay = true;
        m_current = nullptr;
        WriteFileUnderWay(entry, folder);
        m_underWay = false;
        m_current = nullptr;
    }

    void WriteFileUnderWay(const ExportEntry& entry, storage::OutputTree::FolderId folder) {
        // Nothing to read: an empty file made for it would pass for its recovered contents.
        if (entry.withoutData) {
            m_err << m_tree.PathOf(folder, storage::SanitizeHostFileName(entry.name))
                  << ": holds no data of its own (the volume keeps its contents in indexes); not written\n";
            ++m_count.withoutData;
            return;
        }
        if (entry.part != m_openPart) {
            if (m_openPart != ~0ull) m_results.ClosePart(m_openPart);
            m_openPart = m_results.OpenPart(entry.part) ? entry.part : ~0ull;
        }
        if (m_openPart == ~0ull) {
            m_err << "cannot read partition " << entry.part << " for "
                  << m_tree.PathOf(folder, storage::SanitizeHostFileName(entry.name)) << '\n';
            ++m_count.failed;
            return;
        }
        std::string problem;
        const std::unique_ptr<storage::OutputFile> file = m_tree.CreateFile(folder, entry.name, problem);
        if (!file) {
            m_err << problem << '\n';
            ++m_count.failed;
            return;
        }
        m_current = file.get();
        FoundNode node;
        node.part = entry.part;
        node.id = entry.id;
        node.size = entry.size;
        uint64_t unreadable = 0;
        uint64_t read = 0;  // bytes that came from the device, not zeros standing for sectors not read
        std::string lostClusters;  // why the file has no sectors past a point, when that is what ended it
        storage::CopiedFileEnd end = storage::CopiedFileEnd::kReadStopped;
        for (uint64_t offset = 0; offset < entry.size && problem.empty();) {
            if (!GoOn()) {
                problem = "stopped after " + std::to_string(offset) + " of " + std::to_string(entry.size) +
                          " bytes";
                break;
            }
            uint32_t zeros = 0;
            const uint32_t got =
                m_results.Read(node, offset, m_buffer.data(), uint32_t(m_buffer.size()), zeros);
            unreadable += std::min(zeros, got);
            read += got - std::min(zeros, got);
            if (got == 0) {
                // Past what its sectors hold nothing reads, and nothing failed to: the reason is the
                // volume's.
                end = storage::JudgeCopiedFile(entry.size, offset, entry.bytesWithoutSectors, entry.live).end;
                const std::string of =
                    std::to_string(offset) + " of " + std::to_string(entry.size) + " bytes";
                if (end == storage::CopiedFileEnd::kChainCut)
                    lostClusters = "its cluster chain could not be followed past " + of +
                                   " (its allocation table could not be read, or is damaged)";
                if (end == storage::CopiedFileEnd::kClustersTaken)
                    lostClusters = "its clusters are now used by other files (" + of + " are its own)";
                problem = !lostClusters.empty() ? lostClusters : "could read only " + of;
                break;
            }
            file->Write(m_buffer.data(), got, problem);
            offset += got;
        }
        // Its size was reached past what its chain proves: the rest is the guess of the clusters that follow
        // (RFileNode::guessedTail), no file's own under its name.
        if (problem.empty()) {
            const storage::CopiedFileVerdict verdict =
                storage::JudgeCopiedFile(entry.size, entry.size, entry.bytesWithoutSectors, entry.live);
            end = verdict.end;
            if (end == storage::CopiedFileEnd::kGuessedTail) {
                lostClusters = "its cluster chain could not be followed past " +
                               std::to_string(verdict.ownBytes) + " of " + std::to_string(entry.size) +
                               " bytes (its allocation table could not be read there); the bytes after them "
                               "are those of the clusters that follow, taken as if it were contiguous";
                problem = lostClusters;
            }
        }
        // Zeros alone would pass for the file under its name: of a file nothing of which could be read
        // (a source that stopped answering, a file wholly on bad sectors) nothing is kept.
        if (problem.empty() && read == 0 && entry.size != 0) {
            problem = "none of its " + std::to_string(entry.size) + " bytes could be read";
            file->RemoveWhenAbandoned();
        }
        if (problem.empty() && file->Finish(entry.modified, problem)) {
            ++m_count.written;
            if (unreadable != 0) {
                // Kept: the readable part of a damaged file is worth having; the zeros stand where sectors
                // failed.
                m_err << file->Path() << ": " << unreadable << " of " << entry.size
                      << " bytes could not be read (written as zeros)\n";
                ++m_count.unreadable;
            }
            return;
        }
        const std::string kept = file->Abandon();
        m_err << file->Path() << ": " << problem << (kept.empty() ? "; removed" : "; kept as " + kept)
              << '\n';
        if (!lostClusters.empty()) {
            ++(end == storage::CopiedFileEnd::kClustersTaken ? m_count.reused : m_count.chainLost);
            return;
        }
        ++m_count.failed;
        m_count.keptPartial += !kept.empty();
    }

    ResultSource& m_results;
    storage::OutputTree& m_tree;
    std::ostream& m_err;
    const KeepGoing& m_keepGoing;
    std::vector<ExportEntry> m_entries;
    std::map<uint64_t, std::wstring> m_partNames;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 20);
    uint64_t m_openPart = ~0ull;
    ExportCount m_count;
    bool m_underWay = false;                         // a file is being written
    const storage::OutputFile* m_current = nullptr;  // the file being written, once made
};

}  // namespace

ExportCount ExportFiles(ResultSource& results, storage::OutputTree& tree, std::ostream& err,
                        const KeepGoing& keepGoing) {
    // The export's calls on its output are made on its own thread and watched from this one: a file
    // system that answers costs the calls alone, one that stops answering gives the export up after the
    // time it has to answer, and a stop while it waits gives it up at once.
    // The run owns the exporter: a call given up on may still be writing from its buffer, and the run's
    // thread, which stays, keeps it.
    const auto exporter = std::make_shared<Exporter>(results, tree, err, keepGoing);
    switch (storage::RunWatched([exporter] { exporter->Run(); }, [&] { return keepGoing && !keepGoing(); })) {
        case storage::WaitEnd::kDone:
        case storage::WaitEnd::kNoThread:
            return exporter->Count();
        case storage::WaitEnd::kTimedOut:
            return exporter->GivenUp(false);
        case storage::WaitEnd::kStopped:
            break;
    }
    return exporter->GivenUp(true);
}

std::vector<ReadLoss::Records> LostRecords(IScanView& view) {
    std::vector<ReadLoss::Records> lost;
    const uint64_t parts = view.GetPartCount();
    for (uint64_t i = 0; i < parts; ++i) {
        PartBrief brief;
        if (!view.GetPartBrief(i, brief) ||
            (brief.unreadableRecords == 0 && brief.unreadableDirSectors == 0 && brief.cutEntries == 0 &&
             brief.cutDirectories == 0))
            continue;
        const std::wstring& name = !brief.displayName.empty() ? brief.displayName : brief.label;
        lost.push_back({std::to_wstring(i) + L" " + name, brief.unreadableRecords, brief.unreadableDirSectors,
                        brief.cutEntries, brief.cutDirectories, brief.cutFolders, brief.cutFolderEntries});
    }
    return lost;
}

void WriteReadLoss(const ReadLoss& loss, std::ostream& err) {
    if (loss.sectors != 0)
        err << loss.sectors << " sectors (" << loss.sectors * 512
            << " bytes) could not be read; they were left as zeros and everything around them was read\n";
    for (const ReadLoss::Records& r : loss.records) {
        if (r.count != 0)
            err << "partition " << EncodeUtf8(r.partName) << ": " << r.count
                << " MFT records lay on sectors that could not be read; the files and folders they held are missing\n";
        if (r.dirSectors != 0)
            err << "partition " << EncodeUtf8(r.partName) << ": " << r.dirSectors
                << " directory sectors could not be read; the files and folders they listed are missing\n";
        if (r.cutEntries != 0)
            err << "partition " << EncodeUtf8(r.partName) << ": " << r.cutEntries
                << " files and folders had their directory entries cut by sectors that could not be read; they "
                   "are shown with their names marked as cut (\xE2\x80\xA6 at the end) or are missing with their "
                   "data\n";
        if (r.cutDirectories != 0) {
            // The folders by their paths ("\docs or \pics"), those past the ones named by their number:
            // where there are several, which of them the entries found in their clusters were of is not
            // known.
            std::vector<std::string> names;
            for (const std::wstring& folder : r.cutFolders) names.push_back(EncodeUtf8(folder));
            if (r.cutDirectories > names.size())
                names.push_back(std::to_string(r.cutDirectories - names.size()) + " more folders");
            std::string folders;
            for (size_t i = 0; i < names.size(); ++i)
                folders += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
            const bool one = r.cutDirectories == 1;
            err << "partition " << EncodeUtf8(r.partName) << ": ";
            if (r.cutFolderEntries != 0)
                err << r.cutFolderEntries << " entries of " << folders
                    << " could not be read (the allocation "
                    << "table could not be read where " << (one ? "its chain goes" : "their chains go")
                    << " on); they were found in clusters that no chain reaches, and are listed in the "
                       "lost-path "
                       "folder\n";
            else
                err << folders << " could not be read to " << (one ? "its" : "their")
                    << " end (the allocation table could not be read there); the files and folders "
                    << (one ? "it lists" : "they list") << " past there are missing\n";
        }
    }
}
