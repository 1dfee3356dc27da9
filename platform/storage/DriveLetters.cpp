/*
 * Turns the kernel's mount table into drive letters and finds the volume a path lies on. The table
 * is read as text, parsed line by line into mounts, and each mount is traced to a block device
 * through sysfs or, failing that, its source. The letter map is built from those mounts afresh on
 * every call, with no state kept between calls, so a letter can move when devices are mounted or
 * unmounted. Path lookup picks the covering mount first and then matches it to an entry of that
 * map.
 */
#include "storage/DriveLetters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace storage {

namespace fs = std::filesystem;

namespace {

struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Three more characters must follow the backslash; a shorter tail is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // A first digit of at most 3 keeps the value within one byte (\377 is 255).
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // For \040: 0 << 6 | 4 << 3 | 0 = 32, a space.
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The views point into the caller's text, which must outlive them. Runs of spaces give no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// One line: id parent major:minor root mount-point options [optional fields...] - fstype source super-options
std::optional<Mount> ParseLine(std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 7) return std::nullopt;
    // The search starts after the six fixed fields, since the number of optional fields varies, so
    // a "-" among the fixed ones is not taken for the separator.
    const auto sep = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (sep == f.end() || f.end() - sep < 3) return std::nullopt;
    Mount m;
    const std::string_view dev = f[2];
    const size_t colon = dev.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // std::stoul throws on text that is not a number; such a line is dropped like any other
    // malformed one.
    try {
        m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
        m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    m.root = Unescape(f[3]);
    m.mountPoint = Unescape(f[4]);
    m.fsType = Unescape(sep[1]);
    m.source = Unescape(sep[2]);
    return m;
}

// The /dev block device behind a mount, or "" when it is not on a block device (proc, tmpfs, overlay...).
std::string DeviceOf(const Mount& m, const SystemPaths& paths) {
    std::error_code ec;
    const fs::path sys =
        fs::path(paths.sysDevBlock) / (std::to_string(m.major) + ":" + std::to_string(m.minor));
    if (fs::exists(fs::symlink_status(sys, ec))) {  // the entry itself; its target need not be looked at
        // The link's last component is the kernel's name: 8:1 leading to .../sda/sda1 gives
        // /dev/sda1. An entry that is no link gives its own name.
        const fs::path target = fs::is_symlink(sys, ec) ? fs::read_symlink(sys, ec) : sys;
        if (!ec && !target.filename().empty()) return paths.dev + "/" + target.filename().string();
    }
    // File systems such as btrfs report an anonymous device number; their source names the device.
    struct stat st {};
    if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        return m.source;
    }
    return {};
}

// Keeps the order of the table, on which the callers rely to let a later mount win. Lines that do
// not parse are skipped.
std::vector<Mount> ParseMountInfo(std::string_view text) {
    std::vector<Mount> mounts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto m = ParseLine(text.substr(pos, end - pos))) mounts.push_back(std::move(*m));
        pos = end + 1;
    }
    return mounts;
}

// A table that cannot be opened gives empty text, hence no mounts.
std::string ReadMountInfo(const SystemPaths& paths) {
    std::ifstream in(paths.mountInfo);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether mountPoint is path itself or a folder above it, compared by whole components.
bool IsUnder(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    // With mount point /mnt/a, the path /mnt/a/f matches, but /mnt/ab does not: its next character
    // is b, not a slash.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::vector<DriveLetter> DriveLettersFromMountInfo(std::string_view text, const SystemPaths& paths) {
    const std::vector<Mount> mounts = ParseMountInfo(text);

    std::vector<DriveLetter> out;
    // "/" is C:, whatever it is on; the last mount on "/" is the one in effect.
    DriveLetter c{L'C', {}, "/", {}};
    for (const Mount& m : mounts) {
        if (m.mountPoint == "/") {
            c.device = DeviceOf(m, paths);
            c.fsType = m.fsType;
        }
    }
    // C: is listed even when no mount on "/" was found, then with an empty device and type.
    out.push_back(c);

    // One entry per further device: its whole-volume mount (root "/") if it has one, then the shortest.
    struct Candidate {
        const Mount* mount;
        bool wholeVolume;
    };
    std::map<std::string, Candidate> byDevice;
    for (const Mount& m : mounts) {
        const std::string device = DeviceOf(m, paths);
        // The root's device already has C:, so its other mounts take no second letter.
        if (device.empty() || device == c.device) continue;
        // Points into mounts, which must stay unchanged until the letters are given out.
        const Candidate cand{&m, m.root == "/"};
        auto [it, inserted] = byDevice.emplace(device, cand);
        if (inserted) continue;
        const Candidate& old = it->second;
        // A whole-volume mount at /mnt/data beats a subfolder mount at /x despite its longer path.
        // Between two of the same kind the shorter mount point wins, and on equal length the
        // earlier stays.
        if (cand.wholeVolume != old.wholeVolume ? cand.wholeVolume
                                                : m.mountPoint.size() < old.mount->mountPoint.size()) {
            it->second = cand;
        }
    }
    std::vector<std::string> devices;
    for (const auto& [device, cand] : byDevice) devices.push_back(device);
    // The map orders by bytes, which puts sda10 before sda2.
    std::sort(devices.begin(), devices.end(), NaturalNameLess);

    wchar_t letter = L'D';
    for (const std::string& device : devices) {
        // D: to Z: serve 23 devices; those after them get no entry.
        if (letter > L'Z') break;
        const Mount& m = *byDevice.at(device).mount;
        out.push_back({letter++, device, m.mountPoint, m.fsType});
    }
    return out;
}

std::vector<DriveLetter> DriveLetterMap(const SystemPaths& paths) {
    return DriveLettersFromMountInfo(ReadMountInfo(paths), paths);
}

std::optional<DriveLetter> FindDriveLetter(wchar_t letter, const SystemPaths& paths) {
    const wchar_t upper = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(letter)));
    for (DriveLetter& d : DriveLetterMap(paths)) {
        if (d.letter == upper) return d;
    }
    return std::nullopt;
}

std::optional<DriveLetter> DriveLetterOfPath(const std::string& hostPath, const SystemPaths& paths) {
    auto volume = VolumeOfPath(hostPath, paths);
    if (volume && volume->letter == 0) return std::nullopt;
    return volume;
}

std::optional<DriveLetter> VolumeOfPath(const std::string& hostPath, const SystemPaths& paths) {
    if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
    std::error_code ec;
    std::string path = fs::weakly_canonical(hostPath, ec).string();
    if (ec || path.empty()) path = hostPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Read once, so that the covering mount and the letters come from the same state of the table.
    const std::string text = ReadMountInfo(paths);
    // The last of the longest mount points wins: a later mount on the same point covers the earlier.
    const Mount* best = nullptr;
    const std::vector<Mount> mounts = ParseMountInfo(text);
    for (const Mount& m : mounts) {
        if (IsUnder(path, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    if (!best) return std::nullopt;
    const std::string device = DeviceOf(*best, paths);
    for (DriveLetter& d : DriveLettersFromMountInfo(text, paths)) {
        // The root is matched by letter because its device may be empty. Other mounts match by
        // device, so a further mount of the root's device yields the C: entry, with "/" as its
        // mount point.
        if (best->mountPoint == "/" ? d.letter == L'C' : (!device.empty() && d.device == device)) return d;
    }
    return DriveLetter{0, device, best->mountPoint, best->fsType};
}

}  // namespace storage
