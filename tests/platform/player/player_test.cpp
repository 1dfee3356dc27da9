// The player library driven as the program drives it, with renderers that record what they get: media
// made by FFmpeg's encoders play, pause, seek and end at real-time speed; the first picture of a video.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "MediaMaker.h"
#include "player/FFPlayControl.h"
#include "player/FFPlayPreView.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 10s;  // for an event that must come; the media are a second or two long

// Everything the renderers and the event sink were told, in one place, with waits for it.
class Recorder : public IFFPControlEvent, public IFFPVideoRender, public IFFPAudioRender {
public:
    struct Picture {
        int64_t pts;  // in the stream's time base
        int format, width, height;
        int luma, lumaBelow;  // of the first pixel of the top and of the bottom line
        // Which picture of a made video it is (MediaMaker tells i mod 50 above and i div 50 below).
        int Index() const { return (luma - 40 + 2) / 4 + 50 * ((lumaBelow - 40 + 2) / 4); }
    };

    // What OpenAudio grants; zero rate: what was asked for.
    AudioParams grant;
    int acceptFormat = -1;  // what StartRender accepts; -1: the proposed format

    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return pred(); });
    }
    template <class F>
    auto With(F f) {
        std::lock_guard lock(m);
        return f();
    }

    // Under m.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;  // the order of the calls that come once
    bool opened = false, ended = false;
    FFMediaInfo info;
    std::vector<int> errors;
    std::vector<int64_t> positions, seeksDone;
    size_t positionsWhenLanded = 0;  // the positions told before the last seek landed
    std::vector<FFPlayState> states;
    int proposedFormat = -1, startWidth = 0, startHeight = 0;
    std::vector<Picture> pictures;
    AudioParams wanted, obtained;
    int64_t soundFrames = 0;
    int peak = 0;      // largest sample magnitude written
    int lastPeak = 0;  // of the last write
    bool closedAudio = false, stopped = false;
    int callsAfterStop = 0;

    int64_t LastPosition() {
        return With([&] { return positions.empty() ? kUnknownPlayTime : positions.back(); });
    }

private:
    void Record(const std::function<void()>& f) {
        std::lock_guard lock(m);
        if (stopped) ++callsAfterStop;
        f();
        cv.notify_all();
    }
    void OnPlayStateChanged(FFPlayState state) override {
        Record([&] { states.push_back(state); });
    }
    void OnSeekDone(int64_t position) override {
        Record([&] {
            seeksDone.push_back(position);
            positionsWhenLanded = positions.size();
        });
    }
    void OnPlayPosition(int64_t position) override {
        Record([&] { positions.push_back(position); });
    }
    void OnMediaOpened(const FFMediaInfo* i) override {
        Record([&] {
            calls.push_back("opened");
            opened = true;
            info = *i;
        });
    }
    void OnPlayError(int error) override {
        Record([&] { errors.push_back(error); });
    }
    void OnPlayNotify(int notify) override {
        Record([&] {
            if (notify == kPlayNotifyEnded) ended = true;
        });
    }
    int StartRender(int width, int height, int format, int* accepted) override {
        Record([&] {
            calls.push_back("start");
            startWidth = width;
            startHeight = height;
            proposedFormat = format;
            *accepted = acceptFormat >= 0 ? acceptFormat : format;
        });
        return 0;
    }
    void OnVideoFrame(AVFrame* frame) override {
        Record([&] {
            if (pictures.empty()) calls.push_back("picture");
            pictures.push_back({frame->best_effort_timestamp, frame->format, frame->width, frame->height,
                                frame->data[0][0], frame->data[0][(frame->height - 1) * frame->linesize[0]]});
        });
    }
    void StopRender() override {
        Record([&] {
            calls.push_back("stop");
            stopped = true;
        });
    }
    void OnOverlayFrame(AVFrame*) override {}
    int OpenAudio(const AudioParams& w, AudioParams& o) override {
        Record([&] {
            calls.push_back("openaudio");
            wanted = w;
            o = grant.sampleRate ? grant : w;
            obtained = o;
        });
        return 0;
    }
    // Paces like an output without a device: sleeps as long as the sound lasts.
    int WriteAudio(const uint8_t* data, int length) override {
        const int bytesPerFrame = 2 * obtained.channels;
        const int frames = length / bytesPerFrame;
        int writePeak = 0;
        for (int i = 0; i < length / 2; ++i)
            writePeak = std::max(writePeak, std::abs(int(reinterpret_cast<const int16_t*>(data)[i])));
        Record([&] {
            soundFrames += frames;
            peak = std::max(peak, writePeak);
            lastPeak = writePeak;
        });
        std::this_thread::sleep_for(
            std::chrono::microseconds(int64_t(frames) * 1000000 / obtained.sampleRate));
        return 0;
    }
    void CloseAudio() override {
        Record([&] {
            calls.push_back("closeaudio");
            closedAudio = true;
        });
    }
};

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::set<std::string>& kept) {
    std::vector<std::string> out;
    for (const auto& call : calls)
        if (kept.count(call)) out.push_back(call);
    return out;
}

