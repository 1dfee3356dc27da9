/*
 * Implements the toolkit's fonts, bitmaps, regions and drawing surface on top of Qt. A render
 * target paints through one QPainter, which either draws into an image of its own or belongs to
 * the caller. Clips are kept twice, in the painter's saved states and in a stack of bounding boxes
 * that answers visibility questions, so pushes and pops have to pair up. Text is measured and
 * drawn by the same line-breaking code with the currently selected font and colour. Bitmap pixels
 * are converted to premultiplied 32-bit ARGB on the way in, and the nine-patch, tiled and
 * stretched forms end in one drawing routine.
 */
#include "soui/SRender.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "soui/SQtBridge.h"

namespace SOUI {

namespace {
// These names serve both the substitution table and IsWindowsUiFace, so adding one also makes
// SFont choose the families for that face by language.
const char* const kCjkUiFaces[] = {
    "微软雅黑", "Microsoft YaHei", "Microsoft YaHei UI", "宋体",          "SimSun", "新宋体",      "黑体",
    "SimHei",   "微軟正黑體",      "Microsoft JhengHei", "Malgun Gothic", "Meiryo", "MS UI Gothic"};
const char* const kLatinUiFaces[] = {"Segoe UI", "Tahoma", "Arial"};
const QStringList kCjk = {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Noto Sans SC", "Droid Sans Fallback"};
const QStringList kLatin = {"Noto Sans", "DejaVu Sans", "Liberation Sans"};
}  // namespace

// Registers the substitutions once per process. Threads that arrive during the first call wait for
// it to finish, and later calls do nothing.
void InstallFontSubstitutions() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Windows face names in layouts; fontconfig then picks what is installed among the candidates.
        for (const char* face : kCjkUiFaces)
            QFont::insertSubstitutions(QString::fromUtf8(face), kCjk + kLatin);
        // The CJK families follow the Latin ones, so that characters missing from a Latin font
        // still have a candidate.
        for (const char* face : kLatinUiFaces)
            QFont::insertSubstitutions(QString::fromUtf8(face), kLatin + kCjk);
    });
}

// Compares without regard to case or surrounding spaces: " simsun " matches. SFont asks this to
// decide whether the language or the face name comes first.
bool IsWindowsUiFace(const SStringW& face) {
    QString f = Q(face).trimmed();
    for (const char* c : kCjkUiFaces)
        if (f.compare(QString::fromUtf8(c), Qt::CaseInsensitive) == 0) return true;
    for (const char* c : kLatinUiFaces)
        if (f.compare(QString::fromUtf8(c), Qt::CaseInsensitive) == 0) return true;
    return false;
}

namespace {

// The installed-font families tried first for the UI faces in a language.
QStringList LanguageFamilies(const SStringW& language) {
    // Drops case and separators, so that "zh-CN", "zh_CN" and "ZHCN" all become "zhcn".
    QString l = Q(language).toLower().remove('-').remove('_');
    // An empty language counts as simplified Chinese.
    if (l.isEmpty() || l == "zh" || l == "zhcn" || l == "simplified" || l == QString::fromUtf8("简体中文"))
        return kCjk;
    // The language's own family leads because the same code point can have regional glyph shapes;
    // the simplified list stays behind it as fallback.
    if (l == "zhtw" || l == "zhhk" || l == "traditional" || l == QString::fromUtf8("繁體中文"))
        return QStringList{"Noto Sans CJK TC", "WenQuanYi Micro Hei"} + kCjk;
    if (l == "ja" || l == "japanese") return QStringList{"Noto Sans CJK JP", "WenQuanYi Micro Hei"} + kCjk;
    if (l == "ko" || l == "korean") return QStringList{"Noto Sans CJK KR", "WenQuanYi Micro Hei"} + kCjk;
    return kLatin;
}

}  // namespace

