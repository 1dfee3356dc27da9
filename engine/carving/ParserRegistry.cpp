#include "carving/ParserRegistry.h"

#include <algorithm>
#include <cstring>

ParserRegistry& GetParserRegistry() {
    static ParserRegistry registry;  // created once, on first use, by whichever thread comes first
    return registry;
}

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
    r.magicLength = magic ? std::min(magicLength, ParserRegistration::kMaxMagicLength) : 0;
    if (r.magicLength) std::memcpy(r.magic, magic, r.magicLength);
    r.factory = factory;
    return r;
}

ParserRegistration MakeParserRegistration(uint32_t typeId, uint16_t magicOffset,
                                          std::initializer_list<uint8_t> magic, ParserHeaderTest headerTest) {
    ParserRegistration r = MakeMagicRegistration(
        ParserRegistration::kUnplaced, typeId, magicOffset, magic.begin(),
        static_cast<uint16_t>(std::min<size_t>(magic.size(), ParserRegistration::kMaxMagicLength)), nullptr);
    r.headerTest = headerTest;
    return r;
}

void RegisterParser(const ParserRegistration& registration) {
    auto& entries = GetParserRegistry().entries;
    auto at = std::upper_bound(entries.begin(), entries.end(), registration.order,
                               [](uint32_t order, const ParserRegistration& e) { return order < e.order; });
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
    const uint32_t end = uint32_t(registration.magicOffset) + n;
    if (end > 512 || end > length) return false;
    return std::memcmp(sector + registration.magicOffset, registration.magic, n) == 0;
}
