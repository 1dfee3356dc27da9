/*
 * Plays 16-bit sound through an audio backend, or keeps time without a device when none opens.
 * WriteAudio converts the sound if the device's rate or channels differ from what was agreed in
 * OpenAudio, and appends it to a queue; the device's callback, Fill, takes it from the front. The
 * queue and its frame count are guarded by lock_, and a writer that finds the queue full waits on
 * drained_. OpenAudio must come before WriteAudio, since it sets the frame size and the limits.
 */
#include "app/preview/SDLAudioRender.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// The next channel count to try when a device refuses one (indexed by the count, 7 for more); 0: none.
constexpr int32_t kChannelFallback[8] = {0, 0, 1, 6, 2, 6, 4, 6};
// The rates tried once the channel counts are used up.
constexpr int32_t kRateFallback[4] = {192000, 96000, 48000, 44100};

constexpr int64_t kBehindRestart = 100000;  // a writer this far behind real time restarts its clock
constexpr int64_t kSilentRetry = 500000;    // silent sound paced between two device attempts
constexpr int64_t kMaxSilentSleep = 999999;

// 1024 frames at 48000 Hz give 21333 microseconds.
int64_t FramesToMicros(int64_t frames, int32_t rate) {
    return rate > 0 ? frames * 1000000 / rate : 0;
}

// Gives 0 when FFmpeg's default layout for the count is not in native order and so has no mask.
uint64_t DefaultLayoutMask(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

}  // namespace

// Tried in this order by OpenDevice; a driver is kept only if a device also opens under it.
const char* const SDLAudioRender::kDrivers[4] = {nullptr, "pulseaudio", "alsa", "dummy"};

int32_t WantedDeviceSamples(int32_t rate) {
    // The smallest power of two above a thirtieth of a second: 48000 / 30 = 1600, av_log2 gives
    // 10, and 2 << 10 is 2048. At 8000 Hz it gives 512, which is also the least value returned.
    const int32_t samples = rate / 30 > 0 ? 2 << av_log2(unsigned(rate / 30)) : 0;
    return std::max(samples, 512);
}

SDLAudioRender::SDLAudioRender(std::unique_ptr<IAudioBackend> backend) : backend_(std::move(backend)) {}

SDLAudioRender::~SDLAudioRender() {
    CloseAudio();
    swr_free(&converter_);
}

// Succeeds even without a device: the caller then gets its own rate and channels back and the
// sound is only paced. `obtained` is the form in which WriteAudio expects its data from here on.
int SDLAudioRender::OpenAudio(const AudioParams& wanted, AudioParams& obtained) {
    wanted_spec_ = {wanted.sampleRate, int32_t(uint8_t(wanted.channels)),
                    WantedDeviceSamples(wanted.sampleRate), kFormatS16};
    silent_ = !OpenDevice(wanted_spec_);
    if (silent_) {
        obtained = wanted;
        obtained.bufferFrames = wanted_spec_.samples;
        // Sound is paced at the rate it is written in.
        device_spec_ = wanted_spec_;
    } else {
        obtained.channels = device_spec_.channels;
        obtained.channelLayout = DefaultLayoutMask(device_spec_.channels);
        obtained.sampleRate = device_spec_.rate;
        obtained.bufferFrames = device_spec_.samples;
    }
    obtained.sampleFormat = AV_SAMPLE_FMT_S16;
    // Stays fixed when a silent render later finds a device, whose own form then goes into
    // device_spec_; the difference between the two is what calls for Convert.
    target_ = obtained;
    bytes_per_frame_ =
        av_get_bytes_per_sample(AV_SAMPLE_FMT_S16) * std::max<int32_t>(1, uint8_t(obtained.channels));
    std::lock_guard lock(lock_);
    // The queue length, in frames, at which WriteAudio begins to wait. With 48000 Hz, 2048 samples
    // and 4 bytes per frame it is 4800, a tenth of a second.
    high_water_ = std::max(device_spec_.samples / bytes_per_frame_, device_spec_.rate * 100 / 1000);
    queued_frames_ = 0;
    clock_start_ = 0;
    frames_written_ = 0;
    slept_micros_ = 0;
    return 0;
}

