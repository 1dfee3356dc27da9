#pragma once
// CarvedFileInfo: a file found by its signature, as its item and its node keep it. Such a file stores no
// name and no data runs: both follow from its type, its first sector and its size, and the name also from
// the metadata its parser read (author or camera maker, camera model or software, a title, a date). The
// metadata is kept once, as the texts that were read, and shared by the file's items (their detail) and
// its node (the node's extension); the name and the runs are built when someone asks for them.

#include <belkor/FileTypes.h>
#include <belkor/RFileNode.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ScanItem.h"

namespace belkor {

class CarvedFileInfo final : public ScanItemDetail, public RFileNodeExt {
public:
    // The record's four texts, each up to its terminator (or the whole field when it has none).
    explicit CarvedFileInfo(const _FILE_CREATE_INFO& record);
    // The record of a carved file without metadata, shared by all of them.
    static const std::shared_ptr<const CarvedFileInfo>& None();

    bool HasMetadata() const { return !m_texts.empty(); }
    // The texts as the parsers and the progress file hold them: each field zero-filled behind its text.
    _FILE_CREATE_INFO Record() const;

private:
    CarvedFileInfo() = default;

    std::u16string m_texts;  // the four texts one after the other, each followed by a zero unit; empty: none
};

// The metadata of a carved item (a record of another kind counts as none: a parser may have changed the
// item's type and left a detail of another layout); null when it has none.
std::shared_ptr<const CarvedFileInfo> CarvedInfoOf(const ScanItem& item);

// Marks a node as the carved file of `info` (or of none): it stores no name and no data runs of its own.
void SetCarvedFile(RFileNode& node, std::shared_ptr<const CarvedFileInfo> info);

// A node's name: its own, or for a carved file without one, the name built from its type, first sector
// and metadata (MakeCarvedFileName). Null when it has none.
std::shared_ptr<const std::wstring> NodeName(const RFileNode& node);
// A node's data runs: its own, or for a carved file without any, the one run from its first sector over
// its size (none while the size is 0).
std::shared_ptr<const std::vector<ExtentRun>> NodeRuns(const RFileNode& node);

}  // namespace belkor
