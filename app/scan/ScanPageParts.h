#pragma once
// The parts of the scan page that its controller drives but that are built on their own: the filter
// bar, the path title bar, the result views (folder and category trees, file list and tiles, search,
// details panel). The controller reaches each through the few calls below; a part that is missing
// (null) is simply left out.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/dialogs/PageHandlerBase.h"
#include "belkor/ScanEngine.h"

// The filter bar above the lists: which files the views show, and the counters of its menus.
class IScanFilterBar : public CPageHandlerBase {
public:
    // One collector per file category (7), five size bands and two "modified within" spans.
    static constexpr size_t kCollectorCount = 14;

    // Called after every change of the settings.
    virtual void SetChangeCallback(std::function<void()> changed) = 0;
    // Any setting narrows the views, lost-only forced included.
    virtual bool IsFilterActive() const = 0;
    // Scans of lost files only (the Recycle Bin's, a quick scan of deleted files) force lost-only.
    virtual void SetLostOnlyForced(bool forced) = 0;
    // The node test of the settings; its user value is the filter bar itself.
    virtual NodePredicate Matcher() const = 0;
    // The counting predicate of a collector slot, and the engine's id of its registration (0: none).
    virtual NodePredicate Collector(size_t slot) const = 0;
    virtual std::array<uint32_t, kCollectorCount>& CollectorIds() = 0;
};

// The views of the results below the page root.
class IScanResultViews {
public:
    virtual ~IScanResultViews() = default;
    // Binds the views to the page and the engine whose results they show.
    virtual void Bind(SOUI::SWindow* root, ScanEngine& engine) = 0;
    virtual void Unbind() = 0;
    // The trees, then the list that is shown, read anew from the engine.
    virtual void Refresh() = 0;
    // Back to nothing shown, before a new scan.
    virtual void Reset() = 0;
    // Rows of the list that is shown.
    virtual uint64_t ShownItemCount() const = 0;
    // Opens the folder of a path ("D:\Photos") once the results hold it; false until then.
    virtual bool OpenPath(const std::wstring& path) = 0;
};

struct ScanPageParts {
    std::unique_ptr<IScanFilterBar> filterBar;
    std::unique_ptr<CPageHandlerBase> pathTitleBar;
    std::unique_ptr<IScanResultViews> views;
};
