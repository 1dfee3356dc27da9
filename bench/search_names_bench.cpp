// The search service over 1,000,000 found files in the engine's live result model: the whole walk from
// Start to the final publication, against a plain loop that tests the same names, copied into a vector
// beforehand, for the same lower-cased containment. Both are timed in the same run (best of the passes).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target search_names_bench && build/bench/bench/search_names_bench [files]
//   [passes]
//
// Measures a query that few names hold and one that a tenth of them hold.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ResultModelView.h"
#include "api/ScanPreview.h"
#include "app/scan/search/ScanSearchService.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"

using namespace belkor;  // the engine's own units, to fill its result model without a device

namespace {

using Clock = std::chrono::steady_clock;

class BenchPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

// A root, one folder per 1000 files, names of three kinds.
std::shared_ptr<BenchPart> MakeVolume(uint32_t files) {
    auto part = std::make_shared<BenchPart>();
    part->rootId = 2;
    const uint32_t folders = std::max<uint32_t>(1, files / 1000);
    const uint32_t end = 3 + folders + files;
    for (uint32_t id = 2; id < end; ++id) {
        RFileNode n;
        n.id = id;
        const bool folder = id < 3 + folders;
        n.parentId = id == 2 || folder ? 2 : 3 + (id % folders);
        n.kind = folder ? kNodeFolder : id % 7 == 0 ? kNodeDeletedFile : kNodeFile;
        n.size = (id * 2654435761u) % 5000000;
        n.typeId = 36 + id % 40;
        std::wstring name = id == 2        ? L""
                            : folder       ? L"Folder " + std::to_wstring(id)
                            : id % 10 == 0 ? L"Report " + std::to_wstring(id) + L".DOCX"
                            : id % 3 == 0  ? L"IMG_" + std::to_wstring(id) + L".jpg"
                                           : L"scan page " + std::to_wstring(id) + L".pdf";
        n.name = std::move(name);
        part->AddNode(std::move(n));
    }
    return part;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One search to its final publication; the number of hits.
double TimeSearch(const IScanView& view, const std::wstring& query, size_t& hits) {
    ScanSearchService service;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    const auto start = Clock::now();
    service.Start(&view, query, false, [&] {
        std::lock_guard lock(mutex);
        if (service.IsRunning()) return;
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }
    const double t = Seconds(start, Clock::now());
    std::vector<ScanSearchHit> out;
    service.CopyResults(out);
    hits = out.size();
    return t;
}

// The reference: the same names in a vector, the same test.
double TimePlainLoop(const std::vector<std::wstring>& names, const std::wstring& query, size_t& hits) {
    const auto start = Clock::now();
    std::wstring lower;
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < names.size(); ++i) {
        lower.resize(names[i].size());
        std::transform(names[i].begin(), names[i].end(), lower.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
        if (std::wstring_view(lower).find(query) != std::wstring_view::npos) found.push_back(i);
    }
    const double t = Seconds(start, Clock::now());
    hits = found.size();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    if (files < 1000 || passes < 1) {
        std::fprintf(stderr, "usage: search_names_bench [files >= 1000] [passes]\n");
        return 2;
    }
    const auto volume = MakeVolume(files);
    auto output = std::make_shared<ScanOutput>();
    output->AddPartition(volume);
    auto model = std::make_shared<ScanPreview>(L"", output, 1);
    while (model->Tick(0)) {
    }
    const ResultModelView view(output, model);

    // The names the walk visits, in a plain vector.
    std::vector<std::wstring> names;
    for (uint32_t id = 3; id < volume->nodes.NextId(); ++id) {
        NodeBrief b;
        if (view.GetNodeBrief(0, id, b)) names.push_back(std::move(b.name));
    }
    std::printf("%zu nodes below the root, best of %d passes\n", names.size(), passes);

    struct Query {
        const char* what;
        std::wstring text;
    } queries[] = {{"few hits (\"img_12345\")", L"img_12345"}, {"a tenth hit (\"report\")", L"report"}};
    for (const Query& q : queries) {
        double search = 1e30, plain = 1e30;
        size_t searchHits = 0, plainHits = 0;
        for (int p = 0; p < passes; ++p) {
            search = std::min(search, TimeSearch(view, q.text, searchHits));
            plain = std::min(plain, TimePlainLoop(names, q.text, plainHits));
        }
        std::printf("%-28s search %9.1f ms (%zu hits)   plain loop %8.1f ms (%zu hits)   ratio %5.1f\n",
                    q.what, search * 1e3, searchHits, plain * 1e3, plainHits, search / plain);
    }
    return 0;
}
