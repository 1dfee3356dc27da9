// Brand theme groups chosen by the theme word, and override resources merged into layouts.
#include <gtest/gtest.h>

#include "app/ui/dialogs/ThemeStyle.h"

using namespace SOUI;

namespace {

// Checks theme list parsing, the loading of one theme group into an SStylePool, and the merging of
// an override into a layout, all on small inline XML. The fixture registers an in-memory provider
// with a fresh SApplication and keeps a share of it, so a test can add resources later and name
// them as "TYPE:name". Load returns a node that points into the caller's document, so that
// document must outlive the node. ApplyLayoutOverride edits the layout in place, and the tests
// read the result back from the same tree.
class ThemeStyleTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"TestHost");
        res_ = std::make_shared<SResProviderMemory>();
        app_->AddResProvider(res_);
    }
    static pugi::xml_node Load(pugi::xml_document& doc, const char* xml) {
        EXPECT_TRUE(doc.load_string(xml));
        return doc.first_child();
    }
    std::unique_ptr<SApplication> app_;
    std::shared_ptr<SResProviderMemory> res_;
};

TEST_F(ThemeStyleTest, ThemeListsAreTrimmedAndCompareExactly) {
    struct Case {
        const wchar_t* list;
        std::vector<SStringW> want;
    } cases[] = {
        {L" ovrane , default", {L"ovrane", L"default"}},
        {L",,", {}},
        {L"Ovrane", {L"Ovrane"}},
        {L"", {}},
    };
    // Blanks around an entry go and empty entries are dropped, so ",," gives no entries at all;
    // letter case is kept.
    for (const Case& c : cases) EXPECT_EQ(SplitThemeList(c.list), c.want) << WToUtf8(c.list);
    // One shared entry is enough for two lists to intersect.
    EXPECT_TRUE(ThemeListsIntersect(L"ovrane,default,dark,kestrel", L"dark"));
    EXPECT_FALSE(ThemeListsIntersect(L"Ovrane", L"ovrane"));
}

TEST_F(ThemeStyleTest, OnlyTheFirstGroupNamingTheThemeIsLoaded) {
    pugi::xml_document doc;
    pugi::xml_node ts = Load(doc, R"(<themeStyle>
        <style theme="wrenna"><class name="a" colorText="#111111"/></style>
        <style theme=" ovrane , default"><class name="a" colorText="#222222"/></style>
        <style theme="ovrane"><class name="b"/></style>
        <style theme="lost" src="XML:missing"><class name="c"/></style></themeStyle>)");
    SStylePool pool;
    EXPECT_EQ(ApplyThemeStyle(ts, L"ovrane", &pool), 0);
    // Two groups name ovrane. The one listing " ovrane , default" comes first and matches after
    // trimming, so its class a is loaded and b from the later group is not.
    ASSERT_EQ(pool.GetCount(), 1u);
    EXPECT_STREQ(pool.GetStyle(L"a")->attribute("colorText").as_string(), "#222222");

    // A matching group whose source is missing loads nothing, not its inline classes.
    SStylePool lost;
    ApplyThemeStyle(ts, L"lost", &lost);
    EXPECT_EQ(lost.GetCount(), 0u);
    EXPECT_EQ(ApplyThemeStyle(pugi::xml_node(), L"ovrane", &pool), -1);
}

TEST_F(ThemeStyleTest, OverrideMergesSkinsStylesAndThemeGroups) {
    res_->Add(L"GLOBALOVERRIDE", L"o", R"(<override>
        <skin><colorrect name="s1" normal="#FF0000"/><colorrect name="s2"/></skin>
        <style><class name="x" v="new1"/><class name="x" v="new2"/></style>
        <themeStyle>
          <style theme="dark"><class name="k" v="over"/></style>
          <style theme="wrenna"><class name="w"/></style>
        </themeStyle></override>)");
    pugi::xml_document doc;
    pugi::xml_node layout = Load(doc, R"(<SOUI>
        <skin><colorrect name="s1" normal="#000000"/><colorrect name="keep"/></skin>
        <style><class name="x" v="old1"/><class name="x" v="old2"/><class name="y"/></style>
        <themeStyle><style theme="ovrane,default,dark,kestrel"><class name="k" v="base"/><class name="j"/></style>
        </themeStyle></SOUI>)");
    // The part before the colon is the resource type and the part after it the name, matching the
    // Add call above.
    EXPECT_TRUE(ApplyLayoutOverride(layout, L"GLOBALOVERRIDE:o"));

    std::vector<std::string> skins, styles;
    for (auto n : layout.child("skin").children()) skins.push_back(n.attribute("name").as_string());
    for (auto n : layout.child("style").children())
        styles.push_back(std::string(n.attribute("name").as_string()) + n.attribute("v").as_string());
    // The layout began with s1, keep. Its s1 is removed and the override's skins are appended, so
    // s1 now follows keep.
    EXPECT_EQ(skins, (std::vector<std::string>{"keep", "s1", "s2"}));
    // Repeated names are replaced as a set: both old x classes go, then both new ones are appended
    // in their order. y has no v attribute, so its entry is the bare name.
    EXPECT_EQ(styles, (std::vector<std::string>{"y", "xnew1", "xnew2"}));

    pugi::xml_node groups = layout.child("themeStyle");
    pugi::xml_node merged = groups.first_child();
    // The override's "dark" is one entry of this group's four-theme list, so the two groups merge:
    // the base k is dropped, j stays first and the override's k goes last.
    EXPECT_STREQ(merged.last_child().attribute("v").as_string(), "over");
    EXPECT_STREQ(merged.first_child().attribute("name").as_string(), "j");
    EXPECT_STREQ(groups.last_child().attribute("theme").as_string(), "wrenna");  // appended as a new group

    // A layout without themeStyle takes the override's whole node; an empty override changes nothing.
    pugi::xml_document bare;
    pugi::xml_node b = Load(bare, "<SOUI/>");
    EXPECT_TRUE(ApplyLayoutOverride(b, L"GLOBALOVERRIDE:o"));
    // Both override groups, dark and wrenna, arrive, as there was no group to merge them into.
    EXPECT_EQ(std::distance(b.child("themeStyle").begin(), b.child("themeStyle").end()), 2);
    res_->Add(L"GLOBALOVERRIDE", L"empty", "");
    EXPECT_FALSE(ApplyLayoutOverride(b, L"GLOBALOVERRIDE:empty"));
    EXPECT_FALSE(ApplyLayoutOverride(b, L""));
}

}  // namespace
