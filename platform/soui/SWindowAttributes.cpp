// The attributes every window takes from its layout: one handler per attribute name, looked up by the
// name in lower case. Controls handle their own names before these and pass the rest on.
#include <cwchar>
#include <functional>
#include <unordered_map>

#include "soui/SApplication.h"
#include "soui/SWindow.h"

namespace SOUI {

// Only a prefix at the very start counts, and it is matched case-sensitively. The result is not
// resolved again, so a named string whose own text begins with "@color/" comes back as that text.
// A colour name the application does not know gives an empty string, while a value without either
// prefix passes through unchanged.
SStringW SWindow::ResolveValue(const SStringW& value) const {
    // "@string/name" and "@color/name" refer to the UI definition's named values.
    auto& app = SApplication::getSingleton();
    if (value.rfind(L"@string/", 0) == 0) return app.GetString(value.substr(8));
    if (value.rfind(L"@color/", 0) == 0) {
        COLORREF c;
        if (!app.GetColor(value.substr(7), &c)) return SStringW();
        wchar_t buf[16];
        // The colour becomes text again because handlers take strings. A COLORREF holds red in its
        // lowest byte, so the bytes are written from the low end up: 0x80332211 becomes
        // "#11223380", with the top byte last. That is nine characters and a terminator, which
        // fits the buffer of 16.
        std::swprintf(buf, 16, L"#%02x%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        return buf;
    }
    return value;
}

namespace {

// Reads one part of a `pos` list: an optional leading mark picks the kind and the rest is the
// size. "10" gives kAbs with 10, "[5" gives kPrevFar with 5, and "@30" gives kSize with 30.
// Returns false for a blank part and leaves the item untouched.
bool ParsePosItem(const SStringW& raw, SWindow::PosItem* item) {
    SStringW s = Trim(raw);
    if (s.empty()) return false;
    using K = SWindow::PosItem;
    item->kind = K::kAbs;
    switch (s[0]) {
        case L'[':
            item->kind = K::kPrevFar, s = s.substr(1);
            break;
        case L'{':
            item->kind = K::kPrevNear, s = s.substr(1);
            break;
        case L'|':
            item->kind = K::kCenter, s = s.substr(1);
            break;
        case L'@':
            item->kind = K::kSize, s = s.substr(1);
            break;
        // The minus sign is a mark here, not part of the number: "-10" means kFar with size 10,
        // never an absolute position of -10.
        case L'-':
            item->kind = K::kFar, s = s.substr(1);
            break;
        default:
            break;
    }
    item->size = SLayoutSize::Parse(s);
    return true;
}

// Sides are in the order left, top, right, bottom. One size fills all four; two give left and
// right, then top and bottom, so "4,8" yields 4, 8, 4, 8. From four on, the first four are taken.
// With none or three, `out` keeps what it held.
void ParseFour(const SStringW& value, SLayoutSize out[4]) {
    auto v = ParseSizeList(value);
    if (v.size() == 1)
        out[0] = out[1] = out[2] = out[3] = v[0];
    else if (v.size() == 2)
        out[0] = out[2] = v[0], out[1] = out[3] = v[1];
    else if (v.size() >= 4)
        std::copy(v.begin(), v.begin() + 4, out);
}

}  // namespace

// One entry of the attribute table. The handler gets the window as an argument and holds no state
// of its own, so a single table serves every window. Besides S_OK and E_FAIL it may answer S_FALSE
// when nothing changed, as the skin handler does.
struct SWindow::AttributeHandler {
    // Takes the resolved value; S_OK, or E_FAIL for a value the attribute cannot take.
    std::function<int(SWindow& w, const SStringW& value, bool loading)> set;
    bool relayout = false;  // a new value can change the layout
};

// Builds the table on the first call and only looks names up afterwards. The small factories below
// turn a member pointer or an index into a handler; being inside a member function, they may reach
// private fields. `lname` must already be in lower case, and so must every key added to the table,
// or it will never be found.
const SWindow::AttributeHandler* SWindow::FindAttributeHandler(const SStringW& lname) {
    using Set = std::function<int(SWindow&, const SStringW&, bool)>;
    // Handlers of the attributes that store their value as it is, as a flag or as a size.
    auto text = [](SStringW SWindow::*field) -> Set {
        return [field](SWindow& w, const SStringW& v, bool) {
            w.*field = v;
            return S_OK;
        };
    };
    auto flag = [](bool SWindow::*field) -> Set {
        return [field](SWindow& w, const SStringW& v, bool) {
            w.*field = ParseBool(v);
            return S_OK;
        };
    };
    auto four = [](SLayoutSize(SWindow::*field)[4]) -> Set {
        return [field](SWindow& w, const SStringW& v, bool) {
            ParseFour(v, w.*field);
            return S_OK;
        };
    };
    auto layoutSize = [](SLayoutSize LayoutParam::*field) -> Set {
        return [field](SWindow& w, const SStringW& v, bool) {
            w.layout_.*field = SLayoutSize::Parse(v);
            return S_OK;
        };
    };
    // Besides the size, this records that one was given, which the value alone cannot show because
    // an unset width or height defaults to wrap-content.
    auto dimension = [](SLayoutSize LayoutParam::*size, bool LayoutParam::*set) -> Set {
        return [size, set](SWindow& w, const SStringW& v, bool) {
            w.layout_.*size = SLayoutSize::Parse(v);
            w.layout_.*set = true;
            return S_OK;
        };
    };
    // The margins of one axis: left and right (0), or top and bottom (1).
    auto marginPair = [](int first) -> Set {
        // Opposite sides lie two apart in the array: 0 writes left and right (0 and 2), 1 writes
        // top and bottom (1 and 3).
        return [first](SWindow& w, const SStringW& v, bool) {
            w.margin_[first] = w.margin_[first + 2] = SLayoutSize::Parse(v);
            return S_OK;
        };
    };
    auto extendSide = [](int side) -> Set {
        return [side](SWindow& w, const SStringW& v, bool) {
            w.layout_.extend[side] = SLayoutSize::Parse(v);
            return S_OK;
        };
    };
    // The index follows SkinState: 0 normal, 1 hover, 2 pushed, 3 disabled.
    auto textColor = [](int state) -> Set {
        return [state](SWindow& w, const SStringW& v, bool) {
            return ParseColor(v, &w.colorText_[state]) ? S_OK : E_FAIL;
        };
    };
    auto minMaxSize = [](bool min) -> Set {
        return [min](SWindow& w, const SStringW& v, bool) {
            auto sizes = ParseSizeList(v);
            // A single size holds for both axes, so "100" limits width and height alike. Any other
            // count is refused before a limit is written, so the old limits stay.
            if (sizes.size() == 1) sizes.push_back(sizes[0]);
            if (sizes.size() != 2) return E_FAIL;
            if (min)
                w.layout_.minW = sizes[0], w.layout_.minH = sizes[1];
            else
                w.layout_.maxW = sizes[0], w.layout_.maxH = sizes[1];
            return S_OK;
        };
    };
    auto padding = four(&SWindow::padding_);
    auto colorBkgnd = [](SWindow& w, const SStringW& v, bool) {
        return ParseColor(v, &w.colorBkgnd_) ? S_OK : E_FAIL;
    };
    // Only the first character after trimming decides: "1", "true" and "Yes" show the window, and
    // anything else, a blank value included, hides it. While loading just the flag is written;
    // later changes go through SetVisible.
    auto visible = [](SWindow& w, const SStringW& v, bool loading) {
        const SStringW t = Trim(v);
        const bool vis =
            !t.empty() && (t[0] == L'1' || t[0] == L't' || t[0] == L'T' || t[0] == L'y' || t[0] == L'Y');
        if (loading)
            w.visible_ = vis;
        else
            w.SetVisible(vis, true);
        return S_OK;
    };
    auto round = [](SWindow& w, const SStringW& v, bool) {
        auto parts = Split(v, L',');
        // One number serves both radii: "8" gives (8, 8), "8,4" gives (8, 4).
        w.round_ = CPoint(ParseInt(parts[0]), ParseInt(parts.size() > 1 ? parts[1] : parts[0]));
        return S_OK;
    };

    // The second member of an entry is its `relayout` flag; entries without it only repaint.
    // Several names may share one handler, such as "padding" and "inset", and then write the same
    // field, so the one set last wins.
    static const std::unordered_map<SStringW, AttributeHandler> handlers = {
        // Identity and text.
        {L"name", {text(&SWindow::name_)}},
        {L"id", {[](SWindow& w, const SStringW& v, bool) {
             // The three dialog names are matched exactly, case included; other values are read as
             // a number.
             w.id_ = v == L"IDOK"       ? win::IDOK
                     : v == L"IDCANCEL" ? win::IDCANCEL
                     : v == L"IDCLOSE"  ? win::IDCLOSE
                                        : ParseInt(v);
             return S_OK;
         }}},
        {L"class",
         {[](SWindow& w, const SStringW& v, bool loading) {
              w.cls_ = v;
              // While loading only the name is stored, since creation applies the class style in
              // its own place, before the element's own attributes. Applying it here as well could
              // override attributes already set.
              if (!loading) w.ApplyClass(v);
              return S_OK;
          },
          true}},
        {L"text", {text(&SWindow::text_), true}},
        {L"tip", {text(&SWindow::tip_)}},
        {L"tooltip", {text(&SWindow::tip_)}},
        {L"trctx", {text(&SWindow::trCtx_)}},
        // Layout.
        {L"pos",
         {[](SWindow& w, const SStringW& v, bool) {
              // A new list replaces the old one instead of extending it. Blank parts are dropped,
              // so the items after them move up one place.
              w.layout_.pos.clear();
              for (auto& part : Split(v, L',')) {
                  PosItem item;
                  if (ParsePosItem(part, &item)) w.layout_.pos.push_back(item);
              }
              return S_OK;
          },
          true}},
        {L"size",
         {[](SWindow& w, const SStringW& v, bool) {
              auto sizes = ParseSizeList(v);
              // Unlike "minsize", a single size is not taken for both axes; the value is refused
              // and the old size stays.
              if (sizes.size() != 2) return E_FAIL;
              w.layout_.width = sizes[0], w.layout_.height = sizes[1];
              w.layout_.widthSet = w.layout_.heightSet = true;
              return S_OK;
          },
          true}},
        {L"width", {dimension(&LayoutParam::width, &LayoutParam::widthSet), true}},
        {L"height", {dimension(&LayoutParam::height, &LayoutParam::heightSet), true}},
        {L"offset",
         {[](SWindow& w, const SStringW& v, bool) {
              auto parts = Split(v, L',');
              if (parts.size() != 2) return E_FAIL;
              w.layout_.offsetX = std::wcstof(parts[0].c_str(), nullptr);
              w.layout_.offsetY = std::wcstof(parts[1].c_str(), nullptr);
              return S_OK;
          },
          true}},
        {L"weight",
         {[](SWindow& w, const SStringW& v, bool) {
              // Negative weights become 0. With 0 as the first argument of std::max, a NaN also
              // ends up as 0, because the comparison with it is false; swapping the arguments
              // would let it through.
              w.layout_.weight = std::max(0.f, std::wcstof(v.c_str(), nullptr));
              return S_OK;
          },
          true}},
        {L"extend",
         {[](SWindow& w, const SStringW& v, bool) {
              ParseFour(v, w.layout_.extend);
              return S_OK;
          },
          true}},
        {L"extend_left", {extendSide(0), true}},
        {L"extend_top", {extendSide(1), true}},
        {L"extend_right", {extendSide(2), true}},
        {L"extend_bottom", {extendSide(3), true}},
        {L"minsize", {minMaxSize(true), true}},
        {L"maxsize", {minMaxSize(false), true}},
        {L"minwidth", {layoutSize(&LayoutParam::minW), true}},
        {L"minheight", {layoutSize(&LayoutParam::minH), true}},
        {L"maxwidth", {layoutSize(&LayoutParam::maxW), true}},
        {L"maxheight", {layoutSize(&LayoutParam::maxH), true}},
        {L"layout",
         {[](SWindow& w, const SStringW& v, bool) {
              const SStringW kind = ToLower(v);
              // An unknown layout name falls back to anchor layout rather than being refused.
              w.layoutKind_ = kind == L"hbox" || kind == L"horizontal" ? kHBox
                              : kind == L"vbox" || kind == L"vertical" ? kVBox
                                                                       : kAnchorLayout;
              return S_OK;
          },
          true}},
        {L"gravity",
         {[](SWindow& w, const SStringW& v, bool) {
              const SStringW g = ToLower(v);
              // "right" and "bottom" share one value because the field means the far end of the
              // cross axis: the right edge in a vertical box, the bottom edge in a horizontal one.
              w.childGravity_ = g == L"center"                      ? DT_CENTER
                                : (g == L"right" || g == L"bottom") ? DT_RIGHT
                                                                    : DT_LEFT;
              return S_OK;
          },
          true}},
        {L"padding", {padding, true}},
        {L"inset", {padding, true}},
        {L"margin", {four(&SWindow::margin_), true}},
        {L"margin-x", {marginPair(0), true}},
        {L"margin-y", {marginPair(1), true}},
        // States and behaviour.
        {L"visible", {visible, true}},
        {L"show", {visible, true}},
        {L"display", {flag(&SWindow::display_), true}},
        {L"enable", {[](SWindow& w, const SStringW& v, bool loading) {
             if (loading) {
                 // Loading sets the window's own flag and its state bit together, without calling
                 // EnableWindow. The two must agree: the flag is what keeps the window disabled
                 // when its parent is enabled later.
                 w.ownDisabled_ = !ParseBool(v);
                 w.state_ = w.ownDisabled_ ? w.state_ | WndState_Disable : w.state_ & ~WndState_Disable;
             } else
                 w.EnableWindow(ParseBool(v));
             return S_OK;
         }}},
        {L"check", {[](SWindow& w, const SStringW& v, bool loading) {
             if (loading)
                 w.state_ = ParseBool(v) ? w.state_ | WndState_Check : w.state_ & ~WndState_Check;
             else
                 w.SetCheck(ParseBool(v));
             return S_OK;
         }}},
        {L"focusable", {flag(&SWindow::focusable_)}},
        {L"tabstop", {[](SWindow& w, const SStringW& v, bool) {
             // "0" is not the same as leaving the attribute out: it takes even a focusable control
             // out of the Tab order, while the initial -1 lets the control's kind decide. "1" also
             // makes HoldsTabStops answer false by default, so Tab treats the window and its
             // contents as one control.
             w.tabStop_ = ParseBool(v) ? 1 : 0;
             return S_OK;
         }}},
        {L"msgtransparent", {flag(&SWindow::msgTransparent_)}},
        {L"clipclient", {flag(&SWindow::clipClient_)}},
        {L"cursor", {[](SWindow& w, const SStringW& v, bool) {
             w.cursor_ = ToLower(v);
             return S_OK;
         }}},
        {L"accel", {[](SWindow& w, const SStringW& v, bool) {
             // A text that is no accelerator parses to 0, which leaves the window without a key
             // and still counts as success.
             w.accel_ = ParseAccelKey(v);
             return S_OK;
         }}},
        // Drawing.
        {L"alpha", {[](SWindow& w, const SStringW& v, bool) {
             // Out-of-range numbers are clamped, so 300 becomes 255 and -20 becomes 0.
             w.alpha_ = std::clamp(ParseInt(v, 255), 0, 255);
             return S_OK;
         }}},
        {L"colortext", {textColor(0)}},
        {L"colortexthover", {textColor(1)}},
        {L"colortextpush", {textColor(2)}},
        {L"colortextpushdown", {textColor(2)}},
        {L"colortextdisable", {textColor(3)}},
        {L"colorbkgnd", {colorBkgnd}},
        {L"background", {colorBkgnd}},
        {L"font",
         {[](SWindow& w, const SStringW& v, bool) {
              w.fontDesc_ = v;
              // Marks that the window has a font description of its own. Text size depends on the
              // font, so this entry asks for a new layout.
              w.hasFont_ = true;
              return S_OK;
          },
          true}},
        {L"align", {[](SWindow& w, const SStringW& v, bool) {
             const SStringW a = ToLower(v);
             w.align_ = a == L"center" ? DT_CENTER : a == L"right" ? DT_RIGHT : DT_LEFT;
             // Records that an alignment was given, since DT_LEFT is also the initial value and
             // cannot tell the two cases apart.
             w.alignSet_ = true;
             return S_OK;
         }}},
        {L"valign", {[](SWindow& w, const SStringW& v, bool) {
             const SStringW a = ToLower(v);
             w.valign_ = (a == L"middle" || a == L"center") ? DT_VCENTER
                         : a == L"bottom"                   ? DT_BOTTOM
                                                            : DT_TOP;
             return S_OK;
         }}},
        {L"dotted", {flag(&SWindow::dotted_)}},
        {L"multilines", {flag(&SWindow::multiLines_), true}},
        {L"wordbreak", {flag(&SWindow::wordBreak_), true}},
        {L"skin",
         {[](SWindow& w, const SStringW& v, bool) {
              // The skin it has already: nothing to lay out or paint again.
              if (v == w.skinName_ && !w.ownSkin_) return S_FALSE;
              w.skinName_ = v;
              // A skin set as an object is dropped so that the name takes over. This is why the
              // test above lets the same name through while such an object is held.
              w.ownSkin_.reset();
              return S_OK;
          },
          true}},
        {L"ncskin", {text(&SWindow::ncSkinName_)}},
        {L"round", {round}},
        {L"corner", {round}},
    };
    auto it = handlers.find(lname);
    // The table is static and never modified, so the pointer stays valid after the call.
    return it == handlers.end() ? nullptr : &it->second;
}

// Resolves the value, finds the handler by the lower-case name and lets it store the value; layout
// and painting are requested here, not in most handlers. A derived control that passes a name on
// can use the result to learn whether it was taken.
int SWindow::SetAttribute(const SStringW& name, const SStringW& rawValue, bool loading) {
    const SStringW value = ResolveValue(rawValue);
    const AttributeHandler* handler = FindAttributeHandler(ToLower(name));
    if (!handler) {
        // The key keeps the caller's spelling, and the value is stored already resolved, so a
        // later change to a named string does not reach it.
        extraAttrs_[name] = value;  // kept for the controls built on top, which read their own names
        return S_FALSE;
    }
    const int result = handler->set(*this, value, loading);
    // Both S_FALSE and E_FAIL end here, so an unchanged or refused value costs no layout or
    // repaint.
    if (result != S_OK) return result;
    if (!loading) {
        if (handler->relayout) RequestRelayout();
        Invalidate();
    }
    return S_OK;
}

// Answers only for names that had no handler. "width" or "text" give an empty string even when
// set, as does a name never set. The lookup is case-sensitive, so the name must be spelled as it
// was in SetAttribute.
SStringW SWindow::GetAttribute(const SStringW& name) const {
    auto it = extraAttrs_.find(name);
    return it == extraAttrs_.end() ? SStringW() : it->second;
}

}  // namespace SOUI
