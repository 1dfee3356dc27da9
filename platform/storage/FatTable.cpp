#include "storage/FatTable.h"

#include <algorithm>
#include <cstring>

namespace storage {

namespace {

// Sectors of one copy asked in one request.
constexpr uint32_t kPieceSectors = 2048;

// Adds run r (counted from a read's first sector) to `failed`, joined with the run before it where they
// touch, so that `failed` stays in order.
void AddFailed(std::vector<SectorRun>& failed, const SectorRun& r) {
    if (!failed.empty() && failed.back().first + failed.back().count == r.first)
        failed.back().count += r.count;
    else
        failed.push_back(r);
}

// Reads the table piece by piece, each piece in rounds: in each round every copy in turn is asked, through
// that round's reader, for what the reads before did not give.
std::vector<bool> ReadCopies(const std::vector<SectorRunReadFn>& rounds, uint64_t firstSector,
                             uint64_t copySectors, unsigned copies, uint64_t sectors, uint8_t* table) {
    std::vector<bool> unknown;
    copies = std::max(copies, 1u);
    for (uint64_t at = 0; at < sectors; at += kPieceSectors) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kPieceSectors, sectors - at));
        uint8_t* piece = table + at * kFatTableSectorBytes;
        std::vector<SectorRun> missing = {{0, n}};
        for (const SectorRunReadFn& read : rounds) {
            for (unsigned copy = 0; copy < copies && !missing.empty(); ++copy) {
                std::vector<SectorRun> still;
                for (const SectorRun& r : missing) {
                    std::vector<SectorRun> failed;
                    read(piece + r.first * kFatTableSectorBytes,
                         firstSector + copy * copySectors + at + r.first, uint32_t(r.count), failed);
                    for (const SectorRun& f : failed) still.push_back({r.first + f.first, f.count});
                }
                missing = std::move(still);
            }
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

}  // namespace

std::vector<bool> ReadFatTable(const SectorRunReadFn& read, uint64_t firstSector, uint64_t copySectors,
                               unsigned copies, uint64_t sectors, uint8_t* table) {
    return ReadCopies({read}, firstSector, copySectors, copies, sectors, table);
}

std::vector<bool> ReadFatTable(const DeviceReadFn& read, uint64_t firstSector, uint64_t copySectors,
                               unsigned copies, uint64_t sectors, uint8_t* table) {
    uint32_t failures = 0;  // the call's own budget, shared by both rounds
    // Asks for [r.first, r.first + r.count) of a read at `sector`; false when it failed or the budget is
    // spent (then nothing is asked).
    const auto ask = [&](uint8_t* dst, uint64_t sector, const SectorRun& r) {
        uint8_t* at = dst + r.first * kFatTableSectorBytes;
        const uint64_t bytes = r.count * kFatTableSectorBytes;
        if (failures < kFatTableFailedReads) {
            if (read(at, (sector + r.first) * kFatTableSectorBytes, uint32_t(bytes))) return true;
            ++failures;
        }
        std::memset(at, 0, bytes);
        return false;
    };
    // First each stretch whole.
    const SectorRunReadFn whole = [&](uint8_t* dst, uint64_t sector, uint32_t count,
                                      std::vector<SectorRun>& failed) {
        if (!ask(dst, sector, {0, count})) failed.push_back({0, count});
    };
    // Then what no copy gave, halved until the sectors that fail are found. Each stretch given to it lies
    // in one the same copy failed whole in the first round, so it starts from its halves.
    const SectorRunReadFn narrowed = [&](uint8_t* dst, uint64_t sector, uint32_t count,
                                         std::vector<SectorRun>& failed) {
        std::vector<SectorRun> todo;  // stretches still to read, in order
        const auto split = [&](const SectorRun& r) {
            if (r.count == 1 || failures >= kFatTableFailedReads) return false;
            const uint64_t half = r.count / 2;
            todo.insert(todo.begin(), {{r.first, half}, {r.first + half, r.count - half}});
            return true;
        };
        if (!split({0, count})) todo.push_back({0, count});
        while (!todo.empty()) {
            const SectorRun r = todo.front();
            todo.erase(todo.begin());
            if (!ask(dst, sector, r) && !split(r)) AddFailed(failed, r);
        }
    };
    return ReadCopies({whole, narrowed}, firstSector, copySectors, copies, sectors, table);
}

}  // namespace storage
