// ZIP archives: the input as an archive found at a sector, measured block by block as the carver hands it
// on, then read as a whole Office Open XML document: its entries found, inflated and their XML read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/OoxmlProperties.h"
#include "carving/ParseZipFile.h"

using namespace belkor;  // the engine's own units under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    file.resize(std::max<size_t>(512, (size + 511) / 512 * 512));
    constexpr uint32_t kChunk = 16 * 512;

    ParseZipFile parser;
    parser.m_nTypeId = ParseZipFile::kTypeId;
    parser.m_nFirstLba = 1000;
    for (size_t held = std::min<size_t>(kChunk, file.size());; held = std::min(file.size(), held + kChunk)) {
        if (parser.Parse(1000, file.data(), uint32_t(held)) != kParseNeedMore || held == file.size()) break;
    }

    std::string author, date, excerpt;
    for (uint32_t type : {37u, 38u, 89u})
        ReadOoxmlProperties(data, size, OoxmlContentPartName(type), author, date, excerpt);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string value;
    ExtractXmlElementText(text, "dc:creator", value);
    ExtractXmlPlainText(text);
    return 0;
}
