// Compound documents: the input as a file found at a sector, measured block by block as the carver hands
// it on, then read as a whole: its streams by name and its metadata record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "carving/OleCompoundFile.h"
#include "carving/OleDocumentMetadata.h"
#include "carving/ParseDocFile.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Whole sectors, as the carver hands them on; a short input is padded.
    std::vector<uint8_t> file(data, data + size);
    file.resize(std::max<size_t>(512, (size + 511) / 512 * 512));
    constexpr uint32_t kChunk = 16 * 512;

    ParseDocFile parser;
    parser.m_nTypeId = ParseDocFile::kTypeId;
    parser.m_nFirstLba = 1000;
    ParseStatus status = parser.Parse(1000, file.data(), uint32_t(std::min<size_t>(kChunk, file.size())));
    if (status == kParseNeedMore) parser.Parse(1000, file.data(), uint32_t(file.size()));

    const uint8_t* end = file.data() + file.size();
    std::vector<uint8_t> stream;
    OleReadStream(file.data(), end, u"WordDocument", stream);
    OleReadStream(file.data(), end, u"\x05SummaryInformation", stream);
    for (uint32_t type : {36u, 87u, 90u}) MakeOleCreateInfo(file.data(), file.size(), type);
    std::wstring person, date;
    OleReadSummaryInfo(data, size, person, date);
    return 0;
}
