// ntfs_tree_bench: opens the NTFS volume at sector 0 of an image and builds its tree, as the engine does
// with a volume it finds; prints the node count and the build's own time. Timed against fls by
// bench/ntfs_tree_vs_fls.sh.
//
//   ntfs_tree_bench IMAGE

#include <chrono>
#include <cstdio>
#include <string>

#include "core/DiskReader.h"
#include "fs/ntfs/NtfsPartInfo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ntfs_tree_bench IMAGE\n");
        return 2;
    }
    const std::string path = argv[1];
    DiskReader reader;
    if (!reader.OpenDevice(std::wstring(path.begin(), path.end()))) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    auto part = NtfsPartInfo::Open(&reader, 0);
    if (!part) {
        std::fprintf(stderr, "no NTFS volume at sector 0 of %s\n", path.c_str());
        return 1;
    }
    const bool built = part->BuildTree(
        &reader, [](const ParseProgress&) { return 1; }, false, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%s: %u nodes, %u files in %.3f s\n", built ? "tree built" : "tree build failed",
                 part->LiveNodeCount(), uint32_t(part->fileCount), seconds);
    return built ? 0 : 1;
}
