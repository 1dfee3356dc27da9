/*
 * Answers queries by partition index and node id. Resolve turns the index into a partition; its
 * node table then supplies the briefs, while child lists and node status come from the result
 * model. An unknown partition yields false, 0 or an empty list, never an error.
 */
#pragma once
// The engine's read interface over a result model a benchmark filled without a device, read as the
// engine's bridge reads it: the published partition list, then the partition's node table and the live
// result model. Checks and file data are not measured: they answer nothing.

#include <memory>
#include <string>

#include "api/ScanEngineImpl.h"
#include "api/ScanPreview.h"
#include "belkor/ScanView.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

class ResultModelView : public IScanView {
public:
    // Both objects are shared, so the view can be returned by value from the function that filled
    // them.
    ResultModelView(std::shared_ptr<belkor::ScanOutput> output, std::shared_ptr<belkor::ScanPreview> model)
        : m_output(std::move(output)), m_model(std::move(model)) {}
    uint64_t GetPartCount() const override {
        // No list counts as no partitions.
        const auto list = m_output->Partitions();
        return list ? list->size() : 0;
    }
    bool GetPartBrief(uint64_t part, PartBrief& out) const override {
        const auto info = Resolve(part);
        if (!info) return false;
        belkor::ScanEngineImpl::FillPartBrief(*info, part, out);
        return true;
    }
    bool GetNodeBrief(uint64_t part, uint32_t node, NodeBrief& out) const override {
        const auto info = Resolve(part);
        // The id is checked against NextId before the lookup, and an id inside the range may still
        // find no node. In both cases `out` is left as it was, unlike in GetNodeStatus, which
        // resets it first.
        const auto* n = info && node < info->nodes.NextId() ? info->nodes.Find(node) : nullptr;
        if (!n) return false;
        belkor::ScanEngineImpl::FillNodeBrief(*n, out);
        return true;
    }
    uint64_t GetChildCount(uint64_t part, uint32_t node) const override {
        const auto info = Resolve(part);
        return info ? m_model->CountChildren(info, node) : 0;
    }
    uint32_t GetChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        const auto info = Resolve(part);
        // 0 stands for an unknown partition here, so callers should take the index range from
        // GetChildCount.
        return info ? m_model->ChildAt(info, node, index) : 0;
    }
    void GetChildren(uint64_t part, uint32_t node, std::vector<uint32_t>& out) const override {
        // Cleared before the lookup, so a reused vector never keeps the children of an earlier
        // folder.
        out.clear();
        if (const auto info = Resolve(part)) m_model->CopyChildren(info, node, out);
    }
    uint64_t GetSubFolderCount(uint64_t, uint32_t) const override { return 0; }
    uint64_t GetAllChildCount(uint64_t part, uint32_t node) const override {
        // Same answer as GetChildCount, which keeps the index range valid for GetAllChildAt as
        // well.
        return GetChildCount(part, node);
    }
    uint32_t GetAllChildAt(uint64_t part, uint32_t node, uint64_t index) const override {
        return GetChildAt(part, node, index);
    }
    uint32_t GetSubFolderAt(uint64_t, uint32_t, uint64_t) const override { return 0; }
    // Ticks are dropped, which agrees with GetCheckedFileSize staying 0.
    void SetNodeChecked(uint64_t, uint32_t, bool) override {}
    void SetNodesChecked(const uint64_t*, const uint32_t*, int, bool) override {}
    std::wstring GetLatestNodePath() const override { return {}; }
    int64_t GetCheckedFileSize() const override { return 0; }
    bool GetNodeStatus(uint64_t part, uint32_t node, NodeStatusBrief& out) const override {
        out = {};
        const auto info = Resolve(part);
        return info && m_model->GetNodeStatus(info, node, out);
    }
    bool OpenPartReader(uint64_t) override { return false; }
    uint32_t ReadNodeData(uint64_t, uint32_t, void*, uint64_t, uint32_t) override { return 0; }
    void ClosePartReader(uint64_t) override {}
    uint32_t ReadNodeDataCounted(uint64_t, uint32_t, void*, uint64_t, uint32_t,
                                 uint32_t& unreadable) override {
        // Set although nothing is read, so that the caller does not add up an uninitialised count.
        unreadable = 0;
        return 0;
    }
    uint64_t GetNodeBytesBeyondEnd(uint64_t, uint32_t) override { return 0; }
    uint64_t GetNodeBytesWithoutSectors(uint64_t, uint32_t) override { return 0; }

private:
    std::shared_ptr<belkor::PartInfo> Resolve(uint64_t part) const {
        // The list is fetched once, so the bounds check and the access use the same one even if
        // another is published meanwhile. The returned shared pointer keeps the partition alive
        // for the rest of the query.
        const auto list = m_output->Partitions();
        return list && part < list->size() ? (*list)[part] : nullptr;
    }
    std::shared_ptr<belkor::ScanOutput> m_output;
    std::shared_ptr<belkor::ScanPreview> m_model;
};
