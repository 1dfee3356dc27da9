// A decoder for one stream of a MemoryInput: opened from the stream's parameters, fed packets, yielding
// frames.
#pragma once

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffplay {

class StreamDecoder {
public:
    // A decoder for stream `index`; `threads` 0 or less lets the library choose. Null when FFmpeg has
    // no decoder for it or cannot open one.
    static std::unique_ptr<StreamDecoder> Open(AVFormatContext* format, int index, int threads);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    AVCodecContext* Context() const { return context_; }
    int StreamIndex() const { return index_; }

    // Decodes `packet` (null: the end of the stream, which drains the decoder) and hands every frame
    // that comes out to `onFrame`, which returns false to stop taking frames. Damaged packets are passed
    // over. False when `onFrame` stopped.
    bool Decode(const AVPacket* packet, const std::function<bool(AVFrame*)>& onFrame);
    // Forgets buffered frames, before the packets after a seek.
    void Flush();

private:
    StreamDecoder() = default;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    int index_ = -1;
};

}  // namespace ffplay