const std::vector<uint8_t>& VideoWithSound() {  // 1 s: 25 pictures of 64 x 48 and a tone
    static const auto bytes = MakeMedia({.container = "mp4", .frames = 25, .seconds = 1.0});
    return bytes;
}
const std::vector<uint8_t>& Mp3() {  // 1 s of tone at 22050 Hz, mono
    static const auto bytes = MakeMedia({.container = "mp3", .seconds = 1.0, .audioCodec = AV_CODEC_ID_MP3});
    return bytes;
}
const std::vector<uint8_t>& RawVideo() {  // a raw MPEG-4 stream of 20 pictures: no length anywhere
    static const auto bytes = MakeMedia({.container = "m4v", .frames = 20});
    return bytes;
}

struct Player {
    Recorder r;
    FFPlayControl control{&r};
    explicit Player(bool video = true, bool audio = true) {
        control.InitControl();
        control.SetRender(video ? &r : nullptr, audio ? &r : nullptr);
    }
    void Open(const std::vector<uint8_t>& bytes) {
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(control.PlayVideoMem(bytes.data(), bytes.size(), -1, -1, -1, false));
        ASSERT_TRUE(r.WaitFor([&] { return r.opened; }));
    }
    // Plays to the end; the seconds it took.
    double PlayToEnd() {
        const auto start = Clock::now();
        control.Play();
        EXPECT_TRUE(r.WaitFor([&] { return r.ended; }));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST(PlayerTest, VideoWithSoundPlaysAtRealSpeedToItsEnd) {
    Player p;
    p.Open(VideoWithSound());
    EXPECT_EQ(p.r.info.width, 64);
    EXPECT_EQ(p.r.info.height, 48);
    EXPECT_EQ(p.r.info.sampleRate, 22050);
    EXPECT_NEAR(p.r.info.duration, 1000000, 100000);
    const int64_t duration = p.r.info.duration;

    // Opened and not asked to play: the first picture is shown, the clock stands still.
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.pictures.empty(); }));
    std::this_thread::sleep_for(300ms);
    p.r.With([&] {
        EXPECT_EQ(p.r.pictures.size(), 1u);
        EXPECT_EQ(p.r.soundFrames, 0);
        EXPECT_EQ(p.r.proposedFormat, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(p.r.startWidth, 64);
        EXPECT_EQ(p.r.startHeight, 48);
    });

    const double seconds = p.PlayToEnd();
    EXPECT_GT(seconds, 0.8);  // paced by the clock, not as fast as it decodes
    p.control.ClearControl();
    p.r.With([&] {
        // The video and the sound have threads of their own: each kind's calls in order.
        EXPECT_EQ(Only(p.r.calls, {"opened", "start", "picture", "stop"}),
                  (std::vector<std::string>{"opened", "start", "picture", "stop"}));
        EXPECT_EQ(Only(p.r.calls, {"opened", "openaudio", "closeaudio"}),
                  (std::vector<std::string>{"opened", "openaudio", "closeaudio"}));
        EXPECT_GE(p.r.pictures.size(), 20u);
        for (size_t i = 1; i < p.r.pictures.size(); ++i)
            EXPECT_GT(p.r.pictures[i].pts, p.r.pictures[i - 1].pts);
        EXPECT_NEAR(p.r.soundFrames, 22050, 2500);
        EXPECT_GT(p.r.peak, 8000);  // the tone at half scale
        // The last position is the duration, so that a receiver sees position == duration at the end.
        ASSERT_FALSE(p.r.positions.empty());
        EXPECT_EQ(p.r.positions.back(), duration);
        for (size_t i = 1; i < p.r.positions.size(); ++i) EXPECT_GE(p.r.positions[i], p.r.positions[i - 1]);
        EXPECT_EQ(p.r.states, (std::vector<FFPlayState>{kPlayStatePlaying, kPlayStatePaused}));
        EXPECT_TRUE(p.r.errors.empty());
        EXPECT_EQ(p.r.callsAfterStop, 0);
    });
}

