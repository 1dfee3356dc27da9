#pragma once
// ParseZipFile: ZIP archives found by signature ("PK" 03 04). The parser measures an archive by walking its
// records, one 4 KiB window at a time, up to the end-of-central-directory record; on the way the names of
// the first entries tell a Word, Excel or PowerPoint Office Open XML document (37, 38, 89) or a ZIP-based
// CorelDRAW drawing (118) from a plain archive (61). For the three Office types it then reads the author,
// a date and a text excerpt out of the whole archive.
//
// The walk keeps only its cursor between calls, so an archive of any size is measured while its records
// pass through the look-back cache; only the metadata needs the whole archive (at most 96 MiB) at once.

#include <cstdint>

#include "carving/IParseFile.h"

namespace belkor {

// What the entry classification of one Parse call has seen.
struct ZipEntryClassState {
    uint32_t examined = 0;  // local headers looked at
    bool riffDataSeen = false;
    bool dataFileListSeen = false;
    bool linksSeen = false;
};

// Looks at the name of the local header at `header` (of which `bytes` are at hand) and may set the type:
// an Office relationship part decides an Office type; the CorelDRAW content names and links.xml, both met
// within one call, decide 118. Only the first 129 headers of a call are looked at.
void ClassifyZipEntry(const uint8_t* header, uint32_t bytes, uint32_t& typeId, ZipEntryClassState& state);

class ParseZipFile final : public IParseFile {
public:
    static constexpr uint32_t kTypeId = 61;
    // The bytes of one record window.
    static constexpr uint32_t kRecordWindow = 4096;
    // How far the walk searches on for the next record behind an entry whose local header gives no sizes
    // (a data descriptor follows its data) before it gives up on the archive.
    static constexpr uint64_t kMaxResyncBytes = 0x6000000;

    // Complete with the size set (and the metadata of an Office document), NeedMore with the wanted window
    // set, or Invalid.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    // Bytes searched since the walk last stood on a record it knows.
    uint64_t m_nResyncBytes = 0;

private:
    ParseStatus ReadOfficeMetadata(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes);
};

}  // namespace belkor
