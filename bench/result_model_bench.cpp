// The live result model on large node tables, each figure against a reference measured in the same
// run: copying the same node records' fields into a plain vector.
//
//   result_model_bench [nodes] [passes]      default 1000000 nodes, best of 3 passes
//
// Measures: taking every node in with one unlimited tick; taking them in with ticks of 50000 ids;
// re-filtering them all after a filter change; checking and unchecking a folder of 100000 files.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api/ScanPreview.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

using namespace belkor;  // the engine's own units under test

namespace {

using Clock = std::chrono::steady_clock;

class BenchPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <typename Fn>
double Best(int passes, Fn fn) {
    double best = 1e30;
    for (int p = 0; p < passes; ++p) best = std::min(best, fn());
    return best;
}

// A volume of `nodes` ids: a root, one folder per 1000 files, files of varied sizes and types.
std::shared_ptr<BenchPart> MakeVolume(uint32_t nodes) {
    auto part = std::make_shared<BenchPart>();
    part->rootId = 2;
    const uint32_t folders = std::max<uint32_t>(1, nodes / 1000);
    for (uint32_t id = 2; id < nodes + 2; ++id) {
        RFileNode n;
        n.id = id;
        if (id == 2) {
            n.parentId = 2;
            n.kind = kNodeFolder;
        } else if (id < 3 + folders) {
            n.parentId = 2;
            n.kind = kNodeFolder;
        } else {
            n.parentId = 3 + (id % folders);
            n.kind = id % 7 == 0 ? kNodeDeletedFile : kNodeFile;
            n.size = (id * 2654435761u) % 5000000;
            n.typeId = 36 + id % 40;
            n.modified = 1600000000 + id;
        }
        n.name = L"node";
        part->AddNode(std::move(n));
    }
    return part;
}

// A root, one folder, and `files` files in it.
std::shared_ptr<BenchPart> MakeFolder(uint32_t files) {
    auto part = std::make_shared<BenchPart>();
    part->rootId = 2;
    for (uint32_t id = 2; id < files + 4; ++id) {
        RFileNode n;
        n.id = id;
        n.parentId = id <= 3 ? 2 : 3;
        n.kind = id <= 3 ? kNodeFolder : kNodeFile;
        n.size = id * 13;
        n.typeId = 46;
        part->AddNode(std::move(n));
    }
    return part;
}

// The reference: the fields of every node record below the table's next id, copied into a vector.
struct PlainNode {
    uint32_t id, parent, kind, type;
    uint64_t size;
    uint32_t modified;
    uint8_t inUse;
};
double CopyNodes(const PartInfo& part, uint32_t first, uint32_t end) {
    const auto start = Clock::now();
    std::vector<PlainNode> out;
    out.reserve(end - first);
    for (uint32_t id = first; id < end; ++id) {
        const RFileNode* n = part.nodes.At(id);
        if (!n) continue;
        out.push_back({n->id, n->parentId, n->kind, n->typeId, n->size, n->modified, n->inUse});
    }
    const double t = Seconds(start, Clock::now());
    if (out.size() == 1) std::puts("");  // keeps the copy
    return t;
}

std::shared_ptr<ScanOutput> OutputWith(const std::shared_ptr<PartInfo>& part) {
    auto output = std::make_shared<ScanOutput>();
    output->AddPartition(part);
    return output;
}

void Report(const char* what, double seconds, double reference) {
    std::printf("%-44s %9.3f ms   reference %8.3f ms   ratio %6.1f\n", what, seconds * 1e3, reference * 1e3,
                seconds / reference);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t nodes = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    if (nodes < 1000 || passes < 1) {
        std::fprintf(stderr, "usage: result_model_bench [nodes >= 1000] [passes]\n");
        return 2;
    }

    const auto volume = MakeVolume(nodes);
    const auto output = OutputWith(volume);
    const uint32_t next = volume->nodes.NextId();
    const double copyAll = Best(passes, [&] { return CopyNodes(*volume, 0, next); });

    auto tickAll = [&](uint32_t budget) {
        return Best(passes, [&] {
            ScanPreview model(L"", output, 1);
            const auto start = Clock::now();
            while (model.Tick(budget)) {
            }
            return Seconds(start, Clock::now());
        });
    };
    std::printf("%u nodes, best of %d passes\n", nodes, passes);
    Report("tick, budget 0 (no limit)", tickAll(0), copyAll);
    Report("ticks, budget 50000", tickAll(50000), copyAll);

    {
        ScanPreview model(L"", output, 1);
        while (model.Tick(0)) {
        }
        bool odd = false;
        const double refilter = Best(passes, [&] {
            odd = !odd;
            model.SetFilter([odd](const RFileNode& n) { return n.IsFolder() || (n.size % 2 == 1) == odd; });
            const auto start = Clock::now();
            while (model.Tick(0)) {
            }
            return Seconds(start, Clock::now());
        });
        Report("refilter after a filter change", refilter, copyAll);
    }

    {
        constexpr uint32_t kFiles = 100000;
        const auto folder = MakeFolder(kFiles);
        const auto folderOutput = OutputWith(folder);
        ScanPreview model(L"", folderOutput, 1);
        while (model.Tick(0)) {
        }
        const auto list = folderOutput->Partitions();
        const double copyFiles = Best(passes, [&] { return CopyNodes(*folder, 4, kFiles + 4); });
        double uncheck = 1e30;
        const double check = Best(passes, [&] {
            auto start = Clock::now();
            model.SetNodesChecked(*list, {{0, 3}}, true);
            const double t = Seconds(start, Clock::now());
            start = Clock::now();
            model.SetNodesChecked(*list, {{0, 3}}, false);
            uncheck = std::min(uncheck, Seconds(start, Clock::now()));
            return t;
        });
        Report("check a folder of 100000 files", check, copyFiles);
        Report("uncheck it", uncheck, copyFiles);
    }
    return 0;
}
