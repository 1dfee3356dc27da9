/*
 * Decodes, converts, cuts and saves pictures, with QImage as the form between Qt and the toolkit's
 * bitmaps. Loading goes from bytes to a straight-alpha image and, for the toolkit, on to a
 * premultiplied bitmap; saving goes from the path's extension to a MIME type and from that to a
 * writer format. Nothing is kept between calls, and a null picture from one stage passes through
 * the next as null.
 */
#include "app/ui/controls/ImageHelpers.h"

#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstring>
#include <cwctype>

namespace SOUI {

namespace {
// Large enough for any picture the program shows or saves; keeps a bad size from a caller or a file
// from turning into a huge allocation.
constexpr int kMaxSide = 32768;
// Counted without the leading dot.
constexpr size_t kMaxExtensionLength = 10;

bool SizeOk(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}
}  // namespace

std::wstring MimeTypeFromExtension(const std::wstring& ext) {
    std::wstring e = !ext.empty() && ext[0] == L'.' ? ext.substr(1) : ext;
    if (e.empty() || e.size() > kMaxExtensionLength) return std::wstring();
    for (wchar_t& c : e) {
        // ASCII is required first, because iswalnum may accept other letters depending on the
        // locale.
        if (c > 0x7F || !std::iswalnum(c)) return std::wstring();
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (e == L"jpg" || e == L"jpeg" || e == L"jpe") return L"image/jpeg";
    if (e == L"tif" || e == L"tiff") return L"image/tiff";
    return L"image/" + e;
}

bool GetEncoderClsid(const std::wstring& mime, QByteArray* format) {
    if (mime.empty()) return false;
    const QByteArray wanted = QString::fromStdWString(mime).toLatin1();
    if (!QImageWriter::supportedMimeTypes().contains(wanted)) return false;
    // The writer takes formats by name: the MIME subtype names the format ("image/png" -> "png").
    QByteArray sub = wanted.mid(wanted.indexOf('/') + 1);
    // Checked again as a format name, since a subtype such as "vnd.microsoft.icon" is none. On
    // failure *format stays untouched.
    if (!QImageWriter::supportedImageFormats().contains(sub)) return false;
    if (format) *format = sub;
    return true;
}

QImage BitmapFromMemory(const void* data, size_t size) {
    // The upper limit keeps the cast to int below from overflowing.
    if (!data || size == 0 || size > size_t(INT32_MAX)) return QImage();
    QImage img;
    if (!img.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) return QImage();
    return img.convertToFormat(QImage::Format_ARGB32);
}

QImage BitmapFromPixels(const void* pixels, int width, int height, int stride, QImage::Format format) {
    if (!pixels || !SizeOk(width, height) || format == QImage::Format_Invalid) return QImage();
    QImage out(width, height, format);
    if (out.isNull()) return QImage();
    const size_t rowBytes = size_t(width) * out.depth() / 8;
    const size_t step = stride == 0 ? rowBytes : size_t(stride);
    // A negative stride needs its own test: as a size_t it becomes huge and would pass the
    // comparison with rowBytes.
    if (stride < 0 || step < rowBytes) return QImage();
    const auto* src = static_cast<const uchar*>(pixels);
    // Copied row by row because QImage pads its rows to 4 bytes: 5 pixels of 24 bits are 15 bytes,
    // but the image's rows lie 16 apart.
    for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), src + step * y, rowBytes);
    return out;
}

QImage MakeRoundBitmap(const QImage& source, CSize target) {
    if (source.isNull()) return QImage();
    const int w = source.width(), h = source.height();
    // Each side falls back by itself: a 100 x 80 source with target 50 x 0 becomes 50 x 80.
    const int tw = target.cx < 1 ? w : target.cx, th = target.cy < 1 ? h : target.cy;
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas it draws on is replaced or converted.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath ellipse;
        ellipse.addEllipse(QRectF(0, 0, w, h));
        p.fillPath(ellipse, QBrush(source));
    }
    if (tw != w || th != h) canvas = canvas.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return canvas.convertToFormat(QImage::Format_ARGB32);
}

QImage GdiplusBitmapFromRenderBitmap(const IBitmapPtr& bitmap) {
    if (!bitmap || bitmap->image().isNull()) return QImage();
    // The toolkit keeps premultiplied pixels; Qt divides the alpha out.
    return bitmap->image().convertToFormat(QImage::Format_ARGB32);
}

IBitmapPtr RenderBitmapFromGdiplus(const QImage& image) {
    if (image.isNull() || !SizeOk(image.width(), image.height())) return nullptr;
    return std::make_shared<IBitmap>(image);  // converted to premultiplied
}

IBitmapPtr RenderBitmapFromMemory(const void* data, size_t size) {
    return RenderBitmapFromGdiplus(BitmapFromMemory(data, size));
}

IBitmapPtr CreateRenderBitmap(const void* pixels, int width, int height) {
    auto bmp = std::make_shared<IBitmap>();
    if (!bmp->Init(width, height, pixels)) return nullptr;
    return bmp;
}

bool SaveBitmapToFile(const QImage& image, const std::wstring& path, int quality) {
    if (image.isNull()) return false;
    // The extension is that of the file name: a dot in a folder name is no extension.
    size_t dot = path.rfind(L'.'), slash = path.rfind(L'/');
    // In "/pics.old/photo" the last dot is at 5 and the last slash at 9, so there is no extension.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
    QByteArray format;
    if (!GetEncoderClsid(MimeTypeFromExtension(path.substr(dot)), &format)) return false;
    QImageWriter writer(QString::fromStdWString(path), format);
    // A negative quality, which Qt would read as its default, becomes 0 here.
    writer.setQuality(std::clamp(quality, 0, 100));
    return writer.write(image);
}

}  // namespace SOUI
