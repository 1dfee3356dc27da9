/*
 * Turns a sysfs folder into a map of udev properties by way of the device number in its "dev"
 * attribute, and separately decodes the \xNN escapes some values carry; the map holds values still
 * encoded.
 */
#include "storage/UdevDatabase.h"

#include <filesystem>
#include <fstream>

#include "storage/Sysfs.h"

namespace storage {

namespace {

// A device's record is a few dozen lines; more than this is not a udev record.
constexpr size_t kMaxLines = 1024;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UdevProperties ReadUdevProperties(const std::string& sysfsNode, const SystemPaths& paths) {
    UdevProperties out;
    const std::optional<std::string> dev = ReadSysfsLine(std::filesystem::path(sysfsNode) / "dev");
    // Only digits and colons pass, so the number, "8:1" giving "b8:1", cannot lead to another
    // folder.
    if (!dev || dev->empty() || dev->find_first_not_of("0123456789:") != std::string::npos) return out;
    std::ifstream in(std::filesystem::path(paths.udevData) / ("b" + *dev));
    std::string line;
    for (size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
        if (line.rfind("E:", 0) != 0) continue;
        const size_t eq = line.find('=');
        // Skips a line without '=' or with an empty name; splitting at the first '=' keeps later
        // ones in the value.
        if (eq == std::string::npos || eq == 2) continue;
        out[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return out;
}

std::string DecodeUdevString(const std::string& encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // An escape cut short at the end is copied literally.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const int hi = HexDigit(encoded[i + 2]), lo = HexDigit(encoded[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // "\x20" gives 2 << 4 | 0 = 32, a space.
                out += static_cast<char>(hi << 4 | lo);
                i += 3;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

}  // namespace storage