TEST(PlayerTest, PauseHoldsPositionPicturesAndSound) {
    Player p;
    p.Open(VideoWithSound());
    p.control.Play();
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.positions.empty() && p.r.positions.back() > 300000; }));
    p.control.Pause();
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.states.empty() && p.r.states.back() == kPlayStatePaused; }));
    std::this_thread::sleep_for(200ms);  // what was under way when Pause came
    const auto [pictures, sound, position] =
        p.r.With([&] { return std::tuple(p.r.pictures.size(), p.r.soundFrames, p.r.positions.back()); });
    std::this_thread::sleep_for(400ms);
    // Structured bindings are captured by name: clang 14 cannot capture them implicitly.
    p.r.With([&, pictures = pictures, sound = sound, position = position] {
        EXPECT_EQ(p.r.pictures.size(), pictures);
        EXPECT_EQ(p.r.soundFrames, sound);
        EXPECT_EQ(p.r.positions.back(), position);
        EXPECT_LT(position, 800000);
    });
    p.PlayToEnd();
}

TEST(PlayerTest, SeeksLandAtTheirTarget) {
    struct Case {
        const char* name;
        bool playing;  // when the seek comes
        int64_t target;
        int64_t landsAt;  // the position reported when it has landed
    };
    const Case cases[] = {
        {"forward while paused", false, 600000, 600000},
        {"back while playing", true, 200000, 200000},
        {"past the end: clamped to the duration", false, 5000000, -1},
        {"before the start: clamped to 0", false, -300000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.Open(VideoWithSound());
        const int64_t duration = p.r.info.duration;
        const int64_t landsAt = c.landsAt < 0 ? duration : c.landsAt;
        if (c.playing) {
            p.control.Play();
            ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.positions.empty() && p.r.positions.back() > 500000; }));
        }
        ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.pictures.empty(); }));
        const size_t before = p.r.With([&] { return p.r.pictures.size(); });
        p.control.Seek(c.target);
        ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.seeksDone.empty(); }));
        EXPECT_EQ(p.r.With([&] { return p.r.seeksDone[0]; }), landsAt);
        EXPECT_EQ(p.control.busy.load(), 0);
        if (landsAt < duration) {
            // The first picture after the seek is the one at the target, shown at once even when paused.
            ASSERT_TRUE(p.r.WaitFor([&] { return p.r.pictures.size() > before; }));
            EXPECT_NEAR(p.r.With([&] { return p.r.pictures[before].Index(); }), landsAt / 40000, 1);
        } else {
            // Landing at the end ends playback once both streams are done; Play then starts from 0.
            ASSERT_TRUE(p.r.WaitFor([&] { return p.r.ended; }));
            p.r.With([&] { p.r.ended = false; });
        }
        p.PlayToEnd();
        EXPECT_EQ(p.r.LastPosition(), duration);
    }
}