// Starts from `base` and overrides what the text names, part by part from the left. Order matters
// for the size: "size:16,adding:-2" gives 14, while "adding:-2,size:16" gives 16. Keys match in
// any case and with spaces around them; an unknown key is ignored.
SFont::Desc SFont::ParseDesc(const SStringW& text, const Desc& base) {
    Desc d = base;
    auto parts = Split(text, L',');
    for (size_t i = 0; i < parts.size(); ++i) {
        const SStringW& p = parts[i];
        if (p.empty()) continue;
        size_t colon = p.find(L':');
        // A part without a colon counts as a face in first place; further on it is skipped.
        if (colon == SStringW::npos) {
            if (i == 0) d.face = p;  // the face may come first without its key
            continue;
        }
        SStringW key = ToLower(Trim(p.substr(0, colon))), value = Trim(p.substr(colon + 1));
        // Both size keys stop at 1, so a large negative "adding" can't produce a zero or negative
        // size.
        if (key == L"face")
            d.face = value;
        else if (key == L"size")
            d.size = std::max(1, ParseInt(value, d.size));
        else if (key == L"adding")
            d.size = std::max(1, d.size + ParseInt(value));
        else if (key == L"bold")
            d.bold = ParseBool(value);
        else if (key == L"italic")
            d.italic = ParseBool(value);
        else if (key == L"underline")
            d.underline = ParseBool(value);
        else if (key == L"strike")
            d.strike = ParseBool(value);
    }
    return d;
}

// Keeps the description unscaled in desc_ and puts the scaled size into the QFont. For a Windows
// UI face the language's families are tried first and the face itself last; another face is set as
// it is. An empty face takes the default UI face.
SFont::SFont(const Desc& desc, int scale, const SStringW& language)
    : desc_(desc), font_(std::make_unique<QFont>()) {
    // Must precede the use of the font, so that a Windows face name can resolve through the
    // substitutions.
    InstallFontSubstitutions();
    QFont& font = *font_;
    QString face = desc.face.empty() ? QStringLiteral("微软雅黑") : Q(desc.face);
    if (IsWindowsUiFace(W(face)))
        font.setFamilies(LanguageFamilies(language) + QStringList{face});
    else
        font.setFamily(face);
    // Rounded down: a text is then never wider at a larger scale than its layout, which grows with the
    // scale exactly (13 at 150 % is 19, not 20, which would make every text 2.6 % too wide for a room
    // that holds it at 100 %).
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(desc.size * scale / 100.0))));
    font.setBold(desc.bold);
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strike);
    // Without hinting, glyph advances aren't snapped to the pixel grid, so text widths stay close
    // to proportional across scales.
    font.setHintingPreference(QFont::PreferNoHinting);
}

// Copies the QFont itself, so each SFont owns one and font_ is never shared between two objects.
SFont::SFont(const SFont& other) : desc_(other.desc_), font_(std::make_unique<QFont>(*other.font_)) {}

// Writes into the existing QFont instead of replacing the pointer, which also makes
// self-assignment harmless.
SFont& SFont::operator=(const SFont& other) {
    desc_ = other.desc_;
    *font_ = *other.font_;
    return *this;
}

SFont::~SFont() = default;

// Begins with a null image, whose width and height are 0; DrawBitmapEx skips such a bitmap.
IBitmap::IBitmap() : image_(std::make_unique<QImage>()) {}

IBitmap::IBitmap(const QImage& image)
    : image_(std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied))) {}

// QImage shares its pixels until one side writes, so copying a bitmap is cheap.
IBitmap::IBitmap(const IBitmap& other) : image_(std::make_unique<QImage>(*other.image_)) {}

IBitmap& IBitmap::operator=(const IBitmap& other) {
    *image_ = *other.image_;
    return *this;
}

IBitmap::~IBitmap() = default;

int IBitmap::Width() const {
    return image_->width();
}

int IBitmap::Height() const {
    return image_->height();
}

// Rows run from the top, 4 bytes a pixel, with colours already multiplied by alpha. The pointer
// belongs to the bitmap and lasts until its image is replaced or destroyed.
const void* IBitmap::GetPixelBits() const {
    return image_->constBits();
}

// Each side must be 1 to 32768; otherwise the call fails and the old image stays. `bits` must hold
// height rows of width * 4 bytes without padding, in premultiplied ARGB, and is copied, so the
// caller keeps its buffer.
bool IBitmap::Init(int width, int height, const void* bits) {
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return false;
    *image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // The offset is computed in size_t because it can pass the range of int: row 32767 of a
    // 32768-wide image starts at byte 4,294,836,224. Without `bits` the image is cleared, since a
    // new QImage holds undefined pixels.
    if (bits)
        for (int y = 0; y < height; ++y)
            std::memcpy(image_->scanLine(y), static_cast<const uchar*>(bits) + size_t(y) * width * 4,
                        size_t(width) * 4);
    else
        image_->fill(Qt::transparent);
    return true;
}

