// The RAR parser over fuzzer input taken as a found file (fuzz/ParserFuzz.h).
#include "ParserFuzz.h"
#include "carving/ParseRarFile.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzParser<ParseRarFile>(data, size);
    return 0;
}
