// The page handler interface lives in the dialog layer, where the scan page's handler can reach it;
// the shell's units include it by this name.
#pragma once

#include "app/ui/dialogs/PageHandlerBase.h"
