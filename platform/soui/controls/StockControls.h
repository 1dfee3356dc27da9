// Registers the toolkit's stock controls in the application's factory under their tag names.
#pragma once

namespace SOUI {
class SApplication;
void RegisterStockControls(SApplication& app);
}  // namespace SOUI
