/*
 * Hands back a frame already in the wanted format untouched, and otherwise has swscale fill a
 * frame that the converter owns, so callers must not free the result.
 */
#include "player/PictureConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ffplay {

PictureConverter::~PictureConverter() {
    sws_freeContext(context_);
    av_frame_free(&converted_);
}

bool PictureConverter::Scale(const AVFrame& source, AVPixelFormat format, uint8_t* const data[],
                             const int lines[]) {
    // Frees the old context and makes a new one when size or format differs, so the old pointer
    // must be overwritten even on failure.
    context_ =
        sws_getCachedContext(context_, source.width, source.height, static_cast<AVPixelFormat>(source.format),
                             source.width, source.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context_) return false;
    return sws_scale(context_, source.data, source.linesize, 0, source.height, data, lines) == source.height;
}

AVFrame* PictureConverter::ToFormat(AVFrame* source, AVPixelFormat format) {
    if (source->format == format) return source;
    if (!converted_ && !(converted_ = av_frame_alloc())) return nullptr;
    // Fresh buffers every time: a receiver may still hold a reference to the previous picture.
    av_frame_unref(converted_);
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set before it.
    converted_->width = source->width;
    converted_->height = source->height;
    converted_->format = format;
    if (av_frame_get_buffer(converted_, 0) < 0 || av_frame_copy_props(converted_, source) < 0 ||
        !Scale(*source, format, converted_->data, converted_->linesize))
        return nullptr;
    return converted_;
}

}  // namespace ffplay
