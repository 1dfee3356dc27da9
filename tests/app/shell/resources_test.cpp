// The resource and control-id tables, the program's resource provider, the global resources with their
// override rule, the theme names and the control registrations.
#include <algorithm>

#include "ControlRegistration.h"
#include "ResourceTables.h"
#include "ShellFixture.h"
#include "app/online/OnlineServices.h"
#include "app/ui/dialogs/DlgBase.h"

using namespace SOUI;

TEST(ResourceTables, NamesByTypeAndIdsInRuns) {
    const auto& names = ResourceNameTable();
    // The counts are exact, so a resource added to or taken from the table changes 396 here, and
    // also 187 below when its name starts with PNG:.
    EXPECT_EQ(names.size(), 396u);
    EXPECT_EQ(names.front(), L"UIDEF:XML_INIT");
    // rfind with start position 0 can match only at the beginning, so this counts names with the
    // prefix and not names that contain it further on.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.rfind(L"PNG:", 0) == 0; }),
              187);
    EXPECT_NE(std::find(names.begin(), names.end(), L"LAYOUTGLOBAL:part_main_caption_ovs"), names.end());

    const auto& ids = NamedIdTable();
    // Only the names are in order; the ids do not follow them. For example, btn_cancel sorts
    // before home_btn_delete but has 65793 against 65600.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    auto id = [&](const wchar_t* name) {
        auto it = std::find_if(ids.begin(), ids.end(), [&](auto& e) { return e.first == name; });
        // A name missing from the table gives -1, which matches no expected id, so the failure
        // below prints the name with -1 instead of reading past the end.
        return it == ids.end() ? -1 : it->second;
    };
    struct Case {
        const wchar_t* name;
        int id;
    } cases[] = {{L"_name_start", 65535},
                 {L"home_btn_delete", 65600},
                 {L"btn_start_scan_other", 65624},
                 {L"page_scan", 65627},
                 {L"btn_scan_save_progress", 65713},
                 {L"btn_toast_search", 65777},
                 {L"btn_cancel", 65793},
                 {L"wnd_root", 65797},
                 {L"btn_menu", 65818},
                 {L"cls_tip_txt", 65883}};
    for (const auto& c : cases) EXPECT_EQ(id(c.name), c.id) << c.name;
    // 65535 is the id of _name_start, checked above, and the floor for the whole table.
    for (const auto& e : ids) EXPECT_GE(e.second, 65535);
}

class UiResourcesTest : public ShellTest {};

TEST_F(UiResourcesTest, ResourceNamesIgnoreLetterCase) {
    MakeApp();
    EXPECT_TRUE(app_->HasResource(L"layout", L"xml_mainwnd"));
    EXPECT_TRUE(app_->HasResource(L"LANG", L"JA"));
    pugi::xml_document doc;
    EXPECT_TRUE(app_->LoadXmlDocByName(doc, L"lang:en"));
    EXPECT_EQ(std::string(doc.child("language").attribute("name").as_string()), "en");
    EXPECT_FALSE(app_->LoadXmlDocByName(doc, L"LAYOUT:nothing"));
}

TEST_F(UiResourcesTest, GlobalResourcesTakeTheOverrideAndLeaveOnRelease) {
    MakeApp();
    // The checked theme name getters throw while no names are set, so the names are put in place
    // before the global resources are loaded.
    SetProgramThemeNames();
    {
        // The inner block sets the lifetime: globals is destroyed at its closing brace, and the
        // checks after the block look at what the application still holds then.
        GlobalUiResources globals;
        LoadGlobalUiResources(globals, L"default");
        // This has to be an ASSERT, because the next line dereferences the style.
        ASSERT_NE(app_->GetStyle(L"gts_md_txt_title"), nullptr);
        // size:14 comes from the override resource; the same style reads size:16 in the next test,
        // where that resource is hidden.
        EXPECT_STREQ(app_->GetStyle(L"gts_md_txt_title")->attribute("font").as_string(), "size:14");
        EXPECT_NE(app_->GetStyle(L"gts_md_theme"), nullptr);  // the brand group of the theme styles
        EXPECT_NE(app_->GetStyle(L"gcls_global"), nullptr);
        EXPECT_TRUE(app_->GetSkinPool().HasSkin(L"gs_color_gray"));
        COLORREF c = 0;
        EXPECT_TRUE(app_->GetColor(L"font_nm", &c));
        EXPECT_NE(app_->GetSkin(L"gts_md_bg", 100), nullptr);
        // The loader's name needs a colon; nothing is loaded without one.
        SSouiResourceLoader loader(ResourceLoaderKind::style);
        EXPECT_FALSE(loader.Load(L"global_style"));
    }
    // The pools of the resource file left the application with it; the UI definition's stay.
    EXPECT_EQ(app_->GetStyle(L"gts_md_txt_title"), nullptr);
    EXPECT_EQ(app_->GetSkin(L"gts_md_bg", 100), nullptr);
    EXPECT_NE(app_->GetStyle(L"gcls_global"), nullptr);
}

