#include "carving/ParserTable.h"

#include <initializer_list>
#include <string_view>

#include "carving/HeaderOnlyFileTypes.h"
#include "carving/ParseBmpFile.h"
#include "carving/ParseChmFile.h"
#include "carving/ParseDocFile.h"
#include "carving/ParseDwgFile.h"
#include "carving/ParseEpsFile.h"
#include "carving/ParseFlvFile.h"
#include "carving/ParseHlpFile.h"
#include "carving/ParseJpgFile.h"
#include "carving/ParseMkvFile.h"
#include "carving/ParseMovFile.h"
#include "carving/ParseMp3File.h"
#include "carving/ParseMpgFile.h"
#include "carving/ParseMtsFile.h"
#include "carving/ParseRarFile.h"
#include "carving/ParseRiffFile.h"
#include "carving/ParseRmvbFile.h"
#include "carving/ParseTifFile.h"
#include "carving/ParseWmvFile.h"
#include "carving/ParseZipFile.h"

namespace belkor {

namespace {

using namespace std::string_view_literals;

// What a header test's matches have in common: `bytes` lists the values the byte at `offset` of every
// sector the test accepts can have.
struct Lead {
    std::string_view bytes;
    uint16_t offset = 0;
};

ParserRegistration WithLead(ParserRegistration registration, Lead lead) {
    registration.leadBytes = lead.bytes;
    registration.leadOffset = lead.offset;
    return registration;
}

// A type with a parser of its own, recognised by its header test.
template <class Parser>
ParserRegistration Measured(uint32_t order, ParserHeaderTest test, Lead lead) {
    return WithLead(MakeTestRegistration(order, Parser::kTypeId, test, &MakeParser<Parser>), lead);
}

// A type with a parser of its own, recognised by magic bytes at an offset of the sector.
template <class Parser>
ParserRegistration Measured(uint32_t order, uint16_t offset, std::initializer_list<uint8_t> magic) {
    return MakeMagicRegistration(order, Parser::kTypeId, offset, magic.begin(), uint16_t(magic.size()),
                                 &MakeParser<Parser>);
}

// One of the types that a parser class measures for several types, each with its own header test.
template <class Parser>
ParserRegistration MeasuredAs(uint32_t order, FileTypeId type, ParserHeaderTest test, Lead lead) {
    return WithLead(MakeTestRegistration(order, type, test, &MakeParser<Parser>), lead);
}

// A header-only type recognised by its header test.
ParserRegistration ByTest(uint32_t order, FileTypeId type, ParserHeaderTest test, Lead lead) {
    return WithLead(MakeTestRegistration(order, type, test, &MakeParser<UnmeasuredParser>), lead);
}

// A header-only type recognised by magic bytes at an offset of the sector.
ParserRegistration ByMagic(uint32_t order, FileTypeId type, uint16_t offset,
                           std::initializer_list<uint8_t> magic) {
    return MakeMagicRegistration(order, type, offset, magic.begin(), uint16_t(magic.size()),
                                 &MakeParser<UnmeasuredParser>);
}

}  // namespace

const std::vector<ParserRegistration>& ParserTable() {
    // Columns: the place in the carver's order, the file type (FileTypeId), how a sector is recognised.
    // clang-format off
    static const std::vector<ParserRegistration> rows = {
        Measured<ParseJpgFile>(1, IsJpgHeader, {"\xFF"}),
        Measured<ParseTifFile>(2, IsTifHeader, {"MI"}),
        MeasuredAs<ParseMovFile>(3, ParseMovFile::kM4a, IsM4aFtyp, {"f", 4}),
        MeasuredAs<ParseMovFile>(4, ParseMovFile::k3gp, Is3gpFtyp, {"f", 4}),
        MeasuredAs<ParseMovFile>(5, ParseMovFile::kM4v, IsM4vFtyp, {"f", 4}),
        MeasuredAs<ParseMovFile>(6, ParseMovFile::kMp4, IsMp4Ftyp, {"f", 4}),
        MeasuredAs<ParseMovFile>(7, ParseMovFile::kMov, IsMovFtyp, {"f", 4}),
        Measured<ParseMtsFile>(8, IsMtsHeader, {"\0\1"sv}),
        Measured<ParseFlvFile>(9, 0, {0x46, 0x4C, 0x56, 0x01}),
        Measured<ParseMkvFile>(10, 0, {0x1A, 0x45, 0xDF, 0xA3}),
        Measured<ParseMpgFile>(11, IsMpgHeader, {"\0"sv}),
        Measured<ParseRiffFile>(12, 0, {0x52, 0x49, 0x46, 0x46}),  // "RIFF"
        Measured<ParseRmvbFile>(13, 0, {0x2E, 0x52, 0x4D, 0x46}),  // ".RMF"
        Measured<ParseWmvFile>(14, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}),
        Measured<ParseDocFile>(15, IsOleHeader, {"\xD0"}),  // compound documents: D0 CF 11 E0 A1 B1 1A E1
        ByTest(16, 40, IsPdfHeader, {"%"}),
        Measured<ParseChmFile>(17, IsChmHeader, {"I"}),
        Measured<ParseHlpFile>(18, IsHlpHeader, {"?L"}),
        ByMagic(19, 42, 0, {0x01, 0xC3, 0x5B, 0x50}),  // PUB documents
        ByTest(20, 43, IsMhtHeader, {"\xEFMF"}),
        ByTest(21, 164, IsRtfHeader, {}),
        ByTest(22, 79, IsHtmlHeader, {"<l\xFF\xEF\r\n"}),
        ByTest(23, 163, IsXmlHeader, {"<"}),
        ByTest(24, 44, IsPngHeader, {"\x89"}),
        ByTest(25, 45, IsGifHeader, {"G"}),
        ByTest(26, 47, IsPsdHeader, {"8"}),
        Measured<ParseBmpFile>(27, IsBmpHeader, {"B"}),
        ByTest(28, 144, IsRafHeader, {"F"}),
        Measured<ParseZipFile>(29, 0, {0x50, 0x4B, 0x03, 0x04}),  // ZIP archives: "PK" 03 04
        Measured<ParseRarFile>(30, IsRarHeader, {"R"}),
        ByMagic(31, 63, 0, {0x5F, 0x27, 0xA8, 0x89}),  // JAR archives
        ByTest(32, 60, Is7zHeader, {"7"}),
        ByTest(33, 84, IsCabHeader, {"MI"}),
        Measured<ParseMp3File>(34, IsId3Header, {"I"}),
        ByMagic(35, 57, 0, {0x4D, 0x54, 0x68, 0x64}),  // MIDI songs: "MThd"
        ByMagic(36, 55, 0, {0x4F, 0x67, 0x67, 0x53}),  // Ogg streams: "OggS"
        ByMagic(37, 56, 0, {0x4D, 0x41, 0x43, 0x20}),  // APE songs: "MAC "
        ByTest(38, 59, IsWmaHeader, {"\xFF"}),
        // RAM playlists: ".ra?"; it ends in '?', not in the 0xFD that follows ".ra" in audio file heads.
        ByMagic(39, 65, 0, {0x2E, 0x72, 0x61, 0x3F}),
        ByTest(40, 74, IsExeHeader, {"M"}),
        Measured<ParseDwgFile>(41, IsDwgHeader, {"A"}),
        Measured<ParseEpsFile>(42, IsEpsHeader, {"\xC5"}),
        // MDB databases: the first ten characters of the format name, "Standard J", at byte 4.
        ByMagic(43, 77, 4, {0x53, 0x74, 0x61, 0x6E, 0x64, 0x61, 0x72, 0x64, 0x20, 0x4A}),
        ByTest(44, 78, IsAccdbHeader, {"\0"sv}),
        ByMagic(45, 148, 0, {0xCA, 0xFE, 0xBA, 0xBE}),  // Java class files
        ByTest(46, 80, IsDswHeader, {"M"}),
        ByTest(47, 81, IsSlnHeader, {"M\xEF"}),
        ByMagic(48, 145, 0, {0x4D, 0x56, 0x43, 0x4C}),  // MCB files: "MVCL"
    };
    // clang-format on
    return rows;
}

}  // namespace belkor
