// The sample layout (every layout and drawing feature) in both languages at two scales: it loads from
// a resource folder with the system resources, every window lies inside its parent, and the host is
// sized to hold it all.
#include "platform/soui/ToolkitFixture.h"

using namespace SOUI;

namespace {

void ExpectInsideParents(SWindow* w, std::vector<std::string>& bad) {
    for (int i = 0; i < w->GetChildrenCount(); ++i) {
        SWindow* c = w->GetChild(i);
        if (!c->IsVisible()) continue;
        CRect r = c->GetWindowRect(), p = w->GetWindowRect();
        if (r.left < p.left || r.top < p.top || r.right > p.right || r.bottom > p.bottom)
            bad.push_back(WToUtf8(c->GetName().empty() ? SStringW(c->GetObjectClass()) : c->GetName()));
        ExpectInsideParents(c, bad);
    }
}

}  // namespace

TEST_F(ToolkitTest, SampleLayoutFitsInBothLanguagesAndScales) {
    ASSERT_TRUE(
        app_->LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_SOUI_SYSRES_DIR))));
    EXPECT_NE(app_->GetBuiltinSkin(0, 100), nullptr);
    EXPECT_EQ(app_->GetBuiltinSkin(0, 100), app_->GetSkin(L"_skin.sys.checkbox", 100));
    EXPECT_EQ(app_->GetBuiltinSkin(999, 100), nullptr);
    app_->AddResProvider(std::make_shared<SResProviderFiles>(L"tests/platform/soui/sample/res"),
                         L"uidef:xml_init");
    pugi::xml_document en;
    ASSERT_TRUE(app_->LoadXmlDocByName(en, L"LANG:EN"));
    auto pack = app_->GetTranslator().CreateTranslator();
    ASSERT_TRUE(pack->Load(en.child("language")));

    for (bool english : {false, true}) {
        if (english) app_->GetTranslator().InstallTranslator(pack);
        for (int scale : {100, 200}) {
            SHostWnd host(L"LAYOUT:SAMPLE");
            host.SetScale(scale);
            ASSERT_NE(host.Create(nullptr), nullptr);
            host.UpdateLayout();
            std::vector<std::string> bad;
            ExpectInsideParents(host.GetRoot(), bad);
            EXPECT_TRUE(bad.empty()) << (english ? "en " : "zh ") << scale << ": "
                                     << testing::PrintToString(bad);
            // The last row (the buttons) ends inside the root's padding.
            CRect ok = host.FindChildByName(L"btn_ok")->GetWindowRect();
            EXPECT_LE(ok.bottom, host.GetRoot()->GetChildrenLayoutRect().bottom);
            EXPECT_EQ(host.FindChildByName(L"title")->GetWindowText(),
                      english ? L"Data recovery sample" : L"数据恢复示例");
            EXPECT_EQ(host.FindChildByName(L"btn_ok")->GetID(), win::IDOK);
        }
    }
}
