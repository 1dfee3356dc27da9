// The picture every preview renderer fills: 32-bit pixels, rows top to bottom, each pixel blue, green,
// red, alpha (Qt's ARGB32 in little-endian memory), and the file type it shows.
#pragma once

#include <cstdint>
#include <vector>

struct PreviewImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t format = 0;  // the FileTypeId of what the picture shows
    std::vector<uint8_t> pixels;

    bool IsValid() const {
        return width > 0 && height > 0 && int64_t(stride) >= int64_t(width) * 4 &&
               uint64_t(pixels.size()) >= uint64_t(height) * uint64_t(stride);
    }
    void Clear() { *this = PreviewImage{}; }
};
