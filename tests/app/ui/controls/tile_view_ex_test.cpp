// Tiles of their own heights: column counts over a table of widths, rows as tall as their tallest
// tile, the desired height of a grid that grows with its content, selection by clicks (also on a
// tile's child) and keys, and the rendered grid at three widths.
#include <QImage>

#include "ListFixtures.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SCtrlTileView.h"
#include "platform/soui/ToolkitFixture.h"
#include "soui/controls/StockControls.h"

using namespace SOUI;
using namespace win;

namespace {

// Disk tiles: a name and as many partition lines as the disk has (each 16 high).
class DiskAdapter : public SAdapterBase {
public:
    explicit DiskAdapter(std::vector<int> lines) : lines_(std::move(lines)) {}
    int getCount() override { return static_cast<int>(lines_.size()); }
    void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        ++binds;
        item->FindChildByName(L"name")->SetWindowText(L"Disk " + std::to_wstring(position));
        item->FindChildByName(L"parts")->SetWindowText(std::to_wstring(lines_[position]) + L" partitions");
    }
    CSize getViewDesiredSize(int position, SItemPanel*, const CRect& rc) override {
        return CSize(rc.Width(), 40 + 16 * lines_[position]);
    }
    void SetLines(std::vector<int> lines) {
        lines_ = std::move(lines);
        notifyDataSetChanged();
    }
    void SetLinesOf(int item, int lines) {
        lines_[item] = lines;
        notifyItemDataChanged(item);
    }
    int binds = 0;

private:
    std::vector<int> lines_;
};

std::string Grid(int width, const char* size = R"(pos="0,0,-0,-0")") {
    return "<SOUI width=\"" + std::to_string(width) + R"(" height="400"><root colorBkgnd="#FFFFFF">
      <ctrltileview name="tv" )" +
           size + R"( marginSize="16" sbWid="0">
        <template itemWidth="218" itemHeight="72" colorNormal="#F4F6FA" colorSelected="#CCE8FF" colorHover="#E8EEF8">
          <text name="name" pos="12,10" font="size:14"/>
          <button name="open" pos="-60,10,-10,30">Open</button>
          <text name="parts" pos="12,34" colorText="#666666"/>
        </template>
      </ctrltileview></root></SOUI>)";
}

class TileViewExTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
    }
    DiskAdapter* Make(int width, std::vector<int> lines, const char* size = R"(pos="0,0,-0,-0")") {
        host_ = MakeHost(Grid(width, size));
        tv_ = dynamic_cast<SCtrlTileView*>(host_->FindChildByName(L"tv"));
        EXPECT_NE(tv_, nullptr);
        auto* a = new DiskAdapter(std::move(lines));
        tv_->SetAdapter(a);
        a->Release();
        return a;
    }
    SHostWnd* host_ = nullptr;
    SCtrlTileView* tv_ = nullptr;
};

