/*
 * Pulls author, date and a plain-text excerpt out of an Office Open XML package held in memory.
 * ReadOoxmlProperties locates a part with FindZipEntry, unpacks it with InflateZipEntry and
 * searches the XML as plain text, without a parser. The lookup walks the archive's headers from
 * the first byte and turns to the central directory only for entries whose local header lacks
 * sizes. ZipEntryRef points into the caller's image, so the image must stay alive until the entry
 * has been inflated. The properties and the excerpt are read independently, and either alone is
 * enough for success.
 */
#include "carving/OoxmlProperties.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/LittleEndian.h"

namespace belkor {

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;

// Bounds the text gathered before entities are decoded and spaces collapsed, both of which shorten
// it; kExcerptBytes bounds the result.
constexpr size_t kExcerptGatherBytes = 1024;
constexpr size_t kExcerptBytes = 256;

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Replaces every `from` by `to`, left to right, resuming behind the inserted text.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kDataDescriptor = 0x08074B50;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// The sizes the central directory gives for the entries of an archive image, by the offset of their local
// headers: the local header of an entry written with a data descriptor leaves them zero. Read once, when
// the first such entry is met; the end record is the last 22 bytes of the image before its comment.
class CentralSizes {
public:
    CentralSizes(const uint8_t* image, uint64_t size) : m_image(image), m_size(size) {}

    bool Find(uint64_t localOffset, uint32_t& compressed, uint32_t& uncompressed) {
        // Loading on first use spares archives with complete local headers the backward search for
        // the end record.
        if (!m_loaded) Load();
        // The binary search relies on Load having sorted the entries by local offset.
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), localOffset,
                                   [](const Entry& e, uint64_t offset) { return e.localOffset < offset; });
        if (it == m_entries.end() || it->localOffset != localOffset) return false;
        compressed = it->compressed;
        uncompressed = it->uncompressed;
        return true;
    }

private:
    struct Entry {
        uint64_t localOffset;
        uint32_t compressed, uncompressed;
    };

    void Load() {
        // Set before any work, so an image without a usable end record is searched only once.
        m_loaded = true;
        // An end record takes 22 bytes; a smaller image would make the subtractions below wrap.
        if (m_size < 22) return;
        // The archive comment can be up to 0xFFFF bytes long, so the record may start that much
        // earlier. For an image of 100000 bytes the search goes down to 34443.
        const uint64_t lowest = m_size > 22 + 0xFFFF ? m_size - 22 - 0xFFFF : 0;
        // The decrement follows the comparison, so the body sees m_size - 22 first and lowest
        // last, and the unsigned counter never passes below zero inside it.
        for (uint64_t at = m_size - 22 + 1; at-- > lowest;) {
            // The signature may also occur by chance in data, so the record counts only if its
            // comment ends exactly at the end of the image.
            if (Le32(m_image + at) != kEndRecord || at + 22 + Le16(m_image + at + 20) != m_size) continue;
            uint64_t entry = Le32(m_image + at + 16);
            // Capping at the end record's own position keeps the walk inside the image, whatever
            // offset and size the record states.
            const uint64_t directoryEnd = std::min<uint64_t>(at, entry + uint64_t(Le32(m_image + at + 12)));
            while (entry + 46 <= directoryEnd && Le32(m_image + entry) == kCentralHeader) {
                m_entries.push_back(
                    {Le32(m_image + entry + 42), Le32(m_image + entry + 20), Le32(m_image + entry + 24)});
                // A central header is 46 fixed bytes followed by the name, the extra field and the
                // comment, each of variable length.
                entry += 46 + uint64_t(Le16(m_image + entry + 28)) + Le16(m_image + entry + 30) +
                         Le16(m_image + entry + 32);
            }
            break;
        }
        // The stable sort keeps directory order among equal offsets, so Find returns the first
        // entry listed for a duplicate.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    }

    // Borrowed from the caller, not owned.
    const uint8_t* m_image;
    uint64_t m_size;
    bool m_loaded = false;
    std::vector<Entry> m_entries;
};

}  // namespace

std::string_view OoxmlContentPartName(uint32_t typeId) {
    switch (typeId) {
        case 37:
            return "word/document.xml";
        case 38:
            return "xl/sharedStrings.xml";
        case 89:
            return "ppt/slides/slide1.xml";
        default:
            // An empty name makes ReadOoxmlProperties skip the excerpt and return the core
            // properties alone.
            return {};
    }
}

