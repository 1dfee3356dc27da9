// Registers the program's own controls with the toolkit, by their layout tags.
#pragma once

namespace SOUI {
class SApplication;
void RegisterProgramControls(SApplication& app);
}  // namespace SOUI
