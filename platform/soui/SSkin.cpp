/*
 * Builds skins from XML, draws them by state and keeps them in a pool with copies for other
 * scales. LoadSkins creates an object by element name, feeds it its attributes and adds it to the
 * pool; GetSkin then returns that object or a cached copy made by Scale. Each class handles its
 * own attribute names and passes the rest to its base. A scaled copy differs from its source in
 * scale_ alone, and the drawing code compares it with srcScale_ to size margins, radii and
 * borders.
 */
#include "soui/SSkin.h"

#include <cmath>

#include "soui/SApplication.h"

namespace SOUI {

bool ISkinObj::SetAttribute(const SStringW& name, const SStringW& value) {
    // The scale attribute sets both values, so a skin fresh from XML counts as unscaled. The lower
    // limit of 50 also keeps srcScale_ from becoming zero, by which SSkinShadow divides.
    if (name == L"name")
        name_ = value;
    else if (name == L"scale")
        scale_ = srcScale_ = std::clamp(ParseInt(value, 100), 50, 400);
    else if (name == L"alpha")
        alpha_ = std::clamp(ParseInt(value, 255), 0, 255);
    else
        return false;
    return true;
}

void ISkinObj::InitFromXml(const pugi::xml_node& node) {
    // SetAttribute is virtual, so the derived class sees each name first. Attributes apply in
    // document order: with margin before margin-x, the latter overrides left and right. Unknown
    // names are passed over, as the result is not looked at.
    for (pugi::xml_attribute a : node.attributes()) SetAttribute(Utf8ToW(a.name()), Utf8ToW(a.value()));
}

bool SSkinImgList::SetAttribute(const SStringW& name, const SStringW& value) {
    // At least one state is kept because StateRect divides by states_. The filter range 0 to 3
    // matches kFilterNone to kFilterHigh.
    if (name == L"src")
        image_ = SApplication::getSingleton().LoadImage(value);
    else if (name == L"states")
        states_ = std::max(ParseInt(value, 1), 1);
    else if (name == L"vertical")
        vertical_ = ParseBool(value);
    else if (name == L"tile")
        tile_ = ParseBool(value);
    else if (name == L"filterLevel")
        filter_ = std::clamp(ParseInt(value, 2), 0, 3);
    else
        return ISkinObj::SetAttribute(name, value);
    return true;
}

CRect SSkinImgList::StateRect(int state) const {
    if (!image_) return CRect();
    // A state the image does not have shows the first cell instead of nothing.
    if (state < 0 || state >= states_) state = 0;
    // The image is cut evenly with integer division. A vertical image 100 pixels high with 3
    // states has cells of 33, so state 2 covers 66 to 99 and the last pixel row belongs to no
    // state.
    if (vertical_) {
        int h = image_->Height() / states_;
        return CRect(0, state * h, image_->Width(), (state + 1) * h);
    }
    int w = image_->Width() / states_;
    return CRect(state * w, 0, (state + 1) * w, image_->Height());
}

CSize SSkinImgList::GetSkinSize() const {
    CRect r = StateRect(0);
    return CSize(Px(r.Width()), Px(r.Height()));
}

void SSkinImgList::DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const {
    if (!image_) return;
    UINT mode = MAKE_EXPAND_MODE(tile_ ? EM_TILE : EM_STRETCH, filter_);
    // The caller's opacity and the skin's own multiply: 128 with 128 gives 16384 / 255 = 64.
    rt->DrawBitmapEx(rect, *image_, StateRect(state), mode, alpha * alpha_ / 255);
}

ISkinObjPtr SSkinImgList::Scale(int scale) const {
    // The copy must be made as the object's own class; a derived class that inherited this would
    // come back as a plain image list without its margins. That is why each subclass has its own
    // Scale.
    auto copy = std::make_shared<SSkinImgList>(*this);
    copy->scale_ = scale;
    return copy;
}

bool SSkinImgFrame::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == L"margin") {
        // One number sets all four sides, two set horizontal then vertical, four set left, top,
        // right, bottom. "4,8" gives 4 at the left and right and 8 at the top and bottom. Any
        // other count is refused and leaves the margin as it was.
        auto v = Split(value, L',');
        if (v.size() == 1)
            margin_ = CRect(ParseInt(v[0]), ParseInt(v[0]), ParseInt(v[0]), ParseInt(v[0]));
        else if (v.size() == 2)
            margin_ = CRect(ParseInt(v[0]), ParseInt(v[1]), ParseInt(v[0]), ParseInt(v[1]));
        else if (v.size() == 4)
            margin_ = CRect(ParseInt(v[0]), ParseInt(v[1]), ParseInt(v[2]), ParseInt(v[3]));
        else
            return false;
    } else if (name == L"margin-x") {
        margin_.left = margin_.right = ParseInt(value);
    } else if (name == L"margin-y") {
        margin_.top = margin_.bottom = ParseInt(value);
    } else {
        return SSkinImgList::SetAttribute(name, value);
    }
    return true;
}

