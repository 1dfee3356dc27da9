// Opens the exFAT volume of an image and builds its tree, as the engine does with a volume it finds;
// the timing side of bench/exfat_tree_vs_fls.sh when the scan driver cannot be built.
//
//   exfat_tree_bench IMAGE [LBA]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/DiskReader.h"
#include "fs/exfat/ExfatPartInfo.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: exfat_tree_bench IMAGE [LBA]\n");
        return 2;
    }
    const std::string path = argv[1];
    const uint64_t lba = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    DiskReader reader;
    if (!reader.OpenDevice(std::wstring(path.begin(), path.end()))) {
        std::fprintf(stderr, "cannot open %s for reading\n", path.c_str());
        return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    auto part = ExfatPartInfo::Open(&reader, lba, nullptr);
    if (!part) {
        std::fprintf(stderr, "no exFAT volume at sector %llu\n", static_cast<unsigned long long>(lba));
        return 1;
    }
    const bool built = part->BuildTree(
        &reader, [](const ParseProgress&) { return 1; }, false, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%s: %u nodes, %u files in %.3f s\n", built ? "tree built" : "tree build stopped",
                 part->LiveNodeCount(), uint32_t(part->fileCount), seconds);
    return built ? 0 : 1;
}
