#include "carving/ParseDwgFile.h"

#include <cstring>

#include "carving/HeaderBytes.h"
#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint32_t kImageSeekerAt = 0x0D;
constexpr uint32_t kRecordCountAt = 0x15;
constexpr uint32_t kRecordsAt = 0x19;
constexpr uint32_t kRecordBytes = 9;  // u8 number, u32 seeker, u32 size
constexpr uint32_t kMaxImageSeeker = 65520;
constexpr uint32_t kMaxRecords = 100;
// The start sentinel of the preview image that the image seeker points to.
constexpr uint8_t kImageSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                        0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};

bool IsVersion(const uint8_t* p, const char (&version)[7]) {
    return std::memcmp(p, version, 6) == 0 && p[6] == 0 && p[7] == 0;
}

// The versions whose file header this parser reads (R13 to R2000).
bool IsMeasuredVersion(const uint8_t* p) {
    return IsVersion(p, "AC1015") || IsVersion(p, "AC1014") || IsVersion(p, "AC1013") ||
           IsVersion(p, "AC1012");
}

}  // namespace

bool IsDwgHeader(const uint8_t* sector, uint32_t length) {
    if (!sector || length < 8 || !BytesAre(sector, "AC10")) return false;
    static constexpr const char kVersions[9][7] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009",
                                                   "AC1012", "AC1021", "AC1024", "AC1027"};
    for (const auto& v : kVersions)
        if (IsVersion(sector, v)) return true;
    return false;
}

ParseStatus ParseDwgFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint8_t* h = nullptr;
    uint64_t window[2] = {m_nWantFirstLba, m_nWantLastLba};
    const ParseStatus located =
        LocateFileRange(FileRange{m_nFirstLba, 0, kHeaderBytes}, dataFirstLba, data, dataBytes, &h, window);
    if (located != kParseDataReady) {
        m_nWantFirstLba = window[0];
        m_nWantLastLba = window[1];
        return located;
    }
    m_nSize = 0;
    if (!IsMeasuredVersion(h)) return kParseComplete;

    const uint32_t imageSeeker = Le32(h + kImageSeekerAt);
    const uint32_t records = Le32(h + kRecordCountAt);
    if (imageSeeker < 1 || imageSeeker > kMaxImageSeeker || records < 1 || records > kMaxRecords)
        return kParseComplete;
    if (std::memcmp(h + imageSeeker, kImageSentinel, sizeof kImageSentinel) != 0) return kParseComplete;

    // The section that lies furthest (the first of equal ones) ends the file. Seeker and size are
    // added in 64 bits; an end that does not lie past the records just read is no file's end.
    uint32_t furthest = 0;
    for (uint32_t k = 1; k < records; ++k)
        if (Le32(h + kRecordsAt + kRecordBytes * k + 1) > Le32(h + kRecordsAt + kRecordBytes * furthest + 1))
            furthest = k;
    const uint8_t* record = h + kRecordsAt + kRecordBytes * furthest;
    const uint64_t end = uint64_t(Le32(record + 1)) + Le32(record + 5);
    if (end > kRecordsAt + uint64_t(kRecordBytes) * records) m_nSize = end;
    return kParseComplete;
}

}  // namespace belkor
