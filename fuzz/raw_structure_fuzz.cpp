// The raw structure detector over arbitrary sectors: the input is the start of a device's first two scan
// blocks (the same bytes at LBA 0 and at the second block), read through a reader over an image file
// holding those blocks, so that boot sectors the input carries open volumes from the input's own tables
// and directories, as in a scan.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "core/ScanItem.h"
#include "core/ScanOutput.h"
#include "scan/detect/RawStructureDetector.h"

using namespace belkor;  // the engine's own units under test

namespace {

// The image file, made once per process and rewritten for each input.
class Image {
public:
    Image() {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/raw-structure-fuzz-XXXXXX";
        m_fd = mkstemp(m_path.data());
        if (m_fd < 0) std::abort();
        unlink(m_path.c_str());
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    void Hold(const uint8_t* data, size_t size) {
        if (ftruncate(m_fd, 0) != 0) std::abort();
        for (uint64_t block : {uint64_t(0), kBlockBytes})
            if (size && pwrite(m_fd, data, size, off_t(block)) != ssize_t(size)) std::abort();
        if (ftruncate(m_fd, off_t(2 * kBlockBytes)) != 0) std::abort();
    }
    std::wstring Path() const { return std::wstring(m_path.begin(), m_path.end()); }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Image image;
    static std::vector<uint8_t> block(kBlockBytes);
    size = std::min<size_t>(size, kBlockBytes);
    image.Hold(data, size);
    std::copy(data, data + size, block.begin());

    DiskReader reader;
    DiskOpenParams params;
    params.devicePath = image.Path();
    if (!reader.Open(params, 0, 0)) std::abort();
    // The second block's odd sectors are known not to read, as a failing disk's would be, so that what is
    // kept and counted around such sectors is tried too.
    auto bad = std::make_shared<SectorRuns>();
    for (uint64_t s = kBlockSectors + 1; s < 2 * kBlockSectors; s += 2) bad->Add(s, 1);
    reader.ShareKnownBad(bad);
    ScanOutput output;
    RawStructureDetector detector;
    detector.Reset(&reader, [] { return true; });
    for (uint64_t blockLba : {uint64_t(0), kBlockSectors}) {
        std::vector<ScanItem> items;
        std::vector<uint64_t> priority;
        detector.ScanBlock(blockLba, block.data(), items, priority, &output);
    }
    std::fill(block.begin(), block.begin() + size, 0);
    return 0;
}
