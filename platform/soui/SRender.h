// Rendering: fonts, bitmaps and the render target over QPainter. Text is measured and drawn through the
// same font object and the same line breaking, so text fitted by measurement never overflows. The Qt
// objects behind these types are reached through their accessors, by code that includes Qt itself.
#pragma once

#include <memory>
#include <vector>

#include "soui/SUtil.h"

class QFont;
class QImage;
class QPainter;
class QPainterPath;

namespace SOUI {

// Text formats.
enum : UINT {
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
};

// A font from a font description: "face:微软雅黑,size:14,bold:1", "微软雅黑,size:14" (face first without
// key), "size:14". The size is in pixels at scale 100. Windows face names map onto installed fonts, the
// UI faces ("微软雅黑", "Segoe UI", "Meiryo" ...) onto those that suit the language of the user interface:
// a CJK face for Chinese, Japanese and Korean (simplified or traditional Chinese glyphs as fits), a Latin
// face for the other languages, with CJK fonts behind it.
class SFont {
public:
    struct Desc {
        SStringW face;
        int size = 14;
        bool bold = false, italic = false, underline = false, strike = false;
    };
    static Desc ParseDesc(const SStringW& text, const Desc& base);
    // `language`: the translator's language code ("en", "zhTW", "ja" ...); empty for Chinese.
    SFont(const Desc& desc, int scale, const SStringW& language = SStringW());
    SFont(const SFont& other);
    SFont& operator=(const SFont& other);
    ~SFont();
    const QFont& qfont() const { return *font_; }
    const Desc& desc() const { return desc_; }

private:
    Desc desc_;
    std::unique_ptr<QFont> font_;
};
using IFontPtr = std::shared_ptr<const SFont>;
// Registers the substitutions of Windows face names (once per process; called by the application).
void InstallFontSubstitutions();
// Whether a face is one of the Windows UI faces that follow the language.
bool IsWindowsUiFace(const SStringW& face);

// A 32-bit premultiplied bitmap (BGRA in memory, rows 4 x width apart).
class IBitmap {
public:
    IBitmap();
    explicit IBitmap(const QImage& image);
    IBitmap(const IBitmap& other);
    IBitmap& operator=(const IBitmap& other);
    ~IBitmap();
    bool Init(int width, int height, const void* bits);
    bool LoadFromMemory(const void* data, size_t size);
    bool LoadFromFile(const SStringW& path);
    int Width() const;
    int Height() const;
    CSize Size() const { return CSize(Width(), Height()); }
    const void* GetPixelBits() const;
    const QImage& image() const { return *image_; }

private:
    std::unique_ptr<QImage> image_;
};
using IBitmapPtr = std::shared_ptr<IBitmap>;
// The bitmap with every pixel that mixes `key` with white, at any opacity, recoloured to the same mix of
// `to`; pixels of other colours (greys, white itself) are kept. Images drawn with one key colour thus
// follow a colour chosen at run time, tints and smoothed edges included.
IBitmap RecolorKeyMix(const IBitmap& bitmap, COLORREF key, COLORREF to);

// Expand modes of DrawBitmapEx (low word) and filter levels (high word).
enum : UINT { EM_STRETCH = 0, EM_NULL = 1, EM_TILE = 2 };
enum : UINT { kFilterNone = 0, kFilterLow = 1, kFilterMedium = 2, kFilterHigh = 3 };
inline UINT MAKE_EXPAND_MODE(UINT mode, UINT filter) {
    return (mode & 0xFFFF) | (filter << 16);
}

// A region for clipping: rectangles, rounded rectangles and ellipses combined.
class IRegion {
public:
    enum Op { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
    IRegion();
    IRegion(const IRegion& other);
    IRegion& operator=(const IRegion& other);
    ~IRegion();
    void CombineRect(const CRect& r, int op);
    void CombineRoundRect(const CRect& r, CPoint radius, int op);
    void CombineEllipse(const CRect& r, int op);
    bool PtInRegion(CPoint p) const;
    bool IsEmpty() const;
    const QPainterPath& path() const { return *path_; }

private:
    void Combine(const QPainterPath& p, int op);
    std::unique_ptr<QPainterPath> path_;
};

class IRenderTarget {
public:
    // Draws into an image of its own (an off-screen target) ...
    IRenderTarget(int width, int height);
    // ... or through a painter that someone else owns (a window's back buffer).
    explicit IRenderTarget(QPainter* painter);
    ~IRenderTarget();
    IRenderTarget(const IRenderTarget&) = delete;
    IRenderTarget& operator=(const IRenderTarget&) = delete;

    void FillSolidRect(const CRect& rect, COLORREF color);
    void ClearRect(const CRect& rect, COLORREF color);  // replaces the pixels, alpha included
    void DrawRectangle(const CRect& rect, COLORREF color, int width = 1);
    void FillSolidRoundRect(const CRect& rect, CPoint radius, COLORREF color);
    void DrawRoundRect(const CRect& rect, CPoint radius, COLORREF color, int width = 1);
    void DrawLine(CPoint from, CPoint to, COLORREF color, int width = 1);

    IFontPtr SelectFont(IFontPtr font);  // returns the previous one
    IFontPtr GetCurrentFont() const { return font_; }
    COLORREF SetTextColor(COLORREF color);  // returns the previous one
    COLORREF GetTextColor() const { return textColor_; }
    // Draws text in a rectangle with DT_* flags; with DT_CALCRECT only measures and writes the size back.
    void DrawText(const SStringW& text, CRect* rect, UINT format);
    CSize MeasureText(const SStringW& text);  // one line, current font

    void DrawBitmap(const CRect& dest, const IBitmap& bmp, int xSrc, int ySrc, int alpha = 255);
    void DrawBitmapEx(const CRect& dest, const IBitmap& bmp, const CRect& src, UINT expandMode,
                      int alpha = 255);
    // Nine-grid: the margins of `src` keep their size, the middle stretches (or tiles).
    void DrawBitmap9Patch(const CRect& dest, const IBitmap& bmp, const CRect& src, const CRect& margin,
                          UINT expandMode, int alpha = 255);

    // Icons are bitmaps drawn whole into a square (DrawIconEx's normal drawing).
    void DrawIconEx(const CRect& dest, const IBitmap& icon) {
        DrawBitmapEx(dest, icon, CRect(0, 0, icon.Width(), icon.Height()),
                     MAKE_EXPAND_MODE(EM_STRETCH, kFilterHigh));
    }

    void PushClipRect(const CRect& rect);
    void PushClipRegion(const IRegion& region);
    void PopClip();
    CRect GetClipBox() const;
    // The parts of the target that a paint renews (a window's update region); empty for all of it.
    void SetPaintRects(std::vector<CRect> rects) { paintRects_ = std::move(rects); }
    // Whether anything drawn in `rect` can show: inside the clip box and the paint rectangles.
    bool IsRectVisible(const CRect& rect) const;
    // Constant alpha of everything drawn until it is restored (multiplies with the current one).
    int PushAlpha(int alpha);
    void PopAlpha(int previous);

    // For an off-screen target: its picture.
    const QImage& GetImage() const { return *image_; }
    QPainter* painter() { return painter_; }

private:
    std::unique_ptr<QImage> image_;  // an empty image for a target over someone else's painter
    std::unique_ptr<QPainter> ownPainter_;
    QPainter* painter_ = nullptr;
    IFontPtr font_;
    COLORREF textColor_ = RGBA(0, 0, 0, 255);
    std::vector<CRect> clipBoxes_;
    std::vector<CRect> paintRects_;
    int alpha_ = 255;
};

}  // namespace SOUI
