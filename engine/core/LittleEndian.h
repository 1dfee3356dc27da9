#pragma once
// Little-endian numbers in on-disk structures, as the storage layer reads them.

#include "storage/LittleEndian.h"

namespace belkor {

using storage::Le16;
using storage::Le32;
using storage::Le64;

}  // namespace belkor
