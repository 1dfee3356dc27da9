/*
 * Computes MD5 digests of a buffer, a text or a stream, in one call or piece by piece through a
 * context. MD5Init comes first. MD5Update then adds bytes, running full 64-byte blocks through
 * MD5Transform and keeping the remainder in the context's buffer, and MD5Final pads, appends the
 * bit length and writes the digest. The context carries all the state between calls, and since
 * MD5Final clears it, a further message needs MD5Init again.
 */
#include "Md5.h"

#include <cstring>

namespace {

// Rotation amounts, one row for each round; successive steps of a round take the four values of
// its row in turn.
constexpr uint32_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr uint32_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr uint32_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr uint32_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// The padding is one set bit and then zeros; the 63 bytes not listed are zero-initialized. 64
// bytes are enough, because MD5Final asks for 1 to 64 of them.
const unsigned char kPadding[64] = {0x80};

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}
// n must stay within 1 to 31: a shift of a 32-bit value by 32 is undefined. The rotation constants
// above all do.
inline uint32_t Rotl(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// One step of round 1. Only a changes; the caller permutes the arguments from step to step instead
// of moving values between variables. The sums wrap modulo 2^32, which the algorithm relies on.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = Rotl(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = Rotl(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = Rotl(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = Rotl(a + I(b, c, d) + x + ac, s) + b;
}

// Writes words low byte first by shifting, so the result does not depend on the host's byte order:
// 0x67452301 becomes 01 23 45 67. len counts bytes and must be a multiple of 4.
void Encode(unsigned char* out, const uint32_t* in, unsigned len) {
    for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

// The inverse of Encode. Reading byte by byte also lets the input be unaligned, as blocks taken
// straight from a caller's buffer may be. Each byte is widened to uint32_t first, so that the
// shift by 24 cannot reach an int's sign bit.
void Decode(uint32_t* out, const unsigned char* in, unsigned len) {
    for (unsigned i = 0, j = 0; j < len; ++i, j += 4)
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
}

}  // namespace

void MD5Init(Md5Context* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(Md5Context* context, const unsigned char* input, uint32_t length) {
    // Bytes already waiting in the buffer, read before the count grows. The count is in bits:
    // after 70 bytes it is 560, and 560 >> 3 is 70, which leaves 6 in the buffer.
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // An unsigned sum smaller than what was added has wrapped, so a carry goes into the high word.
    if ((context->count[0] += length << 3) < (length << 3)) context->count[1]++;
    // The top three bits of length, which the shift by 3 pushes out of the low word.
    context->count[1] += length >> 29;
    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // The waiting block is completed first, then whole blocks are hashed directly from the input.
    // With 10 bytes waiting and 200 new ones, 54 fill the buffer, blocks start at 54 and 118, and
    // the last 18 bytes are kept.
    if (length >= partLen) {
        std::memcpy(&context->buffer[index], input, partLen);
        MD5Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < length; i += 64) MD5Transform(context->state, &input[i]);
        index = 0;
    }
    // The test also keeps memcpy from being called for an empty update, whose input may be null.
    if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], Md5Context* context) {
    unsigned char bits[8];
    // The length must be saved before padding, because MD5Update counts the padding bytes too.
    Encode(bits, context->count, 8);
    const uint32_t index = (context->count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting this
    // is 53; with 60 it is 60, which runs into one more block (60 + 60 + 8 = 128).
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLen);
    // These 8 bytes complete the block, so the last transform has run before the state is read
    // out.
    MD5Update(context, bits, 8);
    Encode(digest, context->state, 16);
    std::memset(context, 0, sizeof *context);
}

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);

    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2 takes the words in steps of 5 from x[1], modulo 16.
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3 takes them in steps of 3 from x[5].
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4 takes them in steps of 7 from x[0].
    II(a, b, c, d, x[0], S41, 0xf4292244);
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    // The block's result is added to the previous state, not stored over it, which chains the
    // blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

void MD5Digest(const unsigned char* input, uint32_t length, unsigned char digest[16]) {
    Md5Context context;
    MD5Init(&context);
    MD5Update(&context, input, length);
    MD5Final(digest, &context);
}

void MD5String(const char* text) {
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text)), digest);
}

void MD5TestSuite() {
    static const char* const kStrings[] = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "1234567890123456789012345678901234567890\t\t 1234567890123456789012345678901234567890",
    };
    for (const char* s : kStrings) MD5String(s);
}

bool MD5File(FILE* file, unsigned char digest[16]) {
    Md5Context context;
    MD5Init(&context);
    unsigned char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        MD5Update(&context, buffer, static_cast<uint32_t>(n));
    // fread returns 0 both at the end of the stream and on an error; only ferror tells a complete
    // message from a cut one.
    if (std::ferror(file)) {
        std::memset(&context, 0, sizeof context);
        return false;
    }
    MD5Final(digest, &context);
    return true;
}

void MD5Print(const unsigned char digest[16], char* text, bool lower) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = lower ? kLower : kUpper;
    for (int i = 0; i < 16; ++i) {
        // High half of the byte first: 0x4F gives "4F", or "4f" in lower case.
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0xF];
    }
    text[32] = '\0';
}
