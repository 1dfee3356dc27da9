/*
 * Builds the concrete parts behind the interfaces in ScanPageParts and hands them over as owning
 * pointers, so that whoever takes them needs none of the classes included here. Nothing is wired
 * up yet: owners, host windows and callbacks are set afterwards through the interfaces.
 */
#include "app/scan/ScanPageParts.h"

#include "app/scan/details/CScanPreviewLauncher.h"
#include "app/scan/details/ScanRightPreviewPanel.h"
#include "app/scan/details/ScanThumbnailManager.h"
#include "app/scan/filter/ScanFilterSettingPage.h"
#include "app/scan/list/ScanPageFileList.h"
#include "app/scan/search/ScanPageSearchList.h"
#include "app/scan/search/ScanSearchService.h"
#include "app/scan/title/ScanPathTitlePage.h"

ScanPageParts MakeScanPageParts() {
    ScanPageParts parts;
    parts.filterBar = std::make_unique<ScanFilterSettingPage>();
    parts.pathTitleBar = std::make_unique<ScanPathTitlePage>();
    // Each list draws its thumbnails on a worker of its own.
    parts.fileList = std::make_unique<ScanPageFileList>(std::make_unique<ScanThumbnailManager>());
    parts.searchList = std::make_unique<ScanPageSearchList>(std::make_unique<ScanThumbnailManager>());
    parts.searchService = std::make_unique<ScanSearchService>();
    parts.detailsPanel = std::make_unique<ScanRightPreviewPanel>();
    // The shared pointer lets a launcher outlive the call that made it.
    parts.makePreviewLauncher = [] { return std::make_shared<preview::CScanPreviewLauncher>(); };
    return parts;
}
