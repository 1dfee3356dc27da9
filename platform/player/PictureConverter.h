// Converts decoded pictures to another pixel format at their own size (swscale, bicubic), reusing its
// scaling context while the pictures keep their size and format.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace ffplay {

class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Writes `source` in `format` into the planes `data` with the line sizes `lines`; false when swscale
    // cannot convert between the two formats.
    bool Scale(const AVFrame& source, AVPixelFormat format, uint8_t* const data[], const int lines[]);
    // `source` in `format`: the source itself when it has that format, else a converted copy that stays
    // valid until the next call. Null when the conversion fails.
    AVFrame* ToFormat(AVFrame* source, AVPixelFormat format);

private:
    SwsContext* context_ = nullptr;
    AVFrame* converted_ = nullptr;
};

}  // namespace ffplay
