#pragma once
// ParserRegistry: the process-wide list of the file-type parsers the engine knows, in the order the
// carver tests them on every sector. Each parser registers once when the library is loaded, through a
// static `ParserRegistrar` object in its own unit, with its fixed place in that order (units are
// initialised in no particular order); after that the list is only read (the carver copies it at every
// reset, the FAT32 start-cluster repair tests sectors against it).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class IParseFile;

// Answers whether a sector of `length` bytes starts a file of the parser's type.
using ParserHeaderTest = bool (*)(const uint8_t* sector, uint32_t length);
// Creates the parser of one candidate file.
using ParserFactory = std::unique_ptr<IParseFile> (*)();

struct ParserRegistration {
    static constexpr uint16_t kMaxMagicLength = 32;

    uint32_t order = 0;   // place in the carver's order of tests (lower first)
    uint32_t typeId = 0;  // FileTypeId
    uint16_t magicOffset = 0;
    uint16_t magicLength = 0;  // at most kMaxMagicLength
    uint8_t magic[kMaxMagicLength] = {};
    ParserHeaderTest headerTest = nullptr;  // when set, it alone decides whether a sector matches
    ParserFactory factory = nullptr;        // null for registrations used only to recognise headers
};

struct ParserRegistry {
    std::vector<ParserRegistration> entries;
};

// The registry, created empty on first use (thread-safe).
ParserRegistry& GetParserRegistry();

// A registration comparing `magic` at `magicOffset` (bytes beyond kMaxMagicLength are dropped), with an
// optional header test.
ParserRegistration MakeParserRegistration(uint32_t typeId, uint16_t magicOffset,
                                          std::initializer_list<uint8_t> magic,
                                          ParserHeaderTest headerTest = nullptr);

// Inserts a registration at its place by order (after those of the same order). Meant for load time
// (through ParserRegistrar): the list is not guarded against readers on other threads.
void RegisterParser(const ParserRegistration& registration);

// A static object of this type in a parser's unit registers the parser when the library is loaded.
struct ParserRegistrar {
    explicit ParserRegistrar(const ParserRegistration& registration) { RegisterParser(registration); }
};

// Whether the sector (of `length` bytes; a sector is 512) starts a file of the registration's type: the
// header test decides when there is one; otherwise the magic bytes must lie inside the sector and equal
// its bytes at the magic offset. A registration without a test and without magic bytes matches nothing.
bool SectorMatchesRegistration(const ParserRegistration& registration, const uint8_t* sector,
                               uint32_t length);
