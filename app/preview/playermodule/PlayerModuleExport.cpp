// libCorvanePlayer.so: the player library, SDL's video and the player window's outputs behind the Api of
// PlayerModuleApi.h.
#include <SDL2/SDL.h>

#include "app/preview/SDLAudioRender.h"
#include "app/preview/SdlVideoRender.h"
#include "app/preview/playermodule/PlayerModuleApi.h"
#include "player/FFPlayControl.h"
#include "player/FFPlayPreView.h"

namespace playermodule {
namespace {

class Control final : public PlayControl {
public:
    explicit Control(IFFPControlEvent* events) : control_(events) {}

    bool InitControl() override { return control_.InitControl(); }
    bool SetRender(IFFPVideoRender* video, IFFPAudioRender* audio) override {
        return control_.SetRender(video, audio);
    }
    bool PlayVideoMem(const uint8_t* bytes, uint64_t size, int videoStream, int audioStream,
                      int decoderThreads, bool autoPlay) override {
        return control_.PlayVideoMem(bytes, size, videoStream, audioStream, decoderThreads, autoPlay);
    }
    bool Play() override { return control_.Play(); }
    bool Pause() override { return control_.Pause(); }
    bool Seek(int64_t position) override { return control_.Seek(position); }
    void ClearControl() override { control_.ClearControl(); }
    bool SetAudioFilter(const std::map<std::string, std::string>& filters) override {
        return control_.SetAudioFilter(filters);
    }
    const std::atomic<int32_t>& Busy() const override { return control_.busy; }

private:
    FFPlayControl control_;
};

class PlayerApi final : public Api {
public:
    bool InitVideo() const override {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        // The render thread pumps SDL's events only for exposes and resizes of its surface.
        for (uint32_t type : {SDL_SYSWMEVENT, SDL_USEREVENT, SDL_TEXTEDITING, SDL_KEYDOWN, SDL_KEYUP,
                              SDL_TEXTINPUT, SDL_KEYMAPCHANGED})
            SDL_EventState(type, SDL_IGNORE);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        // The software render draws into the window's surface, which SDL would otherwise back with an
        // OpenGL texture of its own: in a window Qt made for another visual, and on a busy machine, those
        // pictures came seconds late or never. X's own image transfer puts them up at once.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        return true;
    }
    void QuitVideo() const override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    SDL_Window* CreateWindowFrom(uintptr_t nativeWindow) const override {
        return SDL_CreateWindowFrom(reinterpret_cast<const void*>(nativeWindow));
    }
    SDL_Window* CreateHiddenWindow(int width, int height) const override {
        return SDL_CreateWindow("player", 0, 0, width, height, SDL_WINDOW_HIDDEN);
    }
    void DestroyWindow(SDL_Window* window) const override { SDL_DestroyWindow(window); }
    std::unique_ptr<VideoOutput> CreateVideoOutput(SDL_Window* window,
                                                   std::function<void()> posted) const override {
        return std::make_unique<SdlVideoRender>(window, std::move(posted));
    }
    std::unique_ptr<IFFPAudioRender> CreateAudioOutput() const override {
        return std::make_unique<SDLAudioRender>();
    }
    std::unique_ptr<PlayControl> CreateControl(IFFPControlEvent* events) const override {
        return std::make_unique<Control>(events);
    }
    bool PreViewVideo(const uint8_t* bytes, uint64_t count, uint8_t** pixels, uint64_t* pixelBytes,
                      int32_t* width, int32_t* height, bool* coverArt) const override {
        return FFPlayPreView::PreViewVideo(bytes, count, pixels, pixelBytes, width, height, coverArt);
    }
    void FreeBgraData(uint8_t* pixels) const override { FFPlayPreView::FreeBgraData(pixels); }
};

const PlayerApi kApi;

}  // namespace
}  // namespace playermodule

extern "C" __attribute__((visibility("default"))) const playermodule::Api* CorvanePlayerModule() {
    return &playermodule::kApi;
}
