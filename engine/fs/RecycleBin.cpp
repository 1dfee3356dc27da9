#include "fs/RecycleBin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/DiskReader.h"
#include "core/FileTypeTable.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"
#include "fs/TreeRules.h"
#include "fs/ntfs/NtfsPartInfo.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

namespace {

constexpr uint32_t kSector = DiskReader::kSectorSize;  // runs count 512-byte device sectors
constexpr size_t kInfoMinBytes = 28;                   // version and the fields before any path
constexpr size_t kInfoPathV1 = 24;
constexpr size_t kInfoPathV2 = 28;
constexpr size_t kInfoMinBytesV2 = 30;
// Deepest former path that is rebuilt. Windows paths of the classic length limit have at most 130
// parts; a path deeper than this is taken as damage and its item stays in the bin.
constexpr size_t kMaxRestoredPathDepth = 256;

inline bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

inline bool IsFolderKind(uint32_t k) {
    return k == kNodeFolder || k == kNodeDeletedFolder;
}
inline bool IsFileKind(uint32_t k) {
    return k == kNodeFile || k == kNodeDeletedFile;
}

// Whether `id` is `top` or lies below it, following parent ids (bounded, and ending at the root).
bool InSubtree(const PartInfo& part, uint32_t id, uint32_t top) {
    const uint32_t root = part.rootId;
    const uint32_t limit = part.nodes.NextId();
    for (uint32_t steps = 0; steps <= limit; ++steps) {
        if (id == top) return true;
        if (id == root) return false;
        const RFileNode* node = part.nodes.At(id);
        if (!node || node->kind == kNodeEmpty || node->parentId == id) return false;
        id = node->parentId;
    }
    return false;  // a loop of parents that does not pass `top`
}

// Whether a node's name is `name` (without copying the name).
bool HasName(const RFileNode& node, const std::wstring& name) {
    const auto own = node.name.Get();
    return own ? *own == name : name.empty();
}

// Whether a live child of the target folder stands for the source: the same shown name, the same kind
// class and the same data and times.
bool StandsFor(const RFileNode& candidate, const RFileNode& source, const std::wstring& shownName) {
    const uint32_t a = candidate.kind, b = source.kind;
    return IsFolderKind(a) == IsFolderKind(b) && IsFileKind(a) == IsFileKind(b) &&
           candidate.dataStart == source.dataStart && candidate.size == source.size &&
           candidate.created == source.created && candidate.modified == source.modified &&
           HasName(candidate, shownName);
}

// The information file's bytes, when its size is one an information file can have.
std::vector<uint8_t> ReadInfoFile(PartInfo& part, DiskReader* reader, uint16_t bytesPerSector,
                                  const RFileNode& info) {
    std::vector<uint8_t> bytes;
    const uint64_t size = info.size;
    if (size == 0 || size > kRecycleInfoMaxBytes) return bytes;
    if (info.resident) {
        ReadSmallFileData(part, reader, info, bytes);
    } else if (info.compressionUnit != 0) {  // compressed on NTFS: the partition decompresses it
        bytes.resize(size_t(size));
        bytes.resize(part.ReadFileData(reader, &info, 0, bytes.data(), uint32_t(size)));
    } else if (!info.runs.Empty() && reader && reader->IsOpen()) {
        ReadRunsData(reader, bytesPerSector, *info.runs.Value(), size, bytes);
    }
    return bytes;
}

// Places one data entry whose former path is known: rebuilds the folders of the path, copies the item
// there and hides the data entry. The item stays where it is when the path leads into its own subtree
// or the table has no id left.
void PlaceItem(PartInfo& part, uint32_t entryId, const std::vector<std::wstring>& components,
               const std::wstring& fileName) {
    uint32_t parent = part.rootId;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        parent = GetOrCreateChildFolder(part, parent, components[i]);
        // Once the walk enters the item's own subtree every further part would be found or made there;
        // nothing has been created before that point, since new folders have no children to enter.
        if (parent == 0 || InSubtree(part, parent, entryId)) return;
    }
    if (CopySubtreeToFolder(part, parent, entryId, fileName)) HideSubtree(part, entryId);
}

}  // namespace

