// The player's position as the video pane shows it: time texts, the seek slider's value, and when
// playback stops at the end.
#pragma once

#include <cstdint>
#include <string>

// "mm:ss" below an hour, "h:mm:ss" from one hour on; the translated "未知" for a negative time.
std::wstring FormatPlayTime(int64_t seconds);

// Whether playback that runs should pause now: at the end of the stream, or at a known position that
// reached a known duration. With an unknown duration only the end of the stream stops it.
bool ShouldPauseAtEnd(int64_t position, int64_t duration, bool endOfStream);

// The seek slider's range is 0 to 10000.
inline constexpr int32_t kSeekSliderRange = 10000;
// The slider value of a position; -1 when the position or the duration is unknown.
int32_t SeekSliderValue(int64_t position, int64_t duration);
// The position a slider value stands for; -1 when the duration is unknown.
int64_t SeekTarget(int32_t value, int64_t duration);
