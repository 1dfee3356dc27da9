// The program's resource documents: every document the program opens by name is there once and well
// formed, and every layout, skin, style class, named value, menu and image that a layout, a menu, a
// values document or a global document names is defined somewhere the program loads.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ResourceTree.h"

using namespace corvane_test;
namespace fs = std::filesystem;

namespace {

// Both directories go into one ResourceTree, so an id that exists under both is what the first
// test reports as a duplicate.
std::vector<fs::path> DocumentRoots() {
    return {"resources/global", "resources/main"};
}

// Images come from more places than documents: the two document roots, the toolkit's system
// resources and a build-time list of directories. A new image directory belongs in that list,
// otherwise ImagesNamedBySkinsExist reports its images as missing.
std::vector<fs::path> ImageRoots() {
    std::vector<fs::path> roots = DocumentRoots();
    roots.emplace_back(CORVANE_SOUI_SYSRES_DIR);
    // The list is split at semicolons and empty pieces are dropped, so "a;;b" yields a and b and
    // never an empty path.
    std::stringstream extra(CORVANE_PROGRAM_IMAGE_DIRS);
    for (std::string dir; std::getline(extra, dir, ';');)
        if (!dir.empty()) roots.emplace_back(dir);
    return roots;
}

// Compares whole words after trimming spaces, case-sensitively: "dark, ovrane" contains ovrane,
// while "ovrane2" does not. An empty list contains nothing.
bool ContainsTheme(const std::string& list, const std::string& theme) {
    std::stringstream in(list);
    for (std::string word; std::getline(in, word, ',');) {
        word.erase(0, word.find_first_not_of(' '));
        // On a word of nothing but spaces the line above has already emptied it; find_last_not_of
        // then returns npos, npos + 1 wraps to 0, and erase(0) on an empty string is harmless.
        word.erase(word.find_last_not_of(' ') + 1);
        if (word == theme) return true;
    }
    return false;
}

// What the program defines for the windows: skins, style classes, named colours and strings.
struct Definitions {
    // The sets only grow and keep no record of which document a name came from, so the same name
    // defined twice counts once.
    std::set<std::string> skins, classes, colors, strings;
    // Holds only skins that have a src. When a name is defined again with another src the later
    // image replaces the earlier one, and only that one is checked.
    std::map<std::string, std::string> skinImages;  // skin name -> image id

