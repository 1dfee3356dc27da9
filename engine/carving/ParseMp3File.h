#pragma once
// ParseMp3File: MP3 files that begin with an ID3v2 tag. After the tag it steps from unit to unit: MPEG
// audio frames (their length follows from the frame header), APEv2 tags and ID3v1 "TAG" blocks, and
// measures the file to the end of the last unit it recognises. Artist and title come from the ID3v2
// tag's TPE1 and TIT2 frames into the file's metadata record.

#include <cstdint>
#include <string>

#include "carving/IParseFile.h"

namespace belkor {

// Whether a sector of `length` bytes starts an ID3v2 tag of major version 2, 3 or 4.
bool IsId3Header(const uint8_t* sector, uint32_t length);

// The length of the MPEG audio frame whose header begins at p (4 bytes), or 0 when the bytes are no
// frame header: sync bits, a valid version, layer, sample rate and bitrate (index 15 is the format's
// "bad" value, no rate).
uint32_t Mp3FrameLength(const uint8_t* p);

// The text of one ID3v2 text frame (`size` bytes, its encoding byte first): ISO-8859-1 (0), UTF-16
// with a byte-order mark (1), UTF-16 big-endian (2) or UTF-8 (3), up to the first NUL. Empty for a
// size outside 1..1024 or another encoding.
std::wstring DecodeId3TextFrame(const uint8_t* text, uint32_t size);

class ParseMp3File final : public IParseFile {
public:
    static constexpr FileTypeId kTypeId = 54;
    // The largest ID3v2 tag taken (10 MiB).
    static constexpr uint32_t kMaxTagSize = 0xA00000;
    // A file needs more units than this to be taken.
    static constexpr uint32_t kMinUnits = 10;

    // Complete with the size set, NeedMore with the window of the next unit, or Invalid.
    ParseStatus Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) override;

    enum Stage : uint32_t { kTagUnread = 0, kWalkingFrames = 1, kAfterApeTag = 2 };
    uint32_t m_nStage = kTagUnread;
    uint32_t m_nUnits = 0;  // frames and tags stepped over

private:
    void ReadId3Metadata(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes, uint32_t tagSize,
                         uint8_t majorVersion);
};

}  // namespace belkor
