// Turns decoded sound into what the audio renderer granted: packed signed 16-bit at its rate and channel
// count (swresample), at the volume asked for.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "player/PlayerInterfaces.h"

struct SwrContext;

namespace ffplay {

class AudioResampler {
public:
    // `output` as granted; a rate or channel count that is not positive, or more than eight channels,
    // falls back to `fallback` (what was asked for).
    AudioResampler(const AudioParams& output, const AudioParams& fallback);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    int Rate() const { return rate_; }
    int BytesPerFrame() const { return 2 * layout_.nb_channels; }
    // Converts `frame` into `out` scaled by `volume` (0 to 1); the sample frames written, 0 when the
    // conversion cannot be set up.
    int Convert(const AVFrame& frame, double volume, std::vector<uint8_t>& out);

private:
    bool Prepare(const AVFrame& frame);

    int rate_ = 0;
    AVChannelLayout layout_{};
    SwrContext* context_ = nullptr;
    // The input the context was made for.
    int inputRate_ = 0;
    int inputFormat_ = -1;
    AVChannelLayout inputLayout_{};
};

}  // namespace ffplay
