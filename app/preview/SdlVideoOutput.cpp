/*
 * Works out from plain numbers how a picture is uploaded, colour-converted and placed. The
 * functions keep no state and make no SDL calls, so they may run in any order and on any thread.
 * UploadFrameTexture takes its texture format from here, while RenderLoop asks for the conversion
 * mode before an upload and for the rectangle before each drawing.
 */
#include "app/preview/SdlVideoOutput.h"

#include <SDL2/SDL.h>

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace {

// FFmpeg names the 32-bit formats by their bytes in memory, SDL by the value of the whole word: on
// a little-endian machine BGRA bytes are ARGB8888.
struct FormatEntry {
    AVPixelFormat av;
    uint32_t sdl;
};

// Searched in this order.
constexpr FormatEntry kFormats[] = {
    {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},     {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444},
    {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555}, {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555},
    {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565}, {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565},
    {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},     {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},
    {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888},     {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888},
    {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},   {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},
    {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},   {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},
    {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},   {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},    {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},
};

}  // namespace

SdlTextureFormat SdlTextureFormatOf(int32_t pixelFormat) {
    SdlTextureFormat format;
    for (const FormatEntry& e : kFormats)
        if (e.av == pixelFormat) {
            format.sdlFormat = e.sdl;
            break;
        }
    const bool alpha = pixelFormat == AV_PIX_FMT_BGRA || pixelFormat == AV_PIX_FMT_ABGR ||
                       pixelFormat == AV_PIX_FMT_RGBA || pixelFormat == AV_PIX_FMT_ARGB;
    format.blendMode = alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE;
    return format;
}

int32_t SdlYuvConversionMode(int32_t pixelFormat, int32_t colourRange, int32_t colourSpace) {
    if (pixelFormat != AV_PIX_FMT_YUV420P && pixelFormat != AV_PIX_FMT_YUYV422 &&
        pixelFormat != AV_PIX_FMT_UYVY422)
        return SDL_YUV_CONVERSION_AUTOMATIC;
    // The range is tested before the colour space, so a full-range BT.709 picture gets the JPEG
    // mode.
    if (colourRange == AVCOL_RANGE_JPEG) return SDL_YUV_CONVERSION_JPEG;
    if (colourSpace == AVCOL_SPC_BT709) return SDL_YUV_CONVERSION_BT709;
    if (colourSpace == AVCOL_SPC_BT470BG || colourSpace == AVCOL_SPC_SMPTE170M ||
        colourSpace == AVCOL_SPC_SMPTE240M)
        return SDL_YUV_CONVERSION_BT601;
    return SDL_YUV_CONVERSION_AUTOMATIC;
}

DisplayRect CalcDisplayRect(int32_t targetWidth, int32_t targetHeight, int32_t frameWidth,
                            int32_t frameHeight, int32_t aspectNum, int32_t aspectDen) {
    AVRational sar{aspectNum, aspectDen};
    // 1/0 compares as greater than zero, so the denominator needs a test of its own.
    if (av_cmp_q(sar, av_make_q(0, 1)) <= 0 || aspectDen == 0) sar = av_make_q(1, 1);
    if (frameWidth <= 0 || frameHeight <= 0)
        return {0, 0, std::max(targetWidth, 1), std::max(targetHeight, 1)};
    // The shape on screen is pixel shape times frame shape. 1920x1080 with square pixels in a
    // 640x480 target gives 16/9: height 480 wants width 852, which is too wide, so width becomes
    // 640, height 360 and y 60.
    const AVRational a = av_mul_q(sar, av_make_q(frameWidth, frameHeight));
    int64_t height = targetHeight;
    int64_t width = av_rescale(height, a.num, a.den) & ~int64_t(1);
    if (width > targetWidth) {
        width = targetWidth;
        height = av_rescale(width, a.den, a.num) & ~int64_t(1);
    }
    const int32_t x = int32_t((targetWidth - width) / 2), y = int32_t((targetHeight - height) / 2);
    // Rounding down to even can give 0 for a very thin picture, hence the least size of 1.
    return {x, y, int32_t(std::max<int64_t>(width, 1)), int32_t(std::max<int64_t>(height, 1))};
}
