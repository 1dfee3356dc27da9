#pragma once
// Whether writing into a host folder would write to the device being scanned.
//
// Recovered files must never land on the scanned device. The test compares what lies underneath: the
// disk that holds the folder's file system against the scanned disk (any partition of it counts), and,
// for an image file, whether the folder's file system is mounted from a loop device backed by that
// image.

#include <string>

#include "storage/DeviceNames.h"

namespace storage {

// True when the folder lies on the scanned device (a device name as DeviceNames.h maps it). Also true
// when either cannot be looked at, so that a doubtful target is refused rather than risked.
bool FolderLiesOnScannedDevice(const std::string& folder, const std::wstring& scannedDevice,
                               const SystemPaths& paths = {});

}  // namespace storage
