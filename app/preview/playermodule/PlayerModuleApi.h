// The player as the preview sees it: a module of its own (libCorvanePlayer.so in the program folder, over
// FFmpeg and SDL2) that the preview loads with the first video or sound it plays or the first video
// picture it renders, so that neither library loads while nobody previews media. The module exports one
// function, CorvanePlayerModule, which returns the Api below; everything goes through these classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "player/PlayerInterfaces.h"

struct SDL_Window;

namespace playermodule {

// The player window's video output: draws the pictures it is handed into an SDL window.
class VideoOutput : public IFFPVideoRender {
public:
    // The clear colour: red in bits 24-31, green 16-23, blue 8-15, alpha 0-7.
    virtual void SetBackground(uint32_t rgba) = 0;
    // From any thread: the window's new size in pixels, or that it must be drawn again.
    virtual void Resized(int width, int height) = 0;
    virtual void Exposed() = 0;
};

// The player library's control (its calls as FFPlayControl.h describes them).
class PlayControl {
public:
    virtual ~PlayControl() = default;
    virtual bool InitControl() = 0;
    virtual bool SetRender(IFFPVideoRender* video, IFFPAudioRender* audio) = 0;
    virtual bool PlayVideoMem(const uint8_t* bytes, uint64_t size, int videoStream, int audioStream,
                              int decoderThreads, bool autoPlay) = 0;
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Seek(int64_t position) = 0;
    virtual void ClearControl() = 0;
    virtual bool SetAudioFilter(const std::map<std::string, std::string>& filters) = 0;
    // Non-zero while a seek is under way.
    virtual const std::atomic<int32_t>& Busy() const = 0;
};

class Api {
public:
    // SDL's video, set up for the player window; false when it cannot start. Undone by QuitVideo.
    virtual bool InitVideo() const = 0;
    virtual void QuitVideo() const = 0;
    // An SDL window over a native (X11) window, or a hidden one of its own; null when none can be made.
    virtual SDL_Window* CreateWindowFrom(uintptr_t nativeWindow) const = 0;
    virtual SDL_Window* CreateHiddenWindow(int width, int height) const = 0;
    virtual void DestroyWindow(SDL_Window* window) const = 0;
    // `posted` is told on the library's thread that a new picture is held. `window` must outlive it.
    virtual std::unique_ptr<VideoOutput> CreateVideoOutput(SDL_Window* window,
                                                           std::function<void()> posted) const = 0;
    virtual std::unique_ptr<IFFPAudioRender> CreateAudioOutput() const = 0;
    virtual std::unique_ptr<PlayControl> CreateControl(IFFPControlEvent* events) const = 0;
    // As FFPlayPreView::PreViewVideo and FreeBgraData.
    virtual bool PreViewVideo(const uint8_t* bytes, uint64_t count, uint8_t** pixels, uint64_t* pixelBytes,
                              int32_t* width, int32_t* height, bool* coverArt) const = 0;
    virtual void FreeBgraData(uint8_t* pixels) const = 0;

protected:
    ~Api() = default;
};

inline constexpr const char* kPlayerModuleFile = "libCorvanePlayer.so";
inline constexpr const char* kPlayerModuleSymbol = "CorvanePlayerModule";

// The module's Api, loaded on the first call; null when the module cannot be loaded (then nothing plays
// and no video picture is rendered). Any thread.
const Api* LoadPlayerModule();

}  // namespace playermodule
