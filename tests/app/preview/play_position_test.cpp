// Time texts, the seek slider and the pause at the end of the medium.
#include <gtest/gtest.h>

#include "app/preview/PlayPosition.h"
#include "player/PlayerInterfaces.h"

namespace {

TEST(PlayPosition, TimeTextsShowHoursFromOneHourOn) {
    const std::pair<int64_t, std::wstring> cases[] = {
        {0, L"00:00"},      {59, L"00:59"},     {61, L"01:01"},         {3599, L"59:59"},
        {3600, L"1:00:00"}, {3725, L"1:02:05"}, {360000, L"100:00:00"}, {-1, L"未知"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatPlayTime(seconds), text) << seconds;
}

TEST(PlayPosition, PlaybackPausesAtTheEndOnlyWhenTheEndIsKnown) {
    constexpr int64_t kUnknown = kUnknownPlayTime;
    struct Case {
        int64_t position, duration;
        bool ended, pause;
    } cases[] = {
        {1000, kUnknown, false, false},  // an unknown duration never stops a playing medium by its position
        {kUnknown, kUnknown, false, false},
        {kUnknown, 5000, false, false},
        {4999, 5000, false, false},
        {5000, 5000, false, true},
        {1000, kUnknown, true, true},  // the end of the stream does
        {0, 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldPauseAtEnd(c.position, c.duration, c.ended), c.pause)
            << c.position << " " << c.duration;
}

TEST(PlayPosition, SliderValuesAndSeekTargets) {
    EXPECT_EQ(SeekSliderValue(2500000, 10000000), 2500);
    EXPECT_EQ(SeekSliderValue(12000000, 10000000), 10000);
    EXPECT_EQ(SeekSliderValue(kUnknownPlayTime, 10000000), -1);
    EXPECT_EQ(SeekSliderValue(5, kUnknownPlayTime), -1);
    // Long media: no overflow of position x 10000.
    EXPECT_EQ(SeekSliderValue(INT64_MAX / 2, INT64_MAX - 1), 5000);
    EXPECT_EQ(SeekTarget(2500, 10000000), 2500000);
    EXPECT_EQ(SeekTarget(20000, 10000000), 10000000);
    EXPECT_EQ(SeekTarget(100, kUnknownPlayTime), -1);
}

}  // namespace
