// Whether the desktop composites translucent windows. Without a compositing manager an X server shows
// a translucent window's pixels as they are, so what should be a soft shadow or a dimming veil turns
// black; windows that would be translucent then draw differently (an overlay painted into the window
// below, a window shape that leaves out the see-through pixels).
#pragma once

#include <QImage>
#include <QRegion>
#include <optional>

namespace win {

// Asked afresh on every call, so a compositor started or stopped while the program runs is seen at the
// next question. On X11 a compositor is running when the _NET_WM_CM_S<screen> selection has an owner;
// other platforms (Wayland, offscreen) always composite.
bool IsCompositing();

// The part of a translucent window's picture that stays in its shape without a compositor: the pixels
// opaque enough to be shown as they are; softer ones (shadows, the fringe of rounded corners) would show
// as black and are left out.
QRegion ShapeWithoutCompositor(const QImage& image);

// Tests fix the answer (std::nullopt asks the platform again).
void SetCompositingForTest(std::optional<bool> compositing);

}  // namespace win
