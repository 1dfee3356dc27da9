// The main window built from the program's resources as start-up loads them: the caption and bottom
// parts load their layouts, the two pages come from their own layouts, and the controls the code looks
// for are there and placed as the window needs them. Renders of the window are kept for looking at.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include "app/ui/LanguagePacks.h"
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DlgBase.h"
#include "app/ui/dialogs/ThemeStyle.h"
#include "names/TranslateText.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SMenuEx.h"
#include "soui/controls/STabCtrl.h"
#include "soui/controls/StockControls.h"
#include "support/ProgramUiResources.h"
#include "win/Window.h"

using namespace SOUI;

namespace {

class MainWindowLayout : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"MainClsQvDataRecoveryV2");
        RegisterStockControls(*app_);
        RegisterProgramControls(*app_);
        RegisterPartControls(*app_);
        ASSERT_TRUE(LoadProgramUiResources(*app_));
        // The loading animation's font, as at start-up; fonts are the process's, so once.
        static const int loadingFont = app_->AddPrivateFont(L"RESDATA:114");
        ASSERT_GE(loadingFont, 0);
        LoadGlobalResources();
    }

    // What start-up loads after the global documents: the main-window resource with its override, and
    // the language's style group.
    void LoadGlobalResources() {
        pugi::xml_document doc;
        ASSERT_TRUE(app_->LoadXmlDocByName(doc, L"UIDEFGLOBAL:grobal_resource_maindlg"));
        pugi::xml_node resource = doc.child("resource");
        ASSERT_TRUE(ApplyLayoutOverride(resource, L"GLOBALOVERRIDE:grobal_resource_maindlg_override"));
        auto skins = std::make_shared<SSkinPool>();
        skins->LoadSkins(resource.child("skin"));
        app_->PushSkinPool(skins);
        auto themed = std::make_shared<SStylePool>();
        ApplyThemeStyle(resource.child("themeStyle"), L"ovrane", themed.get());
        app_->PushStylePool(themed);
        auto styles = std::make_shared<SStylePool>();
        styles->LoadStyles(resource.child("style"));
        app_->PushStylePool(styles);
        UseLanguageStyles("zhCN");
    }

    // The style group of a language, over the groups pushed before.
    void UseLanguageStyles(const char* code) {
        pugi::xml_document doc;
        ASSERT_TRUE(app_->LoadXmlDocByName(doc, L"values:lang_style"));
        auto lang = std::make_shared<SStylePool>();
        for (pugi::xml_node g : doc.child("langStyle").children("style"))
            if (std::string(g.attribute("lang").as_string()) == code) lang->LoadStyles(g);
        ASSERT_EQ(lang->GetCount(), 26u) << code;
        app_->PushStylePool(lang);
    }

    // A language as start-up applies it: its style group and its two translation packs.
    void UseLanguage(const char* code) {
        UseLanguageStyles(code);
        InstallLanguagePacks(*app_, code);
    }

    // The window as the main window makes it: the layout, then (unless `fullBars` is set) the parts
    // switched to the layouts the program uses.
    void Build(int scale, bool fullBars = false) {
        host_ = std::make_unique<SHostWnd>();
        ASSERT_TRUE(host_->InitFromLayout(L"LAYOUT:XML_MAINWND"));
        host_->SetScale(scale);
        ASSERT_TRUE(host_->Create(nullptr));
        if (!fullBars) {
            Find("part_caption")->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_caption_ovs");
            Find("part_bottom")->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom_ovs");
        }
        host_->RenderToImage();  // lays the window out
    }

    SWindow* Find(const char* name) { return host_->GetRoot()->FindChildByName(Utf8ToW(name)); }
    // The help panel is shown and lies within the home page's area.
    void ExpectHelpPanelInsideTheHomePage() {
        const CRect area = Find("home_main")->GetWindowRect(),
                    panel = Find("home_toast_help")->GetWindowRect();
        EXPECT_TRUE(Find("home_toast_help")->IsVisible(true));
        EXPECT_TRUE(panel.Width() > 0 && panel.Height() > 0);
        EXPECT_TRUE(panel.left >= area.left && panel.right <= area.right && panel.top >= area.top &&
                    panel.bottom <= area.bottom)
            << "panel " << panel.left << "," << panel.top << "-" << panel.right << "," << panel.bottom
            << " in " << area.left << "," << area.top << "-" << area.right << "," << area.bottom;
    }

    // The settled scan page's line and each of its pieces of advice (those that offer the deep scan with
    // its link beside them) are whole inside the bar under the list.
    void ExpectTheScanEndingFits(const std::string& suffix) {
        Find("wnd_scan_progress")->SetVisible(false, true);
        Find("wnd_scan_ending")->SetVisible(true, true);
        std::wstring info = TranslateText(L"扫描完成,找到文件：%lld（%s）");
        info.replace(info.find(L"%lld"), 4, L"1234567");
        info.replace(info.find(L"%s"), 2, L"1.82 TB");
        Find("txt_ending_info")->SetWindowText(info.c_str());
        const struct {
            const wchar_t* advice;
            bool offersDeep;
        } kAdvice[] = {
            {L"未找到文件,请尝试", true},
            {L"请尽快恢复您的文件,若未找到所需文件,请尝试", true},
            {L"没有及时恢复容易造成永久性数据丢失！请尽快恢复您的文件！", false},
        };
        SWindow* row = Find("txt_ending_mode")->GetParent();
        for (const auto& a : kAdvice) {
            Find("txt_ending_mode")->SetWindowText(TranslateText(a.advice).c_str());
            Find("wnd_changedeepmode")->SetVisible(a.offersDeep, true);
            host_->RenderToImage();
            const char* last = a.offersDeep ? "wnd_changedeepmode" : "txt_ending_mode";
            EXPECT_LE(Find(last)->GetWindowRect().right, row->GetWindowRect().right)
                << WToUtf8(TranslateText(a.advice));
            for (const char* text : {"txt_ending_info", "txt_ending_mode"}) {
                SWindow* w = Find(text);
                EXPECT_LE(w->GetDesiredSize(-1, -1).cx, w->GetWindowRect().Width())
                    << WToUtf8(w->GetWindowText());
            }
        }
        Save(("main_window_scan_ending_" + suffix).c_str());
    }

    void Save(const char* file) {
        QImage img = host_->RenderToImage();
        ASSERT_FALSE(img.isNull());
        img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/") + file);
    }

    std::unique_ptr<SApplication> app_;
    std::unique_ptr<SHostWnd> host_;
};

