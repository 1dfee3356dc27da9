#include "app/scan/ScanPageParts.h"

#include "app/scan/filter/ScanFilterSettingPage.h"
#include "app/scan/title/ScanPathTitlePage.h"

ScanPageParts MakeScanPageParts() {
    ScanPageParts parts;
    parts.filterBar = std::make_unique<ScanFilterSettingPage>();
    parts.pathTitleBar = std::make_unique<ScanPathTitlePage>();
    return parts;
}
