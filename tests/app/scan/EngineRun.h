// The real engine driven to the end of a scan as the scan page drives it: started on an input, its
// Finished awaited, then ticked until the result model has taken everything in; and a description of
// what the view then shows, to compare two scans.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"

// What the engine's worker calls; declared before the engine so that it outlives it.
struct FinishedSignal {
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;

    static void OnNotify(ScanEngine::Notify code, void* user) {
        auto* self = static_cast<FinishedSignal*>(user);
        if (code != ScanEngine::Finished) return;
        std::lock_guard lock(self->mutex);
        ++self->finished;
        self->cv.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished >= count; });
    }
};

struct EngineUnderTest {
    FinishedSignal signal;
    ScanEngine engine;

    EngineUnderTest() { engine.SetNotifyCallback(&FinishedSignal::OnNotify, &signal); }

    // Waits for the started scan's Finished and ticks the model to its end.
    void TakeInEverything() {
        ASSERT_TRUE(signal.WaitFor(1)) << "the scan did not finish";
        while (engine.TickPreview(0)) {
        }
    }
    void ScanToEnd(const ScanInput& input) {
        ASSERT_TRUE(engine.Start(input));
        TakeInEverything();
    }
};

inline void DescribeFolder(const IScanView& view, uint64_t part, uint32_t folder, const std::string& path,
                           int depth, std::vector<std::string>& out) {
    if (depth > 64) return;
    for (uint64_t i = 0, n = view.GetChildCount(part, folder); i < n; ++i) {
        NodeBrief node;
        if (!view.GetNodeBrief(part, view.GetChildAt(part, folder, i), node)) continue;
        const std::string name = path + "\\" + EncodeUtf8(node.name);
        std::ostringstream line;
        line << part << " " << name << " kind=" << node.kind << " type=" << node.typeId
             << " size=" << node.size;
        out.push_back(line.str());
        if (node.isFolder) DescribeFolder(view, part, node.nodeId, name, depth + 1, out);
    }
}

// Every partition and every visible node below its root, sorted, with the per-type counts.
inline std::string DescribeResults(const ScanEngine& engine) {
    std::vector<std::string> lines;
    const IScanView& view = engine.GetView();
    for (uint64_t part = 0; part < view.GetPartCount(); ++part) {
        PartBrief brief;
        if (!view.GetPartBrief(part, brief)) continue;
        lines.push_back(std::to_string(part) + " partition " + EncodeUtf8(brief.displayName) +
                        " start=" + std::to_string(brief.startSector));
        DescribeFolder(view, part, brief.rootId, "", 0, lines);
    }
    std::vector<std::pair<int, uint64_t>> types;
    engine.EnumCategories(
        [](int type, uint64_t count, void* user) {
            static_cast<std::vector<std::pair<int, uint64_t>>*>(user)->emplace_back(type, count);
            return 0;
        },
        &types);
    for (const auto& [type, count] : types)
        lines.push_back("type " + std::to_string(type) + " count=" + std::to_string(count));
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}
