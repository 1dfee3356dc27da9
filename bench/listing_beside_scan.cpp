// A scan's pass over a disk with the home page's listing of places beside it, as in the program: the
// disk is read whole through DiskReader in the scan's blocks while, with --relist, a lister lists the
// machine's places every 2 s with the page's wait (the page lists again every 2 s while some disk does not
// answer, and on every device event). Prints the pass's seconds and how many listings ran beside it.
//
//   listing_beside_scan DEVICE [--relist]
//
// The disk is listed first until it is shown answering, as the home page lists it before the user
// chooses it. For bench/listing_beside_scan.sh.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DiskReader.h"
#include "encoding/TextCodec.h"
#include "location/PlaceListing.h"

using namespace belkor;  // the engine's reader

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockSectors = 16384;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: listing_beside_scan DEVICE [--relist]\n");
        return 2;
    }
    const std::string device = argv[1];
    const bool relist = argc > 2 && std::strcmp(argv[2], "--relist") == 0;
    const auto facts = std::make_shared<const storage::StorageFacts>();
    // Listed as the page lists it until it is shown answering, 20 s at most: a build whose listing reads
    // the disk anew each time never shows it answering.
    for (const auto give = Clock::now() + std::chrono::seconds(20); Clock::now() < give;) {
        const PlaceListing places = ListPlaces(facts, Clock::now() + kListingWait);
        bool answered = false;
        for (const ScanLocation& disk : places.disks)
            answered = answered || (disk.m_strDevicePath == device && !disk.m_bNotAnswering);
        if (answered) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::atomic<int> listings{0};
    std::thread lister;
    if (relist)
        lister = std::thread([&] {
            PlaceLister places(facts);
            std::unique_lock lock(mutex);
            while (!done) {
                lock.unlock();
                places.Start([&] { ++listings; });
                lock.lock();
                changed.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
            }
        });

    DiskReader reader;
    if (!reader.OpenDevice(DecodeUtf8(device))) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        return 1;
    }
    const uint64_t last = reader.LastReadableSector();
    std::vector<uint8_t> buffer(size_t{kBlockSectors} * DiskReader::kSectorSize);
    const auto start = Clock::now();
    for (uint64_t lba = 0; lba <= last; lba += kBlockSectors) {
        UnreadSectors unread;
        reader.ReadSectorsInPass(buffer.data(), lba, kBlockSectors, &unread);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    if (lister.joinable()) lister.join();
    std::printf("%.2f s, %d listings beside\n", seconds, listings.load());
    return 0;
}
