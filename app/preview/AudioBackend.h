// What the player's sound output needs of the system: audio drivers by name, devices that play 16-bit
// sound through a callback, and a clock to pace by. SdlAudioBackend is the real one; tests give their
// own.
#pragma once

#include <cstdint>
#include <memory>

struct AudioDeviceSpec {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t samples = 0;  // device buffer in sample frames
    uint16_t format = 0;  // SDL's format value; 0x8010 is signed 16-bit little-endian
};

using AudioFillCallback = void (*)(void* user, uint8_t* stream, int length);

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;
    // Starts the named driver (null: the desktop's default) in place of any started before.
    virtual bool InitDriver(const char* name) = 0;
    virtual void QuitDriver() = 0;
    // Opens the default playback device; the device may change the rate and the channel count. The
    // device id, or 0 when it cannot be opened.
    virtual uint32_t OpenDevice(const AudioDeviceSpec& wanted, AudioDeviceSpec& granted,
                                AudioFillCallback callback, void* user) = 0;
    virtual void PauseDevice(uint32_t device, bool pause) = 0;
    virtual void CloseDevice(uint32_t device) = 0;
    // A monotonic clock in microseconds, and sleeping on it.
    virtual int64_t NowMicros() = 0;
    virtual void SleepMicros(int64_t micros) = 0;
};

std::unique_ptr<IAudioBackend> MakeSdlAudioBackend();