bool IsRecycleBinName(std::wstring_view name) {
    static constexpr std::wstring_view kName = L"$RECYCLE.BIN";
    if (name.size() != kName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
        if (c != kName[i]) return false;
    }
    return true;
}

int RecycleEntryKind(std::wstring_view name) {
    if (name.size() < 3 || name[0] != L'$') return kRecycleNeither;
    if (name[1] == L'I' || name[1] == L'i') return kRecycleInfoFile;
    if (name[1] == L'R' || name[1] == L'r') return kRecycleDataEntry;
    return kRecycleNeither;
}

std::wstring RecycleEntryKey(std::wstring_view name) {
    return name.size() < 2 ? std::wstring() : std::wstring(name.substr(2));
}

std::vector<std::wstring> SplitPathComponents(std::wstring_view path) {
    size_t start = 0;
    // A drive prefix ("C:\", also written "C:/") is not a folder.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == L':' && IsSeparator(path[i + 1])) {
            start = i + 2;
            break;
        }
    }
    std::vector<std::wstring> parts;
    size_t i = start;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) ++i;
        const size_t begin = i;
        while (i < path.size() && !IsSeparator(path[i])) ++i;
        if (i > begin) parts.emplace_back(path.substr(begin, i - begin));
    }
    return parts;
}

std::wstring FileNameOfPath(std::wstring_view path) {
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;  // a folder's path may end with a separator
    size_t begin = end;
    while (begin > 0 && !IsSeparator(path[begin - 1])) --begin;
    return std::wstring(path.substr(begin, end - begin));
}

std::wstring ParseRecycleInfoPath(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kInfoMinBytes) return {};
    size_t offset;
    switch (Le64(bytes.data())) {
        case 1:
            offset = kInfoPathV1;  // a fixed field of 260 characters, zero-padded
            break;
        case 2:
            if (bytes.size() < kInfoMinBytesV2) return {};
            offset = kInfoPathV2;  // behind the path's length, which is not trusted
            break;
        default:
            return {};
    }
    const uint8_t* p = bytes.data() + offset;
    const size_t available = (bytes.size() - offset) / 2;
    size_t units = 0;
    while (units < available && (p[2 * units] | p[2 * units + 1]) != 0) ++units;
    return Utf16LeToWide(p, units);
}

bool ReadRunsData(DiskReader* reader, uint16_t bytesPerSector, const std::vector<ExtentRun>& runs,
                  uint64_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (!reader || !reader->IsOpen() || size == 0 || size > kRecycleInfoMaxBytes || runs.empty() ||
        bytesPerSector == 0)
        return false;
    std::vector<uint8_t> buffer;
    for (const ExtentRun& run : runs) {
        const uint64_t missing = out.size() < size ? size - out.size() : 0;
        // Runs count 512-byte sectors whatever the volume's sector size; the last piece is read in whole
        // volume sectors, never past the run's end.
        const uint64_t runBytes = run.sectors > (kRecycleInfoMaxBytes + bytesPerSector) / kSector
                                      ? kRecycleInfoMaxBytes + bytesPerSector
                                      : run.sectors * kSector;
        uint64_t share = runBytes;
        if (share > missing)
            share = std::min(runBytes, (missing + bytesPerSector - 1) / bytesPerSector * bytesPerSector);
        if (share == 0) break;
        const size_t at = out.size();
        out.resize(at + share, 0);  // zeros: what a sparse run or a failed read gives
        if (run.IsSparse()) continue;
        const uint32_t sectors = static_cast<uint32_t>((share + kSector - 1) / kSector);
        buffer.assign(size_t{sectors} * kSector, 0);
        reader->ReadSectors(buffer.data(), run.lba, sectors);
        std::memcpy(out.data() + at, buffer.data(), share);
    }
    if (out.size() > size) out.resize(size);
    return !out.empty();
}

