// The application object: resource providers, named resources, the UI definition (default font, named
// strings, colours, skins and styles, per-tag default attributes), the named-ID table, the object
// factories by tag, the translator, the tooltip factory and the main message loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "soui/SRealWndHandler.h"
#include "soui/SRender.h"
#include "soui/SResProvider.h"
#include "soui/SSkin.h"
#include "soui/STranslator.h"
#include "win/MessageLoop.h"

namespace SOUI {

class SWindow;

// A named style class: its attributes, applied before a window's own.
class SStylePool {
public:
    int LoadStyles(const pugi::xml_node& styleElement);  // every `class` child with a `name`
    const pugi::xml_node* GetStyle(const SStringW& name) const;
    size_t GetCount() const { return styles_.size(); }

private:
    pugi::xml_document doc_;
    std::map<SStringW, pugi::xml_node> styles_;
};
using SStylePoolPtr = std::shared_ptr<SStylePool>;

// Tooltips: the application's factory makes one per host window.
class IToolTip : public win::IMessageFilter {
public:
    struct TIPID {
        std::uintptr_t dwHi = 0, dwLow = 0;
    };
    virtual void UpdateTip(const TIPID& id, const CRect& rect, const SStringW& text, int scale) = 0;
    virtual void ClearTip() = 0;
    virtual void RelayEvent(const win::MSG* msg) = 0;
};
class IToolTipFactory {
public:
    virtual ~IToolTipFactory() = default;
    virtual IToolTip* CreateToolTip(HWND host) = 0;
    virtual void DestroyToolTip(IToolTip* tip) = 0;
};

class SApplication {
public:
    // The object factory of a class registered by tag.
    struct ObjectFactory {
        enum Kind { kWindow = 1, kSkin = 2 };
        SStringW tag;
        Kind kind = kWindow;
        SStringW baseTag;
        std::function<SWindow*()> newWindow;
        std::function<ISkinObjPtr()> newSkin;
    };

    explicit SApplication(const SStringW& hostClassName = L"SOUIHOST");
    ~SApplication();
    SApplication(const SApplication&) = delete;
    SApplication& operator=(const SApplication&) = delete;
    static SApplication& getSingleton();
    static SApplication* getSingletonPtr();

    const SStringW& GetHostClassName() const { return hostClass_; }

    // Resources.
    void AddResProvider(IResProviderPtr provider, const SStringW& uidef = SStringW());
    void RemoveResProvider(const IResProviderPtr& provider);
    bool HasResource(const SStringW& type, const SStringW& name) const;
    std::optional<std::vector<char>> GetRawBuffer(const SStringW& type, const SStringW& name) const;
    // "TYPE:NAME" (type `defType` when there is no colon); false when missing or not well-formed XML.
    bool LoadXmlDocByName(pugi::xml_document& doc, const SStringW& resId,
                          const SStringW& defType = SStringW());
    IBitmapPtr LoadImage(const SStringW& resId);  // a PNG resource ("PNG:NAME"), cached
    // Icons: the resource "ICON:NAME" (an .ico holding several sizes, or a single image) at a square size
    // in pixels, from the frame that fits best (the smallest not smaller, else the largest), scaled with
    // its proportions kept. `id` is "NAME:SIZE" ("ICON_LOGO:32") or "NAME" for the default size (32); a
    // "TYPE:NAME" whose second part is not a number is an image resource (LoadImage). Null when missing.
    IBitmapPtr LoadIcon(const SStringW& id);
    IBitmapPtr LoadIcon(const SStringW& name, int size);
    static constexpr int kDefaultIconSize = 32;

    // A private font from a resource ("RESDATA:114"), usable by its family name until removed; returns
    // its id, or -1 when the resource is missing or holds no font.
    int AddPrivateFont(const SStringW& resId);
    bool RemovePrivateFont(int id);

    // The UI definition: "uidef:xml_init" style documents with font, string, color, skin, style, objattr.
    bool LoadUiDef(const SStringW& resId);
    bool LoadUiDefNode(const pugi::xml_node& uidef);
    const SFont::Desc& GetDefFontDesc() const { return defFont_; }
    void SetDefFontDesc(const SFont::Desc& d) { defFont_ = d; }
    IFontPtr GetFont(const SStringW& desc, int scale);
    // Takes the fonts of the installed translations: the current language's pack font (its `font`
    // attribute), else the UI definition's `font` element for that language (`lang` attribute), else the
    // default font; the UI faces follow the language (SFont). Call after installing the language; windows
    // made before it see the new fonts once they are laid out and painted again.
    void UpdateFontsFromTranslator();
    const SStringW& GetFontLanguage() const { return fontLang_; }
    SStringW GetString(const SStringW& name) const;
    bool GetColor(const SStringW& name, COLORREF* out) const;
    // The one accent of the stock controls where a layout names no colour (selection, check marks,
    // progress, focus): the named colour "accent" of the UI definition, else the toolkit's blue
    // (kToolkitAccent). The built-in skins' images follow it (LoadSystemResources).
    COLORREF GetAccentColor() const;
    // The accent darkened to a third less, for thin marks such as the focus frame that must stand out
    // on white.
    COLORREF GetAccentShade() const;
    void AddNamedStrings(const pugi::xml_node& stringElement);
    void AddNamedColors(const pugi::xml_node& colorElement);
    SSkinPool& GetSkinPool() { return skinPool_; }
    ISkinObjPtr GetSkin(const SStringW& name, int scale);  // pushed pools first, then the UI definition's
    void PushSkinPool(SSkinPoolPtr pool);
    void PopSkinPool(const SSkinPoolPtr& pool);
    SStylePool& GetStylePool() { return stylePool_; }
    void PushStylePool(SStylePoolPtr pool);
    void PopStylePool(const SStylePoolPtr& pool);
    const pugi::xml_node* GetStyle(const SStringW& cls) const;
    const pugi::xml_node* GetObjDefAttr(const SStringW& tag) const;

