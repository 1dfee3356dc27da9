// The scan file list over one folder of 1,000,000 found files in the engine's result model, each figure
// against a reference in the same run:
// - the sort thread's sort of all rows per column (keys read from the model once per row, sorted, handed
//   back) against std::sort of the same keys already in plain memory;
// - the UI thread's refresh of the listed folder (gathering the keys, diffing, nothing changed) against
//   the stock multi-column list refilled with the same rows;
// - one frame of page down (scroll, bind the rows in view, paint) against the stock list showing the
//   same rows from the same model.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target file_list_bench && build/bench/bench/file_list_bench
#include <QImage>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "QtBenchmarkMain.h"
#include "ResultModelView.h"
#include "app/scan/list/FileListSortKey.h"
#include "app/scan/list/FileListSortWorker.h"
#include "app/scan/list/ScanFileListAdapter.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "core/PartInfo.h"
#include "core/ScanOutput.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SMCListView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using belkor::PartInfo;

namespace {

constexpr uint32_t kFiles = 1000000, kRoot = 2, kFolder = 3;
constexpr int kWidth = 900, kHeight = 600;

class BenchPart : public PartInfo {
public:
    bool IsSectorFree(uint64_t) const override { return true; }
};

// One partition of the root, one folder and the files in it, its result model ticked to the end.
ResultModelView MakeView() {
    auto part = std::make_shared<BenchPart>();
    part->rootId = kRoot;
    for (uint32_t id = kRoot; id < kFiles + kFolder + 1; ++id) {
        RFileNode n;
        n.id = id;
        n.parentId = id <= kFolder ? kRoot : kFolder;
        n.kind = id <= kFolder ? kNodeFolder : kNodeFile;
        const uint32_t scrambled = (id * 2654435761u) % kFiles;
        n.size = scrambled % 5000000;
        n.typeId = 36 + id % 40;
        n.modified = 1600000000 + scrambled;
        n.name = L"IMG_" + std::to_wstring(scrambled) + L".jpg";
        part->AddNode(std::move(n));
    }
    auto output = std::make_shared<belkor::ScanOutput>();
    output->AddPartition(part);
    auto model = std::make_shared<belkor::ScanPreview>(L"", output, 1);
    while (model->Tick(0)) {
    }
    return ResultModelView(output, model);
}

// The stock list's adapter: its own vector of the same rows, each cell read from the model when drawn.
class StockRows : public SMcAdapterBase {
public:
    explicit StockRows(IScanView& view) : view_(view) {}
    void Refill() {
        rows_.clear();
        for (uint64_t i = 0, n = view_.GetChildCount(0, kFolder); i < n; ++i)
            rows_.push_back(view_.GetChildAt(0, kFolder, i));
        notifyDataSetChanged();
    }
    int getCount() override { return static_cast<int>(rows_.size()); }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        NodeBrief brief;
        if (!view_.GetNodeBrief(0, rows_[static_cast<size_t>(position)], brief)) return;
        item->FindChildByName(L"filename")->SetWindowText(brief.name);
        item->FindChildByName(L"filesize")->SetWindowText(std::to_wstring(brief.size));
        item->FindChildByName(L"filetype")->SetWindowText(std::to_wstring(brief.typeId));
        item->FindChildByName(L"filetime")->SetWindowText(std::to_wstring(brief.modified));
    }
    SStringW GetColumnName(int col) const override { return L"col" + std::to_wstring(col + 1); }

private:
    IScanView& view_;
    std::vector<uint32_t> rows_;
};

std::string List(const char* tag, const char* name) {
    std::string xml = std::string("<") + tag + " name=\"" + name +
                      "\" pos=\"0,0,-0,-0\" headerHeight=\"42\"><header><items>";
    for (int c = 0; c < 4; ++c) xml += "<item width=\"220\">Column</item>";
    xml += R"(</items></header><template itemHeight="42">)";
    const char* cells[4][2] = {
        {"col1", "filename"}, {"col2", "filesize"}, {"col3", "filetype"}, {"col4", "filetime"}};
    for (const auto& cell : cells)
        xml += std::string("<window name=\"") + cell[0] + R"(" layout="hbox"><text name=")" + cell[1] +
               R"(" size="0,-1" weight="1"/></window>)";
    return xml + "</template></" + tag + ">";
}

