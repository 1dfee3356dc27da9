#pragma once
// The parser table: every file type the carver recognises, one row each, in the order the carver tests
// them on every sector (ParserTable.cpp). The registry starts from it.

#include <vector>

#include "carving/ParserRegistry.h"

namespace belkor {

const std::vector<ParserRegistration>& ParserTable();

}  // namespace belkor