TEST_F(MainWindowLayout, HoldsTheControlsTheCodeLooksFor) {
    Build(100);
    // Control, the class it must answer to, and whether the layout shows it.
    const std::vector<std::tuple<const char*, const wchar_t*, bool>> kControls = {
        {"part_caption", L"part", true},
        {"tab_main", L"tabctrl", true},
        {"wnd_padding_update", L"window", false},
        {"txt_loading", L"text", true},
        {"txt_loading_info", L"text", true},
        {"part_bottom", L"part", true},
        {"text_title", L"text", true},
        {"btn_menu", L"imgbtn", true},
        {"btn_min", L"imgbtn", true},
        {"btn_max", L"imgbtn", true},
        {"btn_restore", L"imgbtn", false},
        {"btn_close", L"imgbtn", true},
        {"btn_sign", L"window", true},
        {"btn_web", L"button", true},
        {"btn_customer", L"button", true},
        {"btn_update", L"button", true},
        {"version", L"text", true},
        {"home_main", L"window", true},
        {"home_btn_delete", L"imgbtn", true},
        {"home_btn_card", L"imgbtn", true},
        {"home_btn_format", L"imgbtn", true},
        {"home_btn_deep", L"imgbtn", true},
        {"home_btn_video", L"imgbtn", true},
        {"btn_refresh", L"imgbtn", true},
        {"txt_tip_video", L"text", false},
        {"home_part_grid", L"tileview", true},
        {"home_part_grid_ext", L"tileview", true},
        {"home_disk_grid", L"tileview", true},
        {"home_local_grid", L"tileview", true},
        {"btn_start_scan_other", L"imgbtn", true},
        {"btn_start_scan_normal", L"img", true},
        {"home_help", L"window", true},
        {"btn_tip_nodisk", L"imgbtn", true},
        {"wnd_toast", L"window", false},
        {"toast_tab", L"tabctrl", true},
        {"toast_disk_grid", L"listview", true},
        {"page_scan", L"window", true},
        {"tree_scan_path", L"treeview", true},
        {"tree_scan_type", L"treeview", false},
        {"lv_listview", L"mclistviewex", true},
        {"tv_tileview", L"tileview", true},
        {"split_scan_normal_view", L"splitwnd", true},
        {"wnd_filtersetting", L"window", true},
        {"btn_filter_lostonly", L"check", true},
        {"wnd_search_type_popup", L"window", false},
        {"lv_search_type", L"listview", true},
        {"wnd_scan_progress", L"window", true},
        {"wnd_scan_ending", L"window", false},
        {"btn_scan_save_progress", L"imgbtn", true},
        {"btn_scan_recover_all", L"imgbtn", true},
    };
    for (const auto& [name, cls, shown] : kControls) {
        SWindow* w = Find(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->IsClass(cls)) << name << " is a " << WToUtf8(w->GetObjectClass());
        EXPECT_EQ(w->IsVisible(), shown) << name;
    }
    // The bar the program uses has no share button.
    EXPECT_EQ(Find("btn_share"), nullptr);
    EXPECT_EQ(Find("text_title")->GetWindowText(true), L"Delvora Data Recovery");
    EXPECT_EQ(Find("txt_loading")->GetWindowText(true), L"刷新分区信息中…");
    EXPECT_EQ(Find("txt_loading_info")->GetWindowText(true), L"刷新磁盘信息可能需要一些时间");
    // The pages are the tab's pages in order.
    auto* tab = static_cast<STabCtrl*>(Find("tab_main"));
    ASSERT_EQ(tab->GetItemCount(), 2);
    EXPECT_EQ(tab->GetCurSel(), 0);
}

