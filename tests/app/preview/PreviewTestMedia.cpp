/*
 * Builds pictures and archives as byte vectors and counts drawn pixels. Zips pass through a
 * temporary file because minizip is given a path, while RAR streams are appended field by field
 * with the Put helpers. Archive contents are filler: names, sizes, dates and flags carry the
 * meaning.
 */
#include "PreviewTestMedia.h"

#include <zip.h>

#include <unistd.h>
#include <QBuffer>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<uint8_t> EncodePicture(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return std::vector<uint8_t>(data.begin(), data.end());
}

QImage SolidPicture(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

std::vector<uint8_t> MakeZip(const std::vector<ZipEntrySpec>& entries) {
    char path[] = "/tmp/preview-zip-XXXXXX";
    // mkstemp only reserves a unique name; its descriptor is closed because zipOpen opens the path
    // itself.
    const int fd = mkstemp(path);
    close(fd);
    zipFile zip = zipOpen(path, APPEND_STATUS_CREATE);
    for (const ZipEntrySpec& e : entries) {
        zip_fileinfo info{};
        info.tmz_date = {0, 5, 9, 7, 2, 2019};  // 2019-03-07 09:05:05 (months from 0)
        // Raw entries: the bytes given are the stored data, and the sizes are declared at the close.
        zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1,
                             -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                             e.utf8Flag ? 0x800 : 0);
        std::vector<uint8_t> stored(e.packed, 0x55);
        if (!stored.empty()) zipWriteInFileInZip(zip, stored.data(), unsigned(stored.size()));
        // A raw close takes the unpacked size and CRC from the caller, so a spec can claim 1000
        // bytes with 400 stored; the CRC is left at 0.
        zipCloseFileInZipRaw(zip, e.unpacked, 0);
    }
    // Closing writes the central directory, so the file must not be read back before this.
    zipClose(zip, nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

namespace {
// Low byte first, as RAR stores its numbers: 0x4000 becomes 00 40.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, uint16_t(x));
    Put16(v, uint16_t(x >> 16));
}
}  // namespace

std::vector<uint8_t> MakeRar(const std::vector<RarFileSpec>& files) {
    std::vector<uint8_t> v = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // The size field counts the whole block: 2 + 1 + 2 + 2 + 2 + 4 = 13.
    Put16(v, 0), v.push_back(0x73), Put16(v, 0), Put16(v, 13), Put16(v, 0), Put32(v, 0);  // archive header
    for (const RarFileSpec& f : files) {
        Put16(v, 0);
        v.push_back(0x74);
        // 0x8000 marks a block followed by data whose length is the packed size.
        Put16(v, uint16_t(0x8000 | f.extraFlags));
        // The fixed fields take 32 bytes, so a.txt gives a header of 37. A field added below must
        // be added here too.
        Put16(v, uint16_t(32 + f.name.size()));
        Put32(v, f.packed);
        Put32(v, f.unpacked);
        v.push_back(2);  // host OS
        Put32(v, 0);     // CRC
        Put32(v, f.dosTime);
        v.push_back(29), v.push_back(0x33);
        Put16(v, uint16_t(f.name.size()));
        Put32(v, 0x20);
        v.insert(v.end(), f.name.begin(), f.name.end());
        v.insert(v.end(), f.packed, 0xAA);
    }
    Put16(v, 0), v.push_back(0x7B), Put16(v, 0x4000), Put16(v, 7);
    return v;
}

// Rows are stepped by stride, in bytes, so padding is not counted; alpha is ignored.
int CountNonWhite(const std::vector<uint8_t>& pixels, int width, int height, int stride) {
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixels.data() + size_t(y) * stride + size_t(x) * 4;
            if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) ++count;
        }
    return count;
}
