/*
 * Encodes generated pictures and a sine tone into a media file in a temporary folder and returns
 * the file's bytes. MakeMedia opens one encoder for each kind of stream asked for and adds the
 * streams before the header is written. Its loop then fills one frame at a time and passes it
 * through Encode to the muxer. The next counter of each Encoder supplies both the content and the
 * timestamps, so the two cannot drift apart. A null frame drains each encoder before the trailer,
 * and the file is closed before it is read back.
 */
#include "MediaMaker.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "support/TempFolder.h"

namespace {

// Owns the codec context only; the stream belongs to the format context. For a stream not asked
// for, the context stays null, which avcodec_free_context accepts.
struct Encoder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    int64_t next = 0;  // pts of the next frame in the codec's time base
    bool done = false;
    ~Encoder() { avcodec_free_context(&context); }
};

// Gives null when the encoder is missing or refuses its settings. setUp runs before the opening
// because the encoder reads its parameters then. format is null when the packets do not go to a
// muxer, as for the cover.
AVCodecContext* OpenEncoder(AVCodecID id, AVFormatContext* format,
                            const std::function<void(AVCodecContext*)>& setUp) {
    // H.264 by the x264 library, never by a hardware encoder the machine may lack.
    const AVCodec* codec =
        id == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(id);
    if (!codec) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    setUp(context);
    // Containers such as mp4 keep the codec's setup data once in the header instead of in the
    // stream, and the encoder has to know this before it is opened.
    if (format && (format->oformat->flags & AVFMT_GLOBALHEADER))
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // avcodec_free_context also sets the pointer to null, so a failed opening returns null below.
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

// Expects 8-bit planar 4:2:0. Picture 57 gets luma 40 + 4 * 7 = 68 above and 40 + 4 * 1 = 44
// below. The number has to stay under 2700, where the lower value would reach 256 and no longer
// fit a byte.
void FillPicture(AVFrame* frame, int index) {
    for (int plane = 0; plane < 3; ++plane) {
        // The chroma planes have half the rows, rounded up: a height of 17 needs 9. Their value of
        // 128 means no colour.
        const int h = plane == 0 ? frame->height : (frame->height + 1) / 2;
        for (int y = 0; y < h; ++y) {
            const int value = plane != 0 ? 128 : y < h / 2 ? 40 + 4 * (index % 50) : 40 + 4 * (index / 50);
            memset(frame->data[plane] + y * frame->linesize[plane], value, frame->linesize[plane]);
        }
    }
}

// first is the number of samples made before this frame. Counting the phase from it keeps the sine
// unbroken from one frame to the next.
void FillTone(AVFrame* frame, int64_t first) {
    for (int i = 0; i < frame->nb_samples; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(first + i) / frame->sample_rate);
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
            switch (frame->format) {
                case AV_SAMPLE_FMT_FLTP:
                    reinterpret_cast<float*>(frame->extended_data[c])[i] = float(v);
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<int16_t*>(frame->extended_data[c])[i] = int16_t(v * 32767);
                    break;
                // Interleaved sound has a single plane, with sample i of channel c at i * channels
                // + c; the planar formats above have one plane per channel.
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(frame->data[0])[i * frame->ch_layout.nb_channels + c] =
                        int16_t(v * 32767);
                    break;
                default:
                    break;
            }
        }
    }
}

// The first sample format of the encoder that FillTone writes.
AVSampleFormat ToneFormat(const AVCodec* codec) {
    // The list may be null and otherwise ends with AV_SAMPLE_FMT_NONE.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_S16) return *f;
    return AV_SAMPLE_FMT_S16;
}

