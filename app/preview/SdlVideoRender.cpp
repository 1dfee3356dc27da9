/*
 * Keeps the newest picture and overlay under a lock and draws them from one render thread that
 * polls for changes. Callers on other threads leave a frame reference, a size or a flag behind;
 * RenderLoop collects these on its next pass, uploads what is new and redraws if anything changed.
 * The renderer, textures and scalers are locals of that loop, so they are created, used and
 * destroyed on a single thread. StartRender may be called again, since it first ends the running
 * thread.
 */
#include "app/preview/SdlVideoRender.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {
// The pause of a pass that finds no SDL event, which limits polling to about 100 passes a second.
constexpr int kIdleSleepMs = 10;
}  // namespace

int UploadFrameTexture(SDL_Renderer* renderer, SDL_Texture** texture, const AVFrame* frame,
                       SwsContext** scaler, bool* bottomUp) {
    *bottomUp = false;
    const SdlTextureFormat format = SdlTextureFormatOf(frame->format);
    const uint32_t textureFormat = format.sdlFormat ? format.sdlFormat : uint32_t(SDL_PIXELFORMAT_ARGB8888);
    uint32_t existingFormat = 0;
    int w = 0, h = 0;
    // A texture is kept from picture to picture while size and format match, so steady playback
    // allocates nothing here. After a failed creation *texture is null, which the render loop
    // takes as nothing to draw.
    if (!*texture || SDL_QueryTexture(*texture, &existingFormat, nullptr, &w, &h) != 0 || w != frame->width ||
        h != frame->height || existingFormat != textureFormat) {
        if (*texture) SDL_DestroyTexture(*texture);
        *texture = SDL_CreateTexture(renderer, textureFormat, SDL_TEXTUREACCESS_STREAMING, frame->width,
                                     frame->height);
        if (!*texture || SDL_SetTextureBlendMode(*texture, SDL_BlendMode(format.blendMode)) != 0) return -1;
    }
    const int* ls = frame->linesize;
    switch (format.sdlFormat) {
        // The cached context is reused while its parameters stay the same and replaced otherwise;
        // the caller keeps it between calls and frees it at the end. The scaler writes straight
        // into the locked texture, with the pitch SDL gives, which may exceed four bytes a pixel.
        case SDL_PIXELFORMAT_UNKNOWN: {
            *scaler = sws_getCachedContext(*scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                           nullptr, nullptr);
            void* pixels = nullptr;
            int pitch = 0;
            if (!*scaler || SDL_LockTexture(*texture, nullptr, &pixels, &pitch) != 0) return -1;
            uint8_t* planes[4] = {static_cast<uint8_t*>(pixels)};
            const int pitches[4] = {pitch};
            sws_scale(*scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches);
            SDL_UnlockTexture(*texture);
            return 0;
        }
        case SDL_PIXELFORMAT_IYUV: {
            if (ls[0] > 0 && ls[1] > 0 && ls[2] > 0)
                return SDL_UpdateYUVTexture(*texture, nullptr, frame->data[0], ls[0], frame->data[1], ls[1],
                                            frame->data[2], ls[2]);
            if (ls[0] < 0 && ls[1] < 0 && ls[2] < 0) {
                // Chroma has half the rows, rounded up: 5 luma rows have 3 chroma rows, so the
                // last one starts at ls[1] * 2.
                const int chromaRows = (frame->height + 1) / 2;
                *bottomUp = true;
                return SDL_UpdateYUVTexture(*texture, nullptr, frame->data[0] + ls[0] * (frame->height - 1),
                                            -ls[0], frame->data[1] + ls[1] * (chromaRows - 1), -ls[1],
                                            frame->data[2] + ls[2] * (chromaRows - 1), -ls[2]);
            }
            // Planes whose line sizes differ in sign, or are 0, cannot be passed on as one
            // picture.
            return -1;
        }
        default:
            if (ls[0] < 0) {
                *bottomUp = true;
                // With a negative line size data[0] is the top row and the last row has the lowest
                // address. For 480 rows at -1920 the upload starts 479 * 1920 bytes earlier with
                // pitch 1920, so the texture holds the picture upside down.
                return SDL_UpdateTexture(*texture, nullptr, frame->data[0] + ls[0] * (frame->height - 1),
                                         -ls[0]);
            }
            return SDL_UpdateTexture(*texture, nullptr, frame->data[0], ls[0]);
    }
}

