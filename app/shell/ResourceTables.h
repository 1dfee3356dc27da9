// The program's resource names ("TYPE:NAME") and its named-ID table (control names to numeric ids).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "soui/SUtil.h"

// Every resource the program carries, grouped by type, as "TYPE:NAME".
const std::vector<std::wstring>& ResourceNameTable();

// Control names and their ids, sorted by name in code-point order ("_name_start" is 65535, every other
// name above it).
const std::vector<std::pair<SOUI::SStringW, int>>& NamedIdTable();
