#pragma once
// IParseFile: the contract between the signature carver and a file-type parser. One parser object
// measures one candidate file: the carver calls Parse with the block that holds the file's first
// sector and, while the parser answers NeedMore, again with the look-back cache once the sectors it
// asked for are there.

#include <cstdint>
#include <memory>
#include <string>

#include "belkor/FileTypes.h"
#include "core/ScanItem.h"

namespace belkor {

class IParseFile {
public:
    virtual ~IParseFile() = default;

    // data holds dataBytes / 512 consecutive sectors from dataFirstLba on. Before answering NeedMore the
    // parser stores the window of sectors it needs (m_nWantFirstLba..m_nWantLastLba).
    virtual ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) = 0;

    // Called once for a job still waiting when the scanned region has been read to its end, with the
    // last analysed blocks: no further sectors will come. A parser that can measure its file from the
    // data there is answers a final status; by default it keeps waiting, and the job leaves only its
    // placeholder.
    virtual ParseStatus ParseAtRegionEnd(uint64_t /*dataFirstLba*/, const uint8_t* /*data*/,
                                         uint32_t /*dataBytes*/) {
        return kParseNeedMore;
    }

    uint32_t m_nTypeId = 0;    // may become a more precise type decided from the content
    uint32_t m_nStatus = 0;    // the last ParseStatus, written by the carver
    uint64_t m_nFirstLba = 0;  // the sector whose header matched
    uint64_t m_nSize = 0;      // measured size in bytes; 0 until measured
    uint64_t m_nCursor = 0;    // where the parser resumes its walk inside the file
    uint64_t m_nWantFirstLba = 0;
    uint64_t m_nWantLastLba = 0;
    std::shared_ptr<const _FILE_CREATE_INFO> m_pCreateInfo;  // metadata found in the file, if any
};

// A byte range of a candidate file: its first LBA, the offset inside the file and the length.
struct FileRange {
    uint64_t firstLba = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
};

// The longest range CopyFileRange copies: the size of the look-back cache, so that no copy buffer a
// parser sizes for it is larger.
constexpr uint32_t kMaxFileRangeBytes = 0x6000000;
// How many sectors past the data in hand a range may begin and still be waited for (64 GiB).
constexpr uint64_t kMaxFileRangeAheadSectors = 0x8000000;

// Copies the range out of the data in hand (DataReady), or writes the window of sectors still missing
// (NeedMore), or refuses a range that is too long, lies behind the data or too far ahead (Invalid).
// `data` holds dataBytes / 512 whole sectors from dataFirstLba on; nothing outside them is read. The
// window (first, last LBA) is written only with NeedMore; its last LBA is the sector that holds the
// byte just past the range, so a range ending on a sector boundary asks for one sector more.
ParseStatus CopyFileRange(const FileRange& range, uint64_t dataFirstLba, const uint8_t* data,
                          uint32_t dataBytes, uint8_t* dest, uint64_t window[2]);

// As CopyFileRange, without the copy: DataReady points *bytes at the range where it lies in `data`.
ParseStatus LocateFileRange(const FileRange& range, uint64_t dataFirstLba, const uint8_t* data,
                            uint32_t dataBytes, const uint8_t** bytes, uint64_t window[2]);

// The first `bytes` bytes of the parser's file: DataReady points *file at them where the data holds them
// all (its last sector may be partial); otherwise, as LocateFileRange, NeedMore with the parser's wanted
// window set to the sectors still missing, or Invalid. Nothing is copied.
ParseStatus LocateFileStart(IParseFile& parser, uint32_t bytes, uint64_t dataFirstLba, const uint8_t* data,
                            uint32_t dataBytes, const uint8_t** file);

// A metadata record of the four texts, trimmed and cut to their fields; null when all are blank.
std::shared_ptr<const _FILE_CREATE_INFO> MakeFileCreateInfo(std::wstring author, std::wstring modifier,
                                                            std::wstring text, std::wstring date);

// The carved-file item of a parser as it stands: its status, first LBA, size and type id, and the texts of
// its metadata record as the item's own detail (a CarvedFileInfo; the parser keeps its record).
ScanItem MakeScanItem(const IParseFile& parser);

}  // namespace belkor