    // The toolkit's system resources (images "PNGSYSTEM:*", documents "XML:SYS_XML_*"): the built-in
    // skins of "XML:SYS_XML_SKIN" are loaded; a built-in skin is found by its index or its name. The
    // images of skins marked accent="1" are drawn in kToolkitAccent and are recoloured to the accent,
    // now and whenever a UI definition names another one.
    bool LoadSystemResources(IResProviderPtr provider);
    ISkinObjPtr GetBuiltinSkin(int index, int scale);

    // The named-ID table: control names to ids; a window named in it gets the id.
    void SetNamedIds(std::vector<std::pair<SStringW, int>> table, bool sorted);
    int Name2ID(const SStringW& name) const;  // 0 when the name is not in the table

    // Factories. With `replace` off a tag keeps its first factory.
    bool RegisterFactory(const ObjectFactory& factory, bool replace = false);
    template <class T>
    bool RegisterWindowClass(bool replace = false) {
        return RegisterFactory(ObjectFactory{T::GetClassName(), ObjectFactory::kWindow, SStringW(),
                                             [] { return static_cast<SWindow*>(new T); }, nullptr},
                               replace);
    }
    SWindow* CreateWindowByName(const SStringW& tag) const;  // null for an unknown tag
    ISkinObjPtr CreateSkinByName(const SStringW& tag) const;
    bool HasFactory(const SStringW& tag) const { return factories_.count(tag) != 0; }

    // Translation.
    ITranslatorMgr& GetTranslator() { return translator_; }
    SStringW tr(const SStringW& source, const SStringW& context) const {
        return translator_.tr(source, context);
    }
    SStringW tr(const SStringW& source, const SStringW& context, uint64_t count) const {
        return translator_.tr(source, context, count);
    }

    // Tooltips.
    void SetToolTipFactory(std::shared_ptr<IToolTipFactory> f) { tipFactory_ = std::move(f); }
    IToolTipFactory* GetToolTipFactory() const { return tipFactory_.get(); }

    // The handler of real-window controls; the application holds a reference to it.
    void SetRealWndHandler(IRealWndHandler* handler);
    IRealWndHandler* GetRealWndHandler() const { return realWndHandler_; }

    // The main loop: runs until WM_QUIT and returns its code.
    int Run(HWND mainWnd);
    win::MessageLoop& GetMsgLoop() { return mainLoop_; }

    static constexpr COLORREF kToolkitAccent = RGBA(0x1A, 0x73, 0xE8, 255);

private:
    void FollowAccent();

    SStringW hostClass_;
    std::vector<IResProviderPtr> providers_;
    std::map<SStringW, IBitmapPtr> images_;
    SFont::Desc defFont_;
    std::map<SStringW, SStringW> langFonts_;  // the UI definition's fonts per language
    SStringW fontLang_, langFont_;            // the language the fonts follow, and its font description
    std::map<std::pair<SStringW, int>, IFontPtr> fonts_;
    std::map<std::pair<SStringW, int>, IBitmapPtr> icons_;
    std::map<SStringW, SStringW> strings_;
    std::map<SStringW, COLORREF> colors_;
    SSkinPool skinPool_;
    SSkinPool sysSkins_;
    std::vector<SStringW> sysSkinOrder_;
    // The built-in images that follow the accent: the shared bitmap and its pixels as drawn.
    std::vector<std::pair<IBitmapPtr, IBitmap>> accentImages_;
    std::optional<COLORREF> accentShown_;  // the accent they are drawn in
    std::vector<SSkinPoolPtr> skinStack_;
    SStylePool stylePool_;
    std::vector<SStylePoolPtr> styleStack_;
    pugi::xml_document objAttrDoc_;
    std::map<SStringW, pugi::xml_node> objAttrs_;
    std::vector<std::pair<SStringW, int>> namedIds_;
    std::map<SStringW, ObjectFactory> factories_;
    ITranslatorMgr translator_;
    std::shared_ptr<IToolTipFactory> tipFactory_;
    IRealWndHandler* realWndHandler_ = nullptr;
    win::MessageLoop mainLoop_;
};

}  // namespace SOUI
