// How the player window draws a decoded picture with SDL: which SDL texture format and blend mode a
// pixel format uploads as, which YUV conversion the picture asks for, and where in the window the
// picture goes, its aspect ratio kept.
#pragma once

#include <cstdint>

struct DisplayRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DisplayRect&) const = default;
};

struct SdlTextureFormat {
    uint32_t sdlFormat = 0;  // SDL_PIXELFORMAT_UNKNOWN (0): converted to BGRA first
    int32_t blendMode = 0;   // SDL_BLENDMODE_BLEND (1) for the formats with alpha, else none (0)
};

// The SDL format of an FFmpeg pixel format (AVPixelFormat).
SdlTextureFormat SdlTextureFormatOf(int32_t pixelFormat);

// The SDL YUV conversion mode for a picture: 0 JPEG (full range), 1 BT.601, 2 BT.709, 3 automatic.
int32_t SdlYuvConversionMode(int32_t pixelFormat, int32_t colourRange, int32_t colourSpace);

// The picture's rectangle in a width x height target: as high as the target unless that makes it too
// wide, even sizes, centred. A sample aspect ratio that is not positive counts as 1:1.
DisplayRect CalcDisplayRect(int32_t targetWidth, int32_t targetHeight, int32_t frameWidth,
                            int32_t frameHeight, int32_t aspectNum, int32_t aspectDen);
