/*
 * Converts between play positions, slider steps and time text without keeping any state. Unknown
 * or negative times are filtered out before any arithmetic.
 */
#include "app/preview/PlayPosition.h"

#include <algorithm>
#include <cwchar>

#include "names/TranslateText.h"
#include "player/PlayerInterfaces.h"

namespace {
bool Known(int64_t time) {
    return time != kUnknownPlayTime && time >= 0;
}
}  // namespace

std::wstring FormatPlayTime(int64_t seconds) {
    if (seconds < 0) return TranslateText(L"未知");
    wchar_t text[32];
    // 3599 gives "59:59", while 3725 gives "1:02:05".
    if (seconds < 3600)
        std::swprintf(text, 32, L"%.2d:%.2d", int(seconds / 60), int(seconds % 60));
    else
        std::swprintf(text, 32, L"%lld:%.2d:%.2d", (long long)(seconds / 3600), int(seconds / 60 % 60),
                      int(seconds % 60));
    return text;
}

bool ShouldPauseAtEnd(int64_t position, int64_t duration, bool endOfStream) {
    return endOfStream || (Known(position) && Known(duration) && duration > 0 && position >= duration);
}

int32_t SeekSliderValue(int64_t position, int64_t duration) {
    // A zero duration is refused too, since it is the divisor below.
    if (!Known(position) || !Known(duration) || duration == 0) return -1;
    // A position past the end counts as the end; 30 of 120 gives 2500.
    const long double ratio = (long double)std::min(position, duration) / duration;
    return int32_t(ratio * kSeekSliderRange);
}

int64_t SeekTarget(int32_t value, int64_t duration) {
    if (!Known(duration)) return -1;
    // Out-of-range slider values are pulled to the nearest end, so the target stays within 0 and
    // the duration.
    const int32_t v = std::clamp(value, 0, kSeekSliderRange);
    return int64_t((long double)duration * v / kSeekSliderRange);
}