void SSkinImgFrame::DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const {
    if (!image_) return;
    // The margins keep their size in the image and are drawn at the skin's scale.
    CRect src = StateRect(state);
    // At the source scale, image pixels and target pixels agree, so the plain nine-grid call does
    // the work. Only this branch follows tile_; the grid below stretches every part.
    if (scale_ == srcScale_) {
        rt->DrawBitmap9Patch(rect, *image_, src, margin_,
                             MAKE_EXPAND_MODE(tile_ ? EM_TILE : EM_STRETCH, filter_), alpha * alpha_ / 255);
        return;
    }
    // Draw at 100 into a scaled grid: each of the nine parts is stretched to its scaled size.
    const int xd[4] = {rect.left, rect.left + Px(margin_.left), rect.right - Px(margin_.right), rect.right};
    const int yd[4] = {rect.top, rect.top + Px(margin_.top), rect.bottom - Px(margin_.bottom), rect.bottom};
    // The source grid uses the raw margins while the target grid uses the scaled ones. A margin of
    // 10 declared at scale 100 and drawn at 200 reads 10 image pixels and fills 20 on the target.
    const int xs[4] = {src.left, src.left + margin_.left, src.right - margin_.right, src.right};
    const int ys[4] = {src.top, src.top + margin_.top, src.bottom - margin_.bottom, src.bottom};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rt->DrawBitmapEx(CRect(xd[c], yd[r], xd[c + 1], yd[r + 1]), *image_,
                             CRect(xs[c], ys[r], xs[c + 1], ys[r + 1]), MAKE_EXPAND_MODE(EM_STRETCH, filter_),
                             alpha * alpha_ / 255);
}

ISkinObjPtr SSkinImgFrame::Scale(int scale) const {
    auto copy = std::make_shared<SSkinImgFrame>(*this);
    copy->scale_ = scale;
    return copy;
}

bool SSkinColorRect::SetAttribute(const SStringW& name, const SStringW& value) {
    // The row number is the state number that DrawByState receives, so the order here must stay
    // normal, hover, pushdown, disable.
    static const wchar_t* const kStates[4][2] = {{L"normal", L"colorNormal"},
                                                 {L"hover", L"colorHover"},
                                                 {L"pushdown", L"colorPushdown"},
                                                 {L"disable", L"colorDisable"}};
    for (int i = 0; i < 4; ++i)
        if (name == kStates[i][0] || name == kStates[i][1] || (i == 0 && name == L"color"))
            return ParseColor(value, &colors_[i]);
    if (name == L"border" || name == L"colorBorder") return ParseColor(value, &border_);
    if (name == L"borderWidth") {
        // A width of 0 is accepted and switches the border off.
        borderWidth_ = std::max(ParseInt(value, 1), 0);
        return true;
    }
    if (name == L"radius" || name == L"cornerSize") {
        auto v = Split(value, L',');
        // A single number serves both axes; "6,3" gives 6 across and 3 down.
        radius_ = CPoint(ParseInt(v[0]), ParseInt(v.size() > 1 ? v[1] : v[0]));
        return true;
    }
    return ISkinObj::SetAttribute(name, value);
}

void SSkinColorRect::DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const {
    // The range test has to come before the array access. A state without a colour of its own
    // borrows the normal one; if that is unset too, only the border is drawn.
    if (state < 0 || state >= 4 || colors_[state] == CR_INVALID) state = 0;
    // The alpha multiplies with the one in force and stays on the target, so every path from here
    // must reach PopAlpha with the old value.
    int old = rt->PushAlpha(alpha * alpha_ / 255);
    CPoint r(Px(radius_.x), Px(radius_.y));
    if (colors_[state] != CR_INVALID) {
        if (r.x || r.y)
            rt->FillSolidRoundRect(rect, r, colors_[state]);
        else
            rt->FillSolidRect(rect, colors_[state]);
    }
    if (border_ != CR_INVALID && borderWidth_ > 0) {
        // Scaling down must not lose a border that was asked for, hence at least one pixel.
        int w = std::max(1, Px(borderWidth_));
        if (r.x || r.y)
            rt->DrawRoundRect(rect, r, border_, w);
        else
            rt->DrawRectangle(rect, border_, w);
    }
    rt->PopAlpha(old);
}

ISkinObjPtr SSkinColorRect::Scale(int scale) const {
    auto copy = std::make_shared<SSkinColorRect>(*this);
    copy->scale_ = scale;
    return copy;
}

