#include "carving/HeaderOnlyFileTypes.h"

#include "carving/HeaderBytes.h"
#include "carving/ParserRegistry.h"

bool IsPngHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "\x89PNG\r\n\x1A\n");
}

bool IsGifHeader(const uint8_t* sector, uint32_t length) {
    return length >= 6 && BytesAre(sector, "GIF8") && (sector[4] == '7' || sector[4] == '9') &&
           sector[5] == 'a';
}

bool IsPsdHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "8BPS\0\1\0\0");
}

bool IsRafHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && BytesAre(sector, "FUJIFILM");
}

bool Is7zHeader(const uint8_t* sector, uint32_t length) {
    return length >= 5 && BytesAre(sector, "7z\xBC\xAF\x27");
}

bool IsCabHeader(const uint8_t* sector, uint32_t length) {
    return length >= 8 && (BytesAre(sector, "MSCF\0\0\0\0") || BytesAre(sector, "ISc("));
}

bool IsWmaHeader(const uint8_t* sector, uint32_t length) {
    return length >= 4 && (BytesAre(sector, "\xFF\xFA\x90\x40") || BytesAre(sector, "\xFF\xE3\x20\xC0"));
}

bool IsExeHeader(const uint8_t* sector, uint32_t length) {
    return length >= 6 && BytesAre(sector, "MZ") && sector[3] <= 2 && sector[5] <= 2;
}

bool IsAccdbHeader(const uint8_t* sector, uint32_t length) {
    return length >= 19 && BytesAre(sector, "\0\1\0\0Standard ACE DB");
}

bool IsDswHeader(const uint8_t* sector, uint32_t length) {
    return length >= 32 && BytesAre(sector, "Micr") && BytesAre(sector + 28, "orks");
}

bool IsSlnHeader(const uint8_t* sector, uint32_t length) {
    if (length < 32) return false;
    return (BytesAre(sector, "Micr") && BytesAre(sector + 24, "Solu")) ||
           (BytesAre(sector, "\xEF\xBB\xBF\r") && BytesAre(sector + 28, " Sol"));
}

// The registrations, each at its place in the carver's order.
namespace {
const ParserRegistrar kPng = REGISTER_TEST(24, ParsePngFile, IsPngHeader);
const ParserRegistrar kGif = REGISTER_TEST(25, ParseGifFile, IsGifHeader);
const ParserRegistrar kPsd = REGISTER_TEST(26, ParsePsdFile, IsPsdHeader);
const ParserRegistrar kRaf = REGISTER_TEST(28, ParseRafFile, IsRafHeader);
const ParserRegistrar kJar = REGISTER_MAGIC(31, ParseJarFile);
const ParserRegistrar k7z = REGISTER_TEST(32, Parse7zFile, Is7zHeader);
const ParserRegistrar kCab = REGISTER_TEST(33, ParseCabFile, IsCabHeader);
const ParserRegistrar kMid = REGISTER_MAGIC(35, ParseMidFile);
const ParserRegistrar kOgg = REGISTER_MAGIC(36, ParseOggFile);
const ParserRegistrar kApe = REGISTER_MAGIC(37, ParseApeFile);
const ParserRegistrar kWma = REGISTER_TEST(38, ParseWmaFile, IsWmaHeader);
const ParserRegistrar kRam = REGISTER_MAGIC(39, ParseRamFile);
const ParserRegistrar kExe = REGISTER_TEST(40, ParseExeFile, IsExeHeader);
const ParserRegistrar kMdb = REGISTER_MAGIC(43, ParseMdbFile);
const ParserRegistrar kAccdb = REGISTER_TEST(44, ParseAccdbFile, IsAccdbHeader);
const ParserRegistrar kClass = REGISTER_MAGIC(45, ParseClassFile);
const ParserRegistrar kDsw = REGISTER_TEST(46, ParseDswFile, IsDswHeader);
const ParserRegistrar kSln = REGISTER_TEST(47, ParseSlnFile, IsSlnHeader);
const ParserRegistrar kMcb = REGISTER_MAGIC(48, ParseMcbFile);
}  // namespace