bool ReadSmallFileData(PartInfo& partition, DiskReader* reader, const RFileNode& node,
                       std::vector<uint8_t>& out) {
    out.clear();
    const uint64_t size = node.size;
    auto take = [&](const std::vector<uint8_t>& data) {
        const size_t n = size != 0 ? static_cast<size_t>(std::min<uint64_t>(data.size(), size)) : data.size();
        out.assign(data.begin(), data.begin() + n);
        return !out.empty();
    };
    const auto copy = node.residentData.Value();
    if (!copy->empty()) return take(*copy);

    if (partition.kind != kPartNtfs || !reader || !reader->IsOpen()) return false;
    const auto* ntfs = dynamic_cast<const NtfsPartInfo*>(&partition);
    if (!ntfs) return false;
    NtfsBootInfo boot;
    if (!NtfsParseBootSector(ntfs->bootSector.data(), ntfs->start, boot)) return false;
    // A copy made by this pass keeps the number of the record that holds its data.
    const uint32_t record =
        node.recordNumber == RFileNode::kRecordIsId ? uint32_t(node.id) : uint32_t(node.recordNumber);
    NtfsFileRecord parsed;
    if (!NtfsReadMftRecord(reader, boot, ntfs->start, ntfs->mftRuns, record, parsed)) return false;
    return take(parsed.residentData);
}

RFileNode MakeRestoredNodeCopy(const RFileNode& source, uint32_t newId, uint32_t newParentId,
                               const std::wstring& name) {
    RFileNode copy;
    copy.id = newId;
    copy.parentId = newParentId;
    const uint32_t kind = source.kind;
    copy.kind = IsFolderKind(kind) ? kNodeDeletedFolder : IsFileKind(kind) ? kNodeDeletedFile : kind;
    copy.typeId = uint32_t(source.typeId);
    copy.dataStart = uint64_t(source.dataStart);
    copy.size = uint64_t(source.size);
    copy.created = uint32_t(source.created);
    copy.modified = uint32_t(source.modified);
    copy.name = name.empty() ? source.name.Str() : name;
    copy.inUse = 1;
    // Runs, resident data and extension are immutable shared values: the copy shares them. The resident
    // bytes matter where the source's record cannot be parsed again (its names lie in extension records).
    copy.runs.Set(source.runs.Get());
    copy.residentData.Set(source.residentData.Get());
    copy.resident = uint8_t(source.resident);
    copy.extension.Set(source.extension.Get());
    const uint32_t sourceRecord = source.recordNumber;
    copy.recordNumber = sourceRecord == RFileNode::kRecordIsId ? uint32_t(source.id) : sourceRecord;
    copy.readOnly = uint8_t(source.readOnly);
    copy.hidden = uint8_t(source.hidden);
    copy.system = uint8_t(source.system);
    copy.volumeLabel = uint8_t(source.volumeLabel);
    copy.archive = uint8_t(source.archive);
    copy.device = uint8_t(source.device);
    copy.normal = uint8_t(source.normal);
    copy.temporary = uint8_t(source.temporary);
    copy.sparse = uint8_t(source.sparse);
    copy.reparsePoint = uint8_t(source.reparsePoint);
    copy.compressed = uint8_t(source.compressed);
    copy.offline = uint8_t(source.offline);
    copy.notContentIndexed = uint8_t(source.notContentIndexed);
    copy.encrypted = uint8_t(source.encrypted);
    copy.directory = uint8_t(source.directory);
    copy.compressionUnit = uint8_t(source.compressionUnit);
    copy.withoutData = uint8_t(source.withoutData);
    if (copy.IsFile() && !copy.name.Empty()) copy.typeId = FileTypeFromName(copy.name.Str());
    return copy;
}

