// Starting a program from inside a file manager: by argument vector (never through a shell), in a
// session of its own, with no descriptor of the file manager above standard error, in the home folder
// (so that it holds no volume busy), and reaped when it ends, so that the file manager keeps no zombie.
#pragma once

#include <string>
#include <vector>

namespace shellext {

// Starts `program` (an absolute path) with `arguments` after its own path. Returns 0 once it runs, else the
// errno of the failed start (a missing program, one that cannot be executed).
int StartDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace shellext
