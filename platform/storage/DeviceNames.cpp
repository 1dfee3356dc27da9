/*
 * Turns Windows-style device names into host paths by numbering the disks that sysfs lists.
 * ListPhysicalDrives filters the entries through DiskFamily and sorts them by family and name; a
 * disk's position in that list is its PhysicalDrive number. ResolveDeviceName goes from the number
 * to a path, and PhysicalDriveNumberOf from a device number back to the position. Both build the
 * list anew, so a number holds only while the set of disks stays the same.
 */
#include "storage/DeviceNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "encoding/TextCodec.h"
#include "storage/DriveLetters.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLower(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// nvme<ctrl>n<ns>; the hidden multipath nodes nvme<ctrl>c<path>n<ns> are not disks of their own.
bool IsNvmeNamespace(std::string_view s) {
    if (s.substr(0, 4) != "nvme") return false;
    s.remove_prefix(4);
    // The first n splits the rest: nvme0c1n1 leaves 0c1 before it and nvme0n1p2 leaves 1p2 after
    // it, neither all digits, so path nodes and partitions are both turned away.
    const size_t n = s.find('n');
    return n != std::string_view::npos && AllDigits(s.substr(0, n)) && AllDigits(s.substr(n + 1));
}

// Rank of a whole-disk name in PhysicalDrive order, or -1 when it is not a disk we list.
int DiskFamily(const std::string& name, const fs::path& sysBlockEntry) {
    const std::string_view s = name;
    if (s.size() > 2 && s.substr(0, 2) == "sd" && AllLower(s.substr(2))) return 0;
    if (IsNvmeNamespace(s)) return 1;
    if (s.size() > 2 && s.substr(0, 2) == "vd" && AllLower(s.substr(2))) return 2;
    // mmcblk0boot0 and mmcblk0rpmb are hardware partitions of mmcblk0, not disks of their own.
    if (s.size() > 6 && s.substr(0, 6) == "mmcblk" && AllDigits(s.substr(6))) return 3;
    if (s.size() > 4 && s.substr(0, 4) == "loop" && AllDigits(s.substr(4))) {
        std::error_code ec;
        // A loop device counts only while sysfs shows a backing file for it; otherwise unattached
        // ones would take up drive numbers.
        return fs::exists(sysBlockEntry / "loop" / "backing_file", ec) ? 4 : -1;
    }
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::wstring Lower(std::wstring_view s) {
    std::wstring out(s);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

// Walks both names one run of digits or non-digits at a time, and the first pair of runs that
// differs decides: nvme2n1 comes before nvme10n1 because 2 has fewer digits than 10.
bool NaturalNameLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = IsDigit(a[i]), db = IsDigit(b[j]);
        size_t ie = i, je = j;
        while (ie < a.size() && IsDigit(a[ie]) == da) ++ie;
        while (je < b.size() && IsDigit(b[je]) == db) ++je;
        std::string_view ra(a.data() + i, ie - i), rb(b.data() + j, je - j);
        if (da != db) return da;  // digits before letters
        if (da) {
            // Compare as numbers without converting: strip leading zeros, then longer is larger.
            const auto strip = [](std::string_view r) {
                // A run of nothing but zeros becomes empty, so 0 and 00 are equal and both sort
                // below 1.
                const size_t k = r.find_first_not_of('0');
                return k == std::string_view::npos ? std::string_view{} : r.substr(k);
            };
            const std::string_view na = strip(ra), nb = strip(rb);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
        } else if (ra != rb) {
            return ra < rb;
        }
        i = ie;
        j = je;
    }
    if (i < a.size() || j < b.size()) return i >= a.size();  // a prefix sorts first
    // Names such as a01 and a1 get here with every run equal; the plain comparison puts a01 first,
    // so different names never tie.
    return a < b;                                            // equal up to leading zeros
}

std::vector<std::string> ListPhysicalDrives(const SystemPaths& paths) {
    struct Disk {
        int family;
        std::string name;
    };
    std::vector<Disk> disks;
    std::error_code ec;
    // An error when opening or advancing the folder ends the loop quietly, with the disks found so
    // far.
    for (fs::directory_iterator it(paths.sysBlock, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        const int family = DiskFamily(name, it->path());
        if (family >= 0) disks.push_back({family, std::move(name)});
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& x, const Disk& y) {
        if (x.family != y.family) return x.family < y.family;
        // sd and vd disks count in letters as the kernel names them: sdz, then sdaa.
        if ((x.family == 0 || x.family == 2) && x.name.size() != y.name.size()) {
            return x.name.size() < y.name.size();
        }
        return NaturalNameLess(x.name, y.name);
    });
    std::vector<std::string> out;
    out.reserve(disks.size());
    for (const Disk& d : disks) out.push_back(paths.dev + "/" + d.name);
    return out;
}

std::optional<uint32_t> PhysicalDriveNumberOf(dev_t disk, const SystemPaths& paths) {
    const std::vector<std::string> drives = ListPhysicalDrives(paths);
    for (size_t i = 0; i < drives.size(); ++i) {
        struct stat st {};
        // Matches the node's device number, not its name. A node that is missing or no block
        // device is passed over but still uses up its position.
        if (stat(drives[i].c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == disk)
            return uint32_t(i);
    }
    return std::nullopt;
}

std::string ResolveDeviceName(const std::wstring& name, int* err, const SystemPaths& paths) {
    *err = 0;
    if (name.empty()) {
        *err = ENOENT;
        return {};
    }
    if (name.find(L'\0') != std::wstring::npos) {  // would name another file once it reaches open()
        *err = EINVAL;
        return {};
    }
    const std::wstring_view v = name;
    if (v.size() > 4 && (v.substr(0, 4) == L"\\\\.\\" || v.substr(0, 4) == L"\\\\?\\")) {
        const std::wstring_view rest = v.substr(4);
        constexpr std::wstring_view kDrive = L"physicaldrive";
        if (rest.size() > kDrive.size() && Lower(rest.substr(0, kDrive.size())) == kDrive) {
            const std::string digits = EncodeUtf8(std::wstring(rest.substr(kDrive.size())));
            // The limit of six digits keeps stoul within range; a longer number is not looked up
            // and falls through to the plain path below.
            if (AllDigits(digits) && digits.size() <= 6) {
                const size_t index = std::stoul(digits);
                const std::vector<std::string> drives = ListPhysicalDrives(paths);
                if (index < drives.size()) return drives[index];
                *err = ENOENT;
                return {};
            }
        }
        // Takes exactly a letter and a colon: with a backslash after them the rest has three
        // characters and is treated as a path.
        if (rest.size() == 2 && rest[1] == L':' && std::iswalpha(static_cast<wint_t>(rest[0]))) {
            const std::optional<DriveLetter> letter = FindDriveLetter(rest[0], paths);
            if (letter && !letter->device.empty()) return letter->device;
            *err = ENOENT;
            return {};
        }
    }
    // Whatever matched no device form comes back as a path with *err still 0; whether it exists is
    // not checked here.
    return EncodeUtf8(name);
}

}  // namespace storage
