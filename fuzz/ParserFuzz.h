#pragma once
// One file-type parser over fuzzer input taken as a found file's bytes: the input, padded with zeros to
// whole sectors, is handed on as the carver hands it (growing from the file's first sector while the
// parser asks for more), then once more as the last data of the scanned region.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "carving/IParseFile.h"

namespace belkor {

template <class Parser>
void FuzzParser(const uint8_t* data, size_t size) {
    constexpr uint64_t kFirstLba = 1000;
    constexpr size_t kChunk = 64 * 512;
    std::vector<uint8_t> file((size + 511) / 512 * 512);
    std::copy(data, data + size, file.begin());
    Parser parser;
    parser.m_nTypeId = Parser::kTypeId;
    parser.m_nFirstLba = kFirstLba;
    ParseStatus status = kParseNeedMore;
    for (size_t held = std::min(kChunk, file.size()); status == kParseNeedMore; held += kChunk) {
        held = std::min(held, file.size());
        status = parser.Parse(kFirstLba, file.data(), uint32_t(held));
        if (held == file.size()) break;
    }
    if (status == kParseNeedMore) parser.ParseAtRegionEnd(kFirstLba, file.data(), uint32_t(file.size()));
}

}  // namespace belkor
