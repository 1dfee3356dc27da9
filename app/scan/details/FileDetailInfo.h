#pragma once
// What the details panel shows of one row of a result list, as texts ready for the screen.

#include <cstdint>
#include <string>

#include "app/recovery/ScanNodeRef.h"

struct FileDetailInfo {
    bool valid = false;
    bool isFolder = false;
    bool hasPath = false;
    int32_t fileTypeId = 0;
    std::wstring name;
    std::wstring sizeText;
    std::wstring typeText;
    std::wstring modifiedText;  // empty when the file system gave no time
    std::wstring fullPath;
    ScanNodeRef ref;
};
