#pragma once
// A thumbnail manager over a made-up scan whose renderer the test opens and closes like a gate: files
// named "bad" fail, every other file becomes a small picture (with padded rows for files named "wide");
// renders are counted per file name.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "app/preview/PreviewTypes.h"
#include "app/scan/details/ScanThumbnailManager.h"
#include "share/WinTestSupport.h"
#include "support/ScanViewDouble.h"

// Every file is a PNG, so that the registry hands it to the renderer.
class PictureScanView : public ScanViewDouble {
public:
    // Partition 0 with the files 2 .. 1 + count, named by their id.
    explicit PictureScanView(uint32_t count = 0) {
        Part& part = AddPart('D');
        for (uint32_t id = 2; id < 2 + count; ++id) part.nodes[id] = {1, std::to_wstring(id), false, 64};
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        if (!ScanViewDouble::GetNodeBrief(part, node, out)) return false;
        if (!out.isFolder) out.typeId = previewtype::kPng;
        return true;
    }
};

class GateRenderer : public preview::IPreviewRenderer {
public:
    bool CanRender(int32_t type) const override { return type == previewtype::kPng; }
    bool Render(const PreviewSource& source, const std::vector<uint8_t>&, const int32_t size[2],
                PreviewImage& out) override {
        std::unique_lock lock(mutex_);
        ++renders_[source.name];
        started_.notify_all();
        open_.wait(lock, [this] { return isOpen_; });
        out.Clear();
        if (source.name == L"bad") return false;
        out.width = size[0] / 2;
        out.height = size[1] / 4;
        out.stride = out.width * 4;
        out.pixels.assign(size_t(out.stride) * size_t(out.height), 0x80);
        if (source.name == L"wide") {  // rows 8 bytes apart beyond their pixels, row y all y + 1
            out.stride += 8;
            out.pixels.assign(size_t(out.stride) * size_t(out.height), 0xEE);
            for (int32_t y = 0; y < out.height; ++y)
                std::fill_n(out.pixels.begin() + ptrdiff_t(out.stride) * y, out.width * 4, uint8_t(y + 1));
        }
        return true;
    }
    void Open(bool open) {
        std::lock_guard lock(mutex_);
        isOpen_ = open;
        open_.notify_all();
    }
    int Renders(const std::wstring& name) {
        std::lock_guard lock(mutex_);
        return renders_[name];
    }
    // Waits until the file has been handed to the renderer `count` times in all.
    bool WaitStarted(const std::wstring& name, int count = 1) {
        std::unique_lock lock(mutex_);
        return started_.wait_for(lock, std::chrono::seconds(10), [&] { return renders_[name] >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_, started_;
    bool isOpen_ = true;
    std::map<std::wstring, int> renders_;
};

inline std::unique_ptr<PreviewRendererRegistry> GatedRegistry(GateRenderer*& gate) {
    auto renderer = std::make_unique<GateRenderer>();
    gate = renderer.get();
    std::vector<std::unique_ptr<preview::IPreviewRenderer>> renderers;
    renderers.push_back(std::move(renderer));
    return std::make_unique<PreviewRendererRegistry>(std::move(renderers),
                                                     PreviewImageCache::kDefaultMaxBytes);
}
