#pragma once
// Damage for the tests that feed mutated structures to the parsers (boot sectors, FATs, directory
// entries, MFT records, journals, carved files): one seeded generator and the edits that find parser
// faults: flipped bits, random bytes, runs of 0x00 or 0xFF, extreme values in the 16-, 32- and 64-bit
// fields that a parser trusts for sizes, counts and offsets (sizes and counts at 2^31, 2^32 - 1 and 2^63
// among them), and references to other structures of the volume that make loops and deep chains. The
// same seed gives the same damage.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>

class Mutator {
public:
    using result_type = std::mt19937::result_type;
    static constexpr result_type min() { return std::mt19937::min(); }
    static constexpr result_type max() { return std::mt19937::max(); }

    explicit Mutator(uint32_t seed) : m_rng(seed) {}

    // The next raw number: a Mutator serves as the generator of a distribution too.
    result_type operator()() { return m_rng(); }
    // A number below `n` (n > 0).
    size_t Below(size_t n) { return size_t(m_rng() % n); }
    bool OneIn(uint32_t n) { return m_rng() % n == 0; }

    // One edit of the byte at `at`: a flipped bit, a random byte, 0x00 or 0xFF.
    void EditByte(uint8_t* data, size_t at) {
        switch (m_rng() % 4) {
            case 0:
                data[at] ^= uint8_t(1u << (m_rng() % 8));
                break;
            case 1:
                data[at] = uint8_t(m_rng());
                break;
            default:
                data[at] = (m_rng() % 2) ? 0xFF : 0x00;
                break;
        }
    }
    // 1 to `maxEdits` byte edits at random places of data[0, size).
    void EditBytes(uint8_t* data, size_t size, uint32_t maxEdits) {
        if (size == 0 || maxEdits == 0) return;
        for (uint32_t n = 1 + m_rng() % maxEdits; n > 0; --n) EditByte(data, Below(size));
    }

    // A value at the edges parsers get wrong: 0, 1, sector and record sizes, sign and width limits.
    uint32_t Extreme() { return kExtremes[m_rng() % std::size(kExtremes)]; }
    // The same for a 64-bit size or count: a 32-bit edge, or one of 64 bits (2^32, 2^63 - 1, 2^63,
    // 2^64 - 1), where adding, negating or multiplying goes wrong.
    uint64_t Extreme64() { return m_rng() % 2 ? Extreme() : kExtremes64[m_rng() % std::size(kExtremes64)]; }
    // An extreme value written little-endian into a 16-, 32- or 64-bit field at `at`.
    void PutExtreme16(uint8_t* data, size_t at) { Put(data + at, Extreme(), 2); }
    void PutExtreme32(uint8_t* data, size_t at) { Put(data + at, Extreme(), 4); }
    void PutExtreme64(uint8_t* data, size_t at) { Put(data + at, Extreme64(), 8); }
    // A reference written into a 32-bit field at `at`: a number of one of the `count` structures that
    // follow `first` (clusters, records), mostly, so that folders come to hold their ancestors, each other
    // or themselves and chains grow long; else one just past them.
    void PutReference32(uint8_t* data, size_t at, uint32_t first, uint32_t count) {
        Put(data + at, first + uint32_t(m_rng() % (uint64_t(count) + 2)), 4);
    }

private:
    static void Put(uint8_t* p, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
    }

    static constexpr uint32_t kExtremes[] = {
        0,    1,      2,      7,      8,       24,         64,         511,        512,       1023,
        1024, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0xFFFFFFF7, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    static constexpr uint64_t kExtremes64[] = {0x100000000ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                               0xFFFFFFFFFFFFFFFFull};
    std::mt19937 m_rng;
};
