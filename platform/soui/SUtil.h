// Basic toolkit types: strings, rectangles, colours, layout sizes with units, scale, attribute values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/Types.h"

namespace SOUI {

using SStringW = std::wstring;  // the toolkit's text type; values are copied between threads, never shared
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

SStringW Utf8ToW(std::string_view utf8);
std::string WToUtf8(const SStringW& s);
bool EqualsNoCase(const SStringW& a, const SStringW& b);
SStringW ToLower(SStringW s);
SStringW Trim(const SStringW& s);
std::vector<SStringW> Split(const SStringW& s, wchar_t sep);

struct CPoint : win::POINT {
    CPoint() = default;
    CPoint(int x_, int y_) { x = x_, y = y_; }
};
struct CSize : win::SIZE {
    CSize() = default;
    CSize(int w, int h) { cx = w, cy = h; }
};
struct CRect : win::RECT {
    CRect() = default;
    CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    CRect(const win::RECT& r) : win::RECT(r) {}
    CPoint TopLeft() const { return CPoint(left, top); }
    CSize Size() const { return CSize(Width(), Height()); }
    bool PtInRect(CPoint p) const { return Contains(p); }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    void DeflateRect(int l, int t, int r, int b) { left += l, top += t, right -= r, bottom -= b; }
    void DeflateRect(const CRect& m) { DeflateRect(m.left, m.top, m.right, m.bottom); }
    void InflateRect(int l, int t, int r, int b) { DeflateRect(-l, -t, -r, -b); }
    CRect Intersect(const CRect& o) const {
        CRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom));
        if (r.right < r.left) r.right = r.left;
        if (r.bottom < r.top) r.bottom = r.top;
        return r;
    }
};

// The top-left corner of a pop-up menu of `size` opened at the screen point `at` on the screen `area`:
// left of the point at the area's right edge, above it at the bottom edge, and kept on the area even when
// the point lies off it (a button of a window wider than the screen); at the area's top-left when larger.
CPoint PlaceMenuOnScreen(const CRect& area, CPoint at, CSize size);

// Colours are 0xAABBGGRR: red in the low byte, alpha in the top byte. Layouts write "#RRGGBB" (opaque)
// or "#RRGGBBAA" (alpha last). The invalid colour is white with alpha 0.
using COLORREF = std::uint32_t;
constexpr COLORREF CR_INVALID = 0x00FFFFFF;
constexpr COLORREF RGBA(int r, int g, int b, int a) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16) |
           (COLORREF(a & 0xFF) << 24);
}
// The colour with another alpha.
constexpr COLORREF WithAlpha(COLORREF c, int a) {
    return (c & 0x00FFFFFF) | (COLORREF(a & 0xFF) << 24);
}
// The colour mixed with opaque white: 0 % keeps it, 100 % is white (light tints of an accent).
constexpr COLORREF MixWithWhite(COLORREF c, int percent) {
    auto mix = [percent](COLORREF v) { return int(v & 0xFF) + (255 - int(v & 0xFF)) * percent / 100; };
    return RGBA(mix(c), mix(c >> 8), mix(c >> 16), 255);
}
// "#RGB", "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)", "rgba(r,g,b,a)"; false for anything else (empty too).
bool ParseColor(const SStringW& text, COLORREF* out);

// A size written in a layout: a number and a unit ("30dp", "5px", "12" in the default unit). -1 means
// wrap the content, -2 match the parent. dp becomes pixels as value x scale / 100, rounded to nearest.
class SLayoutSize {
public:
    enum Unit { px, dp };
    static constexpr float kWrapContent = -1.f;
    static constexpr float kMatchParent = -2.f;
    static Unit defUnit;  // the unit of plain numbers (dp for the program)

    SLayoutSize() = default;
    SLayoutSize(float v, Unit u) : value(v), unit(u) {}
    static SLayoutSize Parse(const SStringW& text);
    bool IsWrapContent() const { return value == kWrapContent; }
    bool IsMatchParent() const { return value == kMatchParent; }
    bool IsSpecial() const { return IsWrapContent() || IsMatchParent(); }
    int ToPixel(int scale) const;

    float value = 0.f;
    Unit unit = dp;
};

// Scales are percent (100 = 96 dpi), normalised to 100, 125, ... 300.
int NormalizeScale(int scale);

// Attribute values.
bool ParseBool(const SStringW& text);             // "0"/"false" (any case) false, anything else true
int ParseInt(const SStringW& text, int def = 0);  // decimal or 0x hexadecimal
std::vector<SLayoutSize> ParseSizeList(const SStringW& text);  // "1,2,3,4", units allowed per item

}  // namespace SOUI
