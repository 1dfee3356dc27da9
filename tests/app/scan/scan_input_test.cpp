// The scan input of a place: each kind of location and the region it becomes, image files sized by
// their length (one that cannot be opened is no target), the volume size query and its fallbacks, and
// the target kind and container code a scan mode gives.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/scan/ScanInputFill.h"
#include "app/scan/ScanTips.h"
#include "belkor/ScanEngine.h"
#include "encoding/TextCodec.h"
#include "location/ScanLocation.h"
#include "storage/DriveLetters.h"
#include "support/TempFolder.h"

namespace {

// Offset and size are in bytes, while the expected regions are in sectors of 512. A letter of 0
// means none, and for an image the description carries the file's path.
ScanLocation Location(int32_t kind, uint64_t disk, uint64_t offset, uint64_t size, uint16_t letter = 0,
                      std::wstring desc = L"Disk model") {
    ScanLocation l;
    l.m_nKind = kind;
    l.m_nDiskNumber = disk;
    l.m_nOffset = offset;
    l.m_nSize = size;
    l.m_chDrive = letter;
    l.m_strDesc = std::move(desc);
    return l;
}

// The size of the root volume (C:) found apart from the code under test: its block device's size in
// sysfs, or the total of its file system when it lies on none.
uint64_t RootVolumeSectors() {
    const auto c = storage::FindDriveLetter(L'C');
    if (c && !c->device.empty()) {
        // A device such as /dev/sda2 is looked up by its last name part, sda2. Sysfs gives the
        // size in units of 512 bytes whatever the device's own block size, so it needs no
        // conversion.
        std::ifstream size("/sys/class/block/" + std::filesystem::path(c->device).filename().string() +
                           "/size");
        uint64_t sectors = 0;
        // A missing or unreadable file fails this read and falls through to the file system's
        // total.
        if (size >> sectors) return sectors;
    }
    struct statvfs st {};
    // Blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes make 8000 sectors. A
    // failed call gives 0, which the region test refuses before it uses the value.
    return statvfs("/", &st) == 0 ? uint64_t(st.f_blocks) * st.f_frsize / 512 : 0;
}

// A letter no volume of this system has.
wchar_t UnusedLetter() {
    // Goes from Z down to D. C is left out because it stands for the root volume, and 0 comes back
    // when every letter tried is taken.
    for (wchar_t letter = L'Z'; letter > L'C'; --letter)
        if (!storage::FindDriveLetter(letter)) return letter;
    return 0;
}

TEST(ScanInputFill, RegionsOfEachKindOfPlace) {
    TempFolder dir;
    auto file = [&](const char* name, uint64_t bytes) {
        const std::string path = dir.Path() + "/" + name;
        // resize_file needs an existing file, so an empty one is created and closed first. The
        // length is then set without writing the contents.
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
        return DecodeUtf8(path);
    };
    // The lengths lie around the sector size: 511 bytes hold no whole sector, 1000 hold one, and 1
    // MiB holds 2048.
    const std::wstring mib = file("one-mib.img", 1 << 20), empty = file("empty.img", 0),
                       small = file("small.img", 511), odd = file("odd.img", 1000);
    const uint64_t root = RootVolumeSectors();
    ASSERT_NE(root, 0u);
    const wchar_t unused = UnusedLetter();
    ASSERT_NE(unused, 0);
    const std::wstring unusedDevice = std::wstring(L"\\\\.\\") + unused + L":";

    // Sizes round down to whole sectors: 100 MiB and 511 bytes give 204800, and 700 bytes give 1.
    // A volume with a letter starts at 0 on its own device whatever its offset on the disk, while
    // one without a letter starts at its offset, 2048 * 512 bytes becoming sector 2048.
    const struct {
        const char* what;
        ScanLocation location;
        // False wherever the region comes out with no sectors. The device paths are checked in
        // those rows too, so they must be filled in even then.
        bool ok;
        std::wstring device;
        uint64_t start, count;
    } cases[] = {
        {"volume C: sized by its device", Location(1, 0, 1 << 20, 4096, L'C'), true, L"\\\\.\\C:", 0, root},
        {"volume of an unknown letter: the place's size", Location(1, 2, 1 << 20, 8192, unused), true,
         unusedDevice, 0, 16},
        {"volume of an unknown letter and no size", Location(1, 2, 1 << 20, 0, unused), false, unusedDevice,
         0, 0},
        {"volume without a letter: a range of its disk", Location(1, 1, 2048 * 512, 1000 * 512), true,
         L"\\\\.\\PhysicalDrive1", 2048, 1000},
        {"whole disk ignores an offset", Location(0, 3, 4096, 1 << 30), true, L"\\\\.\\PhysicalDrive3", 0,
         (1 << 30) / 512},
        {"unallocated area", Location(2, 0, 1 << 30, (100 << 20) + 511), true, L"\\\\.\\PhysicalDrive0",
         (1 << 30) / 512, (100 << 20) / 512},
        {"partition without a letter", Location(3, 12, 63 * 512, 700), true, L"\\\\.\\PhysicalDrive12", 63,
         1},
        {"disk below one sector", Location(0, 0, 0, 511), false, L"\\\\.\\PhysicalDrive0", 0, 0},
        {"unknown kind: a range of its disk", Location(9, 4, 1024, 2048), true, L"\\\\.\\PhysicalDrive4", 2,
         4},
        {"image of 1 MiB", Location(4, 7, 4096, 0, 0, mib), true, mib, 0, 2048},
        {"image of 1000 bytes", Location(4, 0, 0, 0, 0, odd), true, odd, 0, 1},
        {"image below one sector", Location(4, 0, 0, 0, 0, small), false, small, 0, 0},
        {"empty image", Location(4, 0, 0, 0, 0, empty), false, empty, 0, 0},
        {"missing image", Location(4, 0, 0, 1 << 20, 0, DecodeUtf8(dir.Path()) + L"/gone.img"), false,
         DecodeUtf8(dir.Path()) + L"/gone.img", 0, 0},
        {"image without a path", Location(4, 0, 0, 1 << 20, 0, L""), false, L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanInput input;
        // Just a non-null address to be overwritten; the test does not call through it.
        IScanCallBack* stale = reinterpret_cast<IScanCallBack*>(&input);
        // These leftovers of an earlier scan must be cleared by the fill, on failure as well, as
        // the checks below run for every row.
        input.m_pCallBack = stale;
        input.m_strLoadScanSave = L"/old/Save.dat";
        input.m_nScanMode = 3;
        EXPECT_EQ(FillScanInput(c.location, ScanTargetKind::Formatted, input, L"C:\\Users\\me\\Desktop"),
                  c.ok);
        EXPECT_EQ(input.m_strDiskSymlink, c.device);
        EXPECT_EQ(input.m_strPartSymlink, c.device);
        EXPECT_EQ(input.m_nStartSector, c.start);
        EXPECT_EQ(input.m_nSectorCount, c.count);
        EXPECT_EQ(input.m_strDiskDesc, c.location.m_strDesc);
        EXPECT_EQ(input.m_nTargetKind, 3u);
        EXPECT_EQ(input.m_strWantPath, L"C:\\Users\\me\\Desktop");
        EXPECT_EQ(input.m_pCallBack, nullptr);
        EXPECT_TRUE(input.m_strLoadScanSave.empty());
        EXPECT_EQ(input.m_nScanMode, 0u);
    }
}

TEST(ScanInputFill, VolumeSizeQuery) {
    uint64_t count = 7;
    const uint64_t root = RootVolumeSectors();
    // Device path, root in lower case, a path deeper in the volume and the Unix root must all lead
    // to the same volume.
    for (const wchar_t* path : {L"\\\\.\\C:", L"c:\\", L"C:\\Windows\\x", L"/"}) {
        EXPECT_TRUE(GetVolumeSectorCount(path, count)) << EncodeUtf8(path);
        EXPECT_EQ(count, root) << EncodeUtf8(path);
    }
    const wchar_t unused = UnusedLetter();
    // An unused letter in both forms, an empty path and a physical disk, which is not a volume,
    // are refused.
    for (const std::wstring& path :
         {std::wstring(1, unused) + L":\\", std::wstring(L"\\\\.\\") + unused + L":", std::wstring(),
          std::wstring(L"\\\\.\\PhysicalDrive0")}) {
        // Set again for each path, so the 0 expected below shows that a refusal clears the result
        // rather than leaving it.
        count = 7;
        EXPECT_FALSE(GetVolumeSectorCount(path, count)) << EncodeUtf8(path);
        EXPECT_EQ(count, 0u);
    }
}

// The mode gives the target kind, but the place can change it: Deleted is 2 on a disk and 1 on an
// image, the same as Deep on a disk. An empty place stops a Deleted scan but not one of the
// Recycle Bin.
TEST(ScanInputFill, TargetKindAndContainerOfEachScanMode) {
    TempFolder dir;
    const std::string imagePath = dir.Path() + "/disk.img";
    std::ofstream(imagePath).close();
    // One MiB gives the image a region of 2048 sectors, so its rows are not refused for want of
    // size.
    std::filesystem::resize_file(imagePath, 1 << 20);
    const ScanLocation image = Location(4, 0, 0, 0, 0, DecodeUtf8(imagePath));
    const ScanLocation disk = Location(0, 1, 0, 1 << 20);
    const struct {
        const char* what;
        ScanLocation location;
        ScanTargetKind mode;
        bool goesOn;
        uint32_t targetKind, scanMode;
    } cases[] = {
        {"deep scan of a disk", disk, ScanTargetKind::Deep, true, 1, 0},
        {"deleted files of a disk", disk, ScanTargetKind::Deleted, true, 2, 0},
        {"formatted disk", disk, ScanTargetKind::Formatted, true, 3, 0},
        {"memory card", disk, ScanTargetKind::Card, true, 4, 0},
        {"video scan of a disk, mts", disk, ScanTargetKind::Video, true, 9, 3},
        {"deleted files of an image", image, ScanTargetKind::Deleted, true, 1, 0},
        {"video scan of an image, mp4", image, ScanTargetKind::Video, true, 9, 1},
        {"Recycle Bin: no region, goes on", ScanLocation(), ScanTargetKind::RecycleBin, true, 8, 0},
        {"deleted files of nothing", ScanLocation(), ScanTargetKind::Deleted, false, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanInput input;
        // A video row passes the code it expects back, such as 3 for mts. The others pass 2 and
        // expect 0, which shows that the container code is dropped outside a video scan.
        const int32_t container = c.mode == ScanTargetKind::Video ? int32_t(c.scanMode) : 2;
        EXPECT_EQ(PrepareScanInput(c.location, c.mode, container, L"", input), c.goesOn);
        EXPECT_EQ(input.m_nTargetKind, c.targetKind);
        EXPECT_EQ(input.m_nScanMode, c.scanMode);
        // The kind worked out alone must agree with the one put into the input, even in the row
        // that does not go on.
        EXPECT_EQ(uint32_t(ScanTargetKindOf(c.location, c.mode)), c.targetKind);
    }
}

TEST(ScanInputFill, RefusedTargetTip) {
    std::vector<ScanTip> asked;
    // The answerer records the tip and replies 1 at once, so nobody has to answer it.
    SetScanTipAnswerer([&](const ScanTip& tip) {
        asked.push_back(tip);
        return 1;
    });
    ShowInvalidScanTargetTip();
    // Removed before the assertions: the lambda refers to a local vector, and a failed assertion
    // would leave the test with it still set.
    SetScanTipAnswerer(nullptr);
    // Fatal, because the lines below read the first entry.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, L"提示");
    EXPECT_EQ(asked[0].okText, L"确认");
    EXPECT_EQ(asked[0].noText, L"取消");
    EXPECT_EQ(asked[0].lines, std::vector<std::wstring>{L"无效的扫描目标"});
}

}  // namespace