bool SDLAudioRender::OpenDevice(const AudioDeviceSpec& wanted) {
    CloseDeviceOnly();
    for (const char* driver : kDrivers)
        if (backend_->InitDriver(driver) && TryOpenDevice(wanted)) {
            backend_->PauseDevice(device_, false);
            return true;
        }
    backend_->QuitDriver();
    return false;
}

// Works through the channel counts at one rate, then starts again with the wanted count at the
// next rate. For stereo that is 2 and 1 channels at the wanted rate, then 2 and 1 at 192000 and so
// on, at most ten attempts.
bool SDLAudioRender::TryOpenDevice(AudioDeviceSpec spec) {
    const int32_t wantedChannels = spec.channels;
    size_t nextRate = 0;
    for (;;) {
        AudioDeviceSpec granted;
        const uint32_t device = backend_->OpenDevice(spec, granted, &SDLAudioRender::FillCallback, this);
        if (device != 0) {
            // A device may grant something other than what was asked. Another rate or channel
            // count is accepted, but the queue holds only 16-bit samples, so another format ends
            // the attempt with this driver.
            if (granted.format != kFormatS16 || granted.rate <= 0 || granted.channels <= 0) {
                backend_->CloseDevice(device);
                return false;
            }
            device_ = device;
            device_spec_ = granted;
            return true;
        }
        spec.channels = kChannelFallback[std::clamp(spec.channels, 0, 7)];
        if (spec.channels == 0) {
            if (nextRate == std::size(kRateFallback)) return false;
            spec.rate = kRateFallback[nextRate++];
            spec.channels = wantedChannels;
        }
    }
}

void SDLAudioRender::CloseDeviceOnly() {
    if (device_ == 0) return;
    backend_->PauseDevice(device_, true);
    backend_->CloseDevice(device_);
    device_ = 0;
}

void SDLAudioRender::CloseAudio() {
    if (device_ == 0) return;
    // Closed before lock_ is taken: Fill needs the same lock, and closing under it could wait for
    // a callback that is itself waiting.
    CloseDeviceOnly();
    backend_->QuitDriver();
    std::lock_guard lock(lock_);
    queue_.clear();
    queued_frames_ = 0;
    drained_.notify_all();
}

// Returns the frames now queued, or 0 when nothing was queued because the input was empty, the
// render is silent or the conversion failed.
int SDLAudioRender::WriteAudio(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    // Bytes beyond the last whole frame are ignored: 4098 bytes at 4 per frame are 1024 frames.
    const int32_t frames = length / bytes_per_frame_;
    const int32_t rate = device_spec_.rate;

    const int64_t now = backend_->NowMicros();
    int64_t elapsed = now - clock_start_;
    // A start of 0 means that the clock has not run yet. With one second written and 1.2 seconds
    // elapsed, the writer is more than 0.1 behind and the clock restarts, so that a pause is not
    // made up for by a burst of unpaced sound.
    if (clock_start_ == 0 || FramesToMicros(frames_written_, rate) + kBehindRestart < elapsed) {
        clock_start_ = now;
        frames_written_ = 0;
        elapsed = 0;
    }
    frames_written_ += frames;

    if (silent_) {
        if (slept_micros_ > kSilentRetry) {
            // On success the sound of this very call goes on to the queue below. On failure
            // device_spec_ keeps the wanted values, so pacing continues at the same rate.
            silent_ = !OpenDevice(wanted_spec_);
            slept_micros_ = 0;
            if (!silent_) {
                std::lock_guard lock(lock_);
                queued_frames_ = 0;
            }
        }
        if (silent_) {
            // Ahead of real time by this much: wait for it, as a device would.
            const int64_t ahead = FramesToMicros(frames_written_, wanted_spec_.rate) - elapsed;
            // 4800 frames at 48000 Hz written at the clock's start wait 100000 microseconds. A
            // lead outside this range is not slept off.
            if (ahead >= 1 && ahead <= kMaxSilentSleep) {
                backend_->SleepMicros(ahead);
                slept_micros_ += ahead;
            }
            return 0;
        }
    }

    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (device_spec_.rate == target_.sampleRate && device_spec_.channels == uint8_t(target_.channels)) {
        bytes->assign(data, data + size_t(frames) * size_t(bytes_per_frame_));
    } else if (!Convert(data, frames, *bytes)) {
        return 0;
    }

    std::unique_lock lock(lock_);
    // Each wait lasts at most as long as the queued sound takes to play: 4800 frames at 48000 Hz
    // give 100 ms. A wake-up before that checks the level again.
    while (queued_frames_ >= high_water_ && device_ != 0) {
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(int64_t(queued_frames_) * 1000 / std::max(1, device_spec_.rate));
        if (drained_.wait_until(lock, deadline) == std::cv_status::timeout && queued_frames_ >= high_water_)
            return queued_frames_;  // the device does not drain: this sound is dropped
    }
    // `frames` counts the frames before conversion; Fill subtracts the same number, so the total
    // comes back to 0.
    queue_.push_back({std::move(bytes), 0, frames});
    queued_frames_ += frames;
    return queued_frames_;
}

