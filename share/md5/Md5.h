#pragma once
// MD5 message digest (RFC 1321): context, update, final and the 64-byte block transform.
// Standard library only, so other modules may compile it into their own targets.

#include <cstdint>
#include <cstdio>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    unsigned char buffer[64];
};

void MD5Init(Md5Context* context);
void MD5Update(Md5Context* context, const unsigned char* input, uint32_t length);
// Writes the digest and zeroes the context.
void MD5Final(unsigned char digest[16], Md5Context* context);
void MD5Transform(uint32_t state[4], const unsigned char block[64]);

void MD5Digest(const unsigned char* input, uint32_t length, unsigned char digest[16]);
// Digest of a NUL-terminated text (computed and discarded; kept for the self-test).
void MD5String(const char* text);
// Runs MD5String over the RFC 1321 test strings.
void MD5TestSuite();
// Digest of the rest of an open stream. False when a read fails (the digest is then not written).
// The stream stays open: it belongs to the caller.
bool MD5File(FILE* file, unsigned char digest[16]);
// 32 hex digits and a NUL into a buffer of at least 33 bytes (260 by convention).
void MD5Print(const unsigned char digest[16], char* text, bool lower);
