// The player's sound output: 16-bit sound from the player library queued for an audio device, the
// writer held back while about a tenth of a second is queued. Drivers are tried in order (the desktop's
// default, pulseaudio, alsa, dummy), and at each the channel counts and rates a device may take. With no
// device at all the writer is paced in real time at the wanted rate, silently, and a device is tried
// again every half second of sound.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "app/preview/AudioBackend.h"
#include "player/PlayerInterfaces.h"

struct SwrContext;

// The device buffer asked for at a rate: 2 << log2(rate / 30) frames, at least 512.
int32_t WantedDeviceSamples(int32_t rate);

class SDLAudioRender : public IFFPAudioRender {
public:
    static constexpr uint16_t kFormatS16 = 0x8010;
    static const char* const kDrivers[4];

    explicit SDLAudioRender(std::unique_ptr<IAudioBackend> backend = MakeSdlAudioBackend());
    ~SDLAudioRender() override;
    SDLAudioRender(const SDLAudioRender&) = delete;
    SDLAudioRender& operator=(const SDLAudioRender&) = delete;

    int OpenAudio(const AudioParams& wanted, AudioParams& obtained) override;
    int WriteAudio(const uint8_t* data, int length) override;
    void CloseAudio() override;

    bool Silent() const { return silent_; }
    const AudioDeviceSpec& DeviceSpec() const { return device_spec_; }
    int32_t HighWaterMark() const { return high_water_; }
    // SDL's audio thread calls this to fill `stream`.
    static void FillCallback(void* user, uint8_t* stream, int length);

private:
    struct Chunk {
        std::shared_ptr<std::vector<uint8_t>> bytes;
        size_t consumed = 0;
        int32_t frames = 0;  // source frames it stands for
    };

    bool OpenDevice(const AudioDeviceSpec& wanted);
    bool TryOpenDevice(AudioDeviceSpec wanted);
    void CloseDeviceOnly();
    bool Convert(const uint8_t* data, int32_t frames, std::vector<uint8_t>& out);
    void Fill(uint8_t* stream, int length);

    std::unique_ptr<IAudioBackend> backend_;
    std::mutex lock_;
    std::condition_variable drained_;
    std::list<Chunk> queue_;
    int32_t queued_frames_ = 0;
    int32_t high_water_ = 0;
    AudioDeviceSpec wanted_spec_;
    AudioDeviceSpec device_spec_;
    AudioParams target_;
    int32_t converter_rate_ = 0, converter_channels_ = 0;
    SwrContext* converter_ = nullptr;
    int64_t clock_start_ = 0;
    int64_t frames_written_ = 0;
    int64_t slept_micros_ = 0;
    bool silent_ = false;
    uint32_t device_ = 0;
    int32_t bytes_per_frame_ = 1;
};