// Decodes into a local image first, so that data Qt can't read leaves the current bitmap
// untouched.
bool IBitmap::LoadFromMemory(const void* data, size_t size) {
    QImage img;
    if (!img.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) return false;
    *image_ = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

// As with LoadFromMemory, a failure keeps the old image.
bool IBitmap::LoadFromFile(const SStringW& path) {
    QImage img(Q(path));
    if (img.isNull()) return false;
    *image_ = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

// Replaces `key` by `to` in pixels that are a mix of white and `key`, keeping the proportion, so
// that softened edges follow the new colour. With a red key (255,0,0) and blue as `to` (0,0,255),
// the pixel (255,128,128) has t = 127/255, about 0.5, and becomes (128,128,255).
IBitmap RecolorKeyMix(const IBitmap& bitmap, COLORREF key, COLORREF to) {
    // A pixel's distance from white, d, lies on the line t * (white - key) when it is a mix of the two;
    // t is found by projection and the pixel kept unless it is within a rounding step of that line.
    constexpr double kTolerance = 4.0;
    // COLORREF holds red in its lowest byte, so index 0 is red, 1 green and 2 blue.
    auto fromWhite = [](COLORREF c, int i) { return 255.0 - double((c >> (8 * i)) & 0xFF); };
    const double k[3] = {fromWhite(key, 0), fromWhite(key, 1), fromWhite(key, 2)};
    const double n[3] = {fromWhite(to, 0), fromWhite(to, 1), fromWhite(to, 2)};
    const double kk = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
    // The mix is judged on plain colours, not on ones multiplied by alpha; the IBitmap constructor
    // multiplies them again on return.
    QImage image = bitmap.image().convertToFormat(QImage::Format_ARGB32);
    // A white key spans no line and would make the projection divide by zero, so the picture comes
    // back with its colours unchanged.
    if (kk == 0) return IBitmap(image);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) == 0) continue;
            const double d[3] = {255.0 - qRed(p), 255.0 - qGreen(p), 255.0 - qBlue(p)};
            // The clamp ends the line at the key colour. For a key of (128,128,128), a black pixel
            // gets t = 1 and lies 128 off the line, so it is kept.
            const double t = std::clamp((d[0] * k[0] + d[1] * k[1] + d[2] * k[2]) / kk, 0.0, 1.0);
            double off = 0;
            for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(d[c] - t * k[c]));
            // The largest channel difference decides. With t = 0 the pixel is white or nearly so
            // and keeps its exact value.
            if (off > kTolerance || t == 0) continue;
            auto channel = [t](double v) { return int(std::lround(255.0 - t * v)); };
            line[x] = qRgba(channel(n[0]), channel(n[1]), channel(n[2]), qAlpha(p));
        }
    }
    return IBitmap(image);
}

IRegion::IRegion() : path_(std::make_unique<QPainterPath>()) {}

IRegion::IRegion(const IRegion& other) : path_(std::make_unique<QPainterPath>(*other.path_)) {}

IRegion& IRegion::operator=(const IRegion& other) {
    *path_ = *other.path_;
    return *this;
}

IRegion::~IRegion() = default;

// Tests the pixel's centre, so a region from 0 to 10 contains pixel 9 (at 9.5) but not pixel 10
// (at 10.5).
bool IRegion::PtInRegion(CPoint p) const {
    return path_->contains(QPointF(p.x + 0.5, p.y + 0.5));
}

bool IRegion::IsEmpty() const {
    return path_->isEmpty();
}

// The region is the left operand: RGN_DIFF removes `p` from it. An operation not listed here
// replaces the region with `p`. Intersecting an empty region leaves it empty, so a first shape has
// to come in by union or replacement.
void IRegion::Combine(const QPainterPath& p, int op) {
    QPainterPath& path = *path_;
    switch (op) {
        case RGN_AND:
            path = path.intersected(p);
            break;
        case RGN_OR:
            path = path.united(p);
            break;
        case RGN_XOR:
            // The union less the overlap; both are computed from the old path before it is
            // assigned.
            path = path.united(p).subtracted(path.intersected(p));
            break;
        case RGN_DIFF:
            path = path.subtracted(p);
            break;
        default:
            path = p;
            break;
    }
}