SdlVideoRender::SdlVideoRender(SDL_Window* window, FramePosted posted)
    : window_(window),
      posted_(std::move(posted)),
      heldFrame_(av_frame_alloc()),
      heldOverlay_(av_frame_alloc()) {}

// The thread is joined first because it reads the held frames.
SdlVideoRender::~SdlVideoRender() {
    StopRender();
    av_frame_free(&heldFrame_);
    av_frame_free(&heldOverlay_);
}

// Any pixel format is accepted as it is, since the upload converts what SDL lacks. The renderer is
// made later on the new thread, so 0 only says that the thread was started.
int SdlVideoRender::StartRender(int, int, int pixelFormat, int* accepted) {
    if (accepted) *accepted = pixelFormat;
    StopRender();
    // Cleared only after the old thread is joined; earlier, that thread could miss the stop and
    // the join would not end.
    stop_ = false;
    renderThread_ = std::thread([this] { RenderLoop(); });
    return 0;
}

void SdlVideoRender::OnVideoFrame(AVFrame* frame) {
    {
        std::lock_guard lock(frameLock_);
        // av_frame_ref needs an empty destination. A picture not yet drawn is dropped here in
        // favour of the newer one.
        av_frame_unref(heldFrame_);
        if (av_frame_ref(heldFrame_, frame) < 0) return;
        newFrame_ = true;
    }
    // Called after the lock is released, so the callback cannot hold up the render thread.
    if (posted_) posted_();
}

void SdlVideoRender::OnOverlayFrame(AVFrame* frame) {
    std::lock_guard lock(frameLock_);
    av_frame_unref(heldOverlay_);
    if (av_frame_ref(heldOverlay_, frame) == 0) newOverlay_ = true;
}

void SdlVideoRender::Resized(int width, int height) {
    // Both halves travel in one atomic value, so a width is never paired with another call's
    // height: 640x480 is stored as 0x00000280000001E0.
    if (width > 0 && height > 0) resized_ = uint64_t(uint32_t(width)) << 32 | uint32_t(height);
}

// Harmless when no thread runs. It must not be called from the after-draw callback, which runs on
// the render thread and would make it join itself.
void SdlVideoRender::StopRender() {
    stop_ = true;
    if (renderThread_.joinable()) renderThread_.join();
}

