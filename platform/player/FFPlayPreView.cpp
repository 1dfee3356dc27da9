/*
 * Decodes just enough of a video in memory to get one picture and returns it as a BGRA buffer
 * owned by the caller. Packets go from the demuxer to the decoder, whose frames reach the
 * takeFirst callback; that checks the size, converts the frame and fills the outputs. The outputs
 * are cleared before any work and set only after a successful conversion, so *pixels alone decides
 * the result.
 */
#include "player/FFPlayPreView.h"

#include "player/MemoryInput.h"
#include "player/PictureConverter.h"
#include "player/StreamDecoder.h"

namespace {

// Packets of the video stream read for the first picture before the stream counts as undecodable.
constexpr int kMaxPackets = 256;

}  // namespace

bool FFPlayPreView::PreViewVideo(const uint8_t* bytes, uint64_t count, uint8_t** pixels, uint64_t* pixelBytes,
                                 int32_t* width, int32_t* height, bool* coverArt) {
    if (!pixels || !pixelBytes || !width || !height) return false;
    *pixels = nullptr;
    *pixelBytes = 0;
    *width = *height = 0;
    if (coverArt) *coverArt = false;
    if (!bytes || count == 0 || count > SIZE_MAX) return false;
    auto input = ffplay::MemoryInput::Open(bytes, static_cast<size_t>(count));
    if (!input) return false;
    AVFormatContext* format = input->Format();
    const int index = input->FindStream(AVMEDIA_TYPE_VIDEO, -1, true);
    auto decoder = index >= 0 ? ffplay::StreamDecoder::Open(format, index, 0) : nullptr;
    if (!decoder) return false;
    // Lets the demuxer drop packets of the other streams, which would only be read and thrown
    // away.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    ffplay::PictureConverter converter;
    bool done = false;
    auto takeFirst = [&](AVFrame* frame) {
        if (frame->width <= 0 || frame->height <= 0) return true;  // not a picture yet
        // Set before the size checks, so a picture that is refused or fails to convert also ends
        // the search instead of trying the next one.
        done = true;
        // Computed in 64 bits: 1920 x 1080 needs 8294400 bytes. Both limits matter, as 16384 x
        // 16384 passes the side limit but would take 1 GiB.
        const uint64_t size = static_cast<uint64_t>(frame->width) * 4 * static_cast<uint64_t>(frame->height);
        if (frame->width > kMaxSide || frame->height > kMaxSide || size > kMaxPixelBytes) return false;
        auto* buffer = static_cast<uint8_t*>(av_malloc(size));
        uint8_t* planes[4] = {buffer};
        const int lines[4] = {frame->width * 4};
        if (!buffer || !converter.Scale(*frame, AV_PIX_FMT_BGRA, planes, lines)) {
            av_free(buffer);
            return false;
        }
        *pixels = buffer;
        *pixelBytes = size;
        *width = frame->width;
        *height = frame->height;
        return false;
    };
    AVPacket* packet = av_packet_alloc();
    // Only packets of the chosen stream count towards the limit. A failed packet allocation skips
    // the loop and ends as no picture.
    for (int packets = 0; packet && !done && packets < kMaxPackets;) {
        if (av_read_frame(format, packet) < 0) {
            decoder->Decode(nullptr, takeFirst);  // the pictures the decoder still holds
            break;
        }
        if (packet->stream_index == index) {
            ++packets;
            decoder->Decode(packet, takeFirst);
        }
        // Drops the packet's data before the next read reuses the packet, whichever stream it came
        // from.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (*pixels && coverArt)
        *coverArt = (format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    return *pixels != nullptr;
}

void FFPlayPreView::FreeBgraData(uint8_t* pixels) {
    // Matches the av_malloc in PreViewVideo; free or delete would not be a valid counterpart.
    av_free(pixels);
}