TEST_F(MainWindowLayout, FullBottomBarHasTheImageButtonsAndTheShareButton) {
    Build(100, true);
    for (const char* name : {"btn_web", "btn_customer", "btn_share", "btn_update"}) {
        SWindow* w = Find(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->IsClass(L"imgbtn")) << name;
        EXPECT_GT(w->GetWindowRect().Width(), 0) << name;
    }
    Save("main_window_full_bars_zh_1.0.png");
}

TEST_F(MainWindowLayout, PlacesTheWindowButtonsAndBarsAtEveryScale) {
    for (int scale : {100, 200}) {
        SCOPED_TRACE(scale);
        Build(scale);
        const CRect client = host_->GetRoot()->GetWindowRect();
        EXPECT_EQ(client.Width(), 1214 * scale / 100);
        EXPECT_EQ(client.Height(), 734 * scale / 100);
        const CRect caption = Find("part_caption")->GetWindowRect();
        const CRect bottom = Find("part_bottom")->GetWindowRect();
        EXPECT_EQ(caption.top, 0);
        EXPECT_EQ(bottom.bottom, client.bottom);
        // Menu, minimise, maximise (restore in the same place) and close from left to right, inside the
        // caption.
        const CRect menu = Find("btn_menu")->GetWindowRect(), min = Find("btn_min")->GetWindowRect(),
                    max = Find("btn_max")->GetWindowRect(), restore = Find("btn_restore")->GetWindowRect(),
                    close = Find("btn_close")->GetWindowRect();
        EXPECT_LT(menu.right, min.left + 1);
        EXPECT_LT(min.right, max.left + 1);
        EXPECT_LT(max.right, close.left + 1);
        EXPECT_EQ(restore, max);
        EXPECT_LE(close.right, caption.right);
        EXPECT_GE(close.top, caption.top);
        EXPECT_LE(close.bottom, caption.bottom);
        // The pages fill what the bars leave; the busy overlay covers the pages.
        const CRect tab = Find("tab_main")->GetWindowRect();
        EXPECT_GT(tab.top, caption.bottom - 1);
        EXPECT_LT(tab.bottom, bottom.top + 1);
        EXPECT_EQ(Find("wnd_padding_update")->GetWindowRect(), tab);
        // The bottom bar's buttons and version lie in the bar, the version after the upgrade button.
        for (const char* name : {"btn_web", "btn_customer", "btn_update", "version"}) {
            const CRect r = Find(name)->GetWindowRect();
            EXPECT_TRUE(r.left >= bottom.left && r.right <= bottom.right && r.top >= bottom.top &&
                        r.bottom <= bottom.bottom)
                << name;
        }
        EXPECT_LE(Find("btn_update")->GetWindowRect().right, Find("version")->GetWindowRect().left);
    }
}

