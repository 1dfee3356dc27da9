// The BMP parser over fuzzer input taken as a found file (fuzz/ParserFuzz.h).
#include "ParserFuzz.h"
#include "carving/ParseBmpFile.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzParser<ParseBmpFile>(data, size);
    return 0;
}