bool FindZipEntry(const uint8_t* image, uint64_t size, std::string_view name, ZipEntryRef& entry) {
    if (!image || size < 4) return false;
    CentralSizes central(image, size);
    uint64_t at = 0;
    for (;;) {
        // At the top of each round at + 4 <= size holds: first by the size check on entry, later
        // by the check before at moves on.
        const uint32_t signature = Le32(image + at);
        uint64_t next = 0;
        if (signature == kLocalHeader) {
            if (at + 30 > size) return false;
            const uint16_t nameLength = Le16(image + at + 26);
            // The data follows the 30 fixed bytes, the name and the extra field. For a header at 0
            // with the 17-byte name docProps/core.xml and no extra field it starts at 47.
            const uint64_t dataStart = at + 30 + nameLength + Le16(image + at + 28);
            uint32_t compressed = Le32(image + at + 18);
            uint32_t uncompressed = Le32(image + at + 22);
            // An entry written with a data descriptor (as streaming writers and some office suites write
            // every entry) has zero sizes here: the central directory knows them, and the descriptor
            // (12 bytes, or 16 with its signature) follows the data.
            uint64_t descriptor = 0;
            if ((Le16(image + at + 6) & kFlagDataDescriptor) && compressed == 0) {
                // Without a size the next header cannot be located, so the walk ends here.
                if (!central.Find(at, compressed, uncompressed)) return false;
                const uint64_t after = dataStart + compressed;
                descriptor = after + 4 <= size && Le32(image + after) == kDataDescriptor ? 16 : 12;
            }
            next = dataStart + compressed + descriptor;
            // Passing this check also puts the name inside the image, so the comparison below
            // needs no bound of its own.
            if (next > size) return false;
            if (nameLength == name.size() && std::equal(name.begin(), name.end(), image + at + 30)) {
                entry.data = image + dataStart;
                entry.compressedSize = compressed;
                entry.uncompressedSize = uncompressed;
                entry.method = Le16(image + at + 8);
                return true;
            }
        } else if (signature == kCentralHeader) {
            if (at + 46 > size) return false;
            // Central headers are stepped over without comparing names; only a local header can
            // yield an entry.
            next = at + 46 + uint64_t(Le16(image + at + 28)) + Le16(image + at + 30) + Le16(image + at + 32);
            if (next > size) return false;
        } else {
            // The end record lands here too, which is the usual finish for a name that is not in
            // the archive.
            return false;
        }
        if (next + 4 > size) return false;
        at = next;
    }
}

bool InflateZipEntry(const ZipEntryRef& entry, std::string& out) {
    out.clear();
    if (!entry.data || entry.compressedSize == 0) return false;
    if (entry.method == 0) {
        out.assign(reinterpret_cast<const char*>(entry.data), entry.compressedSize);
        return true;
    }
    // Method 8 is deflate. The declared size sets the output buffer, so zero leaves nothing to
    // inflate into.
    if (entry.method != 8 || entry.uncompressedSize == 0) return false;

    // The output is bounded: a declared size above the bound is inflated up to the bound, and what came out
    // so far is kept (the metadata lies at the part's start).
    const uint32_t capacity = std::min(entry.uncompressedSize, kMaxInflatedBytes);
    const bool capped = capacity < entry.uncompressedSize;
    auto buffer = std::make_unique<char[]>(size_t(capacity) + 1);
    z_stream z{};
    // Negative window bits select raw deflate: ZIP entries carry no zlib header or checksum around
    // their data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(entry.data);
    z.avail_in = entry.compressedSize;
    z.next_out = reinterpret_cast<Bytef*>(buffer.get());
    z.avail_out = capacity;
    // One call with Z_FINISH suffices because the whole input and the whole output buffer are
    // supplied at once.
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = capacity - z.avail_out;
    inflateEnd(&z);
    const bool whole = result == Z_STREAM_END;
    // A stream cut off by the bound never reports its end, so a full buffer is accepted instead,
    // but only when the bound was below the declared size. Otherwise an unfinished stream is a
    // failure.
    const bool fullToTheBound = capped && z.avail_out == 0 && (result == Z_OK || result == Z_BUF_ERROR);
    if (!(whole || fullToTheBound) || produced == 0) return false;
    out.assign(buffer.get(), produced);
    return true;
}

