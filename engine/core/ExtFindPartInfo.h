#pragma once
// ExtFindPartInfo: a virtual partition that belongs to no file system. It holds the files found by
// their signatures in raw sectors and the videos rebuilt from fragments; their nodes point straight
// at the device's sectors, so the base class reads them through their runs.

#include <cstdint>

#include "core/PartInfo.h"

namespace belkor {

class ExtFindPartInfo : public PartInfo {
public:
    ExtFindPartInfo();
    ~ExtFindPartInfo() override;

    // A virtual partition owns no structure sectors of its own.
    bool IsSectorFree(uint64_t lba) const override;
};

// A live folder node of such a partition: a plain folder, or the deleted-folder kind for the folder of
// what lost its place; `typeId` marks a folder of one kind of file (the videos' folders).
RFileNode MakeFoundFolderNode(uint32_t id, uint32_t parentId, const wchar_t* name,
                              uint32_t kind = kNodeFolder, uint32_t typeId = 0);

}  // namespace belkor
