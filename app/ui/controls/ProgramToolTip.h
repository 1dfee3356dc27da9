// The program's own tooltip manager, as the controls see it. The dialog layer implements it (SMgrTooltip
// routes a host window's controls to the program's themed tooltip windows), and the program hands the
// controls a maker of it at start-up. A control that opens a window of its own, such as the combo box's
// drop-down, gives that window the program's tooltips whatever the application's tooltip factory makes.
#pragma once

#include <functional>

#include "soui/SApplication.h"

namespace SOUI {

class IProgramToolTip : public IToolTip {};

using ProgramToolTipMaker = std::function<IProgramToolTip*()>;

// Set by the program before its windows open (UI thread); an empty maker takes it back.
void SetProgramToolTipMaker(ProgramToolTipMaker make);
// A new tooltip manager of the program's, owned by the caller; null while no maker is set.
IProgramToolTip* MakeProgramToolTip();

}  // namespace SOUI
