/*
 * Converts decoded audio frames to packed 16-bit samples in one output format fixed at
 * construction. Convert asks Prepare for a swresample context that fits the frame, runs the
 * conversion and then applies the volume in place. The context is kept from frame to frame,
 * because it may hold samples that come out with a later call, and is rebuilt only when the input
 * format changes.
 */
#include "player/AudioResampler.h"

#include <algorithm>
#include <bit>
#include <cmath>

extern "C" {
#include <libswresample/swresample.h>
}

namespace ffplay {

namespace {
constexpr int kMaxChannels = 8;

bool Usable(const AudioParams& params) {
    return params.sampleRate > 0 && params.channels > 0 && params.channels <= kMaxChannels;
}
}  // namespace

AudioResampler::AudioResampler(const AudioParams& output, const AudioParams& fallback) {
    const AudioParams& use = Usable(output) ? output : fallback;
    rate_ = use.sampleRate;
    // The mask is used only when it names as many speakers as there are channels: 0x3 has two bits
    // and fits 2 channels, but not 6, which get the default layout.
    if (std::popcount(use.channelLayout) == use.channels)
        av_channel_layout_from_mask(&layout_, use.channelLayout);
    else
        av_channel_layout_default(&layout_, use.channels);
}

AudioResampler::~AudioResampler() {
    swr_free(&context_);
    av_channel_layout_uninit(&layout_);
    av_channel_layout_uninit(&inputLayout_);
}

bool AudioResampler::Prepare(const AVFrame& frame) {
    if (context_ && frame.sample_rate == inputRate_ && frame.format == inputFormat_ &&
        av_channel_layout_compare(&frame.ch_layout, &inputLayout_) == 0)
        return true;
    // Clearing the rate along with the context means a failed setup is tried again with the next
    // frame.
    swr_free(&context_);
    av_channel_layout_uninit(&inputLayout_);
    inputRate_ = 0;
    if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) return false;
    AVChannelLayout input{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&input, &frame.ch_layout) < 0)
        return false;
    const int made =
        swr_alloc_set_opts2(&context_, &layout_, AV_SAMPLE_FMT_S16, rate_, &input,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    if (made < 0 || swr_init(context_) < 0) {
        swr_free(&context_);
        return false;
    }
    inputRate_ = frame.sample_rate;
    inputFormat_ = frame.format;
    // The frame's own layout is stored, not the default one put in for an unspecified order;
    // otherwise such frames would never compare equal and each would rebuild the context.
    av_channel_layout_copy(&inputLayout_, &frame.ch_layout);
    return true;
}

int AudioResampler::Convert(const AVFrame& frame, double volume, std::vector<uint8_t>& out) {
    if (layout_.nb_channels <= 0 || !Prepare(frame)) return 0;
    // An upper bound that includes samples still buffered in the context; the buffer is cut to the
    // real count after the conversion.
    const int capacity = swr_get_out_samples(context_, frame.nb_samples);
    if (capacity <= 0) return 0;
    out.resize(static_cast<size_t>(capacity) * BytesPerFrame());
    uint8_t* planes[1] = {out.data()};
    const int frames = swr_convert(context_, planes, capacity,
                                   const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (frames <= 0) return 0;
    out.resize(static_cast<size_t>(frames) * BytesPerFrame());
    // Full volume leaves the samples untouched. Otherwise each channel's sample is scaled and
    // rounded: -20000 at 0.25 becomes -5000.
    if (volume < 1.0) {
        auto* samples = reinterpret_cast<int16_t*>(out.data());
        const double scale = std::clamp(volume, 0.0, 1.0);
        for (size_t i = 0, n = out.size() / 2; i < n; ++i)
            samples[i] = static_cast<int16_t>(std::lround(samples[i] * scale));
    }
    return frames;
}

}  // namespace ffplay
