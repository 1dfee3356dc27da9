// The program's multi-column list with every one of 1,000,000 rows selected, scrolled by pages:
// one frame = page down, re-bind the rows in view (each asks the selection whether it is selected),
// paint the list. Against the stock multi-column list with one selected row, in the same run. Also
// the time to select all rows (a box from the first row to the last).
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build/bench --target mc_selection_bench && build/bench/bench/mc_selection_bench
#include <benchmark/benchmark.h>

#include <QImage>
#include <string>

#include "QtBenchmarkMain.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SMCListViewEx.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SMCListView.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;

namespace {

constexpr int kRows = 1000000, kWidth = 800, kHeight = 600, kCols = 4;

template <class Base>
class Rows : public Base {
public:
    int getCount() override { return kRows; }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        for (int c = 0; c < kCols; ++c)
            item->GetChild(c)->SetWindowText(L"Row " + std::to_wstring(position) + L" col " +
                                             std::to_wstring(c));
    }
    SStringW GetColumnName(int col) const override { return L"c" + std::to_wstring(col); }
};
class ExRows : public Rows<SMcAdapterBaseEx> {
public:
    bool MoveSelTo(int, corvane::ui::SelectionList&) override { return false; }
};

std::string List(const char* tag, const char* name, bool visible) {
    std::string xml = std::string("<") + tag + " name=\"" + name +
                      "\" pos=\"0,0,-0,-0\" headerHeight=\"30\" visible=\"" + (visible ? "1" : "0") +
                      "\"><header><items>";
    for (int c = 0; c < kCols; ++c) xml += "<item width=\"197\">Column " + std::to_string(c) + "</item>";
    xml += R"(</items></header><template itemHeight="24" colorSelected="#CCE8FF">)";
    for (int c = 0; c < kCols; ++c) xml += "<text name=\"c" + std::to_string(c) + R"(" valign="middle"/>)";
    return xml + "</template></" + tag + ">";
}

struct Fixture {
    Fixture() {
        RegisterStockControls(app);
        RegisterProgramControls(app);
        std::string xml = "<SOUI width=\"800\" height=\"600\"><root>" + List("mclistview", "mc", true) +
                          List("mclistviewex", "ex", false) + "</root></SOUI>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        host._InitFromXml(doc.first_child(), 0, 0);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
        mc = static_cast<SMCListView*>(host.FindChildByName(L"mc"));
        auto* m = new Rows<SMcAdapterBase>;
        mc->SetAdapter(m);
        m->Release();
        mc->SetSel(5);
        ex = static_cast<SMCListViewEx*>(host.FindChildByName(L"ex"));
        adapter = new ExRows;
        ex->SetAdapter(adapter);
        adapter->Release();
        adapter->SetAnchorSel(0);
        adapter->ShiftSelectTo(kRows - 1);
    }
    void Show(SWindow* w) {
        mc->SetVisible(w == mc, false);
        ex->SetVisible(w == ex, false);
        host.GetRoot()->Move(CRect(0, 0, kWidth, kHeight));
    }
    SApplication app;
    SHostWnd host;
    SMCListView* mc = nullptr;
    SMCListViewEx* ex = nullptr;
    ExRows* adapter = nullptr;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// Argument 0: the stock list, one row selected; 1: the program's list, every row selected.
void BM_PageDownFrame(benchmark::State& state) {
    Fixture& f = TheFixture();
    SMCListView* list = state.range(0) ? f.ex : f.mc;
    f.Show(list);
    IRenderTarget rt(kWidth, kHeight);
    list->OnScroll(true, SB_TOP, 0);
    for (auto _ : state) {
        list->OnScroll(true, SB_PAGEDOWN, 0);
        if (list->GetFirstVisibleItem() > kRows - 100) list->OnScroll(true, SB_TOP, 0);
        f.host.GetRoot()->PaintTree(&rt);
        benchmark::DoNotOptimize(rt.GetImage().constBits());
    }
    state.counters["rows_in_view"] = list->GetVisibleItemCount();
    state.counters["selected"] = static_cast<double>(f.adapter->GetSelList().size());
}

void BM_SelectAllRows(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        f.adapter->SetAnchorSel(0);
        f.adapter->ShiftSelectTo(kRows - 1);
    }
    state.counters["selected"] = static_cast<double>(f.adapter->GetSelList().size());
}

BENCHMARK(BM_PageDownFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAllRows)->Unit(benchmark::kMillisecond);

}  // namespace
