// The Xvfb display of the preview's X11 tests: SDL draws into the player's native window through X11;
// sound goes nowhere.
#pragma once

#include <stdlib.h>

#include "support/XvfbGuiEnvironment.h"

class PlayerXvfbEnvironment : public XvfbGuiEnvironment {
public:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        XvfbGuiEnvironment::SetUp();
    }
};
