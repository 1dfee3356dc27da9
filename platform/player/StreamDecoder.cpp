#include "player/StreamDecoder.h"

namespace ffplay {

namespace {
// The media of a preview are small (at most 64 MiB): one thread decodes them in real time, and FFmpeg's
// frame threads would only hold each picture back by a frame per thread and cost memory.
constexpr int kDefaultThreads = 1;
}  // namespace

std::unique_ptr<StreamDecoder> StreamDecoder::Open(AVFormatContext* format, int index, int threads) {
    if (index < 0 || index >= static_cast<int>(format->nb_streams)) return nullptr;
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<StreamDecoder> decoder(new StreamDecoder);
    decoder->index_ = index;
    decoder->context_ = avcodec_alloc_context3(codec);
    decoder->frame_ = av_frame_alloc();
    if (!decoder->context_ || !decoder->frame_) return nullptr;
    if (avcodec_parameters_to_context(decoder->context_, stream->codecpar) < 0) return nullptr;
    decoder->context_->pkt_timebase = stream->time_base;
    decoder->context_->thread_count = threads > 0 ? threads : kDefaultThreads;
    if (avcodec_open2(decoder->context_, codec, nullptr) < 0) return nullptr;
    return decoder;
}

StreamDecoder::~StreamDecoder() {
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool StreamDecoder::Decode(const AVPacket* packet, const std::function<bool(AVFrame*)>& onFrame) {
    // A decoder that cannot take the packet until its frames are out takes it after them.
    bool sent = avcodec_send_packet(context_, packet) != AVERROR(EAGAIN);
    for (;;) {
        const int result = avcodec_receive_frame(context_, frame_);
        if (result == AVERROR(EAGAIN) && !sent) {
            sent = true;
            if (avcodec_send_packet(context_, packet) == AVERROR(EAGAIN)) return true;
            continue;
        }
        if (result < 0) return true;
        const bool more = onFrame(frame_);
        av_frame_unref(frame_);
        if (!more) return false;
    }
}

void StreamDecoder::Flush() {
    avcodec_flush_buffers(context_);
}

}  // namespace ffplay
