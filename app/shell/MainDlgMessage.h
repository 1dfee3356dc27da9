// The main window's private messages live in the dialog layer, where the feature layers that post
// them can reach them; the shell's units include them by this name.
#pragma once

#include "app/ui/dialogs/MainDlgMessage.h"
