/*
 * Builds the listing text from an archive's entry headers alone, without unpacking any content.
 * For zip, minizip does the parsing and reads the bytes through callbacks over a MemZipBuffer; for
 * RAR, the code steps from block to block itself. Both paths then decode the name, format a line
 * with FormatArchiveEntryLine and add it with AppendLimited. Success means that something was
 * added after the header, so a false result can still leave the header in the output.
 */
#include "app/preview/ArchiveListing.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "encoding/TextCodec.h"
#include "names/TranslateText.h"
#include "storage/LittleEndian.h"
#include "text/TextConvert.h"

namespace {

// An 8-bit name from an archive: UTF-8 when it is well-formed UTF-8 (or plain ASCII), else the legacy
// code page. Read up to the first NUL.
std::wstring DecodeLegacyOrUtf8(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
    return ascii || IsUtf8(text) ? Utf8ToWideString(text) : LegacyToWide(text);
}

// The header line; its line break stays out of the translated text.
std::wstring ListingHeader() {
    return TranslateText(L"压缩率  文件最后修改时间   文件名") + L"\r\n";
}

// Appends `line` within the listing's limit; false when the limit was reached (the line cut there).
bool AppendLimited(std::wstring& out, const std::wstring& line) {
    // The test keeps the unsigned subtraction from wrapping when the text is already at the limit.
    const size_t room = kMaxListingChars > out.size() ? kMaxListingChars - out.size() : 0;
    out.append(line, 0, room);
    // A line that fills the room exactly also gives false, since nothing more would fit.
    return line.size() < room;
}

// The seven file functions of minizip over a MemZipBuffer; the "file name" minizip passes to open is
// the buffer's address.
voidpf MemZipOpen(voidpf, const char* filename, int) {
    auto* buffer = reinterpret_cast<MemZipBuffer*>(const_cast<char*>(filename));
    if (!buffer || buffer->size == 0 || !buffer->data) return nullptr;
    buffer->position = 0;
    return buffer;
}

uLong MemZipRead(voidpf, voidpf stream, void* buf, uLong n) {
    auto* buffer = static_cast<MemZipBuffer*>(stream);
    // MemZipSeek doesn't check its target, so a position past the end is caught here and reads as
    // end of data. This also keeps the subtraction below from wrapping: with size 100 and position
    // 90, a request for 20 bytes gets 10.
    if (!buffer || !buffer->data || buffer->position >= uint32_t(buffer->size)) return 0;
    n = std::min<uLong>(n, uint32_t(buffer->size) - buffer->position);
    std::memcpy(buf, buffer->data + buffer->position, n);
    buffer->position += uint32_t(n);
    return n;
}

// The archive is only ever read.
uLong MemZipWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}

long MemZipTell(voidpf, voidpf stream) {
    auto* buffer = static_cast<MemZipBuffer*>(stream);
    return buffer && buffer->data ? long(buffer->position) : -1;
}

long MemZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
    auto* buffer = static_cast<MemZipBuffer*>(stream);
    if (!buffer || !buffer->data) return -1;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            buffer->position = uint32_t(offset);
            return 0;
        case ZLIB_FILEFUNC_SEEK_CUR:
            buffer->position += uint32_t(offset);
            return 0;
        case ZLIB_FILEFUNC_SEEK_END:
            buffer->position = uint32_t(buffer->size) - uint32_t(offset);
            return 0;
        default:
            return -1;
    }
}

int MemZipClose(voidpf, voidpf) {
    // Nothing to release: the buffer is a local of ListZipArchive.
    return 0;
}
int MemZipError(voidpf, voidpf) {
    return 0;
}

// A longer name is cut here in a zip listing, while a RAR entry with one is left out.
constexpr size_t kMaxNameBytes = 1040;

}  // namespace

std::wstring FormatArchiveEntryLine(uint64_t packed, uint64_t unpacked, int year, int month, int day,
                                    int hour, int minute, const std::wstring& name) {
    // Prevents a division by zero below; the empty result tells ListZipArchive to skip the entry.
    if (unpacked == 0 || name.empty()) return {};
    // A ratio over 100 (a stored entry larger than its content) is shown as it is; a packed size too
    // large for the product cannot be real and is shown as 100 times over.
    const unsigned long long ratio =
        packed > UINT64_MAX / 100 ? 100ull * 100 : (unsigned long long)(packed * 100 / unpacked);
    // The padding shrinks as the ratio grows, so the date starts at the same column for one to
    // three digits: "7%" and 6 spaces, "45%" and 5, "100%" and 4 all take 8 characters.
    const wchar_t* pad = ratio < 10 ? L"      " : ratio < 100 ? L"     " : L"    ";
    wchar_t head[256];
    std::swprintf(head, 256, L"%llu%%%ls%04d-%02d-%02d %02d:%02d   ", ratio, pad, year, month, day, hour,
                  minute);
    // The name is joined outside the fixed buffer, so its length is not bound by it.
    return head + name + L"\r\n";
}

