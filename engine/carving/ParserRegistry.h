#pragma once
// ParserRegistry: the process-wide list of the file-type parsers the engine knows, in the order the
// carver tests them on every sector. It starts as the parser table (ParserTable.cpp, one row per type,
// in that order) on first use; after that the list is only read (the carver copies it at every reset,
// the FAT32 start-cluster repair tests sectors against it). Tests may add registrations at a place.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "core/FileHeaderTest.h"

namespace belkor {

class IParseFile;

// Answers whether a sector of `length` bytes starts a file of the parser's type. Runs for every sector
// of a scan: it reads only the first bytes, checks `length` first and allocates nothing.
using ParserHeaderTest = bool (*)(const uint8_t* sector, uint32_t length);
// Creates the parser of one candidate file (null: the match is ignored).
using ParserFactory = std::unique_ptr<IParseFile> (*)();

struct ParserRegistration {
    static constexpr uint16_t kMaxMagicLength = 32;
    // The place of a registration made without one: after every placed registration.
    static constexpr uint32_t kUnplaced = UINT32_MAX;

    uint32_t order = kUnplaced;  // place in the carver's order of tests (lower first)
    uint32_t typeId = 0;         // FileTypeId
    uint16_t magicOffset = 0;
    uint16_t magicLength = 0;  // at most kMaxMagicLength
    uint8_t magic[kMaxMagicLength] = {};
    ParserHeaderTest headerTest = nullptr;  // when set, it alone decides whether a sector matches
    ParserFactory factory = nullptr;        // null for registrations used only to recognise headers
    // For a header test: the values the sector's byte at leadOffset has whenever the test matches
    // (empty: any value). The matcher calls the test only on sectors with one of them there; a
    // registration by magic bytes is found by its first magic byte instead.
    std::string_view leadBytes;
    uint16_t leadOffset = 0;
};

struct ParserRegistry {
    std::vector<ParserRegistration> entries;
};

// The registry, created empty on first use (thread-safe).
ParserRegistry& GetParserRegistry();

// Registers a parser recognised by a header test (no magic), at its place in the order.
void RegisterParserWithTest(uint32_t order, uint32_t typeId, ParserHeaderTest headerTest,
                            ParserFactory factory);
// Registers a parser recognised by the first min(length, 32) bytes of `magic` at `magicOffset` of the
// sector (a null magic compares nothing and never matches), at its place in the order.
void RegisterParserWithMagic(uint32_t order, uint32_t typeId, uint16_t magicOffset, const uint8_t* magic,
                             uint16_t magicLength, ParserFactory factory);

// A registration comparing `magic` at `magicOffset` (bytes beyond kMaxMagicLength are dropped), with an
// optional header test, without a parser and without a place (it goes after the placed ones).
ParserRegistration MakeParserRegistration(uint32_t typeId, uint16_t magicOffset,
                                          std::initializer_list<uint8_t> magic,
                                          ParserHeaderTest headerTest = nullptr);
ParserRegistration MakeTestRegistration(uint32_t order, uint32_t typeId, ParserHeaderTest headerTest,
                                        ParserFactory factory);
ParserRegistration MakeMagicRegistration(uint32_t order, uint32_t typeId, uint16_t magicOffset,
                                         const uint8_t* magic, uint16_t magicLength, ParserFactory factory);

// Inserts a registration at its place by order (after those of the same order). The list is not
// guarded against readers on other threads: register before any scan starts.
void RegisterParser(const ParserRegistration& registration);

// Whether the sector (of `length` bytes; a sector is 512) starts a file of the registration's type: the
// header test decides when there is one; otherwise the magic bytes must lie inside the sector and equal
// its bytes at the magic offset. A registration without a test and without magic bytes matches nothing.
bool SectorMatchesRegistration(const ParserRegistration& registration, const uint8_t* sector,
                               uint32_t length);

// The factory of a parser class: a new, zero-initialised parser.
template <class Parser>
std::unique_ptr<IParseFile> MakeParser() {
    return std::make_unique<Parser>();
}

// The registry as a header test for the file systems: a type is tested by its own registrations and by
// those of the container it is carried in (OLE documents, ZIP containers, TIFF-based raw photos).
bool RegistryTestsType(uint32_t typeId);
bool RegistryMatchesType(const uint8_t* sector, uint32_t length, uint32_t typeId);
FileHeaderTest RegistryHeaderTest();

}  // namespace belkor
