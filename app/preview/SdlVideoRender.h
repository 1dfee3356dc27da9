// The player window's video output: the player library hands it decoded pictures (held by reference,
// the newest only), and a render thread of its own uploads them into SDL textures and draws them into
// an SDL window, centred with their aspect ratio kept, redrawing only when a picture arrived or the
// window was exposed or resized. SDL reports neither for a window it did not make: the owner of such a
// window tells the render (Resized, Exposed).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/preview/SdlVideoOutput.h"
#include "app/preview/playermodule/PlayerModuleApi.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct SwsContext;

class SdlVideoRender : public playermodule::VideoOutput {
public:
    // Told on the library's thread that a new picture is held (the player window posts a message).
    using FramePosted = std::function<void()>;
    // Called on the render thread after each drawing (for tests: the renderer can be read back).
    using AfterDraw = std::function<void(SDL_Renderer*, const DisplayRect&)>;

    // `window` stays the caller's and must outlive the render.
    SdlVideoRender(SDL_Window* window, FramePosted posted);
    ~SdlVideoRender() override;
    SdlVideoRender(const SdlVideoRender&) = delete;
    SdlVideoRender& operator=(const SdlVideoRender&) = delete;

    // The clear colour: red in bits 24-31, green 16-23, blue 8-15, alpha 0-7.
    void SetBackground(uint32_t rgba) override { background_ = rgba; }
    void SetAfterDraw(AfterDraw afterDraw) { afterDraw_ = std::move(afterDraw); }
    // From any thread: the window's new size in pixels, or that it must be drawn again.
    void Resized(int width, int height) override;
    void Exposed() override { exposed_ = true; }

    int StartRender(int width, int height, int pixelFormat, int* accepted) override;
    void OnVideoFrame(AVFrame* frame) override;
    void StopRender() override;
    void OnOverlayFrame(AVFrame* frame) override;

private:
    void RenderLoop();

    SDL_Window* const window_;
    const FramePosted posted_;
    AfterDraw afterDraw_;
    std::atomic<uint32_t> background_{0};
    std::mutex frameLock_;
    AVFrame* heldFrame_ = nullptr;
    AVFrame* heldOverlay_ = nullptr;
    std::atomic<bool> newFrame_{false};
    std::atomic<bool> newOverlay_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> exposed_{false};
    std::atomic<uint64_t> resized_{0};  // width in the high half, height in the low; 0 when none came
    std::thread renderThread_;
};

// Uploads `frame` into `*texture` (re-created when its size or format changes), converting formats SDL
// has no texture for to BGRA through `*scaler`. *bottomUp tells that the rows came last row first
// (negative line sizes): the texture is then drawn flipped. -1 when nothing could be uploaded.
int UploadFrameTexture(SDL_Renderer* renderer, SDL_Texture** texture, const AVFrame* frame,
                       SwsContext** scaler, bool* bottomUp);
