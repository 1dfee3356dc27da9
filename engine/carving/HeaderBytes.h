#pragma once
// Byte comparisons for the header tests that run on every sector of a scan: fixed-length compares of a
// few bytes, no allocation.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace belkor {

// Whether the bytes at p are the characters of the literal (its terminating NUL excluded). The caller
// has checked that they lie inside the sector.
template <size_t N>
inline bool BytesAre(const uint8_t* p, const char (&literal)[N]) {
    return std::memcmp(p, literal, N - 1) == 0;
}

}  // namespace belkor
