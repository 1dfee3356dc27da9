/*
 * Checks the MD5 functions against the published RFC 1321 digests, then against each other: data
 * fed in pieces must give the digest of a single call, and a file's digest that of its bytes.
 * DigestOf and Hex turn results into text for comparison. The streaming calls run in the order
 * MD5Init, MD5Update, MD5Final, and the context is blank afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "md5/Md5.h"

namespace {

std::string Hex(const unsigned char digest[16], bool lower = true) {
    char text[260];
    MD5Print(digest, text, lower);
    return text;
}

std::string DigestOf(const std::string& s) {
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()), digest);
    return Hex(digest);
}

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The lengths matter too. The 62-character text leaves no room in its 64-byte block for the
    // padding byte and the 8-byte length (62 + 1 + 8 = 71), so a second block is needed; the
    // 80-character one fills a block before its tail.
    for (const auto& [text, hex] : vectors) EXPECT_EQ(DigestOf(text), hex) << text;
    MD5TestSuite();  // runs without output; must not crash
}

TEST(Md5, UpdateInPiecesMatchesOneCall) {
    std::string data(3000, '\0');
    // The pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a
    // skipped or repeated one would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string whole = DigestOf(data);
    // Sizes around 64 leave the context's buffer just short of a block, exactly full or just over,
    // and 1000 passes many blocks at once. The total of 3000 is 46 blocks and 56 bytes, so the
    // padding spills into an extra block every time.
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        Md5Context ctx;
        MD5Init(&ctx);
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data() + at),
                      static_cast<uint32_t>(n));
        }
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(Hex(digest), whole) << "piece " << piece;
        // MD5Final wipes the whole context, so no trace of the data stays in it and another digest
        // needs MD5Init again.
        const Md5Context zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    }
}

TEST(Md5, PrintUpperCase) {
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    EXPECT_EQ(Hex(digest, false), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, FileDigestLeavesStreamOpenAndReportsReadErrors) {
    FILE* empty = tmpfile();
    ASSERT_NE(empty, nullptr);
    unsigned char digest[16];
    ASSERT_TRUE(MD5File(empty, digest));
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    // glibc's fputs returns 1 on success; the C standard promises only a non-negative value.
    EXPECT_EQ(fputs("abc", empty), 1);  // still open: the caller owns it
    // C requires a repositioning between writing and reading one stream, and the digest has to
    // start at the first byte.
    rewind(empty);
    ASSERT_TRUE(MD5File(empty, digest));
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
    fclose(empty);

    // A stream that cannot be read (opened for writing only) is a failure, not the end of the data.
    FILE* writeOnly = fopen("/dev/null", "w");
    ASSERT_NE(writeOnly, nullptr);
    EXPECT_FALSE(MD5File(writeOnly, digest));
    fclose(writeOnly);
}

}  // namespace
