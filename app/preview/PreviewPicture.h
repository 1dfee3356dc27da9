// Pictures into preview images: an encoded picture decoded and fitted into a box, or 32-bit pixels of
// a component fitted into a box. Drawn with Qt on a private image, so they run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "app/preview/PreviewImage.h"

class QImage;

struct PreviewSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The size a width x height picture takes in a box: scaled by the smaller of the box's ratios (small
// pictures are enlarged), rounded half up, within the box and at least 1 x 1.
PreviewSize FitPreviewSize(int32_t width, int32_t height, const int32_t box[2]);

// Decodes a picture (any format Qt reads) and draws it fitted on white: the result has the fitted size,
// a 200 x 100 picture in a 104 x 104 box gives 104 x 52. Format left 0 for the caller.
bool DecodeImageToPreview(const std::vector<uint8_t>& bytes, const int32_t size[2], PreviewImage& out);

// Fits width x height pixels (blue, green, red, alpha; rows of `stride` bytes, not copied) into a white
// box of exactly size[0] x size[1], centred. False for null pixels, stride < width x 4 or an empty box.
bool ScaleBgraToPreview(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format,
                        const int32_t size[2], PreviewImage& out);

// Copies an ARGB32 picture, top row first, into `out` with its size and `format`.
bool CopyToPreview(const QImage& image, int32_t format, PreviewImage& out);
