#include "carving/ParseZipFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "carving/OoxmlProperties.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;

constexpr uint32_t kMaxClassifiedEntries = 129;
// A window may start this many sectors past the data's last sector and still be waited for (64 GiB).
constexpr uint64_t kMaxAheadSectors = 0x8000000;

bool IsOfficeType(uint32_t typeId) {
    return typeId == 37 || typeId == 38 || typeId == 89;
}

// The bytes of the record at the window's start needed to step over it, for a window cut short by the end
// of the data; 0 when only a whole window decides (a search for the next "PK").
uint32_t BytesToDecide(const uint8_t* p, uint32_t available) {
    if (available < 4) return 4;
    switch (Le32(p)) {
        case kLocalHeader: {
            if (available < 30) return 30;
            // The name is compared only when it is short enough to be one of the names classification knows.
            const uint32_t name = Le16(p + 26);
            return 30 + (name <= 64 ? name : 0);
        }
        case kCentralHeader:
            return 46;
        case kEndRecord:
            return 22;
        default:
            return 0;
    }
}

// The first "PK" at positions 0 to n - 2 of p; n when there is none.
uint32_t FindPk(const uint8_t* p, uint32_t n) {
    for (uint32_t k = 0; k + 1 < n;) {
        const void* hit = std::memchr(p + k, 'P', n - 1 - k);
        if (!hit) break;
        k = uint32_t(static_cast<const uint8_t*>(hit) - p);
        if (p[k + 1] == 'K') return k;
        ++k;
    }
    return n;
}

bool NameIs(const uint8_t* name, uint32_t length, std::string_view wanted) {
    return length == wanted.size() && std::memcmp(name, wanted.data(), length) == 0;
}

}  // namespace

void ClassifyZipEntry(const uint8_t* header, uint32_t bytes, uint32_t& typeId, ZipEntryClassState& state) {
    if (state.examined >= kMaxClassifiedEntries) return;
    ++state.examined;
    if (bytes < 30) return;
    const uint32_t length = Le16(header + 26);
    if (30 + length > bytes) return;
    const uint8_t* name = header + 30;
    if (NameIs(name, length, "word/_rels/document.xml.rels")) {
        typeId = 37;
    } else if (NameIs(name, length, "xl/_rels/workbook.xml.rels")) {
        typeId = 38;
    } else if (NameIs(name, length, "ppt/_rels/presentation.xml.rels")) {
        typeId = 89;
    } else if (NameIs(name, length, "content/riffData.cdr")) {
        if (state.linksSeen) typeId = 118;
        state.riffDataSeen = true;
    } else if (NameIs(name, length, "content/dataFileList.dat")) {
        if (state.linksSeen) typeId = 118;
        state.dataFileListSeen = true;
    } else if (NameIs(name, length, "links.xml") || NameIs(name, length, "META-INF/links.xml")) {
        if (state.riffDataSeen || state.dataFileListSeen) typeId = 118;
        state.linksSeen = true;
    }
}

ParseStatus ParseZipFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t F = m_nFirstLba;
    const uint64_t D = dataFirstLba;
    const uint64_t held = data ? dataBytes / 512 : 0;  // sectors [D, D + held) are at hand
    ZipEntryClassState state;

    for (;;) {
        const uint64_t C = m_nCursor;
        const uint64_t s = F + C / 512;
        const uint64_t past = F + (C + kRecordWindow) / 512;  // the sector holding the byte past the window
        const uint64_t e = (C + kRecordWindow) % 512 == 0 ? past - 1 : past;
        if (e < D) return kParseInvalid;
        if (s >= D + held && s - (D + held) >= kMaxAheadSectors) return kParseInvalid;

        // The window's bytes at hand: all 4096, or fewer where the data ends inside it.
        uint32_t available = 0;
        if (s >= D && s < D + held)
            available = uint32_t(std::min<uint64_t>(kRecordWindow, (D + held - s) * 512 - C % 512));
        const uint8_t* p = available ? data + (s - D) * 512 + C % 512 : nullptr;
        if (available < kRecordWindow) {
            // A record that its first bytes decide is stepped over with what there is, so that an archive
            // ending less than 4 KiB before the end of the scanned region is measured too.
            const uint32_t need = p ? BytesToDecide(p, available) : 4;
            const bool decided = p && (need ? available >= need : FindPk(p, available) < available);
            if (!decided) {
                m_nWantFirstLba = s;
                m_nWantLastLba = past;
                return kParseNeedMore;
            }
        }

        uint64_t step = 0;
        const uint32_t signature = Le32(p);
        if (signature == kLocalHeader) {
            if (m_nTypeId == kTypeId) ClassifyZipEntry(p, available, m_nTypeId, state);
            step = 30 + uint64_t(Le16(p + 26)) + Le16(p + 28) + Le32(p + 18);
            m_nResyncBytes = 0;
        } else if (signature == kCentralHeader) {
            step = 46 + uint64_t(Le16(p + 28)) + Le16(p + 30) + Le16(p + 32);
            m_nResyncBytes = 0;
        } else if (signature == kEndRecord) {
            m_nSize = C + 22 + Le16(p + 20);
            m_nCursor = m_nSize;
            m_nResyncBytes = 0;
            break;
        } else {
            // A data descriptor, the data behind an entry whose local header gives no sizes, or damage: on
            // to the next "PK". The data of such an entry may run on for far more than one window, so a
            // window without "PK" moves the search on (its last byte may begin the next "PK").
            const uint32_t k = FindPk(p, available);
            step = k == 0 ? 4 : k < available ? k : available - 1;
            m_nResyncBytes += step;
            if (m_nResyncBytes > kMaxResyncBytes) return kParseInvalid;
        }
        m_nCursor = C + step;
    }

    if (!IsOfficeType(m_nTypeId)) return kParseComplete;
    return ReadOfficeMetadata(dataFirstLba, data, dataBytes);
}

ParseStatus ParseZipFile::ReadOfficeMetadata(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    const uint64_t F = m_nFirstLba;
    const uint64_t size = m_nSize;
    const uint64_t offset = F >= dataFirstLba ? (F - dataFirstLba) * 512 : UINT64_MAX;
    if (!data || offset > dataBytes || size > dataBytes - offset) {
        // The whole archive is needed at once. It can be had only while its blocks fit in the look-back
        // cache together: a larger one, or one that would need the blocks after the cache's reach, keeps
        // its measured size without metadata.
        const uint64_t sectors = (size + 511) / 512;
        const uint64_t blocks = (BlockOf(F + sectors - 1) - BlockOf(F)) / kBlockSectors + 1;
        if (size > kMaxFileRangeBytes || blocks * kBlockBytes > kMaxFileRangeBytes) return kParseComplete;
        m_nCursor = 0;
        m_nResyncBytes = 0;
        m_nWantFirstLba = F;
        m_nWantLastLba = F + sectors - 1;
        return kParseNeedMore;
    }
    std::string author, date, excerpt;
    if (ReadOoxmlProperties(data + offset, size, OoxmlContentPartName(m_nTypeId), author, date, excerpt))
        m_pCreateInfo = MakeFileCreateInfo(DecodeUtf8(author), L"", DecodeUtf8(excerpt), DecodeUtf8(date));
    return kParseComplete;
}
