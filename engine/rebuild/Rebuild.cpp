/*
 * Runs the three rebuilds one after another on the same scan items, each appending to the same
 * volume list, and offers a small bounded text formatter.
 */
#include "rebuild/Rebuild.h"

#include <cstdarg>
#include <cwchar>

namespace belkor {

void RebuildDamagedVolumes(DiskReader* reader, const std::vector<ScanItem>& items,
                           std::vector<std::unique_ptr<PartInfo>>& volumes, uint32_t knownVolumes,
                           const VolumeFormatReaders& readers) {
    if (!reader) return;
    RebuildNtfsVolumes(reader, items, volumes, knownVolumes, readers);
    RebuildFatVolumes(reader, items, volumes, readers);
    RebuildExfatVolumes(reader, items, volumes, readers);
}

int FormatWide32(wchar_t (&destination)[32], const wchar_t* format, ...) {
    destination[0] = L'\0';
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    // On overflow vswprintf returns a negative value, not the length needed, so at most 31
    // characters plus the terminator succeed.
    const int written = std::vswprintf(destination, 32, format, args);
    va_end(args);
    if (written < 0) {
        destination[0] = L'\0';  // a failed or cut result is never used half-written
        return -1;
    }
    destination[31] = L'\0';
    return written;
}

}  // namespace belkor