void IRegion::CombineRect(const CRect& r, int op) {
    QPainterPath p;
    p.addRect(ToQRect(r));
    Combine(p, op);
}

// `radius` holds the horizontal and vertical radii of the corners, which may differ.
void IRegion::CombineRoundRect(const CRect& r, CPoint radius, int op) {
    QPainterPath p;
    p.addRoundedRect(ToQRect(r), radius.x, radius.y);
    Combine(p, op);
}

void IRegion::CombineEllipse(const CRect& r, int op) {
    QPainterPath p;
    p.addEllipse(ToQRect(r));
    Combine(p, op);
}

// The image is at least 1 by 1, because QPainter can't paint on a null image. The first clip box
// is the whole image and stays at the bottom of the stack.
IRenderTarget::IRenderTarget(int width, int height)
    : image_(std::make_unique<QImage>(std::max(width, 1), std::max(height, 1),
                                      QImage::Format_ARGB32_Premultiplied)) {
    image_->fill(Qt::transparent);
    // The painter draws into image_, so it must be destroyed before the image is.
    ownPainter_ = std::make_unique<QPainter>(image_.get());
    painter_ = ownPainter_.get();
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setRenderHint(QPainter::TextAntialiasing, true);
    clipBoxes_.push_back(CRect(0, 0, image_->width(), image_->height()));
}

// Borrows the painter: the caller keeps ownership and must keep it alive while the target is in
// use. The rendering hints set here remain on it afterwards.
IRenderTarget::IRenderTarget(QPainter* painter) : image_(std::make_unique<QImage>()), painter_(painter) {
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setRenderHint(QPainter::TextAntialiasing, true);
    // The base box covers the whole device, not a clip already set on the painter. QRect's right
    // and bottom are the last pixels inside, hence the + 1. Without a device the box is empty and
    // IsRectVisible answers false.
    QRect vp =
        painter_->device() ? QRect(0, 0, painter_->device()->width(), painter_->device()->height()) : QRect();
    clipBoxes_.push_back(CRect(vp.left(), vp.top(), vp.right() + 1, vp.bottom() + 1));
}

IRenderTarget::~IRenderTarget() = default;

void IRenderTarget::FillSolidRect(const CRect& rect, COLORREF color) {
    painter_->fillRect(ToQRect(rect), ToQColor(color));
}

// Overwrites the pixels, alpha included, instead of blending: a colour with alpha 0 makes the area
// transparent here, while FillSolidRect would leave it as it was.
void IRenderTarget::ClearRect(const CRect& rect, COLORREF color) {
    auto mode = painter_->compositionMode();
    painter_->setCompositionMode(QPainter::CompositionMode_Source);
    painter_->fillRect(ToQRect(rect), ToQColor(color));
    painter_->setCompositionMode(mode);
}

