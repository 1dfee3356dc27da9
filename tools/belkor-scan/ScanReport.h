#pragma once
// What belkor-scan writes about a scan: the listing of every node and the export of every found file's
// data. Both read the results through a ResultSource: the engine's view of a scan (what the program
// shows), or one volume opened on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "belkor/ScanView.h"
#include "belkor/VolumeTree.h"

// One node as the reports see it.
struct FoundNode {
    uint64_t part = 0;
    std::wstring partName;
    uint32_t id = 0;
    std::vector<std::wstring> path;  // names from below the root down to the node
    uint32_t kind = 0;               // RFileNodeKind
    bool isFolder = false;
    uint64_t size = 0;
    uint32_t modified = 0;
    uint64_t dataStart = 0;
};

class ResultSource {
public:
    virtual ~ResultSource() = default;
    // Visits every node below each partition's root, parents before their children.
    virtual void ForEachNode(const std::function<void(const FoundNode&)>& visit) = 0;
    // Reading a file's bytes: OpenPart, Read as often as needed, ClosePart.
    virtual bool OpenPart(uint64_t part) = 0;
    virtual uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length) = 0;
    virtual void ClosePart(uint64_t part) = 0;
};

// The results of a scan through the engine's view: what the program shows, with its node filter.
std::unique_ptr<ResultSource> ViewResults(IScanView& view);
// One volume opened and built on its own.
std::unique_ptr<ResultSource> VolumeResults(std::shared_ptr<VolumeTree> volume);

// One line per node: partition index, partition name, path ("\" separators), kind, size, modification
// time (UTC), data start LBA; tab-separated, UTF-8.
void WriteListing(ResultSource& results, std::ostream& out);

// Writes every file's data under dir/<index>_<partition name>/<path>. Returns the number of files
// written; errors go to err.
size_t ExportFiles(ResultSource& results, const std::string& dir, std::ostream& err);