// A 30 s MPEG-TS clip with sound whose pictures (5 a second) tell their number, with a key frame every
// 10 s: the container seeks to a packet near the time rather than to a key frame, and the decoder skips on
// to the next key frame. After a seek, paused or playing, the first picture shown is the one at the
// target and the clock tells its moment; a seek after the last key frame lands there too, not at the end.
TEST(PlayerTest, AfterASeekThePictureAndTheClockTellTheSameMoment) {
    constexpr int kFps = 5;
    constexpr int64_t kFrame = 1000000 / kFps;
    // Seeks and waits for the first picture of the new place: the one that is not one of those that
    // were on their way when the seek came (a picture or two after the last one shown). Its number and
    // the position told once the seek has landed; -1 for a picture that never came.
    const auto seek = [](Player& p, int64_t target) {
        const auto [count, last, landings] = p.r.With([&] {
            return std::tuple(p.r.pictures.size(), p.r.pictures.back().Index(), p.r.seeksDone.size());
        });
        p.control.Seek(target);
        int shown = -1;
        int64_t told = kUnknownPlayTime;
        p.r.WaitFor([&, count = count, last = last, landings = landings] {
            for (size_t i = count; i < p.r.pictures.size() && shown < 0; ++i)
                if (std::abs(p.r.pictures[i].Index() - last) > 3) shown = p.r.pictures[i].Index();
            if (p.r.seeksDone.size() > landings && p.r.positions.size() > p.r.positionsWhenLanded)
                told = p.r.positions[p.r.positionsWhenLanded];
            return shown >= 0 && told != kUnknownPlayTime;
        });
        return std::pair(shown, told);
    };
    static const auto clip = MakeMedia({.container = "mpegts",
                                        .frames = 30 * kFps,
                                        .fps = kFps,
                                        .videoCodec = AV_CODEC_ID_H264,
                                        .keyInterval = 10 * kFps,
                                        .seconds = 30});
    const struct {
        const char* name;
        bool playing;
        int64_t from, target;  // from: a seek before, 0 for none
    } cases[] = {
        {"to the middle, paused", false, 0, 15000000},
        {"near the end, after the last key frame", false, 0, 29000000},
        {"before the second key frame", false, 0, 3000000},
        {"to the middle while playing", true, 0, 15000000},
        {"back while playing", true, 20000000, 12400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.Open(clip);
        ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.pictures.empty(); }));
        if (c.playing) {
            p.control.Play();
            ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.positions.empty() && p.r.positions.back() > 600000; }));
        }
        if (c.from) ASSERT_GE(seek(p, c.from).first, 0);
        const auto [shown, told] = seek(p, c.target);
        ASSERT_GE(shown, 0) << "no picture of the new place";
        EXPECT_FALSE(p.r.With([&] { return p.r.ended; }));
        EXPECT_NEAR(shown, c.target / kFrame, 1);
        // The position told once the seek has landed lies within that picture's time (give or take the
        // sound's start, which the clip's times count from).
        EXPECT_NEAR(told, shown * kFrame + kFrame / 2, kFrame);
    }

    // Sound from 0, pictures from 2 s on: a seek to 1 s shows the first picture, and the clock goes on
    // from its moment, not from the second before it that no picture shows.
    static const auto late = MakeMedia({.container = "mpegts",
                                        .frames = 4 * kFps,
                                        .fps = kFps,
                                        .videoCodec = AV_CODEC_ID_H264,
                                        .keyInterval = 10 * kFps,
                                        .firstPictureAt = 2 * kFps,
                                        .seconds = 6});
    Player p;
    p.Open(late);
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.pictures.empty(); }));
    p.control.Seek(1000000);
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.seeksDone.empty() && p.r.pictures.size() > 1; }));
    ASSERT_TRUE(p.r.WaitFor([&] { return p.r.positions.size() > p.r.positionsWhenLanded; }));
    p.r.With([&] {
        EXPECT_EQ(p.r.pictures[1].Index(), 0);
        EXPECT_NEAR(p.r.positions[p.r.positionsWhenLanded], 2000000, kFrame);
    });
}