TEST_F(MainWindowLayout, RendersTheHomeAndScanPagesAndTheBusyOverlay) {
    for (const char* code : {"zh", "en"}) {
        if (std::string(code) == "en") UseLanguage("en");
        const std::string lang = std::string("_") + code;
        Build(100);
        Save(("main_window_home" + lang + "_1.0.png").c_str());
        // The busy overlay takes the pointer over the pages and veils them: a row across the pages'
        // middle is drawn otherwise once it shows.
        SWindow* overlay = Find("wnd_padding_update");
        const CRect pages = Find("tab_main")->GetWindowRect();
        const CPoint middle((pages.left + pages.right) / 2, (pages.top + pages.bottom) / 2);
        const auto overlayTakes = [&](CPoint at) {
            for (SWindow* w = host_->GetRoot()->SwndFromPoint(at); w; w = w->GetParent())
                if (w == overlay) return true;
            return false;
        };
        const QImage home = host_->RenderToImage();
        EXPECT_FALSE(overlayTakes(middle)) << code;
        overlay->SetVisible(true);
        const QImage busy = host_->RenderToImage();
        EXPECT_TRUE(overlayTakes(middle)) << code;
        EXPECT_TRUE(overlayTakes(CPoint(pages.left + 2, pages.top + 2))) << code;
        int veiled = 0;
        for (int x = pages.left; x < pages.right; ++x)
            veiled += home.pixel(x, middle.y) != busy.pixel(x, middle.y);
        EXPECT_GT(veiled, pages.Width() / 2) << code;
        Save(("main_window_busy" + lang + "_1.0.png").c_str());
        overlay->SetVisible(false);
        static_cast<STabCtrl*>(Find("tab_main"))->SetCurSel(1);
        Save(("main_window_scan" + lang + "_1.0.png").c_str());
        Find("wnd_filter_type_menu")->SetVisible(true);
        Find("wnd_search_type_popup")->SetVisible(true);
        Save(("main_window_scan_popups" + lang + "_1.0.png").c_str());
        Build(200);
        Save(("main_window_home" + lang + "_2.0.png").c_str());
        static_cast<STabCtrl*>(Find("tab_main"))->SetCurSel(1);
        Save(("main_window_scan" + lang + "_2.0.png").c_str());
    }
}

TEST_F(MainWindowLayout, RendersTheHelpPanelOverTheHomePage) {
    Build(100);
    Find("wnd_toast")->SetVisible(true);
    Save("help_panel_zh_1.0.png");
    ExpectHelpPanelInsideTheHomePage();
    static_cast<STabCtrl*>(Find("toast_tab"))->SetCurSel(1);
    Save("help_panel_device_zh_1.0.png");
    ExpectHelpPanelInsideTheHomePage();
}

// The least width of the scan page's names' column (dp): beside a row's check box and icon, room for a
// usual file name, such as the "DSC_0042.JPG" of a camera, whole (a longer one gives way in its middle).
constexpr int kNamesLeast = 180;

