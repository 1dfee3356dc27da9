#pragma once
// Decoding of the 8-bit names Windows writes into FAT short entries.
//
// Short names are stored in the legacy code page of the system that wrote them (encoding/TextCodec.h).

#include <cstddef>
#include <cstdint>
#include <string>

// The 8.3 name of a 32-byte short entry: the base name up to its first blank, then "." and the
// extension up to its first blank unless the extension starts with a blank. Case flag 0x08 (byte 12)
// lowers the base, 0x10 the extension (ASCII letters only: double-byte characters have no case).
// A first byte 0xE5 (the deletion mark, which replaced the name's first byte) becomes the character
// U+00E5 on its own; a first byte 0x05 stands for a real first byte 0xE5.
std::wstring FatShortEntryName(const uint8_t* entry);
