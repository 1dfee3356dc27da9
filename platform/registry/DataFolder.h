#pragma once
// The program's data folder: $XDG_DATA_HOME/Corvane (default ~/.local/share/Corvane). What the
// program would keep in the common application-data folder or its own folder lives here.

#include <string>

// The user's data home ($XDG_DATA_HOME, else $HOME/.local/share); empty when neither is known.
std::string DataHome();
// DataHome()/Corvane; empty when the data home is unknown. Not created here.
std::string DataFolder();