bool SSkinScrollbar::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == L"margin") {
        // Unlike the frame skin, the margin here is one number for all four sides.
        int m = ParseInt(value);
        margin_ = CRect(m, m, m, m);
        return true;
    }
    if (name == L"hasgripper") {
        hasGripper_ = ParseBool(value);
        return true;
    }
    return SSkinImgList::SetAttribute(name, value);
}

void SSkinScrollbar::DrawPart(IRenderTarget* rt, const CRect& rect, int part, int state, bool vertical,
                              int alpha) const {
    if (!image_) return;
    // Grid: 4 columns of parts, 8 rows: 4 states of the vertical bar, then 4 of the horizontal one.
    int cw = image_->Width() / 4, ch = image_->Height() / 8;
    if (state < 0 || state > 3) state = 0;
    // The horizontal states follow the vertical ones: a horizontal bar in state 2 uses row 6,
    // which with cells 16 pixels high spans 96 to 112 in the image.
    int row = (vertical ? 0 : 4) + state;
    CRect src(part * cw, row * ch, (part + 1) * cw, (row + 1) * ch);
    // Only the thumb and the rail keep their edges; the other parts get zero margins and are
    // stretched as one piece.
    CRect m = (part == kThumb || part == kRail) ? margin_ : CRect();
    if (scale_ == srcScale_) {
        rt->DrawBitmap9Patch(rect, *image_, src, m, MAKE_EXPAND_MODE(EM_STRETCH, filter_),
                             alpha * alpha_ / 255);
        return;
    }
    // The margins are image pixels: at another scale they take their scaled size, or a thumb drawn
    // for 200 % would be all margin (and nothing but its transparent edges) at 100 %.
    const int xd[4] = {rect.left, rect.left + Px(m.left), rect.right - Px(m.right), rect.right};
    const int yd[4] = {rect.top, rect.top + Px(m.top), rect.bottom - Px(m.bottom), rect.bottom};
    const int xs[4] = {src.left, src.left + m.left, src.right - m.right, src.right};
    const int ys[4] = {src.top, src.top + m.top, src.bottom - m.bottom, src.bottom};
    // Zero margins leave the outer cells without extent, and a target shorter than its two margins
    // turns the middle cell inside out. Both kinds are skipped.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (xd[c + 1] > xd[c] && yd[r + 1] > yd[r])
                rt->DrawBitmapEx(CRect(xd[c], yd[r], xd[c + 1], yd[r + 1]), *image_,
                                 CRect(xs[c], ys[r], xs[c + 1], ys[r + 1]),
                                 MAKE_EXPAND_MODE(EM_STRETCH, filter_), alpha * alpha_ / 255);
}

void SSkinScrollbar::DrawByState(IRenderTarget* rt, const CRect& rect, int state, int alpha) const {
    // As a window's skin: a bar along the longer side with its rail, arrows and a thumb in the middle.
    bool vertical = rect.Height() >= rect.Width();
    // The arrows are squares as long as the bar is thick. A square rectangle counts as vertical.
    int thick = vertical ? rect.Width() : rect.Height();
    // The rail covers the full length and goes first, so that the arrows and the thumb lie on top
    // of it.
    DrawPart(rt, rect, kRail, state, vertical, alpha);
    CRect a = vertical ? CRect(rect.left, rect.top, rect.right, rect.top + thick)
                       : CRect(rect.left, rect.top, rect.left + thick, rect.bottom);
    CRect b = vertical ? CRect(rect.left, rect.bottom - thick, rect.right, rect.bottom)
                       : CRect(rect.right - thick, rect.top, rect.right, rect.bottom);
    DrawPart(rt, a, kArrowUp, state, vertical, alpha);
    DrawPart(rt, b, kArrowDown, state, vertical, alpha);
    // The thumb takes the middle third between the arrows. A bar 20 wide and 200 high, starting at
    // 0, leaves 160, so the thumb runs from 20 + 53 = 73 to 20 + 106 = 126.
    int len = (vertical ? rect.Height() : rect.Width()) - 2 * thick;
    CRect t = vertical ? CRect(rect.left, a.bottom + len / 3, rect.right, a.bottom + 2 * len / 3)
                       : CRect(a.right + len / 3, rect.top, a.right + 2 * len / 3, rect.bottom);
    DrawPart(rt, t, kThumb, state, vertical, alpha);
}

ISkinObjPtr SSkinScrollbar::Scale(int scale) const {
    auto copy = std::make_shared<SSkinScrollbar>(*this);
    copy->scale_ = scale;
    return copy;
}

bool SSkinShadow::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == L"size")
        size_ = std::clamp(ParseInt(value, 12), 0, 64);
    else if (name == L"radius")
        radius_ = std::clamp(ParseInt(value, 4), 0, 64);
    else if (name == L"color")
        return ParseColor(value, &color_);
    else if (name == L"fill")
        return ParseColor(value, &fill_);
    else
        return ISkinObj::SetAttribute(name, value);
    return true;
}

