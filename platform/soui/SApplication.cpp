/*
 * Holds what a SOUI program shares: resource providers, caches of images, icons and fonts, tables
 * of strings, colours, skins and styles, and the factories that make windows and skins by tag. UI
 * definition documents fill the named tables; a later entry replaces an earlier one of the same
 * name. Resource, skin and style lookups go from the most recently added source to the oldest,
 * with built-in resources and skins last. Fonts are cached by description and scale, so the
 * methods here that change what fonts are built from also empty that cache. One object exists at a
 * time, reached through getSingleton.
 */
#include "soui/SApplication.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "soui/SControls.h"
#include "soui/SWindow.h"
#include "win/Window.h"

namespace SOUI {
namespace {
SApplication* g_app = nullptr;
}

// Copies each class node into doc_, because the source document may be gone when the style is
// used. Nameless classes are skipped; a repeated name leads to the last copy.
int SStylePool::LoadStyles(const pugi::xml_node& styleElement) {
    int n = 0;
    for (pugi::xml_node cls : styleElement.children("class")) {
        SStringW name = Utf8ToW(cls.attribute("name").as_string());
        if (name.empty()) continue;
        styles_[name] = doc_.append_copy(cls);
        ++n;
    }
    return n;
}

const pugi::xml_node* SStylePool::GetStyle(const SStringW& name) const {
    auto it = styles_.find(name);
    return it == styles_.end() ? nullptr : &it->second;
}

SApplication::SApplication(const SStringW& hostClassName) : hostClass_(hostClassName) {
    // Thrown before g_app is touched, so the first object stays reachable.
    if (g_app) throw std::logic_error("one SApplication at a time");
    g_app = this;
    InstallFontSubstitutions();
    defFont_.face = L"微软雅黑";
    defFont_.size = 14;
    RegisterWindowClass<SWindow>();
    RegisterWindowClass<SPanel>();
    RegisterWindowClass<SStatic>();
    RegisterWindowClass<SCaption>();
    RegisterWindowClass<SImageWnd>();
}

SApplication::~SApplication() {
    // Released while g_app is still set, so code run by that Release can still reach the
    // application.
    SetRealWndHandler(nullptr);
    g_app = nullptr;
}

void SApplication::SetRealWndHandler(IRealWndHandler* handler) {
    if (handler == realWndHandler_) return;
    // The member already holds the new handler when the old one is released, so code run by
    // Release never finds the old pointer here.
    if (handler) handler->AddRef();
    IRealWndHandler* old = realWndHandler_;
    realWndHandler_ = handler;
    if (old) old->Release();
}

SApplication& SApplication::getSingleton() {
    if (!g_app) throw std::logic_error("no SApplication");
    return *g_app;
}
SApplication* SApplication::getSingletonPtr() {
    return g_app;
}

void SApplication::AddResProvider(IResProviderPtr provider, const SStringW& uidef) {
    if (!provider) return;
    // Added before uidef is loaded, so that the definition can come from this very provider.
    providers_.push_back(provider);
    if (!uidef.empty()) LoadUiDef(uidef);
}

void SApplication::RemoveResProvider(const IResProviderPtr& provider) {
    std::erase(providers_, provider);
}

bool SApplication::HasResource(const SStringW& type, const SStringW& name) const {
    return std::any_of(providers_.begin(), providers_.end(),
                       [&](auto& p) { return p->HasResource(type, name); });
}

std::optional<std::vector<char>> SApplication::GetRawBuffer(const SStringW& type,
                                                            const SStringW& name) const {
    // The provider added last wins.
    for (auto it = providers_.rbegin(); it != providers_.rend(); ++it)
        if (auto buf = (*it)->GetRawBuffer(type, name)) return buf;
    return std::nullopt;
}

bool SApplication::LoadXmlDocByName(pugi::xml_document& doc, const SStringW& resId, const SStringW& defType) {
    SStringW type, name;
    if (!SplitResId(resId, &type, &name, defType)) return false;
    auto buf = GetRawBuffer(type, name);
    if (!buf) return false;
    // load_buffer parses a copy, so doc stays valid after buf is gone. Malformed XML gives false.
    return doc.load_buffer(buf->data(), buf->size(), pugi::parse_default, pugi::encoding_utf8);
}

// Cached by lower-case id, and a failed load is kept as null so that it is not tried again.
// Callers share one bitmap, which is how a recolouring in FollowAccent reaches them all.
IBitmapPtr SApplication::LoadImage(const SStringW& resId) {
    SStringW key = ToLower(resId);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    SStringW type, name;
    IBitmapPtr bmp;
    if (SplitResId(resId, &type, &name, L"PNG")) {
        if (auto buf = GetRawBuffer(type, name)) {
            auto b = std::make_shared<IBitmap>();
            if (b->LoadFromMemory(buf->data(), buf->size())) bmp = b;
        }
    }
    images_[key] = bmp;
    return bmp;
}

// Tells an icon size from a resource type: "logo:48" loads the icon logo at 48, while "PNG:logo"
// has no number after the colon and goes to LoadImage.
IBitmapPtr SApplication::LoadIcon(const SStringW& id) {
    size_t colon = id.find(L':');
    if (colon == SStringW::npos) return LoadIcon(id, kDefaultIconSize);
    SStringW tail = id.substr(colon + 1);
    bool number = !tail.empty() && tail.size() <= 4 &&
                  std::all_of(tail.begin(), tail.end(), [](wchar_t c) { return std::iswdigit(c); });
    if (!number) return LoadImage(id);
    return LoadIcon(id.substr(0, colon), ParseInt(tail));
}

IBitmapPtr SApplication::LoadIcon(const SStringW& name, int size) {
    constexpr int kMaxIconSize = 1024;
    if (name.empty() || size <= 0 || size > kMaxIconSize) return nullptr;
    auto key = std::make_pair(ToLower(name), size);
    if (auto it = icons_.find(key); it != icons_.end()) return it->second;
    IBitmapPtr icon;
    if (auto buf = GetRawBuffer(L"ICON", name)) {
        QByteArray bytes(buf->data(), static_cast<qsizetype>(buf->size()));
        QBuffer dev(&bytes);
        dev.open(QIODevice::ReadOnly);
        QImageReader reader(&dev);
        QImage best;
        // Every frame of an .ico; a plain image has one.
        const int count = std::clamp(reader.imageCount(), 1, 64);
        for (int i = 0; i < count; ++i) {
            // The first frame is read without a jump, as a format with a single image may not
            // support jumping.
            if (i > 0 && !reader.jumpToImage(i)) break;
            QImage frame = reader.read();
            if (frame.isNull()) continue;
            auto side = [](const QImage& im) { return std::max(im.width(), im.height()); };
            // Prefers the smallest frame that reaches size, else the largest there is. For size 32
            // and frames of 16, 48 and 256, 48 replaces 16, and 256 does not replace 48.
            bool better = best.isNull() ||
                          (side(frame) >= size && (side(best) < size || side(frame) < side(best))) ||
                          (side(best) < size && side(frame) > side(best));
            if (better) best = frame;
        }
        if (!best.isNull()) {
            // The longer side becomes size: 48 x 24 asked for at 32 gives 32 x 16.
            if (std::max(best.width(), best.height()) != size)
                best = best.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            icon = std::make_shared<IBitmap>(best);
        }
    }
    icons_[key] = icon;
    return icon;
}

int SApplication::AddPrivateFont(const SStringW& resId) {
    SStringW type, name;
    if (!SplitResId(resId, &type, &name)) return -1;
    auto buf = GetRawBuffer(type, name);
    if (!buf || buf->empty()) return -1;
    int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(buf->data(), static_cast<qsizetype>(buf->size())));
    // Makes GetFont build its fonts anew, now that the added face can be found. Fonts already
    // handed out stay as they are.
    if (id >= 0) fonts_.clear();
    return id;
}

