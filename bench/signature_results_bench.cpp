// Files carved items into the partition of files found by signature the way the analyser does (each
// block's items stored in the item table, then filed), and compares the time with a reference
// measured in the same run: copying the same items into per-block vectors and building as many
// plain node records (named as carved files, with one run) in a node table.
//
//   signature_results_bench [items] [passes]      default 100000 items, best of 5 passes
//
// Prints one line per item count (the given count, a quarter and four times it), so that the
// growth with the number of files can be read off: the ratio stays flat when filing is linear.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/FileTypeTable.h"
#include "core/RFileNodeTable.h"
#include "scan/SignatureResults.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kItemsPerBlock = 50;
constexpr FileTypeId kTypes[] = {46, 44, 45, 61, 37, 72, 40, 54};

// Items as a carver reports them: most without a measured size, spread over the blocks.
std::vector<std::vector<ScanItem>> MakeBlocks(uint32_t count) {
    std::vector<std::vector<ScanItem>> blocks((count + kItemsPerBlock - 1) / kItemsPerBlock);
    for (uint32_t i = 0; i < count; ++i) {
        auto& block = blocks[i / kItemsPerBlock];
        ScanItem item;
        item.lba = uint64_t{i / kItemsPerBlock} * kBlockSectors + (i % kItemsPerBlock) * 300 + 8;
        item.code = kTypes[i % std::size(kTypes)];
        item.status = i % 3 == 0 ? kParseComplete : kParseUnmeasured;
        item.size = item.status == kParseComplete ? 64 * 1024 : 0;
        block.push_back(item);
    }
    return blocks;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The subject: one scan's filing from the first block to the last.
double FileAll(const std::vector<std::vector<ScanItem>>& blocks, uint64_t& files) {
    ScanInput input;
    input.m_nSectorCount = blocks.size() * kBlockSectors;
    ScanOutput output;
    ScanItemTable table;
    table.Setup(0, input.m_nSectorCount);
    SignatureResults results(&input, &output, &table);

    const auto start = Clock::now();
    results.CreateSignaturePartition();
    for (size_t b = 0; b < blocks.size(); ++b) {
        const uint64_t lba = b * kBlockSectors;
        table.SetBlockItems(lba, blocks[b]);
        results.AddBlockScanItems(lba, blocks[b]);
    }
    const double seconds = Seconds(start, Clock::now());
    files = output.foundFiles.load();
    return seconds;
}

// The reference: the same items copied once more, and one plain named node per item.
double Reference(const std::vector<std::vector<ScanItem>>& blocks, uint64_t& nodes) {
    std::vector<std::vector<ScanItem>> copies(blocks.size());
    RFileNodeTable table;

    const auto start = Clock::now();
    uint32_t id = 1;
    for (size_t b = 0; b < blocks.size(); ++b) {
        copies[b] = blocks[b];
        for (const ScanItem& item : blocks[b]) {
            RFileNode node;
            node.id = id++;
            node.kind = kNodeDeletedFile;
            node.typeId = item.code;
            node.dataStart = item.lba;
            node.size = item.size;
            node.name = MakeCarvedFileName(item.code, item.lba, nullptr);
            node.runs = std::vector<ExtentRun>{{item.lba, 128}};
            table.Store(std::move(node));
        }
    }
    const double seconds = Seconds(start, Clock::now());
    nodes = table.LiveCount();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (count == 0 || count > 10000000) {
        std::fprintf(stderr, "items: 1 to 10000000\n");
        return 2;
    }
    MakeCarvedFileName(46, 0, nullptr);  // build the type tables outside the timing

    for (uint32_t n : {count / 4, count, count * 4}) {
        if (n == 0) continue;
        const auto blocks = MakeBlocks(n);
        double subject = 1e30, reference = 1e30;
        uint64_t files = 0, nodes = 0;
        for (int p = 0; p < passes; ++p) {
            subject = std::min(subject, FileAll(blocks, files));
            reference = std::min(reference, Reference(blocks, nodes));
        }
        std::printf("items %u: filed %llu in %.4f s, reference %llu nodes in %.4f s, ratio %.2f\n", n,
                    static_cast<unsigned long long>(files), subject, static_cast<unsigned long long>(nodes),
                    reference, subject / reference);
    }
    return 0;
}