TEST(PlayerTest, PlayAfterTheEndStartsAgainFromTheBeginning) {
    Player p;
    p.Open(VideoWithSound());
    p.PlayToEnd();
    const size_t pictures = p.r.With([&] { return p.r.pictures.size(); });
    p.r.With([&] { p.r.ended = false; });
    p.control.Play();
    ASSERT_TRUE(p.r.WaitFor([&] { return p.r.pictures.size() > pictures; }));
    EXPECT_EQ(p.r.With([&] { return p.r.pictures[pictures].Index(); }), 0);
    EXPECT_TRUE(p.r.WaitFor([&] { return p.r.ended; }));
}

// A medium without a length ends where its streams end, and says so: nothing else would stop it.
TEST(PlayerTest, MediumOfUnknownLengthEndsAtTheEndOfItsStream) {
    Player p;
    p.Open(RawVideo());
    EXPECT_EQ(p.r.info.duration, kUnknownPlayTime);
    p.PlayToEnd();
    const int64_t end = p.r.LastPosition();
    EXPECT_NEAR(end, 800000, 80000);  // 20 pictures at 25 a second
    // Every picture in order, none beyond the stream; a loaded machine may pass over late ones, as the
    // player does to keep time.
    p.r.With([&] {
        ASSERT_FALSE(p.r.pictures.empty());
        ASSERT_LE(p.r.pictures.size(), 20u);
        for (size_t i = 1; i < p.r.pictures.size(); ++i)
            EXPECT_GT(p.r.pictures[i].Index(), p.r.pictures[i - 1].Index());
        EXPECT_LE(p.r.pictures.back().Index(), 19);
    });
    // Seeking works without a length too: back to the start of the raw stream.
    p.control.Seek(0);
    ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.seeksDone.empty(); }));
    EXPECT_EQ(p.r.With([&] { return p.r.seeksDone[0]; }), 0);
}

TEST(PlayerTest, SoundOnlyPlaysWithoutVideoRendering) {
    Player p;
    p.Open(Mp3());
    EXPECT_EQ(p.r.info.width, 0);
    EXPECT_NEAR(p.r.info.duration, 1000000, 100000);
    p.PlayToEnd();
    p.control.ClearControl();
    p.r.With([&] {
        EXPECT_EQ(p.r.calls, (std::vector<std::string>{"opened", "openaudio", "closeaudio"}));
        EXPECT_NEAR(p.r.soundFrames, 22050, 2500);
        EXPECT_EQ(p.r.positions.back(), p.r.info.duration);
    });
}

TEST(PlayerTest, SoundIsConvertedToWhatTheOutputGranted) {
    Player p;
    p.r.grant = {48000, 2, AV_CH_LAYOUT_STEREO, 1, 1024};
    p.Open(Mp3());
    p.PlayToEnd();
    p.r.With([&] {
        EXPECT_EQ(p.r.wanted.sampleRate, 22050);
        EXPECT_EQ(p.r.wanted.channels, 1);
        EXPECT_EQ(p.r.wanted.sampleFormat, 1);
        EXPECT_NEAR(p.r.soundFrames, 48000, 5000);
    });
}

