// Decodes the frames of an animated image (GIF through Qt's reader, animated PNG here, any other
// image Qt reads as one frame). Every frame is the whole picture as it is shown at that step.
// Input is untrusted: sizes, frame counts and chunk lengths are bounded before use.
#pragma once

#include <QImage>
#include <vector>

namespace SOUI {

struct AnimationFrames {
    std::vector<QImage> frames;  // premultiplied ARGB, all of one size
    std::vector<int> delaysMs;   // one per frame
    int loops = 0;               // 0: forever
};

// Limits on what one animation may decode to.
constexpr int kMaxAnimationFrames = 1024;
constexpr long long kMaxAnimationPixels = 32LL * 1024 * 1024;  // summed over the frames

// False when nothing could be decoded.
bool ReadAnimation(const QByteArray& data, AnimationFrames* out);
// The animated PNG path on its own (false for a PNG without animation control).
bool ReadApng(const QByteArray& data, AnimationFrames* out);

}  // namespace SOUI
