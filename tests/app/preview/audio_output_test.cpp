// The player's sound output: device buffer sizes, the order of drivers, channel counts and rates tried,
// silent pacing when no device opens, and the queue the device drains.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "app/preview/SDLAudioRender.h"

namespace {

struct Attempt {
    std::string driver;
    int32_t rate, channels;
    bool operator==(const Attempt&) const = default;
};

// A system whose devices open when `accept` says so, on a clock that moves only when slept on.
class FakeBackend : public IAudioBackend {
public:
    std::function<bool(const Attempt&, AudioDeviceSpec& granted)> accept =
        [](const Attempt&, AudioDeviceSpec&) { return false; };
    std::vector<Attempt>* attempts;
    int64_t* now;
    std::string driver;

    FakeBackend(std::vector<Attempt>* a, int64_t* clock) : attempts(a), now(clock) {}
    bool InitDriver(const char* name) override {
        driver = name ? name : "default";
        return true;
    }
    void QuitDriver() override {}
    uint32_t OpenDevice(const AudioDeviceSpec& wanted, AudioDeviceSpec& granted, AudioFillCallback,
                        void*) override {
        const Attempt a{driver, wanted.rate, wanted.channels};
        attempts->push_back(a);
        granted = wanted;
        return accept(a, granted) ? 7 : 0;
    }
    void PauseDevice(uint32_t, bool) override {}
    void CloseDevice(uint32_t) override {}
    int64_t NowMicros() override { return *now; }
    void SleepMicros(int64_t micros) override { *now += micros; }
};

struct AudioOutputTest : testing::Test {
    std::vector<Attempt> attempts;
    int64_t now = 1000000;
    FakeBackend* backend = nullptr;
    std::unique_ptr<SDLAudioRender> render;

    AudioOutputTest() {
        auto b = std::make_unique<FakeBackend>(&attempts, &now);
        backend = b.get();
        render = std::make_unique<SDLAudioRender>(std::move(b));
    }
    AudioParams Open(int32_t rate, int32_t channels) {
        AudioParams wanted{rate, channels, 0, 1, 0}, obtained;
        render->OpenAudio(wanted, obtained);
        return obtained;
    }
    // `seconds` of 16-bit sound in `channels` channels at `rate`.
    static std::vector<uint8_t> Sound(double seconds, int32_t rate, int32_t channels) {
        return std::vector<uint8_t>(size_t(seconds * rate) * 2 * size_t(channels), 0x11);
    }
};

TEST(AudioOutput, TheDeviceBufferFollowsTheRate) {
    const std::pair<int32_t, int32_t> cases[] = {
        {44100, 2048}, {48000, 2048}, {22050, 1024}, {8000, 512}, {0, 512}};
    for (auto [rate, samples] : cases) EXPECT_EQ(WantedDeviceSamples(rate), samples) << rate;
}

TEST_F(AudioOutputTest, ChannelCountsThenRatesThenDriversAreTriedInOrder) {
    Open(48000, 6);
    EXPECT_TRUE(render->Silent());
    std::vector<Attempt> expected;
    for (const char* driver : {"default", "pulseaudio", "alsa", "dummy"})
        for (int32_t rate : {48000, 192000, 96000, 48000, 44100})
            for (int32_t channels : {6, 4, 2, 1}) expected.push_back({driver, rate, channels});
    EXPECT_EQ(attempts, expected);

    // The first device that takes a spec ends the search.
    attempts.clear();
    backend->accept = [](const Attempt& a, AudioDeviceSpec&) {
        return a.driver == "alsa" && a.channels == 2;
    };
    const AudioParams obtained = Open(48000, 6);
    EXPECT_FALSE(render->Silent());
    EXPECT_EQ(attempts.back(), (Attempt{"alsa", 48000, 2}));
    EXPECT_EQ(obtained.channels, 2);
    EXPECT_EQ(obtained.channelLayout, 3u);  // front left and right
    EXPECT_EQ(obtained.sampleFormat, 1);
}

TEST_F(AudioOutputTest, ADeviceThatGrantsAnotherSampleFormatIsRefused) {
    backend->accept = [](const Attempt& a, AudioDeviceSpec& granted) {
        if (a.driver == "default") granted.format = 0x8120;  // 32-bit float
        return true;
    };
    Open(44100, 2);
    EXPECT_FALSE(render->Silent());
    EXPECT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts.back().driver, "pulseaudio");
}

