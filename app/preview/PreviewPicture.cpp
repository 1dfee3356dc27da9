/*
 * Turns pictures into 32-bit preview images in two ways. Encoded bytes are decoded by Qt and give
 * an image just as large as the fitted picture; raw pixels are centred in a box that keeps its
 * full size, with white around them. Both take their scale from FitPreviewSize, paint onto a fresh
 * white picture in DrawOnWhite and end in CopyToPreview. `out` is cleared before the input is
 * checked, so refused input leaves it empty.
 */
#include "app/preview/PreviewPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int32_t RoundHalfUp(double v) {
    return int32_t(std::floor(v + 0.5));
}

// Draws `source` into (x, y, w, h) of a white box of boxW x boxH and copies the box into `out`.
bool DrawOnWhite(const QImage& source, int32_t boxW, int32_t boxH, const QRect& target, int32_t format,
                 PreviewImage& out) {
    QImage box(boxW, boxH, QImage::Format_ARGB32);
    if (box.isNull()) return false;
    box.fill(0xFFFFFFFF);
    {
        // The inner scope ends the painter, so that the drawing is finished before CopyToPreview
        // reads the box.
        QPainter painter(&box);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(target, source);
    }
    return CopyToPreview(box, format, out);
}

}  // namespace

bool CopyToPreview(const QImage& image, int32_t format, PreviewImage& out) {
    if (image.format() != QImage::Format_ARGB32) return false;
    out.width = image.width();
    out.height = image.height();
    out.stride = image.width() * 4;
    out.format = format;
    out.pixels.resize(size_t(out.stride) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + size_t(y) * out.stride, image.constScanLine(y), size_t(out.stride));
    return out.IsValid();
}

PreviewSize FitPreviewSize(int32_t width, int32_t height, const int32_t box[2]) {
    // A 2000 x 5 picture in a 104 x 104 box has the scale 0.052: the width gives 104, the height
    // 0.26, which rounds to 0 and is raised to 1. Width and height are divisors, so callers rule
    // out 0 first.
    const double scale = std::min(double(box[0]) / width, double(box[1]) / height);
    return {std::max(1, std::min(box[0], RoundHalfUp(width * scale))),
            std::max(1, std::min(box[1], RoundHalfUp(height * scale)))};
}

bool DecodeImageToPreview(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (bytes.empty() || size[0] < 1 || size[1] < 1 || bytes.size() > size_t(INT32_MAX)) return false;
    // fromRawData does not copy: `bytes` must stay alive and unchanged until the reader is done.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is invalid when the format cannot tell it before decoding; the fit is then worked
    // out from the decoded picture below.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() == 0 || full.height() == 0)) return false;
    PreviewSize fitted{};
    if (full.isValid()) {
        fitted = FitPreviewSize(full.width(), full.height(), size);
        // Readers that can decode at a smaller size (JPEG scales while decoding) save most of the work
        // for a thumbnail; the picture is then drawn at its fitted size as any other.
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && fitted.width < full.width() &&
            fitted.height < full.height())
            reader.setScaledSize(QSize(fitted.width, fitted.height));
    }
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return false;
    if (!full.isValid()) fitted = FitPreviewSize(picture.width(), picture.height(), size);
    return DrawOnWhite(picture, fitted.width, fitted.height, QRect(0, 0, fitted.width, fitted.height), 0,
                       out);
}

bool ScaleBgraToPreview(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format,
                        const int32_t size[2], PreviewImage& out) {
    out.Clear();
    if (!pixels || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4 || size[0] <= 0 ||
        size[1] <= 0)
        return false;
    const QImage source(pixels, width, height, stride, QImage::Format_ARGB32);
    const PreviewSize fitted = FitPreviewSize(width, height, size);
    // A 200 x 100 picture in a 104 x 104 box becomes 104 x 52 and lands at (0, 26).
    const QRect target((size[0] - fitted.width) / 2, (size[1] - fitted.height) / 2, fitted.width,
                       fitted.height);
    return DrawOnWhite(source, size[0], size[1], target, format, out);
}