TEST(PlayerTest, VolumeScalesTheSound) {
    Player p;
    EXPECT_FALSE(p.control.SetAudioFilter({{"SrcVolume", "1.5"}}));
    EXPECT_FALSE(p.control.SetAudioFilter({{"SrcVolume", "half"}}));
    EXPECT_FALSE(p.control.SetAudioFilter({{"SrcVolume", ""}}));
    EXPECT_FALSE(p.control.SetAudioFilter({{"Volume", "0.5"}}));
    ASSERT_TRUE(p.control.SetAudioFilter({{"SrcVolume", "0"}}));
    p.Open(Mp3());
    p.control.Play();
    ASSERT_TRUE(p.r.WaitFor([&] { return p.r.soundFrames > 4000; }));
    EXPECT_EQ(p.r.With([&] { return p.r.peak; }), 0);
    ASSERT_TRUE(p.control.SetAudioFilter({{"SrcVolume", "0.25"}}));
    const int64_t frames = p.r.With([&] { return p.r.soundFrames; });
    ASSERT_TRUE(p.r.WaitFor([&] { return p.r.soundFrames > frames + 4000; }));
    EXPECT_NEAR(p.r.With([&] { return p.r.lastPeak; }), 16384 / 4, 1000);
}

TEST(PlayerTest, PicturesComeInTheFormatTheRendererAccepted) {
    Player p(true, false);
    p.r.acceptFormat = AV_PIX_FMT_BGRA;
    p.Open(VideoWithSound());
    p.PlayToEnd();
    p.r.With([&] {
        ASSERT_FALSE(p.r.pictures.empty());
        for (const auto& picture : p.r.pictures) EXPECT_EQ(picture.format, AV_PIX_FMT_BGRA);
    });
}

TEST(PlayerTest, WhatCannotPlayIsReportedAsAnError) {
    const std::vector<uint8_t> noise(4096, 0x5a);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool video, audio;
        int error;
    };
    const Case cases[] = {
        {"no medium", &noise, true, true, kPlayErrorOpen},
        {"sound only, no audio renderer", &Mp3(), true, false, kPlayErrorNoStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p(c.video, c.audio);
        ASSERT_TRUE(p.control.PlayVideoMem(c.bytes->data(), c.bytes->size(), -1, -1, -1, true));
        ASSERT_TRUE(p.r.WaitFor([&] { return !p.r.errors.empty(); }));
        p.control.ClearControl();
        p.r.With([&] {
            EXPECT_EQ(p.r.errors, std::vector<int>{c.error});
            EXPECT_FALSE(p.r.opened);
            EXPECT_TRUE(p.r.calls.empty());
        });
    }
    Recorder r;
    FFPlayControl uninitialised(&r);
    EXPECT_FALSE(uninitialised.PlayVideoMem(noise.data(), noise.size(), -1, -1, -1, true));
}

// The program may drop its bytes, and may clear while everything runs: the player holds a copy, and
// clearing ends every thread and the renderers before it returns.
TEST(PlayerTest, ClearingMidPlayEndsEverythingWithTheCallersBytesGone) {
    for (int round = 0; round < 3; ++round) {
        Player p;
        auto bytes = std::make_unique<std::vector<uint8_t>>(VideoWithSound());
        ASSERT_TRUE(p.control.PlayVideoMem(bytes->data(), bytes->size(), -1, -1, -1, true));
        std::fill(bytes->begin(), bytes->end(), 0);
        bytes.reset();
        // Both streams under way (on a loaded machine the sound may open after the first pictures).
        ASSERT_TRUE(
            p.r.WaitFor([&] { return p.r.pictures.size() > size_t(round * 3) && p.r.soundFrames > 0; }));
        p.control.ClearControl();
        p.r.With([&] {
            EXPECT_TRUE(p.r.stopped);
            EXPECT_TRUE(p.r.closedAudio);
        });
        std::this_thread::sleep_for(50ms);
        p.r.With([&] { EXPECT_EQ(p.r.callsAfterStop, 0); });
    }
}

struct FirstPictureCase {
    const char* name;
    MediaSpec spec;
    bool ok;
    int width, height;
};

