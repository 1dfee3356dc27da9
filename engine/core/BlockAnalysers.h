#pragma once
// The analysers that the scan pipeline runs over every read block, seen from the pipeline: the
// signature carver, the raw structure detector and the two video-fragment scanners. Each lives in
// its own subsystem and registers a factory here when the library loads; the pipeline creates one
// of each registered kind per scan and runs without the ones that are not registered.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ScanItem.h"
#include "core/StructureRecords.h"

namespace belkor {

class DiskReader;
class LookbackBlockCache;
class ScanItemTable;
class ScanOutput;

// Answers false once the scan is stopped; blocks while it is paused.
using GoOnFn = std::function<bool()>;
// Opens the volume whose boot sector is at lba (of sectorCount sectors; 0: as its boot sector says) as the
// listing of partitions would open it, when the scanned device's partition table (or the scanned volume
// itself) still describes a volume there, or the table could not be read; false when nothing describes one.
using OpenListedVolumeFn = std::function<bool(uint64_t lba, uint64_t sectorCount)>;

class ISignatureCarver {
public:
    virtual ~ISignatureCarver() = default;
    // Drops pending jobs and takes a fresh copy of the parser registry.
    virtual void Reset(LookbackBlockCache* cache, GoOnFn goOn) = 0;
    // Items of the parsers that start in the block. `meanwhile`, when given, runs on the calling thread
    // while the block's sectors are tested (other work on the same block, which it only reads).
    virtual void MatchHeaders(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& out,
                              const std::function<void()>& meanwhile = {}) = 0;
    // Items of waiting parsers that finish now that the block is in hand.
    virtual void ResumePending(uint64_t blockLba, std::vector<ScanItem>& out) = 0;
    // Once every block of the region has been analysed (not after a stop): the final items of waiting
    // parsers that can measure their files from the data there is; no job waits afterwards.
    virtual void FinishRegion(std::vector<ScanItem>& /*out*/) {}
    virtual size_t PendingCount() const = 0;
};

class IStructureDetector {
public:
    virtual ~IStructureDetector() = default;
    // Before each scan: empties the detector's lists and attaches the engine's reader. The tree build of
    // a volume opened during the scan obeys goOn (it waits while the scan is paused and ends once stopped).
    // A volume met where openListed answers true is the listed volume it opened; any other is a deleted
    // one.
    virtual void Reset(DiskReader* reader, GoOnFn goOn, OpenListedVolumeFn openListed) = 0;
    // Structure candidates of the block, and LBAs whose blocks should be read next. `output` gives the
    // published partitions and receives the volumes opened here; with null nothing is skipped by
    // partition and no volume is opened.
    virtual void ScanBlock(uint64_t blockLba, const uint8_t* block, std::vector<ScanItem>& candidates,
                           std::vector<uint64_t>& priorityLbas, ScanOutput* output) = 0;
    // The files named in INDX records met so far. The post-scan stages (on a copy) and the progress save
    // read it while the analyser is paused or has ended; a restore replaces it before the analyser starts.
    virtual std::vector<IndxFileEntry>& IndxEntries() = 0;
    virtual const std::vector<IndxFileEntry>& IndxEntries() const = 0;
    // The INDX entries met so far that sectors which could not be read cut; read as IndxEntries.
    virtual const std::vector<IndxCutEntry>& IndxCuts() const {
        static const std::vector<IndxCutEntry> none;
        return none;
    }
    // The cut entries of a saved scan, put back after Reset and before the first block: the scan that
    // resumes it adds to them.
    virtual void RestoreIndxCuts(std::vector<IndxCutEntry> /*cuts*/) {}
};

class IMp4FragmentScanner {
public:
    virtual ~IMp4FragmentScanner() = default;
    virtual void Reset(uint32_t scanMode, LookbackBlockCache* cache) = 0;
    virtual void ScanBlock(uint64_t blockLba, const uint8_t* block) = 0;
    virtual size_t PendingMoovCount() const = 0;
    virtual const std::vector<ScanItem>& Pieces() const = 0;
    // The pieces of a saved scan, put back after Reset and before the first block: the scan that resumes
    // it adds to them.
    virtual void RestorePieces(std::vector<ScanItem> pieces) = 0;
    // After the last block of a scan that was not stopped: finishes the work that waited for blocks
    // the region does not hold.
    virtual void Finish() {}
};

class IMtsFragmentScanner {
public:
    virtual ~IMtsFragmentScanner() = default;
    virtual void Reset(LookbackBlockCache* cache, ScanItemTable* items, ScanOutput* output,
                       const std::wstring& devicePath) = 0;
    // Parses fragments of the block, which is already in the look-back cache.
    virtual void ScanBlock(uint64_t blockLba) = 0;
    // Publishes the collected fragments as a partition.
    virtual void Finish() = 0;
};

}  // namespace belkor