// A pen is centred on its path, so the path moves inwards by half the width and the frame stays
// inside `rect`. A 10 by 10 rectangle with width 2 is drawn as an 8 by 8 path from (1,1). The
// mitre join keeps the corners square.
void IRenderTarget::DrawRectangle(const CRect& rect, COLORREF color, int width) {
    painter_->save();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(ToQColor(color), width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_->setPen(pen);
    painter_->setBrush(Qt::NoBrush);
    qreal h = width / 2.0;
    painter_->drawRect(QRectF(rect.left + h, rect.top + h, rect.Width() - width, rect.Height() - width));
    painter_->restore();
}

void IRenderTarget::FillSolidRoundRect(const CRect& rect, CPoint radius, COLORREF color) {
    painter_->save();
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(ToQColor(color));
    painter_->drawRoundedRect(ToQRect(rect), radius.x, radius.y);
    painter_->restore();
}

// Uses the same inset as DrawRectangle but stays antialiased for the curves; the radius applies to
// the middle of the pen's stroke.
void IRenderTarget::DrawRoundRect(const CRect& rect, CPoint radius, COLORREF color, int width) {
    painter_->save();
    painter_->setPen(QPen(ToQColor(color), width));
    painter_->setBrush(Qt::NoBrush);
    qreal h = width / 2.0;
    painter_->drawRoundedRect(
        QRectF(rect.left + h, rect.top + h, rect.Width() - width, rect.Height() - width), radius.x, radius.y);
    painter_->restore();
}

void IRenderTarget::DrawLine(CPoint from, CPoint to, COLORREF color, int width) {
    painter_->save();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setPen(QPen(ToQColor(color), width));
    painter_->drawLine(from.x, from.y, to.x, to.y);
    painter_->restore();
}

// Returns the previous font so that the caller can select it again. A null font is allowed:
// DrawText then uses Qt's default.
IFontPtr IRenderTarget::SelectFont(IFontPtr font) {
    IFontPtr old = font_;
    font_ = std::move(font);
    return old;
}

COLORREF IRenderTarget::SetTextColor(COLORREF color) {
    COLORREF old = textColor_;
    textColor_ = color;
    return old;
}

namespace {

struct Line {
    QString text;
    qreal width;
};

// The lines of a text as DrawText shows them: paragraphs, broken at the width with DT_WORDBREAK, and
// shortened with an ellipsis with DT_END_ELLIPSIS.
std::vector<Line> LayoutText(const QString& text, const QFont& font, const QFontMetricsF& fm,
                             QPaintDevice* device, qreal maxWidth, UINT format) {
    std::vector<Line> lines;
    // DT_SINGLELINE turns line feeds into spaces; otherwise each line feed starts a paragraph.
    QStringList paragraphs =
        (format & DT_SINGLELINE) ? QStringList{QString(text).replace('\n', ' ')} : text.split('\n');
    for (const QString& para : paragraphs) {
        QString p = para;
        // Carriage returns go, so that a CR LF pair counts as one break, or as one space on a
        // single line.
        p.remove('\r');
        // DT_SINGLELINE overrides DT_WORDBREAK, and without a positive width there is nothing to
        // break at.
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && maxWidth > 0) {
            // Break where a line would pass the width: at spaces for words, anywhere for CJK text.
            QTextLayout layout(p, font, device);
            QTextOption opt;
            opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(opt);
            layout.beginLayout();
            while (true) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                // The width must be set before the line's text range is read, since this is what
                // decides where it ends and where the next line starts.
                line.setLineWidth(maxWidth);
                QString piece = p.mid(line.textStart(), line.textLength());
                while (piece.endsWith(' ')) piece.chop(1);
                lines.push_back({piece, fm.horizontalAdvance(piece)});
            }
            layout.endLayout();
            if (p.isEmpty()) lines.push_back({QString(), 0});
        } else {
            lines.push_back({p, fm.horizontalAdvance(p)});
        }
    }
    // Works on each line, wrapped ones included. The width is measured again after shortening
    // because alignment depends on it.
    if (format & DT_END_ELLIPSIS)
        for (auto& l : lines)
            if (maxWidth > 0 && l.width > maxWidth) {
                l.text = fm.elidedText(l.text, Qt::ElideRight, maxWidth);
                l.width = fm.horizontalAdvance(l.text);
            }
    return lines;
}

}  // namespace

