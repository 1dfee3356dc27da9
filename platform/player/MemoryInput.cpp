#include "player/MemoryInput.h"

#include <algorithm>
#include <cstring>

#include "player/PlayerInterfaces.h"

namespace ffplay {

namespace {
constexpr int kIoBufferSize = 64 * 1024;
// How far before a seek's time the search for a key frame starts, in microseconds; doubled each round.
constexpr int64_t kKeyFrameSearchStep = 1000000;
}  // namespace

std::unique_ptr<MemoryInput> MemoryInput::Open(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0) return nullptr;
    std::unique_ptr<MemoryInput> input(new MemoryInput(bytes, size));
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    input->io_ = avio_alloc_context(buffer, kIoBufferSize, 0, input.get(), &MemoryInput::Read, nullptr,
                                    &MemoryInput::SeekBytes);
    if (!input->io_) {
        av_free(buffer);
        return nullptr;
    }
    input->format_ = avformat_alloc_context();
    if (!input->format_) return nullptr;
    input->format_->pb = input->io_;
    input->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    if (avformat_open_input(&input->format_, nullptr, nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(input->format_, nullptr) < 0) return nullptr;
    return input;
}

MemoryInput::~MemoryInput() {
    avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int MemoryInput::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryInput*>(opaque);
    const size_t left = self->size_ - self->offset_;
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(std::max(size, 0)));
    std::memcpy(buffer, self->bytes_ + self->offset_, n);
    self->offset_ += n;
    return static_cast<int>(n);
}

int64_t MemoryInput::SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(self->size_);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<int64_t>(self->offset_) + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0 || target > size) return AVERROR(EINVAL);
    self->offset_ = static_cast<size_t>(target);
    return target;
}

int MemoryInput::FindStream(AVMediaType type, int wanted, bool coverArt) const {
    const int index = av_find_best_stream(format_, type, wanted, -1, nullptr, 0);
    if (index < 0) return -1;
    if (!coverArt && (format_->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return -1;
    return index;
}

int64_t MemoryInput::StartTime() const {
    return format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
}

int64_t MemoryInput::Duration() const {
    return format_->duration == AV_NOPTS_VALUE || format_->duration < 0 ? kUnknownPlayTime
                                                                        : format_->duration;
}

StreamTiming MemoryInput::Timing(int index) const {
    return StreamTiming{format_->streams[index]->time_base, StartTime()};
}

int64_t StreamTiming::ToPlayTime(int64_t timestamp) const {
    if (timestamp == AV_NOPTS_VALUE) return kUnknownPlayTime;
    return av_rescale_q(timestamp, timeBase, AV_TIME_BASE_Q) - start;
}

bool MemoryInput::SeekByTime(int64_t position) {
    const int64_t target = position + StartTime();
    return avformat_seek_file(format_, -1, INT64_MIN, target, target, 0) >= 0;
}

int64_t MemoryInput::NextKeyFrame(int stream) {
    const StreamTiming timing = Timing(stream);
    AVPacket* packet = av_packet_alloc();
    int64_t found = kUnknownPlayTime;
    while (packet && found == kUnknownPlayTime && av_read_frame(format_, packet) >= 0) {
        if (packet->stream_index == stream && (packet->flags & AV_PKT_FLAG_KEY))
            found = timing.ToPlayTime(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return found;
}

void MemoryInput::SeekTo(int64_t position, int keyStream) {
    // Whether decoding from where the demuxer stands reaches the position: the first key frame that
    // follows lies no later than it. Reading to find out moves the demuxer: it seeks again after.
    const auto reaches = [&] {
        const int64_t key = NextKeyFrame(keyStream);
        return key != kUnknownPlayTime && key <= position;
    };
    // Containers that seek by an index land on a key frame at or before the time; others (MPEG-TS,
    // MPEG-PS) land on whatever packet lies near it, and the decoders skip on to the next key frame,
    // which may lie well after the time, or nowhere before the end. The seek then goes back from the
    // time, twice as far each round.
    for (int64_t back = 0; position - back > 0; back = back ? back * 2 : kKeyFrameSearchStep) {
        if (!SeekByTime(position - back)) break;
        if (keyStream < 0) return;
        if (reaches()) {
            SeekByTime(position - back);
            return;
        }
    }
    // From the start: by time where that lands on the first key frame, else from the first byte (raw
    // streams without an index; MPEG-TS, whose first picture may be stamped before the medium's start).
    if (SeekByTime(0) && (keyStream < 0 || reaches()) && SeekByTime(0)) return;
    avformat_seek_file(format_, -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
}

}  // namespace ffplay
