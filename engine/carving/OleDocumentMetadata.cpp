/*
 * Builds a short record of person, date and text excerpt from the bytes of a compound Office
 * document. MakeOleCreateInfo drives the work: it fetches the summary stream, hands it to
 * OleReadSummaryInfo, then lets the type id choose the Word or the Excel excerpt reader. Offsets,
 * lengths and counts come from the document, so they are checked against the stream that holds
 * them before bytes are read through them. A part that fails leaves its own text empty and does
 * not stop the others. No state is kept between calls.
 */
#include "carving/OleDocumentMetadata.h"

#include <ctime>
#include <cwchar>
#include <vector>

#include "carving/IParseFile.h"
#include "carving/OleCompoundFile.h"
#include "core/LittleEndian.h"
#include "encoding/TextCodec.h"

namespace {

// Stops the gathering of text; it is not an exact length. The Word reader stops at 64 units, while
// the Excel reader may pass it by the last string appended.
constexpr size_t kExcerptUnits = 64;

// Whether [at, at + n) lies inside a stream of `length` bytes (at and n may come from the file).
bool Inside(uint64_t at, uint64_t n, size_t length) {
    // The subtraction comes after at <= length, so it cannot wrap, and no sum of two file values
    // is formed. With length 100, at 96 and n 8, the test is 8 <= 4 and fails.
    return at <= length && n <= length - at;
}

// Code units below 0x20 become spaces, runs of spaces become one, and the ends are trimmed.
std::wstring NormaliseExcerpt(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (uint32_t(c) < 0x20) c = L' ';
        // Testing out.empty() drops leading spaces here, so at most one trailing space is left for
        // the loop below.
        if (c == L' ' && (out.empty() || out.back() == L' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return out;
}

// A FILETIME as local time, "%d-%02d-%02d %02d:%02d:%02d"; empty when it cannot be converted.
std::wstring FormatFileTime(uint64_t fileTime) {
    constexpr uint64_t kTicksPerSecond = 10000000;
    constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
    if (fileTime >= 0x8000000000000000ull) return L"";
    // A FILETIME counts 100-nanosecond ticks from 1601. For example, 116444736000000000 ticks are
    // 11644473600 seconds, which gives 0, the start of 1970 in UTC.
    const time_t seconds = time_t(int64_t(fileTime / kTicksPerSecond) - kEpochDifference);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return L"";
    wchar_t buffer[64];
    const int n = swprintf(buffer, 64, L"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // swprintf returns a negative number when the text does not fit or cannot be formatted, so
    // that case must not reach the size_t cast.
    return n > 0 ? std::wstring(buffer, size_t(n)) : L"";
}

// UTF-16 code units as they stand (a lone surrogate becomes U+FFFD).
std::wstring Units(const uint8_t* p, size_t units) {
    return Utf16LeToWide(p, units);
}

}  // namespace

void OleReadSummaryInfo(const uint8_t* stream, size_t length, std::wstring& person, std::wstring& date) {
    person.clear();
    date.clear();
    // The fixed header takes 28 bytes, with the section count in its last four; the 20-byte
    // section entries follow.
    if (!stream || length < 28) return;
    const int32_t sections = int32_t(Le32(stream + 24));
    if (sections < 1 || sections > 256) return;

    // Values gather in locals and reach the output parameters only after the last section, so each
    // early return below leaves both outputs empty.
    std::wstring author, lastAuthor, created, saved;
    for (int32_t i = 0; i < sections; ++i) {
        const uint64_t entry = 28 + 20 * uint64_t(i);
        // A damaged section table stops the whole read: nothing of it is kept.
        if (!Inside(entry, 20, length)) return;
        // An entry is a 16-byte format identifier, which is not examined, followed by the
        // section's offset from the start of the stream.
        const int32_t sectionOffset = int32_t(Le32(stream + entry + 16));
        if (sectionOffset < 0 || !Inside(uint64_t(sectionOffset), 8, length)) return;
        const uint64_t section = uint64_t(sectionOffset);
        const int32_t count = int32_t(Le32(stream + section + 4));
        if (count < 0 || count > 4096) return;
        for (int32_t j = 0; j < count; ++j) {
            const uint64_t pair = section + 8 + 8 * uint64_t(j);
            // From here on damage ends only the current section: values already found are kept and
            // the next section is still read.
            if (!Inside(pair, 8, length)) break;
            const uint32_t id = Le32(stream + pair);
            const int32_t valueOffset = int32_t(Le32(stream + pair + 4));
            // Property 4 is the author, 8 the last author, 12 the creation time and 13 the
            // last-saved time.
            if ((id != 4 && id != 8 && id != 12 && id != 13) || valueOffset < 0) continue;
            // Value offsets count from the start of the section, not of the stream.
            const uint64_t value = section + uint64_t(valueOffset);
            if (!Inside(value, 8, length)) break;
            const uint32_t type = Le32(stream + value);
            if (type == 30 || type == 31) {
                const int32_t n = int32_t(Le32(stream + value + 4));
                const uint64_t bytes = type == 30 ? uint64_t(n) : 2 * uint64_t(n);
                // n < 1 is tested first, so the huge byte count a negative n would produce never
                // reaches Inside. For type 31 n counts UTF-16 units: 10 means 20 bytes.
                if (n < 1 || n > 255 || !Inside(value + 8, bytes, length)) break;
                if (id != 4 && id != 8) continue;
                const uint8_t* p = stream + value + 8;
                // The stored length may include terminating zeros; they are cut so that they do
                // not end up in the text.
                size_t units = size_t(n);
                std::wstring text;
                if (type == 30) {
                    while (units > 0 && p[units - 1] == 0) --units;
                    text = LegacyToWide(p, units);
                } else {
                    while (units > 0 && Le16(p + 2 * (units - 1)) == 0) --units;
                    text = Units(p, units);
                }
                (id == 4 ? author : lastAuthor) = std::move(text);
            } else if (type == 64) {
                if (!Inside(value + 4, 8, length)) break;
                if (id != 12 && id != 13) continue;
                std::wstring text = FormatFileTime(Le64(stream + value + 4));
                // A time that cannot be converted must not replace one found earlier.
                if (text.empty()) continue;
                (id == 12 ? created : saved) = std::move(text);
            }
        }
    }
    person = lastAuthor.empty() ? author : lastAuthor;
    date = saved.empty() ? created : saved;
}

std::wstring WordTextExcerpt(const uint8_t* data, const uint8_t* end) {
    std::vector<uint8_t> word, table;
    // The minimum size puts the fixed-offset reads at 0x0A and 0x1A2 inside the stream.
    if (!OleReadStream(data, end, u"WordDocument", word) || word.size() < 886) return L"";
    // The File Information Block names the table stream that holds the piece table (bit 9 of its flags
    // word): the other one, when present, is a stale copy.
    const bool oneTable = (Le16(word.data() + 0x0A) & 0x0200) != 0;
    if (!OleReadStream(data, end, oneTable ? u"1Table" : u"0Table", table) || table.empty()) return L"";

    const uint64_t fcClx = Le32(word.data() + 0x1A2);
    // Nine bytes cover the marker byte, the 4-byte length and the first 4-byte position. The sum
    // is 64-bit, so a large fcClx cannot wrap.
    if (fcClx + 9 > table.size()) return L"";
    if (table[fcClx] != 2) return L"";
    const uint32_t lcb = Le32(table.data() + fcClx + 1);
    if (lcb < 4) return L"";
    // n pieces need n + 1 positions of 4 bytes and n descriptors of 8, or 12n + 4 bytes. A length
    // of 28 gives 2 pieces: 12 bytes of positions and 16 of descriptors.
    const uint64_t pieces = (uint64_t(lcb) - 4) / 12;
    if (pieces < 1 || pieces > 100000) return L"";
    const uint64_t positions = fcClx + 5;
    const uint64_t descriptors = positions + 4 * (pieces + 1);
    // This one check covers both arrays, so the loop reads them without further tests.
    if (!Inside(positions, 4 * (pieces + 1) + 8 * pieces, table.size())) return L"";

    std::wstring text;
    for (uint64_t k = 0; k < pieces && text.size() < kExcerptUnits; ++k) {
        const uint32_t start = Le32(table.data() + positions + 4 * k);
        const uint32_t stop = Le32(table.data() + positions + 4 * (k + 1));
        // Skipping empty and backward pieces also keeps stop - start from wrapping.
        if (stop <= start) continue;
        const uint32_t fc = Le32(table.data() + descriptors + 8 * k + 2);
        const uint64_t count = std::min<uint64_t>(stop - start, kExcerptUnits);
        const bool compressed = (fc & 0x40000000) != 0;
        // Bit 30 marks a piece stored as one byte per character, whose offset is held doubled:
        // 0x40001000 means byte 0x800 of the WordDocument stream. Without the bit, 0x1000 is the
        // byte offset itself and each character takes two bytes.
        const uint64_t offset = compressed ? (fc & 0x3FFFFFFF) / 2 : (fc & 0x3FFFFFFF);
        // Only the units wanted must be present, not the whole piece. On failure, text from
        // earlier pieces is kept.
        if (!Inside(offset, compressed ? count : 2 * count, word.size())) break;
        for (uint64_t u = 0; u < count && text.size() < kExcerptUnits; ++u) {
            const uint8_t* p = word.data() + offset + (compressed ? u : 2 * u);
            text.push_back(wchar_t(compressed ? *p : Le16(p)));
        }
    }
    // Units as collected; surrogate halves (outside the normal text of a document) become U+FFFD.
    for (wchar_t& c : text)
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    return NormaliseExcerpt(text);
}

std::wstring ExcelTextExcerpt(const uint8_t* data, const uint8_t* end) {
    std::vector<uint8_t> book;
    // Newer workbooks name the stream Workbook, older ones Book.
    if (!OleReadStream(data, end, u"Workbook", book) && !OleReadStream(data, end, u"Book", book)) return L"";
    if (book.size() < 4) return L"";

    std::wstring text;
    auto append = [&](const std::wstring& s) {
        if (s.empty() || text.size() >= kExcerptUnits) return;
        if (!text.empty()) text += L" | ";
        text += s;
    };
    std::vector<std::wstring> strings;  // the shared strings of the whole stream
    size_t at = 0;
    // Each record is a 2-byte type, a 2-byte length and a body. The position grows by at least 4
    // each time, so zero-length records cannot stall the loop.
    while (text.size() < kExcerptUnits && at + 4 <= book.size()) {
        const uint16_t type = Le16(book.data() + at);
        const uint16_t length = Le16(book.data() + at + 2);
        const size_t body = at + 4;
        if (length > book.size() - body) break;
        // A sheet record: the name's character count is at body byte 6, its flags at 7 and its
        // characters from 8.
        if (type == 0x0085 && length >= 8) {
            const uint8_t cch = book[body + 6];
            const bool wide = book[body + 7] & 1;
            const size_t bytes = wide ? 2 * size_t(cch) : cch;
            if (cch >= 1 && cch <= 128 && body + 8 + bytes <= book.size())
                append(wide ? Units(book.data() + body + 8, cch) : LegacyToWide(book.data() + body + 8, cch));
        } else if (type == 0x00FC && length >= 8) {
            const size_t recordEnd = body + length;
            const uint32_t count = std::min<uint32_t>(Le32(book.data() + body), 4096);
            size_t p = body + 8;
            for (uint32_t k = 0; k < count; ++k) {
                if (p + 3 > recordEnd) break;
                const uint16_t cch = Le16(book.data() + p);
                const uint8_t flags = book[p + 2];
                p += 3;
                // The optional counts sit between the string's 3-byte header and its characters,
                // run count first, so they must be consumed in this order.
                uint32_t runs = 0, extension = 0;
                if (flags & 0x08) {
                    if (p + 2 > recordEnd) break;
                    runs = Le16(book.data() + p);
                    p += 2;
                }
                if (flags & 0x04) {
                    if (p + 4 > recordEnd) break;
                    extension = Le32(book.data() + p);
                    p += 4;
                }
                const bool wide = flags & 0x01;
                const size_t bytes = wide ? 2 * size_t(cch) : cch;
                if (bytes > recordEnd - p) break;  // continued in a CONTINUE record: not read
                strings.push_back(wide ? Units(book.data() + p, cch) : LegacyToWide(book.data() + p, cch));
                p += bytes;
                // Formatting runs take 4 bytes each and follow the characters, then comes the
                // extension: 2 runs and an extension of 20 skip 28 bytes. The sum is 64-bit so
                // that a large extension cannot wrap.
                const uint64_t skip = 4 * uint64_t(runs) + extension;
                if (skip > recordEnd - p) break;
                p += size_t(skip);
            }
            for (const std::wstring& s : strings) append(s);
        }
        at = body + length;
    }
    return NormaliseExcerpt(text);
}

std::shared_ptr<const _FILE_CREATE_INFO> MakeOleCreateInfo(const uint8_t* data, uint64_t size,
                                                           uint32_t typeId) {
    // The size test comes before the signature check, which reads the first 8 bytes.
    if (!data || size < 1024 || !IsOleHeader(data, 8)) return nullptr;
    const uint8_t* end = data + size;
    std::wstring person, date, excerpt;
    std::vector<uint8_t> summary;
    if (OleReadStream(data, end, u"\x05SummaryInformation", summary) && !summary.empty())
        OleReadSummaryInfo(summary.data(), summary.size(), person, date);
    if (typeId == 36) excerpt = WordTextExcerpt(data, end);
    if (typeId == 87) excerpt = ExcelTextExcerpt(data, end);
    if (person.empty() && date.empty() && excerpt.empty()) return nullptr;
    return MakeFileCreateInfo(person, L"", excerpt, date);
}