struct Fixture {
    Fixture() {
        RegisterStockControls(app);
        RegisterProgramControls(app);
        const std::string xml = "<SOUI width=\"900\" height=\"600\"><root>" + List("mclistview", "stock") +
                                List("mclistviewex", "ours") + "</root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        stock = static_cast<SMCListView*>(host.FindChildByName(L"stock"));
        stockRows = new StockRows(view);
        stock->SetAdapter(stockRows);
        stockRows->Release();
        stockRows->Refill();
        ours = static_cast<SMCListViewEx*>(host.FindChildByName(L"ours"));
        adapter = new ScanFileListAdapter();
        ours->SetAdapter(adapter);
        adapter->Release();
        adapter->ShowFolder(&view, MakeScanNodeKey(0, kFolder));
    }
    SMCListView* Show(bool ourList) {
        stock->SetVisible(!ourList, false);
        ours->SetVisible(ourList, false);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
        return ourList ? static_cast<SMCListView*>(ours) : stock;
    }
    ResultModelView view = MakeView();
    SApplication app;
    SHostWnd host;
    SMCListView* stock = nullptr;
    SMCListViewEx* ours = nullptr;
    StockRows* stockRows = nullptr;
    ScanFileListAdapter* adapter = nullptr;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// Argument 0: column; argument 1: 0 std::sort of the keys in plain memory, 1 the sort thread.
void BM_SortColumn(benchmark::State& state) {
    Fixture& f = TheFixture();
    const auto column = static_cast<int32_t>(state.range(0));
    const std::vector<ScanNodeRef>& rows = f.adapter->GetRows();
    const std::vector<FileListSortKey> keys = TakeSortKeys(&f.view, nullptr, false, column, rows);
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    FileListSortWorker worker([&](uint64_t, uint64_t, std::vector<ScanNodeRef>&& sorted) {
        benchmark::DoNotOptimize(sorted.data());
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    });
    for (auto _ : state) {
        if (state.range(1) == 0) {
            state.PauseTiming();
            std::vector<FileListSortKey> plain = keys;
            state.ResumeTiming();
            std::sort(plain.begin(), plain.end(), [](const FileListSortKey& a, const FileListSortKey& b) {
                return CompareFileListRows(a, b, kSortAscending);
            });
            benchmark::DoNotOptimize(plain.data());
            continue;
        }
        state.PauseTiming();
        FileListSortRequest request;
        request.generation = worker.StartGeneration();
        request.column = column;
        request.state = kSortAscending;
        request.view = &f.view;
        request.rows = rows;
        done = false;
        state.ResumeTiming();
        worker.Submit(std::move(request), true);
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}

// Argument 0: the stock list refilled; 1: the file list's refresh of the same folder.
void BM_Refresh(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        if (state.range(0))
            f.adapter->ShowFolder(&f.view, MakeScanNodeKey(0, kFolder));
        else
            f.stockRows->Refill();
    }
    state.counters["rows"] = f.adapter->getCount();
}

// Argument 0: the stock list; 1: the file list.
void BM_PageDownFrame(benchmark::State& state) {
    Fixture& f = TheFixture();
    SMCListView* list = f.Show(state.range(0) != 0);
    IRenderTarget rt(kWidth, kHeight);
    list->OnScroll(true, SB_TOP, 0);
    for (auto _ : state) {
        list->OnScroll(true, SB_PAGEDOWN, 0);
        if (list->GetFirstVisibleItem() > static_cast<int>(kFiles) - 100) list->OnScroll(true, SB_TOP, 0);
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.counters["rows_in_view"] = list->GetVisibleItemCount();
}

BENCHMARK(BM_SortColumn)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDownFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
