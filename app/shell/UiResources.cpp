/*
 * Finds the program's resources in a list of folders and feeds the global documents among them
 * into the application's pools. A loader registers a provider with the application, has the
 * application parse a document by name and passes the matching child node to the pool of its kind.
 * A resource file fills pools of its own instead and pushes them on the application until it is
 * unregistered. Loading needs a living application and, for theme styles, the brand theme name;
 * the clean-up paths also cope with an application that is already gone.
 */
#include "UiResources.h"

#include <stdexcept>

#include "app/ui/dialogs/DlgBase.h"
#include "app/ui/dialogs/ThemeStyle.h"

namespace SOUI {

// ---- the program's own resources

SProgramResProvider::SProgramResProvider(const std::vector<SStringW>& folders) {
    for (const auto& f : folders) folders_.push_back(std::make_shared<SResProviderFiles>(f));
}

bool SProgramResProvider::HasResource(const SStringW& type, const SStringW& name) const {
    for (const auto& f : folders_)
        if (f->HasResource(type, name)) return true;
    return false;
}

std::optional<std::vector<char>> SProgramResProvider::GetRawBuffer(const SStringW& type,
                                                                   const SStringW& name) const {
    // The first folder that has the name decides: when its read gives nothing, later folders are
    // not tried.
    for (const auto& f : folders_)
        if (f->HasResource(type, name)) return f->GetRawBuffer(type, name);
    return std::nullopt;
}

namespace {

std::vector<SStringW>& Folders() {
    static std::vector<SStringW> folders;
    return folders;
}

std::function<IResProviderPtr()>& Factory() {
    static std::function<IResProviderPtr()> factory;
    return factory;
}

}  // namespace

void SetProgramResourceFolders(std::vector<SStringW> folders) {
    // Providers made earlier keep the folders they were built with; only later ones see the new
    // list.
    Folders() = std::move(folders);
}

const std::vector<SStringW>& GetProgramResourceFolders() {
    return Folders();
}

void SetOwnModuleResProviderFactory(std::function<IResProviderPtr()> factory) {
    Factory() = std::move(factory);
}

IResProviderPtr CreateOwnModuleResProvider() {
    // The factory is asked on every call, so a replacement takes effect for the next provider.
    if (Factory()) return Factory()();
    return std::make_shared<SProgramResProvider>(Folders());
}

// ---- theme names

void SetProgramThemeNames() {
    __SetThemeNameV2(L"default", L"ovrane");
}

SStringW GetWebThemeNameChecked() {
    SStringW name = GetWebThemeName();
    if (name.empty())
        throw std::runtime_error("没有设置web页面主题，必须在主函数调用 SOUI::__SetThemeNameV2");
    return name;
}

SStringW GetBrandThemeNameChecked() {
    SStringW name = GetBrandThemeName();
    if (name.empty())
        throw std::runtime_error(
            "没有设置马甲主题，必须在主函数调用 SOUI::__SetThemeNameV2，默认可以设置 "
            "GetCompanyStringByCode(PRODUCT_COMPANY_CODE)");
    return name;
}

// ---- SSouiResourceLoader

SSouiResourceLoader::~SSouiResourceLoader() {
    // The provider is null when Load was never called, and the application may already have been
    // destroyed.
    if (provider_)
        if (SApplication* app = SApplication::getSingletonPtr()) app->RemoveResProvider(provider_);
}

bool SSouiResourceLoader::Load(const SStringW& name) {
    SApplication& app = SApplication::getSingleton();
    // Later loads reuse the provider. It is registered before the name is checked, so even a
    // rejected name leaves it in place until the destructor.
    if (!provider_) {
        provider_ = CreateOwnModuleResProvider();
        app.AddResProvider(provider_);
    }
    const auto colon = name.find(L':');
    // Both halves must be there: "skin", ":skin" and "skin:" are all refused; in the last the
    // colon is at 4 and 4 + 1 equals the size.
    if (colon == SStringW::npos || colon == 0 || colon + 1 == name.size()) return false;
    pugi::xml_document doc;
    if (!app.LoadXmlDocByName(doc, name)) return false;
    switch (kind_) {
        case ResourceLoaderKind::style:
            app.GetStylePool().LoadStyles(doc.child("style"));
            break;
        case ResourceLoaderKind::themeStyle:
            // Throws while the brand theme name is empty, so the theme names have to be set before
            // this kind is loaded.
            ApplyThemeStyle(doc.child("themeStyle"), GetBrandThemeNameChecked(), nullptr);
            break;
        case ResourceLoaderKind::skin:
            app.GetSkinPool().LoadSkins(doc.child("skin"));
            break;
        case ResourceLoaderKind::color:
            app.AddNamedColors(doc.child("color"));
            break;
        case ResourceLoaderKind::string:
            app.AddNamedStrings(doc.child("string"));
            break;
    }
    // True means that the document was loaded; what the pool took from it is not checked.
    return true;
}

// ---- SSouiResourceFile

SSouiResourceFile::SSouiResourceFile()
    : skins_(std::make_shared<SSkinPool>()),
      styles_(std::make_shared<SStylePool>()),
      themeStyles_(std::make_shared<SStylePool>()) {}

SSouiResourceFile::~SSouiResourceFile() {
    Unregister();
}

bool SSouiResourceFile::LoadFromResource(const SStringW& name, const SStringW& overrideName) {
    SApplication& app = SApplication::getSingleton();
    pugi::xml_document doc;
    if (!app.LoadXmlDocByName(doc, name)) return false;
    pugi::xml_node resource = doc.child("resource");
    // The override changes the parsed document in memory, so it must come before the pools read
    // it. Without a `resource` root the node is null and LoadResourceNode returns false.
    if (!overrideName.empty() && resource) ApplyLayoutOverride(resource, overrideName);
    return LoadResourceNode(resource);
}

bool SSouiResourceFile::LoadResourceNode(const pugi::xml_node& node) {
    if (!node) return false;
    // Pools pushed by an earlier load come off first, since one flag per pool can record only one
    // push.
    Unregister();
    for (pugi::xml_node child : node.children()) {
        const std::string tag = child.name();
        if (tag == "skin")
            skins_->LoadSkins(child);
        else if (tag == "style")
            styles_->LoadStyles(child);
        else if (tag == "themeStyle")
            ApplyThemeStyle(child, L"ovrane", themeStyles_.get());
    }
    SApplication& app = SApplication::getSingleton();
    // Only pools with content are pushed, and each flag remembers that, so that Unregister pops
    // exactly what was pushed.
    if (skins_->GetCount() > 0) {
        app.PushSkinPool(skins_);
        skinsPushed_ = true;
    }
    if (themeStyles_->GetCount() > 0) {
        app.PushStylePool(themeStyles_);
        themeStylesPushed_ = true;
    }
    if (styles_->GetCount() > 0) {
        app.PushStylePool(styles_);
        stylesPushed_ = true;
    }
    return true;
}

// May run repeatedly: the flags are cleared at the end, even without an application, so a second
// call pops nothing.
void SSouiResourceFile::Unregister() {
    SApplication* app = SApplication::getSingletonPtr();
    if (themeStylesPushed_ && app) app->PopStylePool(themeStyles_);
    if (stylesPushed_ && app) app->PopStylePool(styles_);
    if (skinsPushed_ && app) app->PopSkinPool(skins_);
    themeStylesPushed_ = stylesPushed_ = skinsPushed_ = false;
}

// ---- GlobalUiResources

void GlobalUiResources::Release() {
    // Resetting an empty pointer does nothing, so the destructor can call this again after an
    // explicit release.
    file.reset();
    skin.reset();
    style.reset();
    string.reset();
    color.reset();
    themeStyle.reset();
}

void LoadGlobalUiResources(GlobalUiResources& out, const SStringW& /*theme*/) {
    out.skin = std::make_shared<SSouiResourceLoader>(ResourceLoaderKind::skin);
    out.style = std::make_shared<SSouiResourceLoader>(ResourceLoaderKind::style);
    out.themeStyle = std::make_shared<SSouiResourceLoader>(ResourceLoaderKind::themeStyle);
    out.color = std::make_shared<SSouiResourceLoader>(ResourceLoaderKind::color);
    out.file = std::make_shared<SSouiResourceFile>();
    // The results are ignored: a document that fails to load leaves its entries out and start-up
    // goes on.
    out.skin->Load(L"UIDEFGLOBAL:global_skin");
    out.style->Load(L"UIDEFGLOBAL:global_style");
    out.color->Load(L"UIDEFGLOBAL:global_color");
    out.themeStyle->Load(L"UIDEFGLOBAL:global_theme_style");
    SApplication& app = SApplication::getSingleton();
    // The override is optional; an empty override name makes LoadFromResource skip the merge.
    if (app.HasResource(L"GLOBALOVERRIDE", L"grobal_resource_maindlg_override"))
        out.file->LoadFromResource(L"UIDEFGLOBAL:grobal_resource_maindlg",
                                   L"GLOBALOVERRIDE:grobal_resource_maindlg_override");
    else
        out.file->LoadFromResource(L"UIDEFGLOBAL:grobal_resource_maindlg", SStringW());
}

}  // namespace SOUI
