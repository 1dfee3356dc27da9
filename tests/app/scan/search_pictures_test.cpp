// Pictures of the search result list in Chinese and English, saved beside the test for looking at
// (tests/app/scan/png keeps copies): hits of a name search sorted by name with the search text
// highlighted and the jump button of the hovered row, the same hits as tiles, and the popup of file
// categories under the search box.
#include <gtest/gtest.h>

#include "app/scan/SearchListFixture.h"
#include "app/scan/search/ScanSearchTypeAdapter.h"

namespace {

using namespace SOUI;
using namespace searchlist;

class SearchPictureTest : public SearchListTest {
protected:
    void Save(const std::string& name, const char* lang, const wchar_t* window = nullptr) {
        const QImage img = window ? Picture(window) : host_->RenderToImage();
        EXPECT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name + "_" +
                                        (std::string(lang) == "English" ? "en" : "zh") + ".png"));
    }
};

TEST_F(SearchPictureTest, SearchListTilesAndTypePopup) {
    for (const char* lang : {"Simplified", "English"}) {
        SCOPED_TRACE(lang);
        StartLikeTheProgram(lang);
        if (!image_ && !ScanFixture()) GTEST_SKIP() << "fixture fat/fat16.img.xz missing";
        Bind(1280, 560);
        Show(L"De");
        Fire(L"header_sort_name");
        Fire(L"header_sort_name");  // ascending
        host_->GetRoot()->UpdateLayout();
        const int row = FindRow(L"deep file.txt");
        ASSERT_GE(row, 0);
        list_->EnsureVisible(row);
        host_->GetRoot()->UpdateLayout();
        ASSERT_NE(list_->GetItemPanel(row), nullptr);
        list_->GetItemPanel(row)->SSendMessage(win::WM_MOUSEHOVER);
        Save("search_list", lang);

        list_->SetVisible(false, true);
        host_->GetRoot()->FindChildByName(L"wnd_scan_tile")->SetVisible(true, true);
        host_->GetRoot()->UpdateLayout();
        Save("search_tiles", lang);

        auto* types = host_->GetRoot()->FindChildByName2<SListView>(L"lv_search_type");
        auto* adapter = new ScanSearchTypeAdapter(&owner_);
        types->SetAdapter(adapter);
        adapter->Release();
        host_->GetRoot()->FindChildByName(L"wnd_search_type_popup")->SetVisible(true, true);
        host_->GetRoot()->UpdateLayout();
        Save("search_type_popup", lang);
        TearDown();
        adapter_ = nullptr;
    }
}

}  // namespace
