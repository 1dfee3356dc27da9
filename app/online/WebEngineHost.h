// Starts the web engine when the first web view needs it: makes the OpenGL context the engine's views
// share, loads the engine module from the program's folder and hands it the profile folder ("web" in
// the data folder, the user's own, 0700). Once the engine failed to start it is not tried again: every
// later view has no engine and its loads fail.
#pragma once

#include <string>

#include "app/online/webengine/WebEngineApi.h"

namespace webengine {

// The engine; null when it cannot start.
Engine* GetWebEngine();
// Where the module is looked for (default: the running program's folder).
void SetWebEngineModuleFolder(const std::string& folder);
// Ends the engine (no view may be left).
void ShutdownWebEngine();

}  // namespace webengine
