#pragma once
// A place to scan (a ScanLocation) and a scan mode turned into the engine's scan input: which device the
// engine opens, which region of it in 512-byte sectors, the kind of scan and the path the user wants to
// look at. The one place where location kinds and scan modes meet the engine's input fields. The fill
// may block on the device or image it sizes: a worker's call, never the UI thread's.

#include <cstdint>
#include <string>

#include "location/ScanLocation.h"

class ScanInput;

// Resets the input and fills it from the location: a lettered volume as "\\.\X:" sized by its device
// (else by the location's size); an image file by its path and length; everything else as a sector
// range of its physical disk. True when the input names a region of at least one sector; an image
// file that cannot be opened fails.
bool FillScanInput(const ScanLocation& location, ScanTargetKind targetKind, ScanInput& input,
                   const std::wstring& wantedPath);

// The size in 512-byte sectors of the volume that holds the path (a drive path "X:\...", a device path
// "\\.\X:" or a host path): the length of its device, else the total bytes of its file system. False,
// with count 0, when the volume is not known or has no size.
bool GetVolumeSectorCount(const std::wstring& path, uint64_t& count);

// The target kind of a scan: an image file is scanned whole (Deep) in every mode but the video scan;
// otherwise the scan mode is the target kind.
ScanTargetKind ScanTargetKindOf(const ScanLocation& location, ScanTargetKind scanMode);

// The input of a scan start: target kind, fill and, for the video scan, the engine's fragment scan of
// the SVideoTypeDialog container code as its scan mode. True when the scan may start: the fill
// succeeded, or it is the Recycle Bin listing, which reads no region.
bool PrepareScanInput(const ScanLocation& location, ScanTargetKind scanMode, int32_t containerCode,
                      const std::wstring& wantedPath, ScanInput& input);

// N of a device path "\\.\PhysicalDriveN" (any case; digits only), else kNoPhysicalDrive.
inline constexpr uint32_t kNoPhysicalDrive = 0xFFFFFFFF;
uint32_t PhysicalDriveNumber(const std::wstring& path);

// The tip of a scan start whose input was refused: "无效的扫描目标".
void ShowInvalidScanTargetTip();