TEST(FirstPictureTest, SizesFormatsAndRefusals) {
    const FirstPictureCase cases[] = {
        {"mp4", {.container = "mp4", .frames = 3, .seconds = 0.2}, true, 64, 48},
        {"odd size, motion JPEG",
         {.container = "matroska", .width = 33, .height = 17, .frames = 2, .videoCodec = AV_CODEC_ID_MJPEG},
         true,
         33,
         17},
        {"raw stream", {.container = "m4v", .width = 320, .height = 240, .frames = 2}, true, 320, 240},
        {"taller than the largest side",
         {.container = "matroska",
          .width = 16,
          .height = 16392,
          .frames = 1,
          .videoCodec = AV_CODEC_ID_MJPEG},
         false,
         0,
         0},
        {"sound only", {.container = "mp3", .seconds = 0.2, .audioCodec = AV_CODEC_ID_MP3}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = MakeMedia(c.spec);
        ASSERT_FALSE(bytes.empty());
        uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
        uint64_t size = 1;
        int32_t width = -1, height = -1;
        ASSERT_EQ(
            FFPlayPreView::PreViewVideo(bytes.data(), bytes.size(), &pixels, &size, &width, &height, nullptr),
            c.ok);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(size, uint64_t(width) * 4 * uint64_t(height));
        if (!c.ok) {
            EXPECT_EQ(pixels, nullptr);
            continue;
        }
        // The first picture: luma 40, no colour, opaque; grey 40 on the video scale is about 30 in RGB.
        for (uint64_t i = 0; i < size; i += 4) {
            ASSERT_NEAR(pixels[i], pixels[i + 2], 4) << i;
            ASSERT_NEAR(pixels[i + 1], c.spec.videoCodec == AV_CODEC_ID_MJPEG ? 40 : 28, 6) << i;
            ASSERT_EQ(pixels[i + 3], 255) << i;
        }
        FFPlayPreView::FreeBgraData(pixels);
    }
    FFPlayPreView::FreeBgraData(nullptr);
}

TEST(FirstPictureTest, NoMediumGivesNoPicture) {
    const std::vector<uint8_t> noise(2048, 0x33);
    uint8_t* pixels = nullptr;
    uint64_t size = 0;
    int32_t width = 0, height = 0;
    EXPECT_FALSE(
        FFPlayPreView::PreViewVideo(noise.data(), noise.size(), &pixels, &size, &width, &height, nullptr));
    EXPECT_FALSE(FFPlayPreView::PreViewVideo(nullptr, 100, &pixels, &size, &width, &height, nullptr));
    EXPECT_FALSE(FFPlayPreView::PreViewVideo(noise.data(), 0, &pixels, &size, &width, &height, nullptr));
    // The first bytes of a video alone hold no picture.
    const auto& video = VideoWithSound();
    EXPECT_FALSE(FFPlayPreView::PreViewVideo(video.data(), 64, &pixels, &size, &width, &height, nullptr));
    EXPECT_EQ(pixels, nullptr);
}

TEST(FirstPictureTest, ACoverStoredWithSoundIsMarkedAsSuch) {
    const auto bytes =
        MakeMedia({.container = "mp3", .seconds = 0.2, .audioCodec = AV_CODEC_ID_MP3, .coverArt = true});
    ASSERT_FALSE(bytes.empty());
    uint8_t* pixels = nullptr;
    uint64_t size = 0;
    int32_t width = 0, height = 0;
    bool cover = false;
    ASSERT_TRUE(
        FFPlayPreView::PreViewVideo(bytes.data(), bytes.size(), &pixels, &size, &width, &height, &cover));
    EXPECT_TRUE(cover);
    EXPECT_EQ(width, 32);
    FFPlayPreView::FreeBgraData(pixels);
    // The player leaves such a cover alone: the file plays as sound.
    Player p;
    p.Open(bytes);
    EXPECT_EQ(p.r.info.width, 0);
}

}  // namespace