TEST_F(AudioOutputTest, WithoutADeviceTheWriterIsPacedSilentlyAtTheWantedRate) {
    const AudioParams obtained = Open(22050, 1);
    ASSERT_TRUE(render->Silent());
    EXPECT_EQ(obtained.sampleRate, 22050);
    EXPECT_EQ(obtained.bufferFrames, 1024);

    const int64_t start = now;
    const auto half = Sound(0.5, 22050, 1);
    EXPECT_EQ(render->WriteAudio(half.data(), int(half.size())), 0);
    EXPECT_NEAR(double(now - start), 500000, 100);

    // A writer that paused restarts its clock rather than racing to catch up...
    now += 300000;
    const auto tenth = Sound(0.1, 22050, 1);
    const int64_t before = now;
    render->WriteAudio(tenth.data(), int(tenth.size()));
    EXPECT_NEAR(double(now - before), 100000, 100);

    // ...and one write worth a second or more is not slept at all.
    now += 300000;
    const auto second = Sound(1.0, 22050, 1);
    const int64_t beforeSecond = now;
    render->WriteAudio(second.data(), int(second.size()));
    EXPECT_EQ(now, beforeSecond);
}

TEST_F(AudioOutputTest, AfterHalfASecondOfSilenceADeviceIsTriedAgainAndTheSoundConverted) {
    Open(22050, 1);
    ASSERT_TRUE(render->Silent());
    backend->accept = [](const Attempt&, AudioDeviceSpec& granted) {
        granted.rate = 44100;
        granted.channels = 2;
        return true;
    };
    const auto tenth = Sound(0.1, 22050, 1);
    for (int i = 0; i < 6; ++i) render->WriteAudio(tenth.data(), int(tenth.size()));
    EXPECT_TRUE(render->Silent());  // 0.6 s slept, now over the half second
    const int queued = render->WriteAudio(tenth.data(), int(tenth.size()));
    EXPECT_FALSE(render->Silent());
    EXPECT_EQ(queued, 2205);  // source frames, though the device gets twice the rate in two channels

    std::vector<uint8_t> stream(44100 * 4, 0xEE);  // one second: far more than is queued
    SDLAudioRender::FillCallback(render.get(), stream.data(), int(stream.size()));
    const auto firstSilent = std::find(stream.begin(), stream.end(), 0) - stream.begin();
    EXPECT_NEAR(double(firstSilent), 4410 * 4, 64 * 4);  // the converted tenth of a second, then silence
    EXPECT_TRUE(std::all_of(stream.begin() + firstSilent, stream.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(render->WriteAudio(tenth.data(), int(tenth.size())), 2205);  // the queue was emptied
}

TEST_F(AudioOutputTest, TheQueueHoldsATenthOfASecondAndADeviceThatStopsDrainingDropsSound) {
    backend->accept = [](const Attempt&, AudioDeviceSpec&) { return true; };
    Open(8000, 1);
    EXPECT_EQ(render->HighWaterMark(), 800);
    const auto tenth = Sound(0.1, 8000, 1);
    EXPECT_EQ(render->WriteAudio(tenth.data(), int(tenth.size())), 800);
    // Over the mark and nothing drains: the writer waits the queue's playing time, then drops the chunk.
    EXPECT_EQ(render->WriteAudio(tenth.data(), int(tenth.size())), 800);

    // A partial read leaves the rest of the chunk for the next one.
    std::vector<uint8_t> stream(1000);
    SDLAudioRender::FillCallback(render.get(), stream.data(), int(stream.size()));
    EXPECT_EQ(render->WriteAudio(tenth.data(), int(tenth.size())), 800);
    std::vector<uint8_t> rest(600);
    SDLAudioRender::FillCallback(render.get(), rest.data(), int(rest.size()));
    EXPECT_EQ(render->WriteAudio(tenth.data(), int(tenth.size())), 800);
}

TEST(AudioOutputSdl, PlaysOnTheDummyDriverWhenNoOtherOpens) {
    SDLAudioRender render;
    AudioParams wanted{22050, 1, 4, 1, 0}, obtained;
    render.OpenAudio(wanted, obtained);
    if (render.Silent()) GTEST_SKIP() << "no SDL audio driver at all, not even the dummy one";
    const std::vector<uint8_t> tenth(
        2205 * 2 * size_t(obtained.channels) * size_t(obtained.sampleRate) / 22050, 0);
    int queued = 0;
    for (int i = 0; i < 5; ++i) queued = render.WriteAudio(tenth.data(), int(tenth.size()));
    // The device drains what is queued: the writer is never stuck.
    EXPECT_LE(queued, render.HighWaterMark() + int(tenth.size()) / 2);
    render.CloseAudio();
}

}  // namespace
