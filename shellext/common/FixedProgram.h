// The program's absolute path as fixed when the modules were built for installation; empty when they
// were not (they then start "Corvane" in their own folder). Defined by a file the build writes.
#pragma once

namespace shellext {

extern const char* const kFixedProgram;

}  // namespace shellext
