#pragma once
// What a recovery takes from the scan page: the scan's results to read, the devices the scan read (so
// that nothing is written onto them), the full path of a found node for the failure list, the usage
// event reported after each result, and where the files a run recovered are told. The caller fills it;
// tests give doubles.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/recovery/ScanNodeRef.h"
#include "storage/DeviceIdentity.h"
#include "win/Types.h"

class IRecoveryNodeSource;
struct RecoverySnapshot;
struct SaveTargetRequest;

struct RecoverySource {
    IRecoveryNodeSource* nodes = nullptr;  // not owned; outlives the run
    // Every device or image the scan read, as it was opened (storage/DeviceIdentity.h); none: no target
    // can be told safe.
    std::vector<storage::DeviceIdentity> scannedDevices;
    // The node's path below its partition's root ("a\b.jpg"); empty when it cannot be told. The run puts
    // the partition's drive or folder name in front of it.
    std::function<std::wstring(uint64_t part, uint32_t node)> nodePath;
    // Reported once for every result the user is shown.
    std::function<void()> reportResultShown;
    // The settings file "config.ini"; the remembered target folders live beside it.
    std::string configIni;
    // Where the files go: the host folder the user chose, or empty when they chose none. Empty: the target
    // folder dialog over this system's drives.
    std::function<std::string(win::HWND owner, const SaveTargetRequest& request)> chooseTarget;
    // How a finished run's result is shown. Empty: the result dialogs.
    std::function<void(const RecoverySnapshot&)> showResult;
    // Told on the interface thread, once a run has ended, of each file it recovered: written under its
    // name (whole, or whole in size with zeros where it could not be read) or holding no data to write.
    // A file that failed or that a stop left out is not among them.
    std::function<void(const std::vector<ScanNodeRef>& files)> filesRecovered;
    // Told on the interface thread once a run has ended, whatever it wrote: what the target's volume
    // holds has changed, and is to be asked of the volume anew.
    std::function<void()> runEnded;
};