// With DT_CALCRECT it draws nothing and moves only the right and bottom of `rect`; otherwise it
// draws inside `rect`. A null `rect` does nothing.
void IRenderTarget::DrawText(const SStringW& wtext, CRect* rect, UINT format) {
    if (!rect) return;
    QFont font = font_ ? font_->qfont() : QFont();
    QFontMetricsF fm(font, painter_->device());
    // Rounding up keeps lines a whole number of pixels apart: a height of 17.3 gives 18, and three
    // lines take 54.
    qreal lineHeight = std::ceil(fm.height());
    bool calc = format & DT_CALCRECT;
    // Measuring without word break passes 0, meaning no limit, so DT_END_ELLIPSIS doesn't shorten
    // the text being measured.
    qreal maxWidth = calc && !(format & DT_WORDBREAK) ? 0 : rect->Width();
    auto lines = LayoutText(Q(wtext), font, fm, painter_->device(), maxWidth, format);
    if (calc) {
        qreal w = 0;
        for (auto& l : lines) {
            // A wrapped line breaks where its advance and the overhang of its last letter pass the width:
            // the overhang is part of the width it needs.
            const qreal overhang =
                (format & DT_WORDBREAK) && !l.text.isEmpty() ? -fm.rightBearing(l.text.back()) : 0;
            w = std::max(w, l.width + std::max<qreal>(overhang, 0));
        }
        // Rounded up, so the measured rectangle is not narrower than the widest line.
        rect->right = rect->left + static_cast<int>(std::ceil(w));
        rect->bottom = rect->top + static_cast<int>(lineHeight * lines.size());
        return;
    }
    qreal total = lineHeight * lines.size();
    qreal y = rect->top;
    // Centres the whole block of lines. One taller than the rectangle starts above it: two lines
    // of 18 in a height of 30 start 3 pixels higher, and the clip below cuts both ends.
    if (format & DT_VCENTER)
        y = rect->top + (rect->Height() - total) / 2.0;
    else if (format & DT_BOTTOM)
        y = rect->bottom - total;
    painter_->save();
    painter_->setFont(font);
    painter_->setPen(ToQColor(textColor_));
    painter_->setClipRect(ToQRect(*rect), Qt::IntersectClip);
    for (auto& l : lines) {
        qreal x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->Width() - l.width) / 2.0;
        else if (format & DT_RIGHT)
            x = rect->right - l.width;
        // drawText expects the baseline, so the ascent is added to the line's top, which is
        // rounded first to start on a whole pixel.
        painter_->drawText(QPointF(std::round(x), std::round(y) + fm.ascent()), l.text);
        y += lineHeight;
    }
    painter_->restore();
}

// Gives the size on a single line without a width limit; line feeds count as spaces.
CSize IRenderTarget::MeasureText(const SStringW& text) {
    CRect r(0, 0, 0, 0);
    DrawText(text, &r, DT_SINGLELINE | DT_CALCRECT);
    return r.Size();
}

void IRenderTarget::DrawBitmap(const CRect& dest, const IBitmap& bmp, int xSrc, int ySrc, int alpha) {
    DrawBitmapEx(dest, bmp, CRect(xSrc, ySrc, xSrc + dest.Width(), ySrc + dest.Height()), EM_NULL, alpha);
}

// The low 16 bits of `expandMode` choose how the source fills `dest`, the high 16 bits the filter.
// An empty rectangle or null image draws nothing, which DrawBitmap9Patch relies on for cells that
// have shrunk away.
void IRenderTarget::DrawBitmapEx(const CRect& dest, const IBitmap& bmp, const CRect& src, UINT expandMode,
                                 int alpha) {
    if (dest.IsEmpty() || src.IsEmpty() || bmp.image().isNull()) return;
    painter_->save();
    // Multiplies into the current opacity, so that an alpha from PushAlpha still applies: 128
    // within 128 gives about a quarter.
    painter_->setOpacity(painter_->opacity() * std::clamp(alpha, 0, 255) / 255.0);
    UINT filter = expandMode >> 16;
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, filter != kFilterNone);
    switch (expandMode & 0xFFFF) {
        // Draws unscaled from the top-left corner, cut to the smaller size: a 32 by 32 source in a
        // 20 by 40 `dest` paints 20 by 32 and leaves the rest alone.
        case EM_NULL: {
            CRect s(src.left, src.top, src.left + std::min(src.Width(), dest.Width()),
                    src.top + std::min(src.Height(), dest.Height()));
            painter_->drawImage(QPoint(dest.left, dest.top), bmp.image(), ToQRect(s));
            break;
        }
        case EM_TILE: {
            QImage piece = bmp.image().copy(ToQRect(src));
            // The clip cuts the last tiles: 10-wide tiles in a width of 25 start at 0, 10 and 20,
            // and the third shows 5 pixels.
            painter_->setClipRect(ToQRect(dest), Qt::IntersectClip);
            for (int y = dest.top; y < dest.bottom; y += piece.height())
                for (int x = dest.left; x < dest.right; x += piece.width())
                    painter_->drawImage(QPoint(x, y), piece);
            break;
        }
        default:
            painter_->drawImage(ToQRect(dest), bmp.image(), ToQRect(src));
            break;
    }
    painter_->restore();
}

