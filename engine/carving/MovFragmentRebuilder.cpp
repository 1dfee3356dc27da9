#include "carving/MovFragmentRebuilder.h"

MovFragmentRebuilder::MovFragmentRebuilder() = default;

MovFragmentRebuilder::~MovFragmentRebuilder() = default;

int MovFragmentRebuilder::CollectPieces(const std::vector<ScanItem>& /*pieces*/) {
    return 0;  // finds nothing yet: the piece collection is built with the video recovery
}

int MovFragmentRebuilder::RebuildFiles(const ProgressFn& progress) {
    // Rebuilds nothing yet: no moov piece is collected until the piece collection is built.
    const auto count = static_cast<uint32_t>(m_moovPieces.size());
    if (progress) progress(count, count);
    return m_partition ? static_cast<int>(m_partition->fileCount.load()) : 0;
}
