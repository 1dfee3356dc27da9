#pragma once
// The metadata record of a measured compound document: the person and the date from its summary property
// set, and an excerpt of its text (Word documents: the piece table; workbooks: the sheet names and the
// shared strings). It names the carved file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "belkor/FileTypes.h"

namespace belkor {

// The record of the compound file at data, `size` its measured length and `typeId` its Office kind; null
// when the file holds no person, date or excerpt.
std::shared_ptr<const _FILE_CREATE_INFO> MakeOleCreateInfo(const uint8_t* data, uint64_t size,
                                                           uint32_t typeId);

// From a summary property set stream: the person (the last author, else the author) and the date text
// (the last-saved time, else the creation time, "%d-%02d-%02d %02d:%02d:%02d" in local time). Both stay
// empty where the stream does not give them.
void OleReadSummaryInfo(const uint8_t* stream, size_t length, std::wstring& person, std::wstring& date);

// The first 64 or so code units of a Word document's text, spaces normalised; empty when unreadable.
std::wstring WordTextExcerpt(const uint8_t* data, const uint8_t* end);
// A workbook's sheet names, then its shared strings, joined by " | "; empty when unreadable.
std::wstring ExcelTextExcerpt(const uint8_t* data, const uint8_t* end);

}  // namespace belkor
