// The program folder: the folder of the running executable, where the program's own libraries lie.
#pragma once

#include <string>

// Empty when it cannot be found.
std::string ProgramFolder();