// Every translated language at 100 and 150 %, at the window's smallest size (which a 1400 x 900 screen
// holds at 150 %): the help panel lies inside the page, the busy and the authorisation overlays keep their
// texts inside their boxes, and the scan page's bars, the columns of its list and the details beside it
// stay inside the window, the names' column with room for a usual name.
TEST_F(MainWindowLayout, EveryLanguageFitsTheSmallestWindow) {
    for (const char* code : {"en", "es", "fr", "it", "ja", "ko", "pt", "zhTW"}) {
        for (int scale : {100, 150}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(scale) + " %");
            host_.reset();
            app_.reset();
            SetUp();
            UseLanguage(code);
            EXPECT_NE(app_->tr(L"开始扫描", L""), L"开始扫描");  // one text of each pack
            EXPECT_NE(app_->tr(L"本地磁盘", L"text"), L"本地磁盘");
            Build(scale);
            const CSize least = host_->GetMinSize();
            EXPECT_LE(least.cx, 1400);
            EXPECT_LE(least.cy, 900);
            win::SetWindowPos(host_->GetHwnd(), nullptr, 0, 0, least.cx, least.cy,
                              win::SWP_NOMOVE | win::SWP_NOZORDER);
            const std::string suffix = std::string(code) + (scale == 100 ? "_1.0" : "_1.5") + ".png";
            Save(("main_window_home_smallest_" + suffix).c_str());
            Find("wnd_toast")->SetVisible(true);
            Save(("help_panel_" + suffix).c_str());
            ExpectHelpPanelInsideTheHomePage();
            static_cast<STabCtrl*>(Find("toast_tab"))->SetCurSel(1);
            Save(("help_panel_device_" + suffix).c_str());
            EXPECT_EQ(host_->GetRoot()->GetWindowRect().Width(), least.cx);
            ExpectHelpPanelInsideTheHomePage();
            Find("wnd_toast")->SetVisible(false);
            for (const char* overlay : {"wnd_padding_update", "wnd_access_wait"}) {
                Find(overlay)->SetVisible(true);
                host_->RenderToImage();
                SWindow* box = Find(overlay)->GetChild(0);
                const CRect inside = box->GetChildrenLayoutRect();
                for (int i = 0; i < box->GetChildrenCount(); ++i) {
                    SWindow* text = box->GetChild(i);
                    const CRect r = text->GetWindowRect();
                    EXPECT_TRUE(r.left >= inside.left && r.right <= inside.right)
                        << overlay << " " << WToUtf8(text->GetWindowText()) << ": " << r.left << "-"
                        << r.right << " in " << inside.left << "-" << inside.right;
                    EXPECT_LE(text->GetDesiredSize(r.Width(), -1).cy, r.Height())
                        << overlay << " " << WToUtf8(text->GetWindowText());
                }
                Save((std::string(overlay) + "_" + suffix).c_str());
                Find(overlay)->SetVisible(false);
            }
            static_cast<STabCtrl*>(Find("tab_main"))->SetCurSel(1);
            Save(("main_window_scan_smallest_" + suffix).c_str());
            for (const char* name : {"btn_scan_recover_all", "btn_search", "btn_filter_reset",
                                     "btn_scan_save_progress", "wnd_fileinfo_right", "btn_file_preview"}) {
                EXPECT_LE(Find(name)->GetWindowRect().right, least.cx) << name;
                EXPECT_LE(Find(name)->GetWindowRect().bottom, least.cy) << name;
            }
            EXPECT_LE(Find("header_sort_time")->GetWindowRect().right,
                      Find("lv_listview")->GetWindowRect().right);
            EXPECT_GE(Find("header_sort_name")->GetWindowRect().Width(), kNamesLeast * scale / 100);
            // The details, narrowed, still say what their button does.
            SWindow* open = Find("btn_file_preview");
            EXPECT_GE(open->GetWindowRect().Width(), open->GetDesiredSize(-1, -1).cx)
                << WToUtf8(open->GetWindowText());
            ExpectTheScanEndingFits(suffix);
        }
    }
}

// As the main window narrows from its default width, the scan page's trees give way first, then the
// date column's spare room and the details beside the list, so that the names' column keeps room for a
// usual name down to the smallest window; at the default width nothing gives way.
TEST_F(MainWindowLayout, TheNamesKeepTheirRoomAsTheWindowNarrows) {
    const struct {
        int width;                        // of the window, dp
        int trees, names, date, details;  // dp; names 0: what is left
    } cases[] = {
        {1214, 260, 0, 182, 200},            // the default
        {1086, 260, kNamesLeast, 182, 200},  // the narrowest at which nothing gives way
        {1000, 174, kNamesLeast, 182, 200},  // the trees gave way
        {920, 160, kNamesLeast, 164, 152},   // the smallest: the date's spare room and the details too
    };
    for (int scale : {100, 150}) {
        Build(scale);
        static_cast<STabCtrl*>(Find("tab_main"))->SetCurSel(1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + " dp at " + std::to_string(scale) + " %");
            const int height = host_->GetMinSize().cy;
            win::SetWindowPos(host_->GetHwnd(), nullptr, 0, 0, c.width * scale / 100, height,
                              win::SWP_NOMOVE | win::SWP_NOZORDER);
            host_->RenderToImage();
            const auto dp = [&](const char* name) {
                return Find(name)->GetWindowRect().Width() * 100 / scale;
            };
            EXPECT_NEAR(dp("tree_scan_path"), c.trees, 1);
            EXPECT_NEAR(dp("header_sort_size"), 120, 1);
            EXPECT_NEAR(dp("header_sort_type"), 130, 1);
            EXPECT_NEAR(dp("header_sort_time"), c.date, 1);
            EXPECT_NEAR(dp("wnd_fileinfo_right"), c.details, 1);
            if (c.names)
                EXPECT_NEAR(dp("header_sort_name"), c.names, 1);
            else
                EXPECT_GT(dp("header_sort_name"), kNamesLeast);
            EXPECT_LE(Find("wnd_fileinfo_right")->GetWindowRect().right,
                      host_->GetRoot()->GetWindowRect().right);
        }
    }
}

