#pragma once
// What belkor-scan writes about a finished scan: the listing of every node and the export of every
// found file's data.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/PartInfo.h"

// One line per live node: partition index, partition name, path ("\" separators), kind, size,
// modification time (UTC), data start LBA; tab-separated, UTF-8.
void WriteListing(const std::vector<std::shared_ptr<PartInfo>>& partitions, std::ostream& out);

// Writes the data of every live file under dir/<index>_<partition name>/<path>, reading through each
// partition's ReadFileData. Returns the number of files written; errors go to err.
size_t ExportFiles(const std::vector<std::shared_ptr<PartInfo>>& partitions, const std::string& dir,
                   std::ostream& err);
