#pragma once
// Where every recovery starts: one file or folder, every file of one type, every checked file, or a list
// of nodes from the preview. Each measures what is to be recovered, lets the user choose a target folder,
// and runs the matching planner with its progress and result dialogs; it returns when all of that is
// closed. False when there is nothing to recover or no target was chosen; else whether the run started.
// Interface thread only.

#include <cstdint>
#include <vector>

#include "app/recovery/RecoverySource.h"
#include "app/recovery/ScanNodeRef.h"

bool RecoverScanNode(win::HWND owner, const RecoverySource& source, uint64_t part, uint32_t node);
bool RecoverFileType(win::HWND owner, const RecoverySource& source, int fileType);
bool RecoverCheckedNodes(win::HWND owner, const RecoverySource& source);
bool RecoverNodeRefList(win::HWND owner, const RecoverySource& source, const std::vector<ScanNodeRef>& refs);