bool SApplication::RemovePrivateFont(int id) {
    if (id < 0) return false;
    fonts_.clear();
    return QFontDatabase::removeApplicationFont(id);
}

// Settles the language's font: the translator's description first, else the one a UI definition
// gave for that language, else empty, which leaves GetFont with the default. The choice is kept,
// so a language font loaded later counts from the next call.
void SApplication::UpdateFontsFromTranslator() {
    fontLang_ = translator_.GetLanguage();
    langFont_ = translator_.GetFontDesc();
    if (langFont_.empty())
        if (auto it = langFonts_.find(ToLower(fontLang_)); it != langFonts_.end()) langFont_ = it->second;
    fonts_.clear();
}

bool SApplication::LoadUiDef(const SStringW& resId) {
    pugi::xml_document doc;
    if (!LoadXmlDocByName(doc, resId)) return false;
    pugi::xml_node root = doc.child("UIDEF");
    if (!root) root = doc.child("uidef");
    return LoadUiDefNode(root);
}

// Adds to the tables rather than clearing them, so several definitions can be loaded in turn. A
// part whose src cannot be loaded is skipped, and the result is still true.
bool SApplication::LoadUiDefNode(const pugi::xml_node& uidef) {
    if (!uidef) return false;
    // Each part is either written inline or taken from the resource named by its `src`.
    auto part = [&](const char* tag, const std::function<void(const pugi::xml_node&)>& use) {
        for (pugi::xml_node n : uidef.children(tag)) {
            SStringW src = Utf8ToW(n.attribute("src").as_string());
            if (src.empty()) {
                use(n);
                continue;
            }
            pugi::xml_document doc;
            if (!LoadXmlDocByName(doc, src)) continue;
            pugi::xml_node inner = doc.child(tag);
            // Falls back to the first node when the resource's root has another tag. doc dies at
            // the end of this round, so `use` must copy the nodes it keeps.
            use(inner ? inner : doc.first_child());
        }
    };
    for (pugi::xml_node font : uidef.children("font")) {
        SStringW lang = Utf8ToW(font.attribute("lang").as_string());
        if (lang.empty()) {
            defFont_.face = Utf8ToW(font.attribute("face").as_string("微软雅黑"));
            defFont_.size = std::max(1, font.attribute("size").as_int(14));
        } else {
            // A language's font, written like the default one; kept as a font description.
            SStringW desc;
            // Face "Sans" and size 12 give "face:Sans,size:12"; an attribute that is missing is
            // missing from the text too.
            if (font.attribute("face")) desc += L"face:" + Utf8ToW(font.attribute("face").as_string());
            if (font.attribute("size"))
                desc += SStringW(desc.empty() ? L"" : L",") + L"size:" +
                        std::to_wstring(font.attribute("size").as_int(14));
            langFonts_[ToLower(lang)] = desc;
        }
        fonts_.clear();
    }
    part("string", [&](const pugi::xml_node& n) { AddNamedStrings(n); });
    part("color", [&](const pugi::xml_node& n) { AddNamedColors(n); });
    part("skin", [&](const pugi::xml_node& n) { skinPool_.LoadSkins(n); });
    part("style", [&](const pugi::xml_node& n) { stylePool_.LoadStyles(n); });
    part("objattr", [&](const pugi::xml_node& n) {
        for (pugi::xml_node tag : n.children()) objAttrs_[Utf8ToW(tag.name())] = objAttrDoc_.append_copy(tag);
    });
    return true;
}

