// The state of a three-state check box, as the result views and the preview strip show what is checked:
// nothing, all, or some of what the box stands for. The engine reports the check states of found files,
// folders and file types in the same numbers.
#pragma once

#include <cstdint>

namespace SOUI {
class SWindow;
}

enum class CheckState : uint32_t {
    None = 0,
    All = 1,
    Some = 2,
};

// The state the engine reports as a number; None for a number that is no state.
CheckState CheckStateOf(uint64_t number);

// A check box (none: nothing happens) in the look of a state: checked for all and for some, with the
// partly-checked skin for some.
void ShowCheckState(SOUI::SWindow* box, CheckState state);
