/*
 * Converts attribute text into the toolkit's values and does the small arithmetic that layouts
 * share. The parsers trim first and mostly build on one another: colours and size lists are split
 * at commas, and colour components go through the integer parser. Malformed numbers do not throw;
 * they become a default or zero, while a malformed colour is reported by the return value. The one
 * shared state is the default unit, which is read when a size is parsed, so changing it later
 * leaves parsed sizes alone.
 */
#include "soui/SUtil.h"

#include <cmath>
#include <cwctype>

#include "encoding/TextCodec.h"
#include "soui/SQtBridge.h"

namespace SOUI {

SLayoutSize::Unit SLayoutSize::defUnit = SLayoutSize::dp;

SStringW Utf8ToW(std::string_view utf8) {
    return DecodeUtf8(utf8);
}

std::string WToUtf8(const SStringW& s) {
    return EncodeUtf8(s);
}

bool EqualsNoCase(const SStringW& a, const SStringW& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

SStringW ToLower(SStringW s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

SStringW Trim(const SStringW& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b])) ++b;
    while (e > b && std::iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The result has at least one item, and empty items are kept: "a,,b" gives three and an empty text
// gives one empty item. Callers that count parts rely on this.
std::vector<SStringW> Split(const SStringW& s, wchar_t sep) {
    std::vector<SStringW> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        out.push_back(Trim(s.substr(start, p == SStringW::npos ? SStringW::npos : p - start)));
        if (p == SStringW::npos) break;
        start = p + 1;
    }
    return out;
}

bool ParseColor(const SStringW& raw, COLORREF* out) {
    SStringW text = Trim(raw);
    if (text.empty()) return false;
    auto hex = [](const SStringW& s, unsigned* v) {
        if (s.empty()) return false;
        unsigned r = 0;
        for (wchar_t c : s) {
            if (!std::iswxdigit(c)) return false;
            r = r * 16 + (std::iswdigit(c) ? c - L'0' : (std::towlower(c) - L'a' + 10));
        }
        *v = r;
        return true;
    };
    if (text[0] == L'#') {
        SStringW h = text.substr(1);
        unsigned v = 0;
        if (!hex(h, &v)) return false;
        if (h.size() == 3) {
            // Multiplying by 17 doubles the hex digit, so F becomes 255: "#f80" gives 255, 136, 0.
            int r = (v >> 8) & 0xF, g = (v >> 4) & 0xF, b = v & 0xF;
            *out = RGBA(r * 17, g * 17, b * 17, 255);
        } else if (h.size() == 6) {
            *out = RGBA((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255);
        } else if (h.size() == 8) {
            *out = RGBA((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        } else {
            return false;
        }
        return true;
    }
    SStringW lower = ToLower(text);
    bool rgba = lower.rfind(L"rgba(", 0) == 0, rgb = lower.rfind(L"rgb(", 0) == 0;
    if ((rgba || rgb) && lower.back() == L')') {
        // The length leaves out both brackets: "rgb(1,2,3)" has 10 characters and the bracket at
        // 3, so 5 characters, "1,2,3", remain.
        size_t open = lower.find(L'(');
        auto parts = Split(lower.substr(open + 1, lower.size() - open - 2), L',');
        if (parts.size() != (rgba ? 4u : 3u)) return false;
        // The preset 255 makes the three-part form opaque. A part that is no number becomes 0, and
        // RGBA keeps only the low byte, so 256 also becomes 0.
        int v[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < parts.size(); ++i) v[i] = ParseInt(parts[i]);
        *out = RGBA(v[0], v[1], v[2], v[3]);
        return true;
    }
    return false;
}

SLayoutSize SLayoutSize::Parse(const SStringW& raw) {
    SStringW text = ToLower(Trim(raw));
    SLayoutSize s;
    s.unit = defUnit;
    size_t i = 0;
    // Takes the longest run of number characters; the rest is the unit. "30dp" splits after 2
    // characters. A run such as "-" makes stof throw and gives 0, and an unknown unit leaves the
    // default one.
    while (i < text.size() &&
           (std::iswdigit(text[i]) || text[i] == L'-' || text[i] == L'.' || text[i] == L'+'))
        ++i;
    try {
        s.value = i ? std::stof(text.substr(0, i)) : 0.f;
    } catch (...) {
        s.value = 0.f;
    }
    SStringW unit = Trim(text.substr(i));
    if (unit == L"px") s.unit = px;
    if (unit == L"dp" || unit == L"dip") s.unit = dp;
    return s;
}

int SLayoutSize::ToPixel(int scale) const {
    // The special values come back as -1 or -2 whatever the scale, so callers test IsSpecial
    // before using the result as a length. Otherwise 15dp at 125 is 18.75 and becomes 19.
    if (IsSpecial()) return static_cast<int>(value);
    if (unit == px) return static_cast<int>(std::lround(value));
    return static_cast<int>(std::lround(value * scale / 100.0));
}

CPoint PlaceMenuOnScreen(const CRect& area, CPoint at, CSize size) {
    int x = at.x, y = at.y;
    // On an area from 0 to 1000, a menu 200 wide at 950 would end at 1150, so it opens at 750. The
    // outer max below lets the left and top edges win when the menu is larger than the area.
    if (x + size.cx > area.right) x -= size.cx;
    if (y + size.cy > area.bottom) y -= size.cy;
    return CPoint(std::max<int>(area.left, std::min<int>(x, area.right - size.cx)),
                  std::max<int>(area.top, std::min<int>(y, area.bottom - size.cy)));
}

int NormalizeScale(int scale) {
    if (scale < 125) return 100;
    if (scale >= 300) return 300;
    // Rounds down to a step of 25, so 174 gives 150.
    return scale / 25 * 25;
}

bool ParseBool(const SStringW& text) {
    SStringW t = ToLower(Trim(text));
    return !(t == L"0" || t == L"false" || t.empty());
}

int ParseInt(const SStringW& raw, int def) {
    SStringW text = Trim(raw);
    if (text.empty()) return def;
    try {
        size_t used = 0;
        // `used` is not looked at, so text after the digits is ignored and "12px" gives 12. Text
        // without leading digits, or a number too large for long, throws and gives `def`.
        long v = (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
                     ? std::stol(text.substr(2), &used, 16)
                     : std::stol(text, &used, 10);
        return static_cast<int>(v);
    } catch (...) {
        return def;
    }
}

std::vector<SLayoutSize> ParseSizeList(const SStringW& text) {
    std::vector<SLayoutSize> out;
    for (auto& part : Split(text, L',')) out.push_back(SLayoutSize::Parse(part));
    return out;
}

}  // namespace SOUI