bool SApplication::LoadSystemResources(IResProviderPtr provider) {
    if (!provider) return false;
    // GetRawBuffer searches from the back, so the provider at the front is asked last.
    providers_.insert(providers_.begin(), provider);  // the program's own resources come first
    pugi::xml_document doc;
    if (!LoadXmlDocByName(doc, L"XML:SYS_XML_SKIN")) return false;
    pugi::xml_node skins = doc.child("skin");
    sysSkinOrder_.clear();
    // A skin's position here is the index GetBuiltinSkin takes, so nodes that are not elements
    // must not be counted.
    for (pugi::xml_node n : skins.children())
        if (n.type() == pugi::node_element) sysSkinOrder_.push_back(Utf8ToW(n.attribute("name").as_string()));
    const bool loaded = sysSkins_.LoadSkins(skins) > 0;
    // The skins hold the same bitmaps as the image cache, so recolouring a bitmap in place recolours them.
    accentImages_.clear();
    for (pugi::xml_node n : skins.children())
        if (n.attribute("accent").as_bool())
            if (IBitmapPtr image = LoadImage(Utf8ToW(n.attribute("src").as_string())))
                accentImages_.emplace_back(image, *image);
    // Forgetting the accent shown makes FollowAccent recolour the new list even when the colour
    // has not changed.
    accentShown_.reset();
    FollowAccent();
    return loaded;
}

