// A demuxer that reads a medium from bytes in memory through a custom I/O context, and the stream
// choices and time conversions that the player and the first-frame preview share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffplay {

// Turns a stream's timestamps into play times: microseconds from the start of the medium.
struct StreamTiming {
    AVRational timeBase{1, AV_TIME_BASE};
    int64_t start = 0;  // the medium's start in microseconds
    // kUnknownPlayTime for AV_NOPTS_VALUE.
    int64_t ToPlayTime(int64_t timestamp) const;
    int64_t ToDuration(int64_t ticks) const { return av_rescale_q(ticks, timeBase, AV_TIME_BASE_Q); }
};

class MemoryInput {
public:
    // Opens the container in `bytes` and reads its stream information; null when FFmpeg cannot. The
    // bytes are not copied: they must outlive the object.
    static std::unique_ptr<MemoryInput> Open(const uint8_t* bytes, size_t size);
    ~MemoryInput();
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    AVFormatContext* Format() const { return format_; }
    // The best stream of a kind (`wanted`: an index, or -1 for FFmpeg's choice); -1 when there is none.
    // Cover pictures count as video only when `coverArt` is true.
    int FindStream(AVMediaType type, int wanted, bool coverArt) const;
    // The medium's length in microseconds; kUnknownPlayTime when the container does not say.
    int64_t Duration() const;
    // How timestamps of stream `index` become play times.
    StreamTiming Timing(int index) const;
    // Moves the demuxer to a key frame at or before `position` (microseconds from the start) of stream
    // `keyStream` (-1: of any stream), so that decoding from there reaches the position; back to the
    // first byte when the container cannot seek by time.
    void SeekTo(int64_t position, int keyStream);

private:
    MemoryInput(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekBytes(void* opaque, int64_t offset, int whence);
    int64_t StartTime() const;
    // Seeks by time to `position`; false when the container cannot.
    bool SeekByTime(int64_t position);
    // The play time of the first key frame of the stream read from here on; kUnknownPlayTime when none
    // comes before the end.
    int64_t NextKeyFrame(int stream);

    const uint8_t* bytes_;
    size_t size_;
    size_t offset_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

}  // namespace ffplay
