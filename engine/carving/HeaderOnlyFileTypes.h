#pragma once
// File types recognised by their first bytes alone. The parser made for such a file never measures it:
// Parse answers Unmeasured at once, and the scan later gives the file the distance to the next found
// item as its size. The types differ only in how their header is recognised, so they live together,
// in the carver's order: each class with its header test (a sector of `length` bytes starts a file of
// the type) or the magic it is registered with.

#include <cstdint>

#include "carving/IParseFile.h"

// PNG pictures: 89 50 4E 47 0D 0A 1A 0A
bool IsPngHeader(const uint8_t* sector, uint32_t length);
class ParsePngFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 44;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// GIF pictures: "GIF87a" or "GIF89a"
bool IsGifHeader(const uint8_t* sector, uint32_t length);
class ParseGifFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 45;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// PSD pictures: "8BPS", then 00 01 00 00 (version 1; large documents are version 2)
bool IsPsdHeader(const uint8_t* sector, uint32_t length);
class ParsePsdFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 47;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// RAF camera RAW files: "FUJIFILM"
bool IsRafHeader(const uint8_t* sector, uint32_t length);
class ParseRafFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 144;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// JAR archives: the magic at byte 0.
class ParseJarFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 63;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x5F, 0x27, 0xA8, 0x89};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// 7z archives: 37 7A BC AF 27 (the sixth signature byte is not compared)
bool Is7zHeader(const uint8_t* sector, uint32_t length);
class Parse7zFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 60;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Cabinet archives: "MSCF" and four zero bytes, or "ISc(" (an installer cabinet)
bool IsCabHeader(const uint8_t* sector, uint32_t length);
class ParseCabFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 84;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// MIDI songs: the magic at byte 0.
class ParseMidFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 57;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x4D, 0x54, 0x68, 0x64};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Ogg streams: the magic at byte 0.
class ParseOggFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 55;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x4F, 0x67, 0x67, 0x53};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// APE songs: the magic at byte 0.
class ParseApeFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 56;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x4D, 0x41, 0x43, 0x20};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Type 59 (wma): FF FA 90 40 or FF E3 20 C0
// Two MPEG audio frame heads (MPEG-1 Layer III 128 kbit/s 44100 Hz joint stereo with CRC, and
// MPEG-2.5 Layer III 16 kbit/s 11025 Hz mono), not the ASF header of a WMA file: a tagless MP3 that
// begins with one of them is recorded under this type.
bool IsWmaHeader(const uint8_t* sector, uint32_t length);
class ParseWmaFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 59;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Type 65 (ram): the magic at byte 0.
// The magic ends in '?' (0x3F), not in the 0xFD that follows ".ra" in audio file heads.
class ParseRamFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 65;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x2E, 0x72, 0x61, 0x3F};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// DOS and Windows executables: "MZ", bytes 3 and 5 at most 2
// Bytes 3 and 5 are the high bytes of the last-page byte count and of the page count.
bool IsExeHeader(const uint8_t* sector, uint32_t length);
class ParseExeFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 74;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// MDB databases: the magic at byte 4.
// The first ten characters of the format name at byte 4.
class ParseMdbFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 77;
    static constexpr uint16_t kMagicOffset = 4;
    static constexpr uint8_t kMagic[10] = {0x53, 0x74, 0x61, 0x6E, 0x64, 0x61, 0x72, 0x64, 0x20, 0x4A};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// ACCDB databases: 00 01 00 00, then "Standard ACE DB"
bool IsAccdbHeader(const uint8_t* sector, uint32_t length);
class ParseAccdbFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 78;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// Java class files: the magic at byte 0.
class ParseClassFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 148;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0xCA, 0xFE, 0xBA, 0xBE};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// DSW workspaces: "Micr" at 0 and "orks" at 28
// Fixed positions in the heading line of a workspace file.
bool IsDswHeader(const uint8_t* sector, uint32_t length);
class ParseDswFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 80;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// SLN solutions: "Micr" at 0 and "Solu" at 24, or EF BB BF 0D at 0 and " Sol" at 28
// Fixed positions in the heading line of a solution file, saved without a byte-order mark, or with a
// UTF-8 byte-order mark, CR and LF in front of it.
bool IsSlnHeader(const uint8_t* sector, uint32_t length);
class ParseSlnFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 81;

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};

// MCB files: the magic at byte 0.
class ParseMcbFile final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 145;
    static constexpr uint16_t kMagicOffset = 0;
    static constexpr uint8_t kMagic[4] = {0x4D, 0x56, 0x43, 0x4C};

    ParseStatus Parse(uint64_t, const uint8_t*, uint32_t) override { return kParseUnmeasured; }
};