    // Takes every named element child whatever its tag, since the tag is the kind of skin. A null
    // node has no children, so callers can pass the result of a failed child() lookup and add
    // nothing.
    void AddSkins(const pugi::xml_node& skin) {
        for (pugi::xml_node s : skin.children()) {
            // A missing attribute reads as an empty string in pugixml, so testing the first
            // character covers both a missing and an empty name.
            if (s.type() != pugi::node_element || !*s.attribute("name").as_string()) continue;
            skins.insert(s.attribute("name").as_string());
            if (*s.attribute("src").as_string())
                skinImages[s.attribute("name").as_string()] = s.attribute("src").as_string();
        }
    }
    void AddClasses(const pugi::xml_node& style) {
        for (pugi::xml_node c : style.children("class"))
            if (*c.attribute("name").as_string()) classes.insert(c.attribute("name").as_string());
    }
    // The group of a themeStyle node that the brand theme "ovrane" loads.
    void AddThemeClasses(const pugi::xml_node& themeStyle) {
        // Groups are tried in document order, and a group may list several themes separated by
        // commas.
        for (pugi::xml_node g : themeStyle.children("style"))
            if (ContainsTheme(g.attribute("theme").as_string(), "ovrane")) {
                AddClasses(g);
                // Only the first matching group counts. A class that stands only in a later group
                // for the same theme is not added, and references to it are reported as undefined.
                return;
            }
    }
    // Accepts two spellings of a named value: an element with a name attribute is entered under
    // that name, and one without it under its own tag name.
    void AddNamed(const pugi::xml_node& e, std::set<std::string>& into) {
        for (pugi::xml_node c : e.children())
            if (c.type() == pugi::node_element)
                into.insert(*c.attribute("name").as_string() ? c.attribute("name").as_string() : c.name());
    }
    // A resource element: `skin`, `style` and `themeStyle` children.
    void AddResource(const pugi::xml_node& r) {
        // Looks only at direct children of the given element, so skins or classes nested deeper
        // are not collected. A null element adds nothing.
        for (pugi::xml_node s : r.children("skin")) AddSkins(s);
        for (pugi::xml_node s : r.children("style")) AddClasses(s);
        for (pugi::xml_node s : r.children("themeStyle")) AddThemeClasses(s);
    }
};

class ResourceCheck : public testing::Test {
protected:
    // Runs once before the first test and gathers the names that count as defined everywhere. A
    // document that fails to load here, apart from XML_INIT, adds nothing; its names then turn up
    // as undefined references in the tests below.
    static void SetUpTestSuite() {
        // The three objects are created before the first assertion, because a failed ASSERT
        // returns from this function at once and the members should not be left null by it.
        tree_ = new ResourceTree(DocumentRoots());
        images_ = new ResourceTree(ImageRoots());
        defs_ = new Definitions;
        // The UI definition and the documents it names.
        pugi::xml_document uidef;
        ASSERT_TRUE(tree_->Load("UIDEF:XML_INIT", uidef));
        pugi::xml_node root = uidef.child("UIDEF");
        // Handles a section of the UI definition written either way. A skin element without src is
        // used as it stands; one with src "values:skin" has that document loaded and its skin root
        // used instead. The root must carry the same tag as the section, otherwise child(tag) is
        // null and nothing is added.
        auto part = [&](const char* tag, auto use) {
            for (pugi::xml_node n : root.children(tag)) {
                if (!*n.attribute("src").as_string()) {
                    use(n);
                    continue;
                }
                pugi::xml_document d;
                if (tree_->Load(n.attribute("src").as_string(), d)) use(d.child(tag));
            }
        };
        // The lambdas need no capture because defs_ is a static member.
        part("skin", [](const pugi::xml_node& n) { defs_->AddSkins(n); });
        part("style", [](const pugi::xml_node& n) { defs_->AddClasses(n); });
        part("color", [](const pugi::xml_node& n) { defs_->AddNamed(n, defs_->colors); });
        part("string", [](const pugi::xml_node& n) { defs_->AddNamed(n, defs_->strings); });
        // The global documents, as start-up loads them.
        pugi::xml_document d;
        // These documents are loaded by fixed ids since they are not reached through the sections
        // above. Each one is unpacked by its root tag, and a different root yields a null node and
        // no definitions.
        if (tree_->Load("UIDEFGLOBAL:global_skin", d)) defs_->AddSkins(d.child("skin"));
        if (tree_->Load("UIDEFGLOBAL:global_style", d)) defs_->AddClasses(d.child("style"));
        if (tree_->Load("UIDEFGLOBAL:global_color", d)) defs_->AddNamed(d.child("color"), defs_->colors);
        if (tree_->Load("UIDEFGLOBAL:global_theme_style", d)) defs_->AddThemeClasses(d.child("themeStyle"));
        if (tree_->Load("UIDEFGLOBAL:grobal_resource_maindlg", d)) defs_->AddResource(d.child("resource"));
        // The override is taken by its first node rather than by a tag name, so its root may have
        // any name as long as skin, style and themeStyle are its direct children.
        if (tree_->Load("GLOBALOVERRIDE:grobal_resource_maindlg_override", d))
            defs_->AddResource(d.first_child());
        // The language's style group (every group defines the same classes, checked below).
        if (tree_->Load("values:lang_style", d))
            for (pugi::xml_node g : d.child("langStyle").children("style"))
                if (std::string(g.attribute("lang").as_string()) == "zhCN") defs_->AddClasses(g);
        // The toolkit's built-in skins.
        pugi::xml_document sys;
        // Read straight from the toolkit's directory instead of through the tree, whose roots do
        // not include it. ImageRoots does include that directory, so the images of these skins can
        // be looked up as well.
        if (sys.load_file((fs::path(CORVANE_SOUI_SYSRES_DIR) / "XML" / "SYS_XML_SKIN.xml").c_str()))
            defs_->AddSkins(sys.child("skin"));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds if set-up stopped early.
        delete tree_;
        delete images_;
        delete defs_;
    }

