// Test executables lie outside the program folder: the program's modules (the player, the PDF library)
// load from the build's program folder, CORVANE_PROGRAM_MODULE_DIR.
#include "common/ProgramModule.h"

namespace {

[[maybe_unused]] const bool g_moduleFolderSet = (SetProgramModuleFolder(CORVANE_PROGRAM_MODULE_DIR), true);

}  // namespace
