// Picture helpers over Qt's image classes: decoding bytes, pictures from raw pixels (any row stride),
// the elliptical cut of head pictures, moving pictures between straight-alpha ARGB images and the
// toolkit's premultiplied bitmaps, and saving a picture in the format its file extension names.
// Every function returns a new picture the caller owns; a null QImage or IBitmapPtr means failure.
#pragma once

#include <QImage>
#include <cstddef>
#include <string>

#include "soui/SRender.h"

namespace SOUI {

// The MIME type an extension (with its dot) stands for, compared without regard to case: ".jpg",
// ".jpeg", ".jpe" give "image/jpeg", ".tif" and ".tiff" "image/tiff", others "image/" and the extension in
// lower case. Empty for an extension that is empty, too long or not made of letters and digits.
std::wstring MimeTypeFromExtension(const std::wstring& ext);
// The image writer format that encodes a MIME type; false when Qt has no such encoder.
bool GetEncoderClsid(const std::wstring& mime, QByteArray* format);

// Decodes picture bytes (PNG, JPEG, BMP, GIF ...) into a straight-alpha ARGB image; null when the bytes
// are no picture.
QImage BitmapFromMemory(const void* data, size_t size);
// A picture of `width` x `height` from pixels whose rows lie `stride` bytes apart (0: packed rows),
// in `format`. Null for no pixels, a size out of range or a stride shorter than a row.
QImage BitmapFromPixels(const void* pixels, int width, int height, int stride, QImage::Format format);
// The picture cut to its inscribed ellipse (outside fully transparent), then stretched to `target`
// when that differs; a target side below 1 keeps the picture's side. Null for a null source.
QImage MakeRoundBitmap(const QImage& source, CSize target);
// A toolkit bitmap as a straight-alpha ARGB image (premultiplied pixels are converted, not copied).
QImage GdiplusBitmapFromRenderBitmap(const IBitmapPtr& bitmap);
// An image as a toolkit bitmap (premultiplied); null for a null image.
IBitmapPtr RenderBitmapFromGdiplus(const QImage& image);
// Decodes picture bytes straight into a toolkit bitmap; null when they are no picture.
IBitmapPtr RenderBitmapFromMemory(const void* data, size_t size);
// A toolkit bitmap from premultiplied 32-bit pixels, rows 4 x width apart; null for a bad size.
IBitmapPtr CreateRenderBitmap(const void* pixels, int width, int height);
// Saves the picture in the format that the path's extension (from its last ".") names, with `quality`
// 0..100 for lossy formats; true when the file was written.
bool SaveBitmapToFile(const QImage& image, const std::wstring& path, int quality);

}  // namespace SOUI
