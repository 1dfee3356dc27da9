// Media for the preview's tests, made in memory: pictures encoded by Qt, zip archives written by
// minizip, RAR block streams put together by hand.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> EncodePicture(const QImage& image, const char* format, int quality = -1);
QImage SolidPicture(int width, int height, QRgb colour);

struct ZipEntrySpec {
    std::string name;       // ends in "/" for a folder
    uint32_t unpacked = 0;  // content size
    uint32_t packed = 0;    // stored size (raw deflate bytes are written, the sizes are what counts)
    bool utf8Flag = false;  // general-purpose bit 11
};
std::vector<uint8_t> MakeZip(const std::vector<ZipEntrySpec>& entries);

struct RarFileSpec {
    std::string name;
    uint32_t packed = 0, unpacked = 0;
    uint32_t dosTime = 0;  // date << 16 | time
    uint16_t extraFlags = 0;
};
// A marker block, an archive header, one file header per spec (with its data area of `packed` bytes)
// and the end-of-archive block.
std::vector<uint8_t> MakeRar(const std::vector<RarFileSpec>& files);

// The number of pixels of `image` (BGRA rows) that are not white.
int CountNonWhite(const std::vector<uint8_t>& pixels, int width, int height, int stride);