bool SDLAudioRender::Convert(const uint8_t* data, int32_t frames, std::vector<uint8_t>& out) {
    const int32_t inChannels = uint8_t(target_.channels);
    // The converter is kept between calls because it holds back samples that belong before the
    // next block.
    if (!converter_ || converter_rate_ != target_.sampleRate || converter_channels_ != inChannels) {
        swr_free(&converter_);
        AVChannelLayout outLayout{}, inLayout{};
        av_channel_layout_default(&outLayout, device_spec_.channels);
        av_channel_layout_default(&inLayout, inChannels);
        const int made = swr_alloc_set_opts2(&converter_, &outLayout, AV_SAMPLE_FMT_S16, device_spec_.rate,
                                             &inLayout, AV_SAMPLE_FMT_S16, target_.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&inLayout);
        if (made < 0 || swr_init(converter_) < 0) {
            // Forgetting the failed converter makes the next call try to build it again.
            swr_free(&converter_);
            converter_rate_ = converter_channels_ = 0;
            return false;
        }
        converter_rate_ = target_.sampleRate;
        converter_channels_ = inChannels;
    }
    // An upper bound, rounded up, that includes the samples still held back: 1024 frames from
    // 44100 to 48000 Hz with none held need 1115. The buffer is cut to the true count after
    // converting.
    const int64_t outFrames = av_rescale_rnd(swr_get_delay(converter_, target_.sampleRate) + frames,
                                             device_spec_.rate, target_.sampleRate, AV_ROUND_UP);
    if (outFrames <= 0 || outFrames > INT32_MAX / 2 / std::max(1, device_spec_.channels)) return false;
    out.resize(size_t(outFrames) * 2 * size_t(device_spec_.channels));
    uint8_t* outPlanes[1] = {out.data()};
    const uint8_t* inPlanes[1] = {data};
    const int converted = swr_convert(converter_, outPlanes, int(outFrames), inPlanes, frames);
    if (converted < 0) return false;
    out.resize(size_t(converted) * 2 * size_t(device_spec_.channels));
    return true;
}

void SDLAudioRender::FillCallback(void* user, uint8_t* stream, int length) {
    static_cast<SDLAudioRender*>(user)->Fill(stream, length);
}

void SDLAudioRender::Fill(uint8_t* stream, int length) {
    // Silence first: whatever the queue cannot fill stays 0.
    std::memset(stream, 0, size_t(length));
    size_t filled = 0;
    while (filled < size_t(length)) {
        Chunk* chunk = nullptr;
        {
            std::lock_guard lock(lock_);
            if (queue_.empty()) break;
            chunk = &queue_.front();  // only this thread removes chunks; the writer only appends
        }
        const size_t rest = chunk->bytes->size() - chunk->consumed;
        const size_t room = size_t(length) - filled;
        // A 4096-byte chunk read 1024 bytes at a time takes this path three times. The fourth time
        // room equals the rest, so the chunk is finished and removed below at once.
        if (room < rest) {
            std::memcpy(stream + filled, chunk->bytes->data() + chunk->consumed, room);
            chunk->consumed += room;
            return;
        }
        std::memcpy(stream + filled, chunk->bytes->data() + chunk->consumed, rest);
        filled += rest;
        {
            std::lock_guard lock(lock_);
            // Counted off only when the whole chunk is used up, so queued_frames_ includes the
            // played part of the front chunk.
            queued_frames_ -= chunk->frames;
            queue_.pop_front();
        }
        drained_.notify_all();
    }
}
