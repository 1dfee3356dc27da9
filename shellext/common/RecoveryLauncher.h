// Starts the program with a recovery action, or says why it could not.
#pragma once

#include <string>
#include <vector>

#include "RecoveryCommands.h"

namespace shellext {

struct LaunchResult {
    bool started = false;
    // What the user is told when it did not start; empty when there is nothing to tell (a kind that
    // has no action).
    std::string message;
};

// The program a module starts: the path fixed when the module was built for installation, else
// "Corvane" in the module's own folder; empty when neither is known.
std::string MainProgramPath(const std::string& fixedProgram, const std::string& modulePath);

// The path of the module this code was compiled into; empty when it cannot be told.
std::string ModulePath();

// Starts `program` with the action's arguments (RecoveryActionCommandLine), detached. A kind other
// than 1 or 2 starts nothing and tells nothing. An empty program path gives the folder error text, a
// missing program the installer message, a failed start the installer message with the reason.
LaunchResult LaunchMainProgram(const std::string& program, RecoveryActionKind kind,
                               const std::vector<std::string>& paths);

}  // namespace shellext
