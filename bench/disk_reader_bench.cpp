// Reads an image through DiskReader the way the scan pipeline's reader loop does, and reports the time.
//
//   disk_reader_bench IMAGE [passes] [--worker-only]
//                                             whole image in blocks of 16384 sectors; prints seconds of
//                                             the fastest pass (for bench/disk_reader_vs_cat.sh). With
//                                             --worker-only even cached data goes through the timed
//                                             worker, as data that has to come from the device does.
//   disk_reader_bench IMAGE --small [count] [--worker-only]
//                                             latency of 1-, 8- and 64-sector reads at scattered
//                                             offsets, against plain pread on the same file
//
// Reads go through the page cache: warm it first (the script does), so that the figure is the reader's own
// cost and not the disk's.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "storage/FaultInjection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockSectors = 16384;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

int WholeImage(const std::string& image, int passes) {
    DiskReader reader;
    if (!reader.OpenDevice(DecodeUtf8(image))) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    const uint64_t last = reader.LastReadableSector();
    std::vector<uint8_t> buffer(size_t{kBlockSectors} * DiskReader::kSectorSize);
    double best = 1e30;
    unsigned sink = 0;
    for (int p = 0; p < passes; ++p) {
        const auto start = Clock::now();
        for (uint64_t lba = 0; lba <= last; lba += kBlockSectors) {
            if (reader.ReadSectorsInPass(buffer.data(), lba, kBlockSectors) != 1) {
                std::fprintf(stderr, "read failed at %llu\n", static_cast<unsigned long long>(lba));
                return 1;
            }
            sink += buffer[lba % buffer.size()];
        }
        best = std::min(best, Seconds(start, Clock::now()));
    }
    std::printf("%.6f\n", best);
    std::fprintf(stderr, "bytes %llu reads %u failed %u (%u)\n",
                 static_cast<unsigned long long>(reader.DeviceSize()), reader.TotalReads(),
                 reader.FailedReads(), sink & 1);
    return 0;
}

int SmallReads(const std::string& image, int count, bool workerOnly) {
    if (workerOnly) storage::SetCachedReadsForTests(false);
    DiskReader reader;
    if (!reader.OpenDevice(DecodeUtf8(image))) return 1;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    const uint64_t sectors = reader.LastReadableSector() + 1;
    std::vector<uint8_t> buffer(64 * DiskReader::kSectorSize);
    std::printf("%-8s %14s %14s %8s\n", "sectors", "DiskReader us", "pread us", "ratio");
    for (const uint32_t n : {1u, 8u, 64u}) {
        // The same scattered offsets for both, each timed on its second pass so that neither pays for
        // bringing the page-cache structures into the CPU cache.
        uint64_t lba = 0;
        auto next = [&] {
            return lba = (lba * 6364136223846793005ull + 1442695040888963407ull) % (sectors - n);
        };
        double dr = 0, pr = 0;
        for (int pass = 0; pass < 2; ++pass) {
            lba = 12345;
            const auto t0 = Clock::now();
            for (int i = 0; i < count; ++i) {
                if (reader.ReadSectors(buffer.data(), next(), n) != 1) return 1;
            }
            dr = Seconds(t0, Clock::now()) * 1e6 / count;
        }
        for (int pass = 0; pass < 2; ++pass) {
            lba = 12345;
            const auto t0 = Clock::now();
            for (int i = 0; i < count; ++i) {
                const off_t at = static_cast<off_t>(next() * 512);
                if (::pread(fd, buffer.data(), n * 512, at) != static_cast<ssize_t>(n * 512)) return 1;
            }
            pr = Seconds(t0, Clock::now()) * 1e6 / count;
        }
        std::printf("%-8u %14.2f %14.2f %8.2f\n", n, dr, pr, dr / pr);
    }
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [passes] | IMAGE --small [count]\n", argv[0]);
        return 2;
    }
    if (argc >= 3 && std::strcmp(argv[2], "--small") == 0) {
        const bool workerOnly = argc >= 5 && std::strcmp(argv[4], "--worker-only") == 0;
        return SmallReads(argv[1], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 20000, workerOnly);
    }
    if (argc >= 4 && std::strcmp(argv[3], "--worker-only") == 0) storage::SetCachedReadsForTests(false);
    return WholeImage(argv[1], argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1);
}
