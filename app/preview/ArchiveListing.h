// The listings of zip and RAR archives held in memory, one line per file: packing ratio, last change
// and name under a header, at most kMaxListingChars characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kMaxListingChars = 0x10000;

// True when at least one entry line was written; `out` then starts with the header.
bool ListZipArchive(const std::vector<uint8_t>& bytes, std::wstring& out);
// RAR 1.5 to 4.x: the blocks are walked directly, no library.
bool ListRarArchive(const std::vector<uint8_t>& bytes, std::wstring& out);

// "45%     2019-03-07 09:05   name\r\n"; empty when `unpacked` is 0 or the name is empty.
std::wstring FormatArchiveEntryLine(uint64_t packed, uint64_t unpacked, int year, int month, int day,
                                    int hour, int minute, const std::wstring& name);

// The in-memory file minizip reads in place of an archive file.
struct MemZipBuffer {
    int32_t size = 0;
    uint32_t position = 0;
    const uint8_t* data = nullptr;
};
