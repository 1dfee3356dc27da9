#include "storage/FatTable.h"

#include <algorithm>
#include <cstring>

namespace storage {

namespace {

// Sectors of one copy asked in one request.
constexpr uint32_t kPieceSectors = 2048;
// Failed requests one call of SectorRunsOf's reader spends narrowing a stretch down.
constexpr uint32_t kNarrowingFailures = 32;

}  // namespace

std::vector<bool> ReadFatTable(const SectorRunReadFn& read, uint64_t firstSector, uint64_t copySectors,
                               unsigned copies, uint64_t sectors, uint8_t* table) {
    std::vector<bool> unknown;
    copies = std::max(copies, 1u);
    for (uint64_t at = 0; at < sectors; at += kPieceSectors) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kPieceSectors, sectors - at));
        uint8_t* piece = table + at * kFatTableSectorBytes;
        // What the first copy does not give is asked of the next, and so on.
        std::vector<SectorRun> missing;
        read(piece, firstSector + at, n, missing);
        for (unsigned copy = 1; copy < copies && !missing.empty(); ++copy) {
            std::vector<SectorRun> still;
            for (const SectorRun& r : missing) {
                std::vector<SectorRun> failed;
                read(piece + r.first * kFatTableSectorBytes, firstSector + copy * copySectors + at + r.first,
                     uint32_t(r.count), failed);
                for (const SectorRun& f : failed) still.push_back({r.first + f.first, f.count});
            }
            missing = std::move(still);
        }
        for (const SectorRun& r : missing) {
            if (r.first >= n) continue;
            const uint64_t count = std::min<uint64_t>(r.count, n - r.first);
            std::memset(piece + r.first * kFatTableSectorBytes, 0, count * kFatTableSectorBytes);
            if (unknown.empty()) unknown.assign(sectors, false);
            std::fill_n(unknown.begin() + (at + r.first), count, true);
        }
    }
    return unknown;
}

SectorRunReadFn SectorRunsOf(const DeviceReadFn& read) {
    return [read](uint8_t* dst, uint64_t sector, uint32_t count, std::vector<SectorRun>& failed) {
        // Stretches still to read, in order; a failed one is halved while the budget lasts.
        std::vector<SectorRun> todo = {{0, count}};
        uint32_t failures = 0;
        while (!todo.empty()) {
            const SectorRun r = todo.front();
            todo.erase(todo.begin());
            uint8_t* at = dst + r.first * kFatTableSectorBytes;
            const uint64_t bytes = r.count * kFatTableSectorBytes;
            if (read(at, (sector + r.first) * kFatTableSectorBytes, uint32_t(bytes))) continue;
            std::memset(at, 0, bytes);
            if (r.count == 1 || ++failures >= kNarrowingFailures) {
                // Joined with the run before it where they touch, so that `failed` stays in order.
                if (!failed.empty() && failed.back().first + failed.back().count == r.first)
                    failed.back().count += r.count;
                else
                    failed.push_back(r);
                continue;
            }
            const uint64_t half = r.count / 2;
            todo.insert(todo.begin(), {{r.first, half}, {r.first + half, r.count - half}});
        }
    };
}

}  // namespace storage
