#pragma once
// Reading the metadata of an Office Open XML document out of the whole archive image: the author and date
// from docProps/core.xml and a short plain-text excerpt from the document's main content part. Entries are
// found by walking the local headers from the archive's start and inflated with zlib.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace belkor {

// One entry's stored bytes inside the archive image, as its local header describes them.
struct ZipEntryRef {
    const uint8_t* data = nullptr;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t method = 0;
};

// The most bytes an entry is inflated to: the declared size is the file's word and may be anything up to
// 4 GiB; what the metadata needs (core.xml, the first text of a part) lies well inside this.
constexpr uint32_t kMaxInflatedBytes = 0x1000000;

// The content part read for the excerpt: word/document.xml (37), xl/sharedStrings.xml (38),
// ppt/slides/slide1.xml (89); empty for any other type.
std::string_view OoxmlContentPartName(uint32_t typeId);

// Author (last modifier, else creator), date (modified, else created; its first 10 bytes) and excerpt, as
// UTF-8. True when at least one of them is not empty.
bool ReadOoxmlProperties(const uint8_t* image, uint64_t size, std::string_view contentPart,
                         std::string& author, std::string& date, std::string& excerpt);

// The entry named `name` (exact bytes), found by walking local and central headers from offset 0.
bool FindZipEntry(const uint8_t* image, uint64_t size, std::string_view name, ZipEntryRef& entry);
// The entry's bytes: stored (method 0) as they are, deflated (method 8) through zlib, at most
// kMaxInflatedBytes of them. False for other methods, an empty entry or damaged data.
bool InflateZipEntry(const ZipEntryRef& entry, std::string& out);

// The decoded, trimmed text of the first element `name` ("dc:creator"); false when it is empty or absent.
bool ExtractXmlElementText(std::string_view xml, std::string_view name, std::string& out);
// The text outside the markup, spaces collapsed, at most 256 bytes (from the first 1024 bytes gathered).
std::string ExtractXmlPlainText(std::string_view xml);
// Drops leading and trailing spaces, tabs, CR and LF.
std::string TrimXmlWhitespace(std::string_view text);
// Replaces the five predefined entity references, each once (&amp;lt; gives &lt;).
std::string DecodeXmlEntities(std::string_view text);

}  // namespace belkor
