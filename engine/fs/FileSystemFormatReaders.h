#pragma once
// The file-system parsers' decoders as one table, for the rebuilders of damaged volumes.

#include "core/VolumeFormatReaders.h"

namespace belkor {

const VolumeFormatReaders& FileSystemFormatReaders();

}  // namespace belkor
