// The player window's video output on SDL's dummy video driver with its software renderer: pictures of
// the formats SDL takes directly, of one it does not, and stored last row first, drawn upright and
// centred.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <condition_variable>
#include <cstdlib>

#include "app/preview/SdlVideoRender.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

using namespace std::chrono_literals;

struct Drawn {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    DisplayRect rect;
    uint32_t top = 0, bottom = 0;  // ARGB at the picture's top and bottom rows, centre column
};

class VideoRenderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    void SetUp() override {
        window_ = SDL_CreateWindow("player", 0, 0, 806, 394, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        render_ = std::make_unique<SdlVideoRender>(window_, [this] { ++posted_; });
        render_->SetBackground(0x333333FF);
        render_->SetAfterDraw([this](SDL_Renderer* renderer, const DisplayRect& r) {
            std::lock_guard lock(drawn_.lock);
            drawn_.rect = r;
            drawn_.top = Pixel(renderer, r.x + r.width / 2, r.y + 2);
            drawn_.bottom = Pixel(renderer, r.x + r.width / 2, r.y + r.height - 3);
            ++drawn_.count;
            drawn_.changed.notify_all();
        });
    }
    void TearDown() override {
        render_.reset();
        SDL_DestroyWindow(window_);
    }
    static uint32_t Pixel(SDL_Renderer* renderer, int x, int y) {
        uint32_t pixel = 0;
        SDL_Rect one{x, y, 1, 1};
        SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        return pixel;
    }
    // Shows `frame` and waits for it to be drawn.
    bool Show(AVFrame* frame) {
        std::unique_lock lock(drawn_.lock);
        const int before = drawn_.count;
        lock.unlock();
        render_->OnVideoFrame(frame);
        lock.lock();
        return drawn_.changed.wait_for(lock, 5s, [&] { return drawn_.count > before; });
    }

    SDL_Window* window_ = nullptr;
    std::unique_ptr<SdlVideoRender> render_;
    std::atomic<int> posted_{0};
    Drawn drawn_;
};

// A frame whose top half is `top` and bottom half `bottom` (BGRA bytes), optionally stored last row
// first (negative line size: row 0 is the buffer's last row).
AVFrame* TwoColourFrame(int format, int width, int height, uint32_t top, uint32_t bottom, bool lastRowFirst) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    if (lastRowFirst) {  // the buffer reference still owns the memory; only the view is turned
        frame->data[0] += frame->linesize[0] * (height - 1);
        frame->linesize[0] = -frame->linesize[0];
    }
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame->data[0] + y * frame->linesize[0]);
        std::fill(row, row + width, y < height / 2 ? top : bottom);
    }
    return frame;
}

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
    return true;
}

TEST_F(VideoRenderTest, PicturesAreDrawnUprightAndCentredInTheirFormat) {
    int accepted = -1;
    render_->StartRender(640, 480, AV_PIX_FMT_BGRA, &accepted);
    EXPECT_EQ(accepted, AV_PIX_FMT_BGRA);

    struct Case {
        const char* what;
        int format;
        bool lastRowFirst;
    } cases[] = {{"BGRA", AV_PIX_FMT_BGRA, false},
                 {"BGRA stored last row first", AV_PIX_FMT_BGRA, true},
                 {"BGR0", AV_PIX_FMT_BGR0, false}};
    for (const Case& c : cases) {
        AVFrame* frame = TwoColourFrame(c.format, 640, 480, kRed, kBlue, c.lastRowFirst);
        ASSERT_TRUE(Show(frame)) << c.what;
        av_frame_free(&frame);
        std::lock_guard lock(drawn_.lock);
        EXPECT_EQ(drawn_.rect, (DisplayRect{141, 0, 524, 394})) << c.what;
        EXPECT_TRUE(Near(drawn_.top, kRed)) << c.what << std::hex << " " << drawn_.top;
        EXPECT_TRUE(Near(drawn_.bottom, kBlue)) << c.what << std::hex << " " << drawn_.bottom;
    }
    EXPECT_EQ(posted_, 3);
}

TEST_F(VideoRenderTest, AFormatWithoutAnSdlTextureIsConvertedToBgra) {
    render_->StartRender(64, 48, AV_PIX_FMT_YUV444P, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV444P;
    frame->width = 64;
    frame->height = 48;
    av_frame_get_buffer(frame, 0);
    // Full-range red in BT.601: Y 76, U 85, V 255.
    for (int y = 0; y < 48; ++y) {
        std::fill_n(frame->data[0] + y * frame->linesize[0], 64, 76);
        std::fill_n(frame->data[1] + y * frame->linesize[1], 64, 85);
        std::fill_n(frame->data[2] + y * frame->linesize[2], 64, 255);
    }
    frame->color_range = AVCOL_RANGE_JPEG;
    ASSERT_TRUE(Show(frame));
    {
        std::lock_guard lock(drawn_.lock);
        EXPECT_EQ(drawn_.rect, (DisplayRect{141, 0, 524, 394}));
        EXPECT_GT((drawn_.top >> 16) & 0xFF, 0xC0u) << std::hex << drawn_.top;
        EXPECT_LT(drawn_.top & 0xFF, 0x40u) << std::hex << drawn_.top;
    }
    av_frame_free(&frame);
    render_->StopRender();
}

}  // namespace