void SApplication::FollowAccent() {
    const COLORREF accent = GetAccentColor();
    // Called for every colour document of a UI definition: an unchanged accent is drawn already.
    if (accent == accentShown_) return;
    accentShown_ = accent;
    // Starts from the copy taken at load, not from the bitmap on show, so that successive accent
    // changes do not build on each other.
    for (auto& [image, drawn] : accentImages_) *image = RecolorKeyMix(drawn, kToolkitAccent, accent);
}

ISkinObjPtr SApplication::GetBuiltinSkin(int index, int scale) {
    if (index < 0 || index >= static_cast<int>(sysSkinOrder_.size())) return nullptr;
    return sysSkins_.GetSkin(sysSkinOrder_[index], scale);
}

IFontPtr SApplication::GetFont(const SStringW& desc, int scale) {
    // The language is not part of the key, which is why UpdateFontsFromTranslator must empty the
    // cache.
    auto& slot = fonts_[{desc, scale}];
    if (!slot) {
        // Three layers: desc is read over the language's font, and that over the default font.
        SFont::Desc base = langFont_.empty() ? defFont_ : SFont::ParseDesc(langFont_, defFont_);
        slot = std::make_shared<SFont>(SFont::ParseDesc(desc, base), scale, fontLang_);
    }
    return slot;
}

// The name is the attribute or else the tag; the value is the attribute or else the element's
// text.
void SApplication::AddNamedStrings(const pugi::xml_node& e) {
    for (pugi::xml_node s : e.children()) {
        SStringW value = Utf8ToW(s.attribute("value").as_string(s.child_value()));
        strings_[Utf8ToW(s.attribute("name") ? s.attribute("name").as_string() : s.name())] = value;
    }
}

void SApplication::AddNamedColors(const pugi::xml_node& e) {
    for (pugi::xml_node c : e.children()) {
        COLORREF cr;
        SStringW name = Utf8ToW(c.attribute("name") ? c.attribute("name").as_string() : c.name());
        // A colour that does not parse leaves an earlier one of that name in place.
        if (ParseColor(Utf8ToW(c.attribute("value").as_string(c.child_value())), &cr)) colors_[name] = cr;
    }
    // This document may have set "accent". Before the system skins are loaded there is nothing to
    // recolour, and just the colour is noted.
    FollowAccent();
}

SStringW SApplication::GetString(const SStringW& name) const {
    auto it = strings_.find(name);
    return it == strings_.end() ? SStringW() : it->second;
}

// Leaves *out untouched for an unknown name; GetAccentColor relies on that for its default.
bool SApplication::GetColor(const SStringW& name, COLORREF* out) const {
    auto it = colors_.find(name);
    if (it == colors_.end()) return false;
    *out = it->second;
    return true;
}

COLORREF SApplication::GetAccentColor() const {
    COLORREF accent = kToolkitAccent;
    GetColor(L"accent", &accent);
    return accent;
}