void IRenderTarget::DrawBitmap9Patch(const CRect& dest, const IBitmap& bmp, const CRect& src, const CRect& m,
                                     UINT expandMode, int alpha) {
    // Margins larger than the destination shrink in proportion.
    int ml = m.left, mr = m.right, mt = m.top, mb = m.bottom;
    // Margins of 8 and 12 in a width of 10 become 10 * 8 / 20 = 4 and 10 - 4 = 6. Taking the
    // second as the remainder makes them fill the width exactly despite integer division, and the
    // middle column is then empty.
    if (ml + mr > dest.Width() && ml + mr > 0) {
        ml = dest.Width() * ml / (m.left + m.right);
        mr = dest.Width() - ml;
    }
    if (mt + mb > dest.Height() && mt + mb > 0) {
        mt = dest.Height() * mt / (m.top + m.bottom);
        mb = dest.Height() - mt;
    }
    // Four cut positions per axis bound three cells, with matching indices in destination and
    // source. The source keeps its full margins even when the destination's have shrunk.
    const int xd[4] = {dest.left, dest.left + ml, dest.right - mr, dest.right};
    const int yd[4] = {dest.top, dest.top + mt, dest.bottom - mb, dest.bottom};
    const int xs[4] = {src.left, src.left + m.left, src.right - m.right, src.right};
    const int ys[4] = {src.top, src.top + m.top, src.bottom - m.bottom, src.bottom};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            CRect d(xd[col], yd[row], xd[col + 1], yd[row + 1]);
            CRect s(xs[col], ys[row], xs[col + 1], ys[row + 1]);
            // Corners are stretched whatever the mode, so that a shrunken one shows its whole
            // source instead of a cropped or tiled part; edges and centre follow the caller's
            // mode.
            UINT mode = (row == 1 || col == 1) ? expandMode : MAKE_EXPAND_MODE(EM_STRETCH, expandMode >> 16);
            DrawBitmapEx(d, bmp, s, mode, alpha);
        }
}

// Saves the painter's whole state, opacity included, so clips and alphas must nest: an alpha
// pushed inside a clip has to be popped before that clip.
void IRenderTarget::PushClipRect(const CRect& rect) {
    painter_->save();
    painter_->setClipRect(ToQRect(rect), Qt::IntersectClip);
    clipBoxes_.push_back(clipBoxes_.back().Intersect(rect));
}

void IRenderTarget::PushClipRegion(const IRegion& region) {
    painter_->save();
    painter_->setClipPath(region.path(), Qt::IntersectClip);
    // The box is the shape's bounds rounded outwards, so IsRectVisible can say true for a
    // rectangle beside the shape but within its bounds; the painter itself clips to the shape.
    QRect b = region.path().boundingRect().toAlignedRect();
    clipBoxes_.push_back(
        clipBoxes_.back().Intersect(CRect(b.left(), b.top(), b.right() + 1, b.bottom() + 1)));
}

void IRenderTarget::PopClip() {
    // The base box stays, so a surplus pop does nothing and doesn't restore a state this target
    // hasn't saved.
    if (clipBoxes_.size() <= 1) return;
    clipBoxes_.pop_back();
    painter_->restore();
}

CRect IRenderTarget::GetClipBox() const {
    return clipBoxes_.back();
}

// Without paint rectangles the clip box alone decides. Otherwise the part inside the clip must
// meet one of them; an overlap outside the clip doesn't count.
bool IRenderTarget::IsRectVisible(const CRect& rect) const {
    CRect inClip = clipBoxes_.back().Intersect(rect);
    if (inClip.IsEmpty()) return false;
    if (paintRects_.empty()) return true;
    return std::any_of(paintRects_.begin(), paintRects_.end(),
                       [&](const CRect& r) { return !r.Intersect(inClip).IsEmpty(); });
}

// Nested alphas multiply: 128 within 128 gives 128 * 128 / 255 = 64. The result replaces the
// painter's opacity, and the value returned is the one to hand to PopAlpha.
int IRenderTarget::PushAlpha(int alpha) {
    int old = alpha_;
    alpha_ = alpha_ * std::clamp(alpha, 0, 255) / 255;
    painter_->setOpacity(alpha_ / 255.0);
    return old;
}

// Takes the old value from the caller because it can't be worked out backwards: the division
// rounds, and an alpha of 0 wipes it out.
void IRenderTarget::PopAlpha(int previous) {
    alpha_ = previous;
    painter_->setOpacity(alpha_ / 255.0);
}

}  // namespace SOUI
