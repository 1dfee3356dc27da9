#include "app/preview/AudioBackend.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/time.h>
}

namespace {

class SdlAudioBackend : public IAudioBackend {
public:
    ~SdlAudioBackend() override { QuitDriver(); }

    bool InitDriver(const char* name) override {
        QuitDriver();
        // The driver is named to SDL directly: no process-wide environment variable is changed.
        const bool started = SDL_AudioInit(name) == 0;
        started_ = true;  // a failed start may hold memory too: it is quit all the same
        return started;
    }
    void QuitDriver() override {
        if (started_) SDL_AudioQuit();
        started_ = false;
        // SDL keeps its error texts per thread; the player's thread that asked for a device is not one
        // SDL made, so SDL would not free them when it ends.
        SDL_TLSCleanup();
    }
    uint32_t OpenDevice(const AudioDeviceSpec& wanted, AudioDeviceSpec& granted, AudioFillCallback callback,
                        void* user) override {
        SDL_AudioSpec want{};
        want.freq = wanted.rate;
        want.format = AUDIO_S16LSB;
        want.channels = uint8_t(wanted.channels);
        want.samples = uint16_t(wanted.samples);
        want.callback = callback;
        want.userdata = user;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
            nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device == 0) return 0;
        granted = {have.freq, have.channels, have.samples, have.format};
        return device;
    }
    void PauseDevice(uint32_t device, bool pause) override { SDL_PauseAudioDevice(device, pause ? 1 : 0); }
    void CloseDevice(uint32_t device) override { SDL_CloseAudioDevice(device); }
    int64_t NowMicros() override { return av_gettime_relative(); }
    void SleepMicros(int64_t micros) override { av_usleep(unsigned(micros)); }

private:
    bool started_ = false;
};

}  // namespace

std::unique_ptr<IAudioBackend> MakeSdlAudioBackend() {
    return std::make_unique<SdlAudioBackend>();
}
