/*
 * Keeps one ordered list of registrations and answers from it whether a sector starts a file of a
 * wanted type. The parser table seeds the list, and further rows are built by the Make functions
 * and inserted by order. A question about a type first picks the rows that count for it, then
 * compares the sector with each until one matches.
 */
#include "carving/ParserRegistry.h"

#include <algorithm>
#include <cstring>

#include "carving/ParserTable.h"

namespace belkor {

ParserRegistry& GetParserRegistry() {
    // Created from the parser table once, on first use, by whichever thread comes first.
    static ParserRegistry registry{ParserTable()};
    return registry;
}

// Must not call GetParserRegistry: the parser table runs this while the registry's static is still
// being initialised.
ParserRegistration MakeTestRegistration(uint32_t order, uint32_t typeId, ParserHeaderTest headerTest,
                                        ParserFactory factory) {
    ParserRegistration r;
    r.order = order;
    r.typeId = typeId;
    r.headerTest = headerTest;
    r.factory = factory;
    return r;
}

ParserRegistration MakeMagicRegistration(uint32_t order, uint32_t typeId, uint16_t magicOffset,
                                         const uint8_t* magic, uint16_t magicLength, ParserFactory factory) {
    ParserRegistration r;
    r.order = order;
    r.typeId = typeId;
    r.magicOffset = magicOffset;
    // A length of 40 is stored as 32, which keeps the copy below inside the array.
    r.magicLength = magic ? std::min(magicLength, ParserRegistration::kMaxMagicLength) : 0;
    if (r.magicLength) std::memcpy(r.magic, magic, r.magicLength);
    r.factory = factory;
    return r;
}

ParserRegistration MakeParserRegistration(uint32_t typeId, uint16_t magicOffset,
                                          std::initializer_list<uint8_t> magic, ParserHeaderTest headerTest) {
    // The size is clamped before it is narrowed to 16 bits; otherwise 65537 bytes would become a
    // length of 1.
    ParserRegistration r = MakeMagicRegistration(
        ParserRegistration::kUnplaced, typeId, magicOffset, magic.begin(),
        static_cast<uint16_t>(std::min<size_t>(magic.size(), ParserRegistration::kMaxMagicLength)), nullptr);
    r.headerTest = headerTest;
    return r;
}

void RegisterParser(const ParserRegistration& registration) {
    auto& entries = GetParserRegistry().entries;
    // Relies on the list being sorted already. Inserting order 2 into 1, 2, 2, 3 lands just before
    // the 3.
    auto at = std::upper_bound(entries.begin(), entries.end(), registration.order,
                               [](uint32_t order, const ParserRegistration& e) { return order < e.order; });
    // May reallocate the vector, so references and iterators into the entries do not survive this
    // call.
    entries.insert(at, registration);
}

void RegisterParserWithTest(uint32_t order, uint32_t typeId, ParserHeaderTest headerTest,
                            ParserFactory factory) {
    RegisterParser(MakeTestRegistration(order, typeId, headerTest, factory));
}

void RegisterParserWithMagic(uint32_t order, uint32_t typeId, uint16_t magicOffset, const uint8_t* magic,
                             uint16_t magicLength, ParserFactory factory) {
    RegisterParser(MakeMagicRegistration(order, typeId, magicOffset, magic, magicLength, factory));
}

bool SectorMatchesRegistration(const ParserRegistration& registration, const uint8_t* sector,
                               uint32_t length) {
    if (!sector) return false;
    if (registration.headerTest) return registration.headerTest(sector, length);
    const uint32_t n = registration.magicLength;
    if (n == 0 || n > ParserRegistration::kMaxMagicLength) return false;
    // Summed in 32 bits: offset 65535 plus 32 gives 65567 and fails the bound instead of wrapping
    // to a small value.
    const uint32_t end = uint32_t(registration.magicOffset) + n;
    if (end > 512 || end > length) return false;
    return std::memcmp(sector + registration.magicOffset, registration.magic, n) == 0;
}

namespace {

template <size_t N>
bool InList(uint32_t id, const uint32_t (&list)[N]) {
    return std::find(list, list + N, id) != list + N;
}

// Whether a registration of type `entryType` tests sectors for files of type `wanted`: its own type,
// or the container format the wanted type is carried in.
bool RegistrationCounts(uint32_t entryType, uint32_t wanted) {
    if (entryType == wanted) return true;
    static constexpr uint32_t kOle[] = {36, 87, 90};                          // doc, xls, ppt
    static constexpr uint32_t kZip[] = {37, 38, 63, 89};                      // docx, xlsx, jar, pptx
    static constexpr uint32_t kTiff[] = {49, 50, 52, 92, 98, 101, 102, 104};  // raw photos
    if (InList(wanted, kOle)) return InList(entryType, kOle);
    // Type 63 counts its own registrations too, through the equality test above. The relation is
    // one-way: wanting 61 does not count a row of type 37.
    if (InList(wanted, kZip)) return entryType == 61;   // zip
    if (InList(wanted, kTiff)) return entryType == 51;  // tif
    return false;
}

}  // namespace

bool RegistryTestsType(uint32_t typeId) {
    const auto& entries = GetParserRegistry().entries;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const ParserRegistration& r) { return RegistrationCounts(r.typeId, typeId); });
}

// For a carried type, true proves only the container: a sector starting with "PK" 03 04 matches
// 37, 38, 63 and 89 alike.
bool RegistryMatchesType(const uint8_t* sector, uint32_t length, uint32_t typeId) {
    for (const ParserRegistration& r : GetParserRegistry().entries)
        if (RegistrationCounts(r.typeId, typeId) && SectorMatchesRegistration(r, sector, length)) return true;
    return false;
}

// Both functions look the registry up at each call, so registrations added later still count.
FileHeaderTest RegistryHeaderTest() {
    return {&RegistryTestsType, &RegistryMatchesType};
}

}  // namespace belkor