uint32_t GetOrCreateChildFolder(PartInfo& partition, uint32_t parentId, const std::wstring& name) {
    RFileNode* parent = partition.nodes.Find(parentId);
    if (parent) {
        // Only a folder can hold the rest of the path: a file of the same name is passed over.
        for (const uint32_t child : parent->children) {
            const RFileNode* c = partition.nodes.Find(child);
            if (c && c->IsFolder() && HasName(*c, name)) return child;
        }
    }
    const uint32_t id = partition.NextFreeId();
    if (id > RFileNodeTable::kMaxId) return 0;
    RFileNode folder;
    folder.id = id;
    folder.parentId = parentId;
    folder.kind = kNodeDeletedFolder;
    folder.name = name;
    folder.inUse = 1;
    if (partition.nodes.Store(std::move(folder)) == 0) return 0;
    if (parent) parent->children.push_back(id);
    return id;
}

bool CopySubtreeToFolder(PartInfo& partition, uint32_t newParentId, uint32_t sourceId,
                         const std::wstring& name) {
    if (!partition.nodes.Find(sourceId)) return false;
    // An item copied into its own subtree would be copied again and again, and hiding it afterwards
    // would hide the copy too.
    if (InSubtree(partition, newParentId, sourceId)) return false;

    struct Work {
        uint32_t parent;
        uint32_t source;
        std::wstring name;
    };
    std::vector<Work> stack;
    stack.push_back(Work{newParentId, sourceId, name});
    // Nodes made by this copy have ids from here on; they are never sources. Every source is taken once.
    const uint32_t firstNew = partition.nodes.NextId();
    std::unordered_set<uint32_t> visited;
    bool placed = false, complete = true;

    // Depth first, children in order: the copies take their ids in the order a recursive copy gives.
    auto pushChildren = [&](const RFileNode& source, uint32_t parent) {
        const std::vector<uint32_t> children = source.children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(Work{parent, *it, {}});
    };

    while (!stack.empty()) {
        Work w = std::move(stack.back());
        stack.pop_back();
        const RFileNode* source = partition.nodes.Find(w.source);
        if (!source || w.source >= firstNew || !visited.insert(w.source).second) continue;
        const std::wstring shown = w.name.empty() ? source->name.Str() : w.name;
        RFileNode* target = partition.nodes.Find(w.parent);

        // A node already there that equals the source stands for it; only the children are placed.
        uint32_t equal = 0;
        if (!shown.empty() && target) {
            for (const uint32_t child : target->children) {
                const RFileNode* c = partition.nodes.Find(child);
                if (c && StandsFor(*c, *source, shown)) {
                    equal = child;
                    break;
                }
            }
        }
        if (equal != 0) {
            if (InSubtree(partition, equal, sourceId)) {  // the item itself, or a part of it
                complete = false;
                continue;
            }
            placed = true;
            if (source->IsFolder()) pushChildren(*source, equal);
            continue;
        }

        const uint32_t id = partition.NextFreeId();
        if (id > RFileNodeTable::kMaxId) {  // the table is full: this part is not placed
            complete = false;
            continue;
        }
        RFileNode copy = MakeRestoredNodeCopy(*source, id, w.parent, w.name);
        copy.extension.Set(std::make_shared<const RFileNodeRecycleName>(shown));
        const bool countsAsFile = copy.IsFile() && copy.inUse != 0;
        if (partition.nodes.Store(std::move(copy)) == 0) {
            complete = false;
            continue;
        }
        if (countsAsFile) partition.fileCount = partition.fileCount + 1;
        if (target) target->children.push_back(id);
        placed = true;
        if (source->IsFolder()) pushChildren(*source, id);
    }
    return placed && complete;
}

void HideSubtree(PartInfo& partition, uint32_t id) {
    const uint32_t root = partition.rootId;
    std::vector<uint32_t> stack{id};
    std::unordered_set<uint32_t> visited;
    while (!stack.empty()) {
        const uint32_t current = stack.back();
        stack.pop_back();
        if (current == root || !visited.insert(current).second) continue;
        const RFileNode* node = partition.nodes.Find(current);
        if (!node) continue;  // a node that is not live keeps its subtree as it is
        stack.insert(stack.end(), node->children.begin(), node->children.end());
        partition.SetNodePresent(current, false);
    }
}