void SSkinShadow::DrawByState(IRenderTarget* rt, const CRect& rect, int, int alpha) const {
    // The body lines up with the window's padding, which the layout rounds to the nearest pixel.
    int size = static_cast<int>(std::lround(size_ * scale_ / double(srcScale_))), radius = Px(radius_);
    int old = rt->PushAlpha(alpha * alpha_ / 255);
    // Rings from the outside in; each adds a little, so the shadow darkens towards the body smoothly.
    int a = int(color_ >> 24);
    // The colour's own alpha is taken out and spread over the rings, each of which puts its share
    // back into the top byte.
    COLORREF rgb = color_ & 0x00FFFFFF;
    for (int i = 0; i < size; ++i) {
        CRect r = rect;
        r.DeflateRect(i, i, i, i);
        // The shares grow linearly and add up to about the full alpha: with size 4 and alpha 80
        // they are 8, 16, 24 and 32. Each ring is a filled shape reaching under the later ones, so
        // the shares build up inwards. With size 0 the loop is not entered, and the division by
        // size is not reached.
        int ringAlpha = std::max(1, a * 2 * (i + 1) / (size * (size + 1)));
        // The corner radius shrinks by one with each step inwards, down to radius + 1 at the last
        // ring, so the corners stay concentric with those of the body.
        rt->FillSolidRoundRect(r, CPoint(radius + size - i, radius + size - i),
                               rgb | (COLORREF(ringAlpha) << 24));
    }
    CRect body = rect;
    body.DeflateRect(size, size, size, size);
    rt->PopAlpha(old);
    old = rt->PushAlpha(alpha * alpha_ / 255);
    // The body comes last, over the rings that extend beneath it; a translucent fill lets their
    // colour show through.
    rt->FillSolidRoundRect(body, CPoint(radius, radius), fill_);
    rt->PopAlpha(old);
}

ISkinObjPtr SSkinShadow::Scale(int scale) const {
    auto copy = std::make_shared<SSkinShadow>(*this);
    copy->scale_ = scale;
    return copy;
}

// The built-in classes are tried first, so the application cannot replace one under the same name.
// The result may be null, which LoadSkins checks.
ISkinObjPtr CreateSkinByClass(const SStringW& cls) {
    if (cls == SSkinShadow::kClassName) return std::make_shared<SSkinShadow>();
    if (cls == SSkinImgList::kClassName) return std::make_shared<SSkinImgList>();
    if (cls == SSkinImgFrame::kClassName) return std::make_shared<SSkinImgFrame>();
    if (cls == SSkinColorRect::kClassName) return std::make_shared<SSkinColorRect>();
    if (cls == SSkinScrollbar::kClassName) return std::make_shared<SSkinScrollbar>();
    return SApplication::getSingleton().CreateSkinByName(cls);
}

int SSkinPool::LoadSkins(const pugi::xml_node& skinElement) {
    int n = 0;
    for (pugi::xml_node child : skinElement.children()) {
        // Comments and text between the elements are nodes too and are passed over.
        if (child.type() != pugi::node_element) continue;
        ISkinObjPtr skin = CreateSkinByClass(Utf8ToW(child.name()));
        if (!skin) continue;
        skin->InitFromXml(child);
        // The pool finds skins by name only, so one without a name could not be reached. The count
        // returned covers the skins added, including one that replaces another of the same name.
        if (skin->GetName().empty()) continue;
        AddSkin(skin);
        ++n;
    }
    return n;
}

void SSkinPool::AddSkin(ISkinObjPtr skin) {
    // Copies scaled from an earlier skin of this name must go, or GetSkin would keep returning
    // them. Holders of an old copy keep it alive through their shared pointer.
    for (auto it = scaled_.begin(); it != scaled_.end();)
        it = it->first.first == skin->GetName() ? scaled_.erase(it) : std::next(it);
    skins_[skin->GetName()] = std::move(skin);
}

ISkinObjPtr SSkinPool::GetSkin(const SStringW& name, int scale) {
    auto it = skins_.find(name);
    if (it == skins_.end()) return nullptr;
    // A skin already at the wanted scale is returned itself, without a copy.
    if (it->second->GetScale() == scale) return it->second;
    // The empty slot is filled on the first request for this name and scale, and later requests
    // share that copy. Copies are made from the pooled original, not from one another, and an
    // unknown name returned earlier without leaving an entry.
    auto& slot = scaled_[{name, scale}];
    if (!slot) slot = it->second->Scale(scale);
    return slot;
}

}  // namespace SOUI