void SdlVideoRender::RenderLoop() {
    int wantedW = 0, wantedH = 0;  // the size the owner gave; none yet
    SDL_Renderer* renderer = nullptr;
    {
        std::lock_guard lock(frameLock_);
        if (window_) {
            // SDL's own drawing: its OpenGL renderer, in a window Qt made for another visual, showed
            // pictures seconds late or not at all (X without a GPU); a preview's picture is small.
            renderer = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (!renderer) renderer = SDL_CreateRenderer(window_, -1, 0);
        }
    }
    if (!renderer) {
        stop_ = true;
        SDL_TLSCleanup();
        return;
    }
    SDL_Texture* video = nullptr;
    SDL_Texture* overlay = nullptr;
    SwsContext* videoScaler = nullptr;
    SwsContext* overlayScaler = nullptr;
    bool videoBottomUp = false, overlayBottomUp = false, dirty = true;
    int frameW = 0, frameH = 0;
    AVRational aspect{0, 1};
    while (!stop_) {
        if (newFrame_) {
            // The flag is cleared under the lock it is set under, so a picture arriving during the
            // upload waits and raises it again.
            std::lock_guard lock(frameLock_);
            if (heldFrame_->width > 0 && heldFrame_->height > 0) {
                // SDL has one conversion mode for the whole process, so it is set for this picture
                // just before its upload.
                SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_MODE(SdlYuvConversionMode(
                    heldFrame_->format, heldFrame_->color_range, heldFrame_->colorspace)));
                UploadFrameTexture(renderer, &video, heldFrame_, &videoScaler, &videoBottomUp);
            }
            // Copied because redraws need them after the lock is gone, when the held frame may
            // already be another.
            frameW = heldFrame_->width;
            frameH = heldFrame_->height;
            aspect = heldFrame_->sample_aspect_ratio;
            newFrame_ = false;
            dirty = true;
        }
        if (newOverlay_) {
            std::lock_guard lock(frameLock_);
            if (heldOverlay_->width > 0 && heldOverlay_->height > 0)
                UploadFrameTexture(renderer, &overlay, heldOverlay_, &overlayScaler, &overlayBottomUp);
            newOverlay_ = false;
            dirty = true;
        }
        // Taking and clearing in one step keeps a size that arrives just afterwards for the next
        // pass.
        if (const uint64_t size = resized_.exchange(0)) {
            wantedW = int(size >> 32);
            wantedH = int(uint32_t(size));
            dirty = true;
        }
        // SDL learns the size of a window it did not make only from its own resize, and it takes any
        // size it sees while that resize settles for the result: the owner's toolkit resizing the same
        // window at that moment leaves SDL drawing at a size X no longer has. So the resize is made
        // again until SDL has the wanted size, and the picture is drawn at the size SDL has.
        int targetW = 0, targetH = 0;
        SDL_GetWindowSize(window_, &targetW, &targetH);
        if (wantedW > 0 && (targetW != wantedW || targetH != wantedH)) {
            SDL_SetWindowSize(window_, wantedW, wantedH);
            SDL_GetWindowSize(window_, &targetW, &targetH);
            dirty = true;
        }
        if (exposed_.exchange(false)) dirty = true;
        SDL_Event event;
        SDL_PumpEvents();
        // One event is taken a pass, and the pause is skipped while events are queued, so a
        // backlog drains quickly.
        if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) {
            SDL_Delay(kIdleSleepMs);
        } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            dirty = true;
        }
        // Without a texture dirty stays set, so the first uploaded picture is drawn even if
        // nothing else changes.
        if (!dirty || !video) continue;
        const DisplayRect r = CalcDisplayRect(targetW, targetH, frameW, frameH, aspect.num, aspect.den);
        const SDL_Rect rect{r.x, r.y, r.width, r.height};
        // Read once, so that the four channels belong to the same colour: 0x336699FF gives 0x33,
        // 0x66, 0x99 and 0xFF.
        const uint32_t bg = background_;
        SDL_SetRenderDrawColor(renderer, uint8_t(bg >> 24), uint8_t(bg >> 16), uint8_t(bg >> 8), uint8_t(bg));
        SDL_RenderClear(renderer);
        if (videoBottomUp)
            SDL_RenderCopyEx(renderer, video, nullptr, &rect, 0, nullptr, SDL_FLIP_VERTICAL);
        else
            SDL_RenderCopy(renderer, video, nullptr, &rect);
        if (overlay) SDL_RenderCopy(renderer, overlay, nullptr, &rect);
        // Runs before presenting, because the back buffer's content is not dependable afterwards.
        if (afterDraw_) afterDraw_(renderer, r);
        SDL_RenderPresent(renderer);
        dirty = false;
    }
    // Textures belong to their renderer and have to go before it.
    if (video) SDL_DestroyTexture(video);
    if (overlay) SDL_DestroyTexture(overlay);
    SDL_DestroyRenderer(renderer);
    sws_freeContext(videoScaler);
    sws_freeContext(overlayScaler);
    // SDL keeps error texts per thread and frees them only for threads it made.
    SDL_TLSCleanup();
}