void MarkRecycleBinDeleted(PartInfo& partition) {
    RFileNodeTable& nodes = partition.nodes;
    const uint32_t root = partition.rootId;
    const RFileNode* rootNode = nodes.At(root);
    if (!rootNode || rootNode->kind == kNodeEmpty) return;

    std::vector<uint32_t> stack;
    for (const uint32_t child : rootNode->children) {
        const RFileNode* c = nodes.At(child);
        if (c && c->kind != kNodeEmpty && IsRecycleBinName(c->name.Str())) stack.push_back(child);
    }
    std::unordered_set<uint32_t> visited;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (id == root || !visited.insert(id).second) continue;
        RFileNode* node = nodes.At(id);
        if (!node || node->kind == kNodeEmpty) continue;
        stack.insert(stack.end(), node->children.begin(), node->children.end());
        partition.SetNodePresent(id, true);
        const uint32_t kind = node->kind;
        if (kind == kNodeFile) node->kind = kNodeDeletedFile;
        if (kind == kNodeFolder) node->kind = kNodeDeletedFolder;
    }
}

void ReadRecycleBinFolder(PartInfo& partition, RFileNode* folder, DiskReader* reader,
                          uint16_t bytesPerSector) {
    if (!folder || folder->children.empty()) return;
    const std::vector<uint32_t> children = folder->children;

    std::unordered_map<std::wstring, uint32_t> infoFiles;  // key -> information file (the last one)
    for (const uint32_t id : children) {
        const RFileNode* node = partition.nodes.Find(id);
        if (!node) continue;
        const std::wstring name = node->name.Str();
        if (RecycleEntryKind(name) == kRecycleInfoFile) infoFiles[RecycleEntryKey(name)] = id;
    }

    for (const uint32_t id : children) {
        RFileNode* entry = partition.nodes.Find(id);
        if (!entry) continue;
        const std::wstring name = entry->name.Str();
        if (RecycleEntryKind(name) != kRecycleDataEntry) continue;
        entry->kind = entry->IsFolder() ? kNodeDeletedFolder : kNodeDeletedFile;

        const auto info = infoFiles.find(RecycleEntryKey(name));
        if (info == infoFiles.end()) continue;
        const RFileNode* infoNode = partition.nodes.Find(info->second);
        if (!infoNode) continue;
        const std::wstring path =
            ParseRecycleInfoPath(ReadInfoFile(partition, reader, bytesPerSector, *infoNode));
        if (path.empty()) continue;

        const std::wstring fileName = FileNameOfPath(path);
        const std::vector<std::wstring> components = SplitPathComponents(path);
        if (components.empty() || fileName.empty() || components.size() > kMaxRestoredPathDepth) continue;
        entry->name = fileName;
        entry->typeId = FileTypeFromName(fileName);
        PlaceItem(partition, id, components, fileName);
    }
}

void ApplyRecycleBinNames(PartInfo& partition, DiskReader* reader, uint16_t bytesPerSector) {
    MarkRecycleBinDeleted(partition);
    const RFileNode* root = partition.nodes.Find(partition.rootId);
    if (!root) return;
    const uint32_t nextBefore = partition.nodes.NextId();

    const std::vector<uint32_t> rootChildren = root->children;
    for (const uint32_t binId : rootChildren) {
        RFileNode* bin = partition.nodes.Find(binId);
        if (!bin || !IsRecycleBinName(bin->name.Str())) continue;
        bin->kind = kNodeDeletedFolder;
        // The per-user folders (and any item kept directly in the bin), then the bin itself.
        const std::vector<uint32_t> users = bin->children;
        for (const uint32_t userId : users) {
            RFileNode* user = partition.nodes.Find(userId);
            if (!user) continue;
            if (user->kind == kNodeFolder) user->kind = kNodeDeletedFolder;
            ReadRecycleBinFolder(partition, user, reader, bytesPerSector);
        }
        ReadRecycleBinFolder(partition, bin, reader, bytesPerSector);
    }

    // Copies only hang new nodes under existing folders, so they cannot close a loop of parents; the
    // tree rule is applied all the same once anything was added.
    if (partition.nodes.NextId() != nextBefore) BreakParentCycles(partition);
}

}  // namespace belkor
