#include "scan/SignatureResults.h"

#include <algorithm>
#include <utility>

#include "core/CarvedFileInfo.h"
#include "core/FileTypeTable.h"
#include "core/SectorSize.h"
#include "scan/enum/PartitionNames.h"

namespace belkor {

namespace {

constexpr uint32_t kRootId = 1;

// A scan that looks only for videos and pictures (any scan mode but the normal one) keeps only files
// of these types.
bool IsVideoScanType(FileTypeId type) {
    if ((type >= 44 && type <= 52) || (type >= 98 && type <= 104) || (type >= 108 && type <= 114))
        return true;
    switch (type) {
        case 64:
        case 66:
        case 67:
        case 68:
        case 71:
        case 72:
        case 73:
        case 82:
        case 86:
        case 88:
        case 92:
        case 143:
        case 144:
            return true;
        default:
            return false;
    }
}

bool IsFileableStatus(uint8_t status) {
    return status != kParseNeedMore && status != kParseInvalid;
}

}  // namespace

SignatureResults::SignatureResults(const ScanInput* input, ScanOutput* output, ScanItemTable* items)
    : m_input(input), m_output(output), m_items(items) {}

uint64_t SignatureResults::SizeOnDevice(uint64_t lba, uint64_t size, uint64_t deviceSectors) {
    if (deviceSectors == 0) return size;
    const uint64_t sectors = lba < deviceSectors ? deviceSectors - lba : 0;
    return std::min(size, sectors * kSectorBytes);
}

void SignatureResults::CreateSignaturePartition(uint64_t deviceSectors) {
    m_deviceSectors = deviceSectors;
    auto part = std::make_shared<ExtFindPartInfo>();
    part->capacityBytes = deviceSectors * kSectorBytes;
    part->devicePath = m_input->m_strDiskSymlink;
    part->displayName = MakeReconstructedFilesName();
    part->listed = 0;
    part->liveOnlyTimeRange = 0;
    part->AddNode(MakeFoundFolderNode(kRootId, 0, L"Root"));
    part->rootId = kRootId;

    m_partition = std::move(part);
    m_categoryFolders.clear();
    m_typeFolders.clear();
    ReleaseFileIndex();

    m_output->AddPartition(m_partition);
}

void SignatureResults::AddBlockScanItems(uint64_t blockLba, const std::vector<ScanItem>& items) {
    if (!m_partition || items.empty()) return;

    const uint64_t start = m_input->m_nStartSector;
    const uint64_t regionEnd = start + std::min(m_input->m_nSectorCount, UINT64_MAX - start);
    const uint64_t blockEnd = blockLba + std::min(kBlockSectors, UINT64_MAX - blockLba);

    // The working list: the last item of the nearest earlier block that has one (its size is known
    // only now), the block's own items, and the first item of the nearest later block that has one
    // (it sizes the block's last item).
    std::vector<ScanItem> work;
    work.reserve(items.size() + 2);
    ScanItem neighbour;
    if (blockLba >= kBlockSectors && blockLba > start &&
        m_items->FindItemAtOrBefore(blockLba - kBlockSectors, neighbour) && neighbour.lba >= start)
        work.push_back(std::move(neighbour));
    work.insert(work.end(), items.begin(), items.end());
    if (blockEnd < regionEnd && m_items->FindItemAtOrAfter(blockEnd, neighbour) && neighbour.lba >= start)
        work.push_back(std::move(neighbour));

    // A carved file without a measured size reaches up to the next file or structure (video pieces
    // lie inside files and are passed over), or to the block's end.
    for (size_t i = 0; i < work.size(); ++i) {
        ScanItem& item = work[i];
        if (item.kind != kItemCarvedFile || item.size != 0) continue;
        uint64_t end = blockEnd;
        for (size_t j = i + 1; j < work.size(); ++j) {
            const ScanItem& next = work[j];
            if (next.lba > item.lba && (next.kind == kItemCarvedFile || next.kind == kItemStructure)) {
                end = next.lba;
                break;
            }
        }
        item.size = end > item.lba ? std::min(end - item.lba, kMaxGuessedSectors) * kSectorBytes : 0;
    }

    // The last element is either the next block's item, filed with its own block, or this block's
    // last item, filed by the next block that borrows it.
    work.pop_back();

    for (ScanItem& item : work) {
        if (item.kind == kItemCarvedFile) item.size = SizeOnDevice(item.lba, item.size, m_deviceSectors);
        if (item.kind == kItemCarvedFile && item.size > 0 && IsFileableStatus(item.status))
            m_items->UpsertItem(BlockOf(item.lba), item);  // the stored item keeps its computed size
        FileScanItem(item, false);
    }
}

bool SignatureResults::FileScanItem(const ScanItem& item, bool skipNodeCheck) {
    if (!m_partition) return false;
    if (item.kind != kItemCarvedFile) return false;
    if (!IsFileableStatus(item.status)) return false;
    const FileTypeId type = item.code;
    if (type < 2) return false;
    if (IsFileSystemFileStart(item.lba, type)) return false;  // a file system already lists it
    if (m_input->m_nScanMode != static_cast<uint32_t>(ScanMode::Normal) && !IsVideoScanType(type))
        return false;
    if (!skipNodeCheck && HasFileNode(item.lba, type)) return false;

    if (!HasCarvedFileName(type)) return false;  // executables and types without a carved extension

    const uint32_t folderId = TypeFolder(CategoryOfFileType(type), type);
    if (folderId == 0) return false;
    RFileNode* folder = m_partition->GetLiveNode(folderId);
    const uint32_t id = NewNodeId();
    if (id == 0) return false;

    RFileNode node;
    node.id = id;
    node.parentId = folderId;
    node.typeId = type;
    node.kind = kNodeDeletedFile;
    node.dataStart = item.lba;
    node.size = SizeOnDevice(item.lba, item.size, m_deviceSectors);
    node.inUse = 1;
    SetCarvedFile(node, CarvedInfoOf(item));  // its name and run follow from the item's fields and size
    m_partition->AddNode(std::move(node));

    if (folder) folder->children.push_back(id);
    m_fileKeys.Insert(item.lba, type);
    if (m_indexedUpTo == id) m_indexedUpTo = id + 1;  // already indexed: the next test need not read it back
    m_output->foundFiles.fetch_add(1);
    return true;
}

uint32_t SignatureResults::CategoryFolder(FileCategory category) {
    if (!m_partition) return 0;
    if (auto it = m_categoryFolders.find(category); it != m_categoryFolders.end()) return it->second;
    const uint32_t id = AddFolder(m_partition->rootId, FileCategoryName(category));
    if (id != 0) m_categoryFolders.emplace(category, id);
    return id;
}

uint32_t SignatureResults::TypeFolder(FileCategory category, FileTypeId type) {
    if (!m_partition) return 0;
    if (auto it = m_typeFolders.find(type); it != m_typeFolders.end()) return it->second;
    const uint32_t categoryId = CategoryFolder(category);
    if (categoryId == 0 || !m_partition->GetLiveNode(categoryId)) return 0;
    const wchar_t* name = FileTypeDisplayName(type);
    if (!name || !*name) return categoryId;
    const uint32_t id = AddFolder(categoryId, name);
    if (id != 0) m_typeFolders.emplace(type, id);
    return id;
}

bool SignatureResults::IsFileSystemFileStart(uint64_t lba, FileTypeId type) const {
    if (lba == 0) return false;
    const ScanOutput::Snapshot parts = m_output->Partitions();
    for (const auto& part : *parts) {
        if (!part || part.get() == m_partition.get() || part->kind == kPartSignature) continue;
        if (part->HasFileStart(lba, type)) return true;
    }
    return false;
}

void SignatureResults::ReleaseFileIndex() {
    m_fileKeys.Clear();
    m_indexedUpTo = 0;
}

bool SignatureResults::HasFileNode(uint64_t lba, FileTypeId type) {
    // Take in the nodes stored since the last test, page by page (pages never allocated hold none).
    const RFileNodeTable& nodes = m_partition->nodes;
    const uint32_t next = nodes.NextId();
    while (m_indexedUpTo < next) {
        uint32_t page, slot;
        if (!RFileNodeTable::Locate(m_indexedUpTo, page, slot)) break;
        const uint32_t pageEnd =
            std::min(next, RFileNodeTable::PageFirstId(page) + RFileNodeTable::PageSize(page));
        if (nodes.HasPage(page)) {
            for (uint32_t id = m_indexedUpTo; id < pageEnd; ++id) {
                const RFileNode* node = nodes.At(id);
                if (node->IsFile()) m_fileKeys.Insert(node->dataStart, node->typeId);
            }
        }
        m_indexedUpTo = pageEnd;
    }
    return m_fileKeys.Contains(lba, type);
}

uint32_t SignatureResults::AddFolder(uint32_t parentId, const wchar_t* name) {
    RFileNode* parent = m_partition->GetLiveNode(parentId);
    if (!parent) return 0;
    const uint32_t id = NewNodeId();
    if (id == 0) return 0;
    m_partition->AddNode(MakeFoundFolderNode(id, parentId, name));
    parent->children.push_back(id);
    if (m_indexedUpTo == id) m_indexedUpTo = id + 1;  // a folder: nothing to index
    return id;
}

uint32_t SignatureResults::NewNodeId() const {
    const uint32_t id = m_partition->nodes.NextId();
    return id <= RFileNodeTable::kMaxId ? id : 0;
}

bool SignatureResults::FileKeySet::Contains(uint64_t lba, FileTypeId type) const {
    if (m_slots.empty()) return false;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(lba, type) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (!slot.used) return false;
        if (slot.lba == lba && slot.type == type) return true;
    }
}

void SignatureResults::FileKeySet::Insert(uint64_t lba, FileTypeId type) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(lba, type) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (!slot.used) {
            slot = {lba, type, 1};
            ++m_count;
            return;
        }
        if (slot.lba == lba && slot.type == type) return;
    }
}

void SignatureResults::FileKeySet::Clear() {
    m_slots = {};
    m_count = 0;
}

void SignatureResults::FileKeySet::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    m_count = 0;
    for (const Slot& slot : old)
        if (slot.used) Insert(slot.lba, slot.type);
}

}  // namespace belkor
