/*
 * Turns sysfs attributes into trimmed text and checked sector counts, and finds a device's folder
 * by name; a failed read or lookup gives nullopt or an empty path.
 */
#include "storage/Sysfs.h"

#include <fstream>
#include <system_error>

namespace storage {

namespace fs = std::filesystem;

std::optional<std::string> ReadSysfsLine(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // An attribute is one short line; a longer one is not believed.
    if (text.size() > 4096) return std::nullopt;
    const size_t first = text.find_first_not_of(" \t\r");
    // A blank line was still read, so it gives an empty string, not nullopt; ReadSysfsSectors
    // rejects that itself.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<uint64_t> ReadSysfsSectors(const fs::path& file) {
    const std::optional<std::string> text = ReadSysfsLine(file);
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, which would wrap: 1844674407370955161 may still take the
        // digit 5, but not 6.
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value > ~0ull / 512) return std::nullopt;  // would not fit as bytes
    return value;
}

fs::path SysfsNodeOf(const std::string& name, const SystemPaths& paths) {
    // Such names would make the joined paths below point elsewhere than at a direct child.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    std::error_code ec;
    const fs::path whole = fs::path(paths.sysBlock) / name;
    if (fs::is_directory(whole, ec)) return whole;
    // The name is tried inside each disk's folder, without parsing it: sda1 is found as sda/sda1.
    for (fs::directory_iterator it(paths.sysBlock, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path part = it->path() / name;
        if (fs::is_directory(part, ec)) return part;
    }
    return {};
}

}  // namespace storage
