#include "app/scan/ScanInputFill.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cwctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/scan/ScanTips.h"
#include "app/scan/VideoTypeDialog.h"
#include "belkor/ScanEngine.h"
#include "file/DiskSpace.h"
#include "location/ScanLocation.h"
#include "path/HostPath.h"
#include "storage/DeviceNames.h"
#include "storage/RawDevice.h"
#include "storage/Sysfs.h"

namespace {

constexpr uint64_t kSectorBytes = 512;

std::wstring VolumeDevicePath(wchar_t letter) {
    return std::wstring(L"\\\\.\\") + letter + L':';
}

// The drive letter of a drive path, a volume's device path or a host path; 0 when it has none.
wchar_t DriveLetterOf(const std::wstring& path) {
    auto letterOf = [](const std::wstring& text, size_t at) -> wchar_t {
        return text.size() > at + 1 && std::iswalpha(text[at]) && text[at + 1] == L':' ? text[at] : 0;
    };
    if (path.rfind(L"\\\\.\\", 0) == 0) return letterOf(path, 4);
    if (const wchar_t letter = letterOf(path, 0)) return letter;
    const std::string host = HostPathOf(path);
    return host.empty() ? 0 : letterOf(WindowsPathOf(host), 0);
}

// The byte length of an image (or a device given by its path) as its handle reports it; nothing when
// it cannot be opened. Never asks for privileges: the engine opens the same path the same way.
std::optional<uint64_t> ImageLength(const std::wstring& name) {
    int err = 0;
    const std::string host = storage::ResolveDeviceName(name, &err);
    if (host.empty()) return std::nullopt;
    uint32_t winError = 0;
    const auto device = storage::RawDevice::OpenHostPath(host, &winError);
    if (!device) return std::nullopt;
    return device->SizeFromHandle();
}

// The byte length of a volume's block device, which the kernel tells anyone: a user who may not open
// the device still gets the size of the whole volume, not only of its file system.
std::optional<uint64_t> VolumeLength(const std::wstring& name) {
    int err = 0;
    const std::string host = storage::ResolveDeviceName(name, &err);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    const storage::SystemPaths paths;
    const auto sectors = storage::ReadSysfsSectors(
        std::filesystem::path(paths.sysDevBlock) /
        (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "size");
    if (!sectors) return std::nullopt;
    return *sectors * kSectorBytes;
}

// The engine's video-fragment scan of a container code of the video-type dialog.
ScanMode VideoScanModeOf(int32_t containerCode) {
    switch (containerCode) {
        case SVideoTypeDialog::kContainerMp4:
            return ScanMode::Mp4Fragments;
        case SVideoTypeDialog::kContainerMts:
            return ScanMode::MtsFragments;
        default:
            return ScanMode::MovFragments;
    }
}

}  // namespace

bool GetVolumeSectorCount(const std::wstring& path, uint64_t& count) {
    count = 0;
    const wchar_t letter = DriveLetterOf(path);
    if (!letter) return false;
    if (const auto length = VolumeLength(VolumeDevicePath(wchar_t(std::towupper(letter))));
        length && *length != 0) {
        count = *length / kSectorBytes;
        return count != 0;
    }
    uint64_t free = 0, total = 0;
    std::wstring error;
    if (!GetDiskSpace(std::wstring(1, letter) + L":\\", free, total, error)) return false;
    count = total / kSectorBytes;
    return count != 0;
}

// The program's target kinds are the engine's: those the engine acts on mean the same to both.
static_assert(uint32_t(ScanTargetKind::Deep) == kTargetWholeRegion);
static_assert(uint32_t(ScanTargetKind::Deleted) == kTargetLostFiles);
static_assert(uint32_t(ScanTargetKind::RecycleBin) == kTargetListOnly);

bool FillScanInput(const ScanLocation& location, ScanTargetKind targetKind, ScanInput& input,
                   const std::wstring& wantedPath) {
    input = ScanInput();
    input.m_nTargetKind = uint32_t(targetKind);
    input.m_strDiskDesc = location.m_strDesc;
    input.m_strWantPath = wantedPath;

    if (location.m_nKind == kLocationVolume && location.m_chDrive != 0) {
        input.m_strDiskSymlink = VolumeDevicePath(wchar_t(location.m_chDrive));
        input.m_strPartSymlink = input.m_strDiskSymlink;
        uint64_t count = 0;
        input.m_nSectorCount =
            GetVolumeSectorCount(input.m_strDiskSymlink, count) ? count : location.m_nSize / kSectorBytes;
        return input.m_nSectorCount != 0;
    }
    if (location.m_nKind == kLocationImage) {
        // An image that cannot be opened is no target: sizing it as the largest possible region would
        // let the scan start on nothing.
        input.m_strDiskSymlink = location.m_strDesc;
        input.m_strPartSymlink = location.m_strDesc;
        const auto length = location.m_strDesc.empty() ? std::nullopt : ImageLength(location.m_strDesc);
        input.m_nSectorCount = length.value_or(0) / kSectorBytes;
        return input.m_nSectorCount != 0;
    }
    // A whole disk, or a region of one: a partition without a letter, an unallocated area, a volume
    // whose letter is not known.
    // A disk listed with its device is scanned by the number that names that device now, which other
    // disks coming and going since the listing may have moved.
    uint32_t number = location.m_nDiskNumber;
    if (location.m_device && location.m_device->kind == storage::DeviceIdentity::Kind::kBlockDevice)
        number = storage::PhysicalDriveNumberOf(location.m_device->number).value_or(number);
    input.m_strDiskSymlink = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
    input.m_strPartSymlink = input.m_strDiskSymlink;
    input.m_nStartSector = location.m_nKind == kLocationDisk ? 0 : location.m_nOffset / kSectorBytes;
    input.m_nSectorCount = location.m_nSize / kSectorBytes;
    return input.m_nSectorCount != 0;
}

ScanTargetKind ScanTargetKindOf(const ScanLocation& location, ScanTargetKind scanMode) {
    return location.m_nKind == kLocationImage && scanMode != ScanTargetKind::Video ? ScanTargetKind::Deep
                                                                                   : scanMode;
}

bool PrepareScanInput(const ScanLocation& location, ScanTargetKind scanMode, int32_t containerCode,
                      const std::wstring& wantedPath, ScanInput& input) {
    const ScanTargetKind targetKind = ScanTargetKindOf(location, scanMode);
    const bool filled = FillScanInput(location, targetKind, input, wantedPath);
    if (targetKind == ScanTargetKind::Video) input.m_nScanMode = uint32_t(VideoScanModeOf(containerCode));
    return filled || targetKind == ScanTargetKind::RecycleBin;
}

uint32_t PhysicalDriveNumber(const std::wstring& path) {
    static constexpr std::wstring_view kPrefix = L"\\\\.\\physicaldrive";
    if (path.size() <= kPrefix.size()) return kNoPhysicalDrive;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (wchar_t(std::towlower(path[i])) != kPrefix[i]) return kNoPhysicalDrive;
    uint32_t number = 0;
    for (size_t i = kPrefix.size(); i < path.size(); ++i) {
        if (path[i] < L'0' || path[i] > L'9') return kNoPhysicalDrive;
        number = number * 10 + uint32_t(path[i] - L'0');  // wraps as a 32-bit number, as the index does
    }
    return number;
}

void ShowInvalidScanTargetTip() {
    AskScanTip({L"提示", L"确认", L"取消", L"", {L"无效的扫描目标"}});
}
