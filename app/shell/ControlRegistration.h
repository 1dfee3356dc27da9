// The program's registrations with the toolkit's factory table: its own controls (the controls' table,
// app/ui/controls/ProgramControls), and the classes only the program adds: the window parts, the web-view
// control and the toolkit's two animated-image classes. In a fixed order (the web-view engine is loaded
// between the eighth and the ninth); a tag already registered keeps its first factory.
#pragma once

#include <vector>

#include "app/ui/controls/ProgramControls.h"

namespace SOUI {

// Every row, the controls' and the program's own, in registration order.
const std::vector<ControlRegistration>& ControlRegistrationTable();
// Registers the rows numbered first to last.
void RegisterProgramClasses(SApplication& app, int first, int last);

}  // namespace SOUI