TEST_F(TileViewExTest, ColumnsAsManyAsFitWithTheirMargins) {
    struct Case {
        int width, columns;
        CRect lastInRow;  // the last tile of the first row, content coordinates
    } cases[] = {
        {1000, 4, {718, 16, 936, 88}},
        {952, 4, {718, 16, 936, 88}},  // exactly four strides and the leading margin
        {951, 3, {484, 16, 702, 88}},  // one pixel less: the fourth would overflow by the margin
        {200, 1, {16, 16, 234, 88}},   // narrower than one tile: still one column
        {500, 2, {250, 16, 468, 88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Make(c.width, std::vector<int>(9, 0));
        const SAdaptiveTileLocator& loc = tv_->GetAdaptiveLocator();
        EXPECT_EQ(loc.GetColumns(), c.columns);
        EXPECT_EQ(loc.GetItemRect(c.columns - 1), c.lastInRow);
        EXPECT_LE(loc.GetItemRect(c.columns - 1).right + 16, std::max(c.width, 250));
    }
}

TEST_F(TileViewExTest, RowsAreAsTallAsTheirTallestTile) {
    DiskAdapter* a = Make(1000, {2, 5, 0, 1, 3});  // heights 72, 120, 72 (40 is below the minimum), 72, 88
    const SAdaptiveTileLocator& loc = tv_->GetAdaptiveLocator();
    EXPECT_EQ(loc.GetItemRect(0), CRect(16, 16, 234, 88));
    EXPECT_EQ(loc.GetItemRect(1), CRect(250, 16, 468, 136));  // each tile keeps its own height
    EXPECT_EQ(loc.GetItemRect(4).top, 16 + 120 + 16);
    EXPECT_EQ(loc.GetTotalHeight(), 16 + 120 + 16 + 88 + 16);
    // Fewer items: the tall one gone, the rows shrink.
    a->SetLines({0});
    EXPECT_EQ(tv_->GetAdaptiveLocator().GetTotalHeight(), 16 + 72 + 16);
    a->SetLines({});
    EXPECT_EQ(tv_->GetAdaptiveLocator().GetTotalHeight(), 0);
}

TEST_F(TileViewExTest, GridThatGrowsWithItsContent) {
    DiskAdapter* a = Make(1000, {2, 5, 0, 1, 3}, R"(pos="0,0" size="-2,-1")");
    EXPECT_EQ(tv_->GetDesiredSize(1000, -1).cy, 16 + 120 + 16 + 88 + 16);
    host_->UpdateLayout();
    EXPECT_EQ(tv_->GetWindowRect().Height(), 16 + 120 + 16 + 88 + 16);
    a->SetLines({});
    host_->UpdateLayout();
    EXPECT_EQ(tv_->GetWindowRect().Height(), 0);
}

TEST_F(TileViewExTest, ClicksOnTilesOrTheirChildrenAndKeysSelect) {
    Make(1000, std::vector<int>(10, 0));
    std::vector<int> changed;
    tv_->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber([&](EventArgs* e) {
                            changed.push_back(static_cast<EventLVSelChanged*>(e)->iNewSel);
                            return true;
                        }));
    auto click = [&](int x, int y) {
        SendMessageW(host_->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(host_->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    };
    click(300, 80);             // tile 1's background
    click(718 + 190, 16 + 15);  // tile 3's button
    EXPECT_EQ(changed, (std::vector<int>{1, 3}));
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(tv_->GetSel(), 7);
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_DOWN, 0);  // the last row: the last item
    EXPECT_EQ(tv_->GetSel(), 9);
    // Escape closes the page holding the tiles; Enter and Space open the selected tile, as a double-click
    // on it does, and with no tile selected Enter confirms the page.
    KeyRecorder owner;
    tv_->SetOwner(&owner);
    int opened = 0;
    tv_->GetItemPanel(9)->SubscribeEvent(EVT_ITEMPANEL_DBCLICK,
                                         Subscriber([&](EventArgs*) { return ++opened, true; }));
    for (UINT key : {VK_ESCAPE, VK_RETURN, VK_SPACE}) SendMessageW(host_->GetHwnd(), WM_KEYDOWN, key, 0);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(tv_->GetSel(), 9);
    tv_->SetSel(-1);
    SendMessageW(host_->GetHwnd(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(owner.keys, (std::vector<UINT>{VK_ESCAPE, VK_RETURN}));
    tv_->SetOwner(nullptr);
}

TEST_F(TileViewExTest, ItemChangesWhileHiddenWaitUntilShown) {
    DiskAdapter* a = Make(1000, {0, 0, 0});
    host_->RenderToImage();
    const int binds = a->binds;
    tv_->SetVisible(false);
    a->SetLinesOf(1, 3);
    EXPECT_EQ(a->binds, binds);  // nothing measured or bound while hidden
    tv_->SetVisible(true);
    EXPECT_EQ(tv_->GetItemPanel(1)->FindChildByName(L"parts")->GetWindowText(), L"3 partitions");
    EXPECT_EQ(tv_->GetAdaptiveLocator().GetItemRect(1).Height(), 40 + 3 * 16);
    // Shown, a change is bound at once.
    a->SetLinesOf(2, 1);
    EXPECT_EQ(tv_->GetItemPanel(2)->FindChildByName(L"parts")->GetWindowText(), L"1 partitions");
}

TEST_F(TileViewExTest, RenderedAtThreeWidths) {
    for (int width : {1000, 720, 300}) {
        Make(width, {2, 5, 0, 1, 3, 0, 2});
        tv_->SetSel(1);
        QImage img = host_->RenderToImage();
        img.save(QString(CORVANE_TEST_OUT_DIR "/ctrltileview_%1_1.0.png").arg(width));
        // The selected tile is drawn in its selected colour.
        CRect r = tv_->GetItemRect(1);
        EXPECT_EQ(img.pixelColor(r.left + 4, r.bottom - 4).rgb() & 0xFFFFFF, 0xCCE8FFu) << width;
    }
}

}  // namespace
