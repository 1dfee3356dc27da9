// Skins: named drawings with states. Image lists (states side by side or stacked), nine-grid image
// frames, colour rectangles with a corner radius and border, and scroll bars. A skin is written for
// scale 100 and drawn at a window's scale.
#pragma once

#include <map>
#include <memory>
#include <pugixml.hpp>

#include "soui/SRender.h"

namespace SOUI {

class ISkinObj {
public:
    virtual ~ISkinObj() = default;
    virtual const wchar_t* GetObjectClass() const = 0;
    // Attributes of the skin's element; false for names the skin does not know.
    virtual bool SetAttribute(const SStringW& name, const SStringW& value);
    void InitFromXml(const pugi::xml_node& node);
    // A state not below the state count draws state 0.
    virtual void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha = 255) const = 0;
    virtual int GetStates() const { return 1; }
    virtual CSize GetSkinSize() const { return CSize(); }  // at the skin's scale
    const SStringW& GetName() const { return name_; }
    int GetScale() const { return scale_; }
    // A copy of the skin drawn at another scale.
    virtual std::shared_ptr<ISkinObj> Scale(int scale) const = 0;

protected:
    // Image pixels (drawn for srcScale_) to pixels at the skin's scale.
    int Px(int v) const { return v * scale_ / srcScale_; }
    SStringW name_;
    int scale_ = 100;
    int srcScale_ = 100;  // the scale the skin's images are drawn for (`scale` attribute)
    int alpha_ = 255;
};
using ISkinObjPtr = std::shared_ptr<ISkinObj>;

class SSkinImgList : public ISkinObj {
public:
    static constexpr const wchar_t* kClassName = L"imglist";
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const override;
    int GetStates() const override { return states_; }
    CSize GetSkinSize() const override;
    ISkinObjPtr Scale(int scale) const override;
    void SetImage(IBitmapPtr image) { image_ = std::move(image); }

protected:
    CRect StateRect(int state) const;
    IBitmapPtr image_;
    int states_ = 1;
    bool vertical_ = false;
    bool tile_ = false;
    UINT filter_ = kFilterMedium;
};

class SSkinImgFrame : public SSkinImgList {
public:
    static constexpr const wchar_t* kClassName = L"imgframe";
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const override;
    ISkinObjPtr Scale(int scale) const override;

private:
    CRect margin_;  // at scale 100, in the image's pixels
};

class SSkinColorRect : public ISkinObj {
public:
    static constexpr const wchar_t* kClassName = L"colorrect";
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const override;
    int GetStates() const override { return 4; }
    ISkinObjPtr Scale(int scale) const override;

private:
    COLORREF colors_[4] = {CR_INVALID, CR_INVALID, CR_INVALID,
                           CR_INVALID};  // normal, hover, pushed, disabled
    COLORREF border_ = CR_INVALID;
    int borderWidth_ = 1;
    CPoint radius_;
};

// Scroll-bar parts from one image: columns are the parts (up arrow, down arrow, thumb, rail), rows the
// states (normal, hover, pushed, disabled); the horizontal bar uses the lower half, rotated parts.
class SSkinScrollbar : public SSkinImgList {
public:
    static constexpr const wchar_t* kClassName = L"scrollbar";
    enum Part { kArrowUp = 0, kArrowDown = 1, kThumb = 2, kRail = 3 };
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawPart(IRenderTarget* rt, const CRect& rect, int part, int state, bool vertical,
                  int alpha = 255) const;
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const override;
    ISkinObjPtr Scale(int scale) const override;

private:
    CRect margin_;
    bool hasGripper_ = false;
};

// The soft shadow of a translucent window: `size` pixels of shadow in `color` fading outwards around a
// rounded body filled with `fill`; children are placed inside by the window's padding.
class SSkinShadow : public ISkinObj {
public:
    static constexpr const wchar_t* kClassName = L"shadow";
    const wchar_t* GetObjectClass() const override { return kClassName; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const override;
    ISkinObjPtr Scale(int scale) const override;

private:
    int size_ = 12, radius_ = 4;
    COLORREF color_ = RGBA(0, 0, 0, 64), fill_ = RGBA(255, 255, 255, 255);
};

ISkinObjPtr CreateSkinByClass(const SStringW& cls);

// Named skins; a skin is fetched at a scale and the scaled copies are kept.
class SSkinPool {
public:
    // Reads every child of a `skin` element: its tag is the skin class, its `name` the key.
    int LoadSkins(const pugi::xml_node& skinElement);
    void AddSkin(ISkinObjPtr skin);
    ISkinObjPtr GetSkin(const SStringW& name, int scale);
    bool HasSkin(const SStringW& name) const { return skins_.count(name) != 0; }
    size_t GetCount() const { return skins_.size(); }

private:
    std::map<SStringW, ISkinObjPtr> skins_;
    std::map<std::pair<SStringW, int>, ISkinObjPtr> scaled_;
};
using SSkinPoolPtr = std::shared_ptr<SSkinPool>;

}  // namespace SOUI