TEST_F(UiResourcesTest, WithoutTheOverrideTheDocumentsOwnStyleHolds) {
    auto files = std::make_shared<SProgramResProvider>(std::vector<SStringW>{Utf8ToW(ShellTestResources())});
    auto memory = std::make_shared<SResProviderMemory>();
    // The factory is installed before MakeApp, so the application is created with the filtered
    // tree already in place.
    SetOwnModuleResProviderFactory([&]() -> IResProviderPtr {
        // The same tree without the override resource.
        struct NoOverride : IResProvider {
            IResProviderPtr inner;
            bool HasResource(const SStringW& t, const SStringW& n) const override {
                // The type is lowered before the comparison because resource names ignore letter
                // case; otherwise a request for GLOBALOVERRIDE would slip past the filter.
                return ToLower(t) != L"globaloverride" && inner->HasResource(t, n);
            }
            std::optional<std::vector<char>> GetRawBuffer(const SStringW& t,
                                                          const SStringW& n) const override {
                // Reading goes through the same filter, so a caller that fetches the buffer
                // without asking HasResource first does not get the override either.
                if (!HasResource(t, n)) return std::nullopt;
                return inner->GetRawBuffer(t, n);
            }
        };
        auto p = std::make_shared<NoOverride>();
        p->inner = files;
        return p;
    });
    MakeApp();
    SetProgramThemeNames();
    GlobalUiResources globals;
    LoadGlobalUiResources(globals, L"default");
    ASSERT_NE(app_->GetStyle(L"gts_md_txt_title"), nullptr);
    EXPECT_STREQ(app_->GetStyle(L"gts_md_txt_title")->attribute("font").as_string(), "size:16");
}

TEST(ThemeNames, CheckedGettersThrowUntilSet) {
    // The theme names outlive a single test and the tests above set them, so they are reset here
    // before the throwing getters are checked.
    __SetThemeNameV2(L"", L"");
    EXPECT_THROW(GetWebThemeNameChecked(), std::runtime_error);
    EXPECT_THROW(GetBrandThemeNameChecked(), std::runtime_error);
    SetProgramThemeNames();
    EXPECT_EQ(GetWebThemeNameChecked(), L"default");
    EXPECT_EQ(GetBrandThemeNameChecked(), L"ovrane");
}

class RegistrationTest : public ShellTest {};

TEST_F(RegistrationTest, TagsMakeTheirClassesAndTheFirstRegistrationWins) {
    MakeApp();
    // A tag registered before keeps its factory.
    app_->RegisterFactory(SApplication::ObjectFactory{L"part", SApplication::ObjectFactory::kWindow,
                                                      L"window", [] { return new SWindow; }, nullptr},
                          true);
    // Both calls run after part was registered by hand, so neither range may replace that factory.
    RegisterProgramClasses(*app_, 1, 8);
    RegisterProgramClasses(*app_, 9, 25);
    struct Case {
        const wchar_t* tag;
        const wchar_t* base;
    } cases[] = {{L"mclistviewex", L"mclistviewex"}, {L"header2", L"header"},
                 {L"layoutHeader", L"header"},       {L"ctrltileview", L"tileview"},
                 {L"captionex", L"caption"},         {L"wkeWebkit", L"window"},
                 {L"gifplayer", L"window"},          {L"listviewexhor", L"listviewexhor"},
                 {L"sliderbaruser", L"progress"}};
    for (const auto& c : cases) {
        std::unique_ptr<SWindow> w(app_->CreateWindowByName(c.tag));
        ASSERT_NE(w, nullptr) << c.tag;
        // A control must answer to its own tag and to its base class: header2 is also a header,
        // and captionex also a caption. Where both columns are equal, as for mclistviewex, only
        // the tag is tested.
        EXPECT_TRUE(w->IsClass(c.tag) && w->IsClass(c.base)) << c.tag;
    }
    std::unique_ptr<SWindow> part(app_->CreateWindowByName(L"part"));
    // The factory registered by hand makes a plain SWindow. If the window were a captionex, a
    // later registration would have replaced the first.
    EXPECT_FALSE(part->IsClass(L"captionex"));
    // Windows and skins are looked up by kind as well as by name, so the same tag gives nothing
    // here and a skin on the next line.
    EXPECT_EQ(app_->CreateWindowByName(L"gif"), nullptr);  // a skin, not a window
    EXPECT_NE(app_->CreateSkinByName(L"gif"), nullptr);
    // The table keeps its order.
    const auto& table = ControlRegistrationTable();
    // The comparison is by number alone, so two neighbours with the same number would still pass.
    EXPECT_TRUE(
        std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.number < b.number; }));
}