bool ListZipArchive(const std::vector<uint8_t>& bytes, std::wstring& out) {
    out.clear();
    // minizip's positions are 32-bit here.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    // minizip holds this address as its stream until unzClose, so the buffer and the bytes must
    // stay in place until then.
    MemZipBuffer buffer{int32_t(bytes.size()), 0, bytes.data()};
    zlib_filefunc_def functions{};
    functions.zopen_file = MemZipOpen;
    functions.zread_file = MemZipRead;
    functions.zwrite_file = MemZipWrite;
    functions.ztell_file = MemZipTell;
    functions.zseek_file = MemZipSeek;
    functions.zclose_file = MemZipClose;
    functions.zerror_file = MemZipError;
    unzFile zip = unzOpen2(reinterpret_cast<const char*>(&buffer), &functions);
    if (!zip) return false;
    out = ListingHeader();
    const size_t headerLength = out.size();
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry > 0 &&
        unzGoToFirstFile(zip) == UNZ_OK) {
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            unz_file_info64 info{};
            char name[kMaxNameBytes + 1] = {};
            if (unzGetCurrentFileInfo64(zip, &info, name, kMaxNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK)
                break;
            const std::string raw(name, strnlen(name, kMaxNameBytes));
            // Flag bit 0x800 declares the name to be UTF-8; without it the encoding is judged from
            // the bytes.
            const std::wstring wide = (info.flag & 0x800) ? Utf8ToWideString(raw) : DecodeLegacyOrUtf8(raw);
            const tm_unz& t = info.tmu_date;
            // minizip counts months from 0 but gives the full year, so only the month is adjusted.
            const std::wstring line = FormatArchiveEntryLine(
                info.compressed_size, info.uncompressed_size, int(t.tm_year), int(t.tm_mon) + 1,
                int(t.tm_mday), int(t.tm_hour), int(t.tm_min), wide);
            // An entry without a line is passed over, while a full listing ends the loop and keeps
            // the cut line.
            if (!line.empty() && (out.size() >= kMaxListingChars || !AppendLimited(out, line))) break;
            if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) break;
        }
    }
    unzCloseCurrentFile(zip);
    unzClose(zip);
    return out.size() > headerLength;
}

bool ListRarArchive(const std::vector<uint8_t>& bytes, std::wstring& out) {
    out.clear();
    if (bytes.size() < 7) return false;
    out = ListingHeader();
    const size_t headerLength = out.size();
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    // The 7-byte RAR signature has the layout of a block itself (type 0x72), so the walk can start
    // at offset 0.
    for (size_t p = 0; p + 7 <= n;) {
        const uint8_t type = d[p + 2];
        const uint16_t flags = storage::Le16(d + p + 3);
        const uint16_t headSize = storage::Le16(d + p + 5);
        const bool known = type == 0x72 || type == 0x73 || type == 0x74 || type == 0x7A || type == 0x7B;
        // A header size of 0 could leave p where it is and repeat the loop for ever.
        if (!known || headSize == 0) break;
        // Flag 0x100 marks a header with 64-bit sizes, where the name doesn't start at offset 32;
        // such a file gets no line.
        if (type == 0x74 && p + 32 <= n && !(flags & 0x100)) {
            const uint32_t packed = storage::Le32(d + p + 7), unpacked = storage::Le32(d + p + 11), ftime = storage::Le32(d + p + 20);
            const uint16_t nameSize = storage::Le16(d + p + 26);
            if (unpacked != 0 && nameSize <= kMaxNameBytes && p + 32 + nameSize <= n) {
                // A RAR name field may hold a second, encoded form after a NUL; decoding stops at
                // that NUL.
                const std::wstring name =
                    DecodeLegacyOrUtf8(std::string(reinterpret_cast<const char*>(d + p + 32), nameSize));
                // DOS time, date in the high half: 0x4E6748A0 splits into 0x4E67 (39 years after
                // 1980, month 3, day 7) and 0x48A0 (09:05).
                const uint32_t time = ftime & 0xFFFF, date = ftime >> 16;
                int month = int((date >> 5) & 15), day = int(date & 31), hour = int(time >> 11),
                    minute = int((time >> 5) & 63);
                // The bit fields can hold values no calendar has, such as month 15 or hour 31;
                // these are replaced so that the entry is still listed.
                if (month < 1 || month > 12) month = 1;
                if (day == 0) day = 1;
                if (hour > 23) hour = 0;
                if (minute > 59) minute = 0;
                // The result is not needed: once the listing is full, further calls add nothing
                // and the walk simply runs out.
                if (!name.empty())
                    AppendLimited(out, FormatArchiveEntryLine(packed, unpacked, int(date >> 9) + 1980, month,
                                                              day, hour, minute, name));
            }
        }
        if (type == 0x7B && headSize == 7) break;
        uint64_t blockLength = headSize;
        // Flag 0x8000 means that data follows the header, its length at offset 7. A file block
        // with a 40-byte header and 1000 packed bytes moves p on by 1040.
        if (flags & 0x8000) {
            if (p + 11 > n) break;
            blockLength += storage::Le32(d + p + 7);
        }
        // Compared with what is left rather than added to p, so the sum can't overflow; a
        // truncated archive keeps the lines found so far.
        if (n - p < blockLength) break;
        p += size_t(blockLength);
    }
    return out.size() > headerLength;
}