// Two thirds of each channel, rounded down, and opaque: 90, 150, 255 gives 60, 100, 170.
COLORREF SApplication::GetAccentShade() const {
    const COLORREF a = GetAccentColor();
    return RGBA(int(a & 0xFF) * 2 / 3, int((a >> 8) & 0xFF) * 2 / 3, int((a >> 16) & 0xFF) * 2 / 3, 255);
}

// Pushed pools come first, newest to oldest, then the program's pool, then the system skins, so a
// local skin hides a wider one of the same name.
ISkinObjPtr SApplication::GetSkin(const SStringW& name, int scale) {
    for (auto it = skinStack_.rbegin(); it != skinStack_.rend(); ++it)
        if (auto s = (*it)->GetSkin(name, scale)) return s;
    if (auto s = skinPool_.GetSkin(name, scale)) return s;
    return sysSkins_.GetSkin(name, scale);
}

void SApplication::PushSkinPool(SSkinPoolPtr pool) {
    skinStack_.push_back(std::move(pool));
}
void SApplication::PopSkinPool(const SSkinPoolPtr& pool) {
    // Takes the pool out wherever it stands, so pools can be popped in any order; one pushed twice
    // is gone entirely.
    std::erase(skinStack_, pool);
}
void SApplication::PushStylePool(SStylePoolPtr pool) {
    styleStack_.push_back(std::move(pool));
}
void SApplication::PopStylePool(const SStylePoolPtr& pool) {
    std::erase(styleStack_, pool);
}

// The pointer leads into the pool that has the style, so it must not be used after that pool is
// gone.
const pugi::xml_node* SApplication::GetStyle(const SStringW& cls) const {
    for (auto it = styleStack_.rbegin(); it != styleStack_.rend(); ++it)
        if (auto s = (*it)->GetStyle(cls)) return s;
    return stylePool_.GetStyle(cls);
}

const pugi::xml_node* SApplication::GetObjDefAttr(const SStringW& tag) const {
    auto it = objAttrs_.find(tag);
    return it == objAttrs_.end() ? nullptr : &it->second;
}

// `sorted` is the caller's promise that names ascend; without that order Name2ID's binary search
// can miss entries.
void SApplication::SetNamedIds(std::vector<std::pair<SStringW, int>> table, bool sorted) {
    namedIds_ = std::move(table);
    if (!sorted) std::sort(namedIds_.begin(), namedIds_.end());
}

// Gives 0 for an unknown name. When the table was sorted here, a name listed twice gives its
// smaller id.
int SApplication::Name2ID(const SStringW& name) const {
    auto it =
        std::lower_bound(namedIds_.begin(), namedIds_.end(), name,
                         [](const std::pair<SStringW, int>& e, const SStringW& n) { return e.first < n; });
    return it != namedIds_.end() && it->first == name ? it->second : 0;
}

// Windows and skins share one table, so a tag has one kind. Without `replace`, a tag already taken
// is refused.
bool SApplication::RegisterFactory(const ObjectFactory& factory, bool replace) {
    if (factory.tag.empty()) return false;
    if (!replace && factories_.count(factory.tag)) return false;
    factories_[factory.tag] = factory;
    return true;
}

SWindow* SApplication::CreateWindowByName(const SStringW& tag) const {
    auto it = factories_.find(tag);
    // A tag registered for a skin gives null here, as does a factory without a newWindow function.
    if (it == factories_.end() || it->second.kind != ObjectFactory::kWindow || !it->second.newWindow)
        return nullptr;
    return it->second.newWindow();
}

ISkinObjPtr SApplication::CreateSkinByName(const SStringW& tag) const {
    auto it = factories_.find(tag);
    if (it == factories_.end() || it->second.kind != ObjectFactory::kSkin || !it->second.newSkin)
        return nullptr;
    return it->second.newSkin();
}

// Blocks the caller until the loop ends and passes on its result.
int SApplication::Run(HWND mainWnd) {
    (void)mainWnd;  // the loop ends with WM_QUIT, which the main window posts when it goes away
    return mainLoop_.Run();
}

}  // namespace SOUI
