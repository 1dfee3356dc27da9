// The first picture of a video held in memory, as 32-bit pixels, for thumbnails and the preview of a
// video file.
#pragma once

#include <cstdint>

class FFPlayPreView {
public:
    // Pictures larger than this on a side, or of more pixel bytes, are refused: the preview scales them
    // down anyway, and a forged size must not size an allocation.
    static constexpr int32_t kMaxSide = 16384;
    static constexpr uint64_t kMaxPixelBytes = 256ull << 20;

    // Decodes the first picture of the video in `bytes` into rows of width x 4 bytes, blue, green, red
    // and alpha each (opaque unless the video has alpha). *pixelBytes is width x 4 x height. coverArt
    // (may be null) tells whether the picture is a cover stored with sound rather than a video frame.
    // False, with null pixels and zero sizes, when there is no such picture. Free the pixels with
    // FreeBgraData.
    static bool PreViewVideo(const uint8_t* bytes, uint64_t count, uint8_t** pixels, uint64_t* pixelBytes,
                             int32_t* width, int32_t* height, bool* coverArt);
    // Frees what PreViewVideo returned; null is allowed.
    static void FreeBgraData(uint8_t* pixels);
};