std::string TrimXmlWhitespace(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && IsXmlSpace(text[first])) ++first;
    while (last > first && IsXmlSpace(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string DecodeXmlEntities(std::string_view text) {
    std::string s(text);
    ReplaceAll(s, "&lt;", "<");
    ReplaceAll(s, "&gt;", ">");
    ReplaceAll(s, "&quot;", "\"");
    ReplaceAll(s, "&apos;", "'");
    // The ampersand goes last so that nothing is decoded twice: &amp;lt; becomes &lt; and stays
    // so, where the reverse order would turn it into a bare bracket.
    ReplaceAll(s, "&amp;", "&");
    return s;
}

bool ExtractXmlElementText(std::string_view xml, std::string_view name, std::string& out) {
    out.clear();
    // The bracket is left open so that a start tag with attributes matches as well; the search for
    // '>' then skips them.
    const std::string start = "<" + std::string(name);
    const std::string endTag = "</" + std::string(name) + ">";
    const size_t open = xml.find(start);
    if (open == std::string_view::npos) return false;
    const size_t close = xml.find('>', open + start.size());
    if (close == std::string_view::npos) return false;
    const size_t from = close + 1;
    size_t to = xml.find(endTag, from);
    // With no end tag after it, the text runs to the next tag of whatever kind. A self-closed
    // element directly followed by a tag thus gives an empty range and fails.
    if (to == std::string_view::npos) to = xml.find('<', from);
    if (to == std::string_view::npos || to == from) return false;
    out = DecodeXmlEntities(TrimXmlWhitespace(xml.substr(from, to - from)));
    return !out.empty();
}

std::string ExtractXmlPlainText(std::string_view xml) {
    std::string gathered;
    bool markup = false;
    for (char c : xml) {
        if (c == '<') {
            markup = true;
            // Each tag leaves one space, so neighbouring elements do not run together: two
            // elements holding Hello and World give "Hello World".
            if (!gathered.empty() && gathered.back() != ' ') gathered.push_back(' ');
            continue;
        }
        if (c == '>') {
            markup = false;
            continue;
        }
        if (markup) continue;
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20)
            continue;
        gathered.push_back(c);
        if (gathered.size() >= kExcerptGatherBytes) break;
    }
    // Decoding waits until the markup is gone; a decoded bracket would otherwise be taken for the
    // start of a tag.
    const std::string decoded = DecodeXmlEntities(TrimXmlWhitespace(gathered));
    if (decoded.empty()) return decoded;
    std::string out;
    for (char c : decoded) {
        if (out.size() >= kExcerptBytes) break;
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    // The cut at kExcerptBytes can fall just behind a space, hence the second trim.
    return TrimXmlWhitespace(out);
}

bool ReadOoxmlProperties(const uint8_t* image, uint64_t size, std::string_view contentPart,
                         std::string& author, std::string& date, std::string& excerpt) {
    author.clear();
    date.clear();
    excerpt.clear();
    ZipEntryRef entry;
    std::string xml;
    if (FindZipEntry(image, size, "docProps/core.xml", entry) && InflateZipEntry(entry, xml)) {
        std::string creator, modifier, created, modified;
        // The results can be ignored: a missing element leaves its string empty, and the choices
        // below test for that.
        ExtractXmlElementText(xml, "dc:creator", creator);
        ExtractXmlElementText(xml, "cp:lastModifiedBy", modifier);
        ExtractXmlElementText(xml, "dcterms:created", created);
        ExtractXmlElementText(xml, "dcterms:modified", modified);
        author = modifier.empty() ? creator : modifier;
        date = modified.empty() ? created : modified;
        // Ten characters keep the year, month and day of an ISO 8601 value and drop the time from
        // the T onwards.
        if (date.size() > 10) date.resize(10);
    }
    // Reusing entry and xml is fine because the lookup restarts at the first header, so the order
    // of parts does not matter, and InflateZipEntry clears its output first.
    if (!contentPart.empty() && FindZipEntry(image, size, contentPart, entry) && InflateZipEntry(entry, xml))
        excerpt = ExtractXmlPlainText(xml);
    return !author.empty() || !date.empty() || !excerpt.empty();
}

}  // namespace belkor
