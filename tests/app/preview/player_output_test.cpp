// The player window's pieces without its window: where pictures are drawn and in which SDL format, and
// the real player playing through the sound output (SDL's dummy driver) with its events handed over as
// posted copies.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <condition_variable>
#include <deque>

#include "../../platform/player/MediaMaker.h"
#include "app/preview/PlayerEventRelay.h"
#include "app/preview/SDLAudioRender.h"
#include "app/preview/SdlVideoOutput.h"
#include "player/FFPlayControl.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using namespace std::chrono_literals;

TEST(VideoOutput, DisplayRectanglesKeepTheAspectRatio) {
    struct Case {
        int32_t w, h, num, den;
        DisplayRect rect;
    } cases[] = {
        {1920, 1080, 1, 1, {53, 0, 700, 394}}, {640, 480, 1, 1, {141, 0, 524, 394}},
        {640, 480, 0, 1, {141, 0, 524, 394}},   // no aspect ratio: square pixels
        {640, 480, -4, 3, {141, 0, 524, 394}},  // a negative one too
        {720, 576, 16, 11, {45, 0, 716, 394}},  // anamorphic PAL: wider than its pixels
        {100, 4000, 1, 1, {398, 0, 10, 394}},  {4000, 1, 1, 1, {0, 197, 806, 1}},  // never below one pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcDisplayRect(806, 394, c.w, c.h, c.num, c.den), c.rect) << c.w << "x" << c.h;
}

TEST(VideoOutput, PixelFormatsMapToSdlFormatsAndAlphaFormatsBlend) {
    struct Case {
        int32_t av;
        uint32_t sdl;
        int32_t blend;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV, 0},    {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888, 1},
        {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888, 1},   {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888, 0},
        {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24, 0},     {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY, 0},
        {AV_PIX_FMT_YUV444P, SDL_PIXELFORMAT_UNKNOWN, 0},  // converted to BGRA first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SdlTextureFormatOf(c.av).sdlFormat, c.sdl) << c.av;
        EXPECT_EQ(SdlTextureFormatOf(c.av).blendMode, c.blend) << c.av;
    }
    EXPECT_EQ(SdlYuvConversionMode(AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709),
              SDL_YUV_CONVERSION_JPEG);
    EXPECT_EQ(SdlYuvConversionMode(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709),
              SDL_YUV_CONVERSION_BT709);
    EXPECT_EQ(SdlYuvConversionMode(AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M),
              SDL_YUV_CONVERSION_BT601);
    EXPECT_EQ(SdlYuvConversionMode(AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709),
              SDL_YUV_CONVERSION_AUTOMATIC);
}

// The UI thread's queue, as the player window's notify window would get the posted events.
class EventQueue {
public:
    void Post(const PlayerEvent& e) {
        std::lock_guard lock(lock_);
        events_.push_back(e);
        changed_.notify_all();
    }
    // Waits for an event of `code` (others are dropped on the way).
    bool WaitFor(PlayerEventCode code, PlayerEvent* out = nullptr, std::chrono::seconds limit = 120s) {
        std::unique_lock lock(lock_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!events_.empty()) {
                const PlayerEvent e = events_.front();
                events_.pop_front();
                if (e.code == code) {
                    if (out) *out = e;
                    return true;
                }
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<PlayerEvent> events_;
};

class NoVideo : public IFFPVideoRender {
public:
    int StartRender(int, int, int format, int* accepted) override {
        *accepted = format;
        return 0;
    }
    void OnVideoFrame(AVFrame*) override { ++frames; }
    void StopRender() override {}
    void OnOverlayFrame(AVFrame*) override {}
    std::atomic<int> frames{0};
};

// The player under SDL's dummy sound driver, which the desktop's default then is. Without it each
// driver tried before it (the machine's default, PulseAudio, ALSA) reads the sound system's settings
// anew; under the thread sanitizer that took 20 to 60 seconds here, longer on a loaded machine, and the
// end of the play, which waits for the sound, came after the test had given up on it.
class PlayerWithSoundOutput : public testing::Test {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(PlayerWithSoundOutput, PlaysPausesSeeksAndEndsAMediumWithEventsPostedAsCopies) {
    MediaSpec spec;
    spec.container = "mp4";
    spec.frames = 25;  // one second of pictures and of sound
    spec.seconds = 1.0;
    const std::vector<uint8_t> medium = MakeMedia(spec);
    ASSERT_FALSE(medium.empty());

    EventQueue queue;
    PlayerEventRelay relay([&](const PlayerEvent& e) { queue.Post(e); });
    SDLAudioRender sound;
    NoVideo video;
    FFPlayControl control(&relay);
    relay.SetBusy(&control.busy);
    control.InitControl();
    control.SetRender(&video, &sound);
    relay.Restart();
    control.PlayVideoMem(medium.data(), medium.size(), -1, -1, -1, false);

    PlayerEvent opened;
    ASSERT_TRUE(queue.WaitFor(kPlayerOpened, &opened));
    EXPECT_NEAR(double(opened.media.duration), 1e6, 1e5);
    EXPECT_EQ(relay.Duration(), opened.media.duration);
    EXPECT_EQ(opened.media.width, 64);

    control.Play();
    std::this_thread::sleep_for(300ms);
    control.Pause();
    std::this_thread::sleep_for(100ms);
    const int64_t paused = relay.Position();
    EXPECT_GT(paused, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(relay.Position(), paused);

    // A seek makes the position unknown until the player reports where it landed (which may already
    // have happened); the position before the seek is never reported again.
    EXPECT_TRUE(relay.Seek([&] { return control.Seek(800000); }));
    const int64_t afterSeek = relay.Position();
    EXPECT_TRUE(afterSeek == kUnknownPlayTime || afterSeek >= 800000) << afterSeek;
    control.Play();
    PlayerEvent ended;
    ASSERT_TRUE(queue.WaitFor(kPlayerNotify, &ended));
    EXPECT_EQ(ended.argument, kPlayNotifyEnded);
    EXPECT_TRUE(relay.Ended());
    EXPECT_GE(relay.Position(), 800000);
    EXPECT_GT(video.frames, 0);
    control.ClearControl();
    EXPECT_FALSE(sound.Silent());  // played through the device
}

TEST_F(PlayerWithSoundOutput, AnUnplayableMediumIsReportedAsAnError) {
    EventQueue queue;
    PlayerEventRelay relay([&](const PlayerEvent& e) { queue.Post(e); });
    SDLAudioRender sound;
    FFPlayControl control(&relay);
    control.InitControl();
    control.SetRender(nullptr, &sound);
    const std::vector<uint8_t> junk(4096, 0x5A);
    control.PlayVideoMem(junk.data(), junk.size(), -1, -1, -1, true);
    PlayerEvent error;
    ASSERT_TRUE(queue.WaitFor(kPlayerError, &error));
    EXPECT_NE(error.argument, 0);
    control.ClearControl();
}

}  // namespace