    // Static because gtest builds a new fixture object for each test while these are shared by the
    // whole suite. The tests only read them, so their order does not matter.
    static ResourceTree* tree_;
    static ResourceTree* images_;
    static Definitions* defs_;
};
ResourceTree* ResourceCheck::tree_ = nullptr;
ResourceTree* ResourceCheck::images_ = nullptr;
Definitions* ResourceCheck::defs_ = nullptr;

// The documents of the program's resource-name table (the images and the toolkit's own documents aside).
const std::vector<std::pair<std::string, std::vector<std::string>>> kDocuments = {
    {"UIDEF", {"XML_INIT"}},
    {"GLOBALOVERRIDE",
     {"grobal_resource_maindlg_override", "dlg_tip_override", "dlg_tip_error_override",
      "dlg_tip_success_override"}},
    {"LAYOUT",
     {"XML_MAINWND", "XML_FLOW", "XML_RECOVERY_PROGRESS", "XML_SAVESET", "XML_PREVIEW", "XML_PLAYERWND",
      "XML_HOME_PAGE", "XML_SCAN_PAGE", "PAGE_HELPTOAST", "XML_VIDEOTYPE", "XML_SCAN_FINISH"}},
    {"SMENUEX", {"menu", "menu_caption_ovs", "menu_empty", "XML_MENU_PAGE", "menu_tray"}},
    {"lang", {"en", "es", "fr", "it", "ja", "ko", "pt", "zhTW"}},
    {"values", {"string", "color", "skin", "style", "lang_style"}},
    {"UIDEFGLOBAL",
     {"global_skin", "global_style", "global_theme_style", "global_color", "grobal_resource_maindlg",
      "grobal_resource_maindlg_override"}},
    {"LAYOUTGLOBAL",
     {"XML_WKEDLG",
      "XML_WKEDLG_v3",
      "XML_USERINFO",
      "dlg_mask",
      "dlg_toast",
      "dlg_tooltip",
      "part_main_caption",
      "part_main_caption_ovs",
      "part_main_bottom",
      "part_main_bottom_ovs",
      "menu_empty",
      "menu_caption_ovs",
      "XML_DLG_OVRK_INVITE_COMMENT",
      "XML_DLG_ERROR_RESULT",
      "XML_DLG_ADV",
      "XML_USERINFO_COMPLETION_TIP",
      "XML_DLG_QQ_LOGIN",
      "XML_DLG_RECOMMEND_PROMOTION",
      "XML_DLG_TIP_SUCCESS",
      "XML_DLG_TIP_ERROR",
      "dlg_tooltip_customer",
      "dlg_tip",
      "dlg_tip_override"}},
    {"LANGGLOBAL", {"en", "es", "fr", "it", "ja", "ko", "pt", "zhTW"}},
};

// Walks the fixed table above, so a document that the program starts to open by name must be added
// there to be covered.
TEST_F(ResourceCheck, EveryNamedDocumentIsThereOnceAndWellFormed) {
    for (const auto& [type, names] : kDocuments)
        for (const std::string& name : names) {
            const std::string id = type + ":" + name;
            auto file = tree_->Find(id);
            // This has to be an ASSERT: the lines below dereference the optional, which must not
            // be empty. The first missing document therefore ends the test, whereas parse errors
            // are collected.
            ASSERT_TRUE(file.has_value()) << id << " is missing";
            pugi::xml_document doc;
            pugi::xml_parse_result r = doc.load_file(file->c_str());
            // Besides a clean parse the document must have at least one node.
            EXPECT_TRUE(r && doc.first_child()) << *file << ": " << r.description();
        }
    // Comparing with an empty list, rather than testing for emptiness, makes gtest print the
    // duplicates on failure.
    EXPECT_EQ(tree_->Duplicates(), std::vector<std::string>()) << "a resource in both trees";
}

// Attributes whose value names a skin.
bool IsSkinAttribute(const std::string& lowerName) {
    // Names are in lower case because the caller lowers the attribute name first: ncSkin is looked
    // up as ncskin. A skin attribute that is not listed here goes unchecked, so a new one must be
    // added in lower case.
    static const std::set<std::string> kNames = {
        "skin",        "ncskin",   "sbskin",   "bkgndskin",  "posskin",   "thumbskin",
        "btnskin",     "iconskin", "itemskin", "sepskin",    "checkskin", "arrowskin",
        "dividerskin", "sortskin", "starfore", "starchoose", "focusskin", "toggleskin"};
    return kNames.count(lowerName) != 0;
}

// The references of one document, against the global definitions plus what the document (and the
// override resource that corrects it) defines for itself.
void CheckDocument(const ResourceTree& tree, const Definitions& global, const std::string& id,
                   std::vector<std::string>& errors) {
    pugi::xml_document doc;
    // A document that does not load becomes one more entry in the list, so the remaining documents
    // are still checked.
    if (!tree.Load(id, doc)) {
        errors.push_back(id + ": does not load");
        return;
    }
    // A copy, so that names one document defines for itself do not make references in the next
    // document look resolved.
    Definitions own = global;
    pugi::xml_node root = doc.first_child();
    own.AddResource(root);
    // Keys are in lower case because the lookup lowers the id: "LAYOUTGLOBAL:dlg_tip" finds
    // "layoutglobal:dlg_tip". A dialog that relies on names from another override resource needs
    // an entry here.
    static const std::map<std::string, std::string> kOverrides = {
        {"layoutglobal:dlg_tip", "GLOBALOVERRIDE:dlg_tip_override"},
        {"layoutglobal:xml_dlg_tip_error", "GLOBALOVERRIDE:dlg_tip_error_override"},
        {"layoutglobal:xml_dlg_tip_success", "GLOBALOVERRIDE:dlg_tip_success_override"}};
    // The override's names are added to the document's own and none are taken away, so a reference
    // resolves if either of them defines it.
    if (auto it = kOverrides.find(Lower(id)); it != kOverrides.end()) {
        pugi::xml_document o;
        if (tree.Load(it->second, o)) own.AddResource(o.first_child());
    }
    // Checks a value only if it begins with the prefix; rfind with position 0 matches nowhere
    // else. "@string/" has 8 characters, so "@string/ok" looks up "ok", and a plain value passes
    // without an error.
    auto named = [&](const std::string& value, const char* what) {
        if (value.rfind("@string/", 0) == 0 && !own.strings.count(value.substr(8)))
            errors.push_back(id + ": " + what + " names the undefined string " + value);
        // "@color/" has 7 characters, so "@color/font_nm" looks up "font_nm".
        if (value.rfind("@color/", 0) == 0 && !own.colors.count(value.substr(7)))
            errors.push_back(id + ": " + what + " names the undefined colour " + value);
    };
    // A local struct cannot use the enclosing function's variables, so the walker forwards each
    // node to a std::function that captures them.
    struct Walker : pugi::xml_tree_walker {
        std::function<void(pugi::xml_node&)> f;
        bool for_each(pugi::xml_node& n) override {
            f(n);
            // Returning true keeps the traversal going; false would end it for the whole document.
            return true;
        }
    } walker;
    // Captures by reference, which holds because traverse() runs before this function returns. A
    // return inside skips one node only, and its children are still visited.
    walker.f = [&](pugi::xml_node& n) {
        if (n.type() == pugi::node_pcdata) {
            std::string t = n.value();
            // Text in an indented document starts with line breaks and spaces, which would hide
            // the "@string/" prefix. Text that is all blanks becomes empty and refers to nothing.
            t.erase(0, t.find_first_not_of(" \t\r\n"));
            named(t, "a text");
            return;
        }
        if (n.type() != pugi::node_element) return;
        const std::string tag = n.name();
        // Definitions are not references (their skins' images are checked on their own).
        for (pugi::xml_node p = n.parent(); p; p = p.parent())
            if (std::strcmp(p.name(), "skin") == 0) return;
        // The loop above covers what lies inside a skin element; this covers the element itself.
        // For themeStyle only its own attributes are skipped: the classes below it are still
        // visited, since their attributes can name skins and colours.
        if (tag == "skin" || tag == "themeStyle") return;
        // Tag and name together let a reader of the failure message find the element among others
        // of the same kind.
        const std::string where = "<" + tag +
                                  (*n.attribute("name").as_string()
                                       ? std::string(" name=\"") + n.attribute("name").as_string() + "\""
                                       : std::string()) +
                                  ">";
        for (pugi::xml_attribute a : n.attributes()) {
            // Attribute names are compared without regard to case, but values keep theirs: skin
            // and class names must match their definition exactly.
            const std::string an = Lower(a.name()), v = a.value();
            // An empty value names nothing; without this line an empty skin attribute would be
            // reported as an undefined skin.
            if (v.empty()) continue;
            // Strings and colours may stand in any attribute, so this check does not depend on the
            // attribute's name.
            named(v, where.c_str());
            if (IsSkinAttribute(an) && !own.skins.count(v))
                errors.push_back(id + ": " + where + " names the undefined skin \"" + v + "\"");
            // A class attribute on a class element is left out of this check.
            if (an == "class" && tag != "class" && !own.classes.count(v))
                errors.push_back(id + ": " + where + " names the undefined style class \"" + v + "\"");
            // The meaning of src depends on the element, for example an image on a skin, so it is
            // read as a layout only on include and part.
            if (an == "src" && (tag == "include" || tag == "part") && !tree.Has(v, "LAYOUT"))
                errors.push_back(id + ": " + where + " includes the missing layout \"" + v + "\"");
        }
    };
    doc.traverse(walker);
}

TEST_F(ResourceCheck, EveryReferenceResolves) {
    // XML_INIT is named here because UIDEF is not among the types in the loop below.
    std::vector<std::string> documents = {"UIDEF:XML_INIT"};
    // Takes what the tree holds for each type, not the fixed table, so a newly added document of
    // these types is checked without any change here.
    for (const char* type : {"LAYOUT", "LAYOUTGLOBAL", "SMENUEX", "GLOBALOVERRIDE", "UIDEFGLOBAL", "values"})
        for (const std::string& id : tree_->OfType(type)) documents.push_back(id);
    std::vector<std::string> errors;
    for (const std::string& id : documents) CheckDocument(*tree_, *defs_, id, errors);
    // One failure lists all the errors, so a single run shows everything that needs attention.
    std::string list;
    for (const std::string& e : errors) list += "\n  " + e;
    EXPECT_TRUE(errors.empty()) << errors.size() << " unresolved names:" << list;
}

// Enter presses a dialog's main button and Esc its close button, whichever control has the focus.
TEST_F(ResourceCheck, EveryDialogAnswersEnterAndEsc) {
    std::vector<std::string> missing;
    int dialogs = 0;
    for (const char* type : {"LAYOUT", "LAYOUTGLOBAL"})
        for (const std::string& id : tree_->OfType(type)) {
            pugi::xml_document doc;
            // Documents without a SOUI root element, such as menus or fragments, are passed over.
            if (!tree_->Load(id, doc) || !doc.child("SOUI")) continue;
            // Adds 1 for a document with at least one btn_ok, however many it has.
            dialogs += !doc.select_nodes("//*[@name='btn_ok']").empty();
            // Every node with the name is checked, not just the first. A missing accel reads as
            // empty and is reported, and case is ignored, so "Enter" is accepted.
            for (const auto& [name, key] : {std::pair{"btn_ok", "enter"}, std::pair{"btn_close", "esc"}})
                for (pugi::xpath_node n :
                     doc.select_nodes(("//*[@name='" + std::string(name) + "']").c_str()))
                    if (Lower(n.node().attribute("accel").as_string()) != key)
                        missing.push_back(id + " " + name + " without accel=\"" + key + "\"");
        }
    // Guards against passing on nothing: if no dialogs were found, the list of missing keys would
    // be empty too.
    EXPECT_GE(dialogs, 6);
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << list;
}

// Skins and style classes that the program's code sets on controls by name.
TEST_F(ResourceCheck, SkinsAndClassesTheCodeNamesAreDefined) {
    // Names set from code need not appear in any document, so the reference check cannot find
    // them. This list is kept by hand: a skin name added to or renamed in the code must be changed
    // here as well.
    std::vector<std::string> skins = {"gs_bg_border_shadow",
                                      "gs_bg_round_shadow",
                                      "gs_btn_close",
                                      "gs_btn_combobox",
                                      "gs_btn_normal_v2",
                                      "gs_btn_strong_v2",
                                      "gs_check",
                                      "gs_color_gray",
                                      "gs_dlg_btn_close_black",
                                      "gs_icon_wechat",
                                      "gs_os_btn_web",
                                      "gs_os_btn_web_black",
                                      "gs_os_btn_customer",
                                      "gs_os_btn_customer_black",
                                      "gs_os_btn_update",
                                      "gs_os_btn_update_black",
                                      "gs_sb_no_bkgnd",
                                      "gs_sliderbar_empty",
                                      "gs_sliderbar_pos",
                                      "gs_sliderbar_thumb",
                                      "scroll_bar",
                                      "tip_bkg_tip",
                                      "tip_btn_ok",
                                      "tip_btn_cancel",
                                      "tip_img_pop_warning",
                                      "tip_img_pop_failure",
                                      "tip_img_pop_success",
                                      "page_scan_btn_play",
                                      "page_scan_btn_stop",
                                      "page_scan_btn_scan_flatter",
                                      "page_scan_btn_scan_list",
                                      "page_scan_btn_filter_pop",
                                      "page_scan_btn_filter_pop_reset",
                                      "page_scan_btn_arrow_up",
                                      "page_scan_btn_arrow_down",
                                      "page_scan_btn_tree_show",
                                      "page_scan_btn_tree_hide",
                                      "page_scan_check_all",
                                      "page_scan_check_notall",
                                      "page_scan_bkg_tree",
                                      "page_scan_bkg_search_type",
                                      "page_scan_bkg_tileview",
                                      "page_scan_img_right",
                                      "page_scan_img_default_scanning",
                                      "page_scan_img_default_nothing",
                                      "page_scan_ic_scan_preview_floder",
                                      "page_scan_ic_scan_preview_folders_unsel",
                                      "dlg_preview_btn_start",
                                      "dlg_preview_btn_stop",
                                      "dlg_preview_btn_volumeopen",
                                      "dlg_preview_btn_volumeclose",
                                      "dlg_preview_img_audio",
                                      "dlg_preview_img_bigfile",
                                      "dlg_preview_img_cantpreview",
                                      "dlg_preview_img_previewfail",
                                      "dlg_preview_progress_play_empty",
                                      "dlg_preview_progress_play_full",
                                      "dlg_preview_slider_play",
                                      "dlg_saveset_btn_goal",
                                      "dlg_saveset_btn_ok",
                                      "dlg_saveset_bkg_toast",
                                      "dlg_saveset_tree_toggle",
                                      "dlg_saveset_img_vline",
                                      "dlg_saveset_img_hline",
                                      "dlg_saveset_img_true",
                                      "dlg_saveset_img_tip",
                                      "dlg_saveset_split",
                                      "dlg_saveset_ic_scan_type_disk_system",
                                      "dlg_saveset_ic_scan_type_disk_usb",
                                      "dlg_saveset_ic_scan_type_disk_other",
                                      "dlg_saveset_ic_scan_type_folder"};
    // Names that share a prefix are put together from their endings, for example
    // home_ic_home_desktop.
    for (const char* place : {"desktop", "trash", "folder", "diskimage", "part_usb", "part_system",
                              "part_other", "part_delete", "disk_usb", "disk_normal"})
        skins.push_back(std::string("home_ic_home_") + place);
    for (const char* type :
         {"pic", "document", "video", "audio", "compressed", "mail", "other", "folder", "disk_system"})
        skins.push_back(std::string("page_scan_ic_scan_type_") + type);
    // Each of these ten types needs a skin in three forms, list, flatten and preview, which makes
    // 30 names.
    for (const char* type :
         {"image", "word", "video", "audio", "compressed", "email", "unknown", "pdf", "excel", "ppt"}) {
        skins.push_back(std::string("page_scan_ic_scan_list_") + type);
        skins.push_back(std::string("page_scan_ic_scan_flatten_") + type);
        skins.push_back(std::string("page_scan_ic_scan_preview_") + type);
    }
    // The folder is required in the flatten form only, so it stays out of the loop above.
    skins.push_back("page_scan_ic_scan_flatten_folder");
    // Looks in the shared definitions only. A skin that a single layout defines for itself does
    // not satisfy this, and the same goes for the classes below.
    for (const std::string& skin : skins) EXPECT_TRUE(defs_->skins.count(skin)) << skin;
    for (const char* cls : {"gcls_md_head_show", "gcls_md_head_hide", "gts_md_btn_sign", "gcls_md_menu",
                            "cls_tip_title", "gts_wke_bkgnd_normal"})
        EXPECT_TRUE(defs_->classes.count(cls)) << cls;
}

TEST_F(ResourceCheck, ImagesNamedBySkinsExist) {
    // A set, so an image and skin pair that is missing in several documents is listed once.
    std::set<std::string> missing;
    auto check = [&](const Definitions& d) {
        // Skins without a src are not in the map and so are not expected to have an image.
        for (const auto& [skin, image] : d.skinImages)
            if (!images_->Has(image, "PNG")) missing.insert(image + " (skin " + skin + ")");
    };
    check(*defs_);
    // Skins that layouts and overrides define for themselves.
    for (const char* type : {"LAYOUT", "LAYOUTGLOBAL", "GLOBALOVERRIDE"})
        for (const std::string& id : tree_->OfType(type)) {
            pugi::xml_document doc;
            if (!tree_->Load(id, doc)) continue;
            // Starts empty rather than as a copy of the shared definitions, which were checked
            // just above, so only the document's own skins are looked at.
            Definitions own;
            own.AddResource(doc.first_child());
            check(own);
        }
    // The icon belongs to no skin, so its id, with the type written in it, is checked directly.
    for (const char* icon : {"ICON:ICON_LOGO"})
        if (!images_->Has(icon)) missing.insert(icon);
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing images:" << list;
    // One image per name: the drawn images and those written beside the documents do not overlap.
    EXPECT_EQ(images_->Duplicates(), std::vector<std::string>());
}

TEST_F(ResourceCheck, EveryLanguageGroupDefinesTheSameStyleClasses) {
    pugi::xml_document doc;
    ASSERT_TRUE(tree_->Load("values:lang_style", doc));
    const std::vector<std::string> kOrder = {"zhCN", "zhTW", "ja", "ko", "en", "es", "fr", "it", "pt"};
    // Compared as a vector, so order and repetition matter: every group must list exactly these
    // classes in this order. Set-up relies on this when it takes the zhCN group to stand for all
    // languages.
    const std::vector<std::string> kClasses = {
        "cls_home_left",       "cls_home_main",          "cls_left_btn_home",      "cls_home_title",
        "cls_home_cta",        "cls_home_cta_label",     "cls_home_help",          "cls_home_help_txt",
        "cls_home_help_tip",   "cls_toast_help",         "cls_toast_help_txt",     "cls_toast_help_tip",
        "cls_toast_tip_card",  "cls_toast_tip_title",    "cls_toast_tip_desc",     "cls_toast_q2_title",
        "cls_toast_q2_row",    "cls_toast_q2_link",      "cls_toast_q2_mid",       "cls_scan_tohome",
        "cls_filter_lostonly", "cls_scan_save_progress", "cls_scan_progress_mode", "cls_loading_dlg",
        "cls_loading_title",   "cls_loading_info"};
    std::vector<std::string> order;
    for (pugi::xml_node g : doc.child("langStyle").children("style")) {
        const std::string lang = g.attribute("lang").as_string();
        order.push_back(lang);
        std::vector<std::string> names;
        std::string card;
        for (pugi::xml_node c : g.children("class")) {
            names.push_back(c.attribute("name").as_string());
            // Picks up the size of the tip card on the way; it stays empty if the group has no
            // such class, and the size check below then fails.
            if (names.back() == "cls_toast_tip_card") card = c.attribute("size").as_string();
        }
        EXPECT_EQ(names, kClasses) << lang;
        // The four East Asian languages use a card of height 188, the others 220. The size is
        // compared as text, so even an added space counts as a difference.
        const bool compact = lang == "zhCN" || lang == "zhTW" || lang == "ja" || lang == "ko";
        EXPECT_EQ(card, compact ? "360,188" : "360,220") << lang;
    }
    // Requires each language exactly once and in this order; an extra group fails here too.
    EXPECT_EQ(order, kOrder);
}

TEST_F(ResourceCheck, UiDefinitionSetsTheDefaultFontAndTagDefaults) {
    pugi::xml_document doc;
    // The id is in lower case here and in upper case during set-up, so both spellings have to
    // load.
    ASSERT_TRUE(tree_->Load("uidef:xml_init", doc));
    pugi::xml_node root = doc.child("UIDEF");
    // If the font element is missing, pugixml returns null nodes that read as "" and 0, so these
    // checks fail without a crash.
    EXPECT_STREQ(root.child("font").attribute("face").as_string(), "微软雅黑");
    EXPECT_EQ(root.child("font").attribute("size").as_int(), 14);
    // Each of these documents must be named by the src of a direct child of the root, because
    // set-up and its part() helper reach them only that way. Case is ignored.
    for (const char* values : {"values:string", "values:skin", "values:color", "values:style"}) {
        bool named = false;
        for (pugi::xml_node n : root.children())
            named |= Lower(n.attribute("src").as_string()) == Lower(values);
        EXPECT_TRUE(named) << values;
    }
    // Expected tags in document order, each with its attributes written as name=value and joined
    // by single spaces. A tag without attributes, like text, has an empty string.
    const std::vector<std::pair<std::string, std::string>> kDefaults = {
        {"button", "cursor=hand"},
        {"mclistviewex", "dividerSize=1 focusable=1 scrollSpeed=100"},
        {"window", "colorText=@color/font_nm"},
        {"combobox",
         "focusable=0 margin-x=1 margin-y=1 ncSkin=gs_color_gray animateTime=200 cursor=hand curSel=0 "
         "btnSkin=gs_btn_combobox"},
        {"check", "skin=gs_check focusable=0 cursor=hand"},
        {"sliderbar",
         "thumbSkin=gs_sliderbar_thumb bkgndSkin=gs_sliderbar_empty posSkin=gs_sliderbar_pos cursor=hand"},
        {"div", "sbSkin=scroll_bar"},
        {"text", ""}};
    std::vector<std::pair<std::string, std::string>> seen;
    for (pugi::xml_node tag : root.child("objattr").children()) {
        // The separator is added only once something is there, so two attributes give
        // "skin=gs_check focusable=0" with no leading space.
        std::string attrs;
        for (pugi::xml_attribute a : tag.attributes())
            attrs += (attrs.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
        seen.emplace_back(tag.name(), attrs);
    }
    // Order counts for both tags and attributes, so moving an attribute in the document means
    // changing the table above too.
    EXPECT_EQ(seen, kDefaults);
}

}  // namespace
