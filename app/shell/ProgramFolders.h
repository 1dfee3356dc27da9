// Where the program's resources are: beside the program when it is installed with them, else the
// folders of the tree it was built from (images drawn at build time first, then the sources, then the
// toolkit's own). Only folders that exist are listed.
#pragma once

#include <filesystem>
#include <vector>

#include "soui/SUtil.h"

std::vector<SOUI::SStringW> ProgramResourceFolders(const std::filesystem::path& programFolder);