// Sends a frame (null: the end) and writes out the packets that come back.
bool Encode(AVFormatContext* format, Encoder& encoder, AVFrame* frame) {
    if (avcodec_send_frame(encoder.context, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    // A frame may yield no packet, one or several, since encoders can hold frames back. The loop
    // stops when the encoder wants more input or, after the null frame, has nothing left.
    while (avcodec_receive_packet(encoder.context, packet) == 0) {
        // The muxer may have picked another time base when it wrote the header. In MPEG-TS, with
        // 1/90000, picture 1 at 25 a second becomes 3600.
        av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        // This takes over the packet's data and leaves the packet blank, ready for the next round.
        av_interleaved_write_frame(format, packet);
    }
    av_packet_free(&packet);
    return true;
}

// A JPEG of one colour, for a cover.
std::vector<uint8_t> CoverJpeg() {
    AVCodecContext* context = OpenEncoder(AV_CODEC_ID_MJPEG, nullptr, [](AVCodecContext* c) {
        c->width = c->height = 32;
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        c->time_base = {1, 25};
    });
    std::vector<uint8_t> jpeg;
    AVFrame* frame = av_frame_alloc();
    frame->width = frame->height = 32;
    frame->format = AV_PIX_FMT_YUVJ420P;
    av_frame_get_buffer(frame, 0);
    // Number 20 gives luma 40 + 4 * 20 = 120 in the upper half and 40 in the lower.
    FillPicture(frame, 20);
    AVPacket* packet = av_packet_alloc();
    // The packet of a motion JPEG encoder is a complete JPEG image. If any step fails, the vector
    // stays empty and MakeMedia adds no cover stream.
    if (context && avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0)
        jpeg.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return jpeg;
}

}  // namespace

std::vector<uint8_t> MakeMedia(const MediaSpec& spec) {
    TempFolder folder;
    // The name has no extension, so the muxer is chosen by spec.container alone.
    const std::string path = folder.Path() + "/medium";
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, spec.container.c_str(), path.c_str()) < 0) return {};
    // Closes the file and frees the context on every early return too; avio_closep accepts a file
    // that was never opened.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(format, [](AVFormatContext* f) {
        if (!(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
        avformat_free_context(f);
    });

    Encoder video, audio;
    if (spec.frames > 0) {
        video.context = OpenEncoder(spec.videoCodec, format, [&](AVCodecContext* c) {
            c->width = spec.width;
            c->height = spec.height;
            c->pix_fmt = spec.videoCodec == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
            c->time_base = {1, spec.fps};
            c->framerate = {spec.fps, 1};
            c->gop_size = spec.keyInterval;
            c->bit_rate = 200000;
            // Key frames only where asked: no more at what the encoder takes for a change of scene.
            if (spec.videoCodec == AV_CODEC_ID_H264) av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
        });
        if (!video.context) return {};
        video.stream = avformat_new_stream(format, nullptr);
        video.stream->time_base = video.context->time_base;
        // Copied only once the encoder is open, because its setup data for the header does not
        // exist earlier.
        avcodec_parameters_from_context(video.stream->codecpar, video.context);
    }
    if (spec.seconds > 0) {
        audio.context = OpenEncoder(spec.audioCodec, format, [&](AVCodecContext* c) {
            c->sample_rate = spec.sampleRate;
            av_channel_layout_default(&c->ch_layout, spec.channels);
            c->sample_fmt = ToneFormat(c->codec);
            // One tick is one sample, so audio.next serves directly as the timestamp.
            c->time_base = {1, spec.sampleRate};
            c->bit_rate = 64000;
        });
        if (!audio.context) return {};
        audio.stream = avformat_new_stream(format, nullptr);
        audio.stream->time_base = audio.context->time_base;
        avcodec_parameters_from_context(audio.stream->codecpar, audio.context);
    }
    std::vector<uint8_t> cover = spec.coverArt ? CoverJpeg() : std::vector<uint8_t>{};
    AVStream* coverStream = nullptr;
    if (!cover.empty()) {
        // The cover needs no encoder: its stream is described by hand and its single packet is the
        // finished JPEG.
        coverStream = avformat_new_stream(format, nullptr);
        coverStream->disposition = AV_DISPOSITION_ATTACHED_PIC;
        coverStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        coverStream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        coverStream->codecpar->width = coverStream->codecpar->height = 32;
    }
    if (!(format->oformat->flags & AVFMT_NOFILE) && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return {};
    if (avformat_write_header(format, nullptr) < 0) return {};
    if (coverStream) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(cover.size()));
        memcpy(packet->data, cover.data(), cover.size());
        packet->stream_index = coverStream->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        av_interleaved_write_frame(format, packet);
        av_packet_free(&packet);
    }

    const int64_t samples = static_cast<int64_t>(spec.seconds * spec.sampleRate);
    // A stream that was not asked for counts as finished, so the loop never picks it.
    video.done = !video.context;
    audio.done = !audio.context;
    AVFrame* frame = av_frame_alloc();
    while (!video.done || !audio.done) {
        // The stream that is behind in time goes next, so that the muxer gets them interleaved.
        const bool videoNext =
            !video.done && (audio.done || (spec.firstPictureAt + video.next) * spec.sampleRate <
                                              audio.next * static_cast<int64_t>(spec.fps));
        // The test above compares the two times multiplied out, without division. At 25 pictures a
        // second and 22050 Hz, both start at 0 and the sound goes first; after 1024 samples,
        // picture 1 has 22050 against 25600 and is next.
        Encoder& encoder = videoNext ? video : audio;
        // Drops the last buffer and resets the fields. Each frame gets a new buffer, so pictures
        // the encoder still holds are not overwritten.
        av_frame_unref(frame);
        if (videoNext) {
            if (video.next >= spec.frames) {
                Encode(format, video, nullptr);
                video.done = true;
                continue;
            }
            frame->width = spec.width;
            frame->height = spec.height;
            frame->format = video.context->pix_fmt;
            av_frame_get_buffer(frame, 0);
            FillPicture(frame, static_cast<int>(video.next));
            // The shift affects the timestamp only: the first picture is still number 0.
            frame->pts = spec.firstPictureAt + video.next++;
        } else {
            if (audio.next >= samples) {
                Encode(format, audio, nullptr);
                audio.done = true;
                continue;
            }
            // Encoders such as AAC take frames of a fixed size; 0 means that any size will do. The
            // last frame is filled up as well, so 22050 samples at 1024 a frame become 22 frames,
            // or 22528 samples.
            frame->nb_samples = audio.context->frame_size > 0 ? audio.context->frame_size : 1024;
            frame->format = audio.context->sample_fmt;
            frame->sample_rate = spec.sampleRate;
            av_channel_layout_copy(&frame->ch_layout, &audio.context->ch_layout);
            av_frame_get_buffer(frame, 0);
            FillTone(frame, audio.next);
            frame->pts = audio.next;
            audio.next += frame->nb_samples;
        }
        if (!Encode(format, encoder, frame)) break;
    }
    av_frame_free(&frame);
    // Writes the packets still queued for interleaving and, for containers such as mp4, the index,
    // so it comes after both encoders are drained.
    av_write_trailer(format);
    // Closing the file flushes what is still buffered; reading before that could miss the end.
    owner.reset();
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
