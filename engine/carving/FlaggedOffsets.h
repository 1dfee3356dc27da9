#pragma once
// Tests of sixteen byte offsets at a time for the scans of a block: each gives a mask with bit i set for
// the offset p + i. A scan looks at each offset that a mask picks out with the exact tests; the masks let
// whole runs of other data pass with a few instructions and one branch that is almost never taken,
// whatever the data. One pass can run several tests at once, each in its own sixteen bits of a result.

#include <emmintrin.h>

#include <cstdint>
#include <utility>

namespace belkor {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Is(__m128i v, uint8_t c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(char(c)));
}
inline __m128i AtMost(__m128i v, uint8_t c) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(char(c))), v);
}
inline __m128i AtLeast(__m128i v, uint8_t c) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(char(c))), v);
}
inline uint32_t Bits(__m128i v) {
    return uint32_t(_mm_movemask_epi8(v));
}

namespace detail {

template <typename May16, typename Bits16, typename... Look, size_t... Field>
uint32_t LookAtFlagged(const uint8_t* data, uint32_t from, uint32_t to, May16 may16, Bits16 bits16,
                       std::index_sequence<Field...>, Look... look) {
    uint32_t o = from;
    for (; o <= to && to - o >= 64; o += 64) {
        const __m128i may = _mm_or_si128(_mm_or_si128(may16(data + o), may16(data + o + 16)),
                                         _mm_or_si128(may16(data + o + 32), may16(data + o + 48)));
        if (Bits(may) == 0) continue;
        const uint64_t m0 = bits16(data + o), m1 = bits16(data + o + 16), m2 = bits16(data + o + 32),
                       m3 = bits16(data + o + 48);
        if ((m0 | m1 | m2 | m3) == 0) continue;
        const auto lookAtField = [&](auto lookHere, uint32_t shift) {
            uint64_t flagged = (m0 >> shift & 0xFFFF) | (m1 >> shift & 0xFFFF) << 16 |
                               (m2 >> shift & 0xFFFF) << 32 | (m3 >> shift & 0xFFFF) << 48;
            for (; flagged; flagged &= flagged - 1) lookHere(o + uint32_t(__builtin_ctzll(flagged)));
        };
        (lookAtField(look, uint32_t(16 * Field)), ...);
    }
    return o;
}

}  // namespace detail

// Calls the k-th of `look` for each offset o that bits k*16 to k*16 + 15 of bits16 (a uint64_t, the tests
// of sixteen offsets) flag, each test's offsets in ascending order and the tests in turn, 64 offsets a
// round from `from` while a round ends at or before `to`; returns the offset the rounds stopped at. The
// offsets from there on are the caller's to look at one by one. may16, a cheaper test of sixteen offsets
// (a byte of 0xFF per offset), lets a round pass unless it flags an offset; it must flag every offset
// that any of bits16's tests flags.
template <typename May16, typename Bits16, typename... Look>
uint32_t LookAtFlagged(const uint8_t* data, uint32_t from, uint32_t to, May16 may16, Bits16 bits16,
                       Look... look) {
    static_assert(sizeof...(Look) >= 1 && sizeof...(Look) <= 4);
    return detail::LookAtFlagged(data, from, to, may16, bits16, std::index_sequence_for<Look...>{}, look...);
}

}  // namespace belkor