// The edit control's menu in the user's language, as it is drawn.
TEST_F(MainWindowLayout, TheEditMenuSpeaksTheLanguage) {
    const std::vector<std::pair<const char*, std::vector<SStringW>>> kLanguages = {
        {"en", {L"Cut", L"Copy", L"Paste", L"Delete", L"Select All"}},
        {"fr", {L"Couper", L"Copier", L"Coller", L"Supprimer", L"Tout sélectionner"}},
    };
    for (const auto& [code, texts] : kLanguages) {
        SCOPED_TRACE(code);
        host_.reset();
        app_.reset();
        SetUp();
        UseLanguage(code);
        Build(100);
        SMenuEx menu;
        ASSERT_TRUE(menu.LoadMenu(L"XML:SYS_XML_EDITMENU"));
        std::vector<SStringW> shown;
        for (int i = 0; i < menu.GetMenuItemCount(); ++i)
            if (menu.GetMenuItemID(i) > 0) shown.push_back(app_->tr(menu.GetMenuItemText(i), L"editmenu"));
        EXPECT_EQ(shown, texts);
        QImage drawn;
        QTimer::singleShot(30, [&] {
            drawn = menu.RenderLevel(0);
            menu.EndMenu(0);
        });
        menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, host_->GetHwnd());
        ASSERT_FALSE(drawn.isNull());
        drawn.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/edit_menu_") + code + "_1.0.png");
    }
}

// The program's other windows, each with its own skins, styles and brand group as the dialog base loads
// them: the size each window is meant to have, and a picture to look at.
TEST_F(MainWindowLayout, DialogsHaveTheirSizesAndRender) {
    const std::vector<std::tuple<const char*, const char*, int, int>> kDialogs = {
        {"LAYOUT:XML_RECOVERY_PROGRESS", "", 476, 224},
        {"LAYOUT:XML_SAVESET", "", 530, 528},
        {"LAYOUT:XML_PREVIEW", "", 880, 664},
        {"LAYOUT:XML_PLAYERWND", "", 806, 394},
        {"LAYOUT:XML_VIDEOTYPE", "", 520, 208},
        {"LAYOUT:XML_SCAN_FINISH", "", 476, 320},
        {"LAYOUT:XML_FLOW", "", 64, 64},
        {"LAYOUTGLOBAL:XML_WKEDLG", "", 160, 160},
        {"LAYOUTGLOBAL:XML_DLG_QQ_LOGIN", "", 460, 560},
        {"LAYOUTGLOBAL:XML_DLG_ADV", "", 480, 320},
        {"LAYOUTGLOBAL:XML_DLG_RECOMMEND_PROMOTION", "", 560, 400},
        {"LAYOUTGLOBAL:XML_USERINFO", "", 300, 0},
        {"LAYOUTGLOBAL:XML_DLG_ERROR_RESULT", "", 0, 0},
        {"LAYOUTGLOBAL:XML_DLG_TIP_SUCCESS", "GLOBALOVERRIDE:dlg_tip_success_override", 0, 0},
    };
    for (const char* code : {"zh", "en"}) {
        if (std::string(code) == "en") UseLanguage("en");
        for (const auto& [layout, override, width, height] : kDialogs) {
            SCOPED_TRACE(layout);
            pugi::xml_document doc;
            ASSERT_TRUE(app_->LoadXmlDocByName(doc, Utf8ToW(layout)));
            pugi::xml_node root = doc.first_child();
            if (*override) {
                ASSERT_TRUE(ApplyLayoutOverride(root, Utf8ToW(override)));
            }
            SLayoutStyles styles;
            styles.Load(root, L"ovrane");
            SHostWnd host;
            ASSERT_TRUE(host._InitFromXml(root, 0, 0));
            host.SetScale(100);
            ASSERT_TRUE(host.Create(nullptr));
            QImage img = host.RenderToImage();
            ASSERT_FALSE(img.isNull());
            if (width) {
                EXPECT_EQ(img.width(), width);
            }
            if (height) {
                EXPECT_EQ(img.height(), height);
            }
            // The video type dialog's two choices keep their frame and arrow inside their columns.
            for (const wchar_t* name : {L"cbx_camertype", L"cbx_videotype"})
                if (SWindow* choice = host.GetRoot()->FindChildByName(name))
                    EXPECT_LE(choice->GetWindowRect().right, choice->GetParent()->GetWindowRect().right);
            std::string file =
                std::string(layout).substr(std::string(layout).find(':') + 1) + "_" + code + "_1.0.png";
            img.save(QStringLiteral(CORVANE_TEST_OUT_DIR "/") + QString::fromStdString(file));
        }
    }
}

}  // namespace
