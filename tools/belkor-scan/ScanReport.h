#pragma once
// What belkor-scan writes about a scan: the listing of every node and the export of every found file's
// data. Both read the results through a ResultSource: the engine's view of a scan (what the program
// shows), or one volume opened on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "belkor/RFileNode.h"
#include "belkor/ScanView.h"
#include "belkor/VolumeTree.h"
#include "storage/OutputTree.h"

// One node as the reports see it.
struct FoundNode {
    uint64_t part = 0;
    std::wstring partName;
    uint32_t id = 0;
    uint32_t parent = 0;             // the folder that holds it (the partition's root for the top level)
    std::vector<std::wstring> path;  // names from below the root down to the node, as the volume holds them
    uint32_t kind = 0;               // RFileNodeKind
    bool isFolder = false;
    uint64_t size = 0;
    uint32_t modified = 0;
    uint64_t dataStart = 0;
    uint64_t bytesBeyondEnd = 0;  // bytes of its data past the end of the device: they read as zeros
    bool withoutData = false;     // a file with no data of its own to read (VolumeNode::withoutData)
    uint64_t bytesWithoutSectors = 0;  // bytes of its size no sector holds (VolumeNode::bytesWithoutSectors)
    std::wstring shownName{};  // its own name as the program shows it (usable as a file name), in English
                               // for the folder the engine makes up for what lost its path
};

class ResultSource {
public:
    virtual ~ResultSource() = default;
    // Visits every node below each partition's root, parents before their children, until `visit`
    // answers false.
    virtual void ForEachNode(const std::function<bool(const FoundNode&)>& visit) = 0;
    // Reading a file's bytes: OpenPart, Read as often as needed, ClosePart.
    virtual bool OpenPart(uint64_t part) = 0;
    // Sets `unreadable` to how many of the bytes read are zeros because their sectors could not be read.
    virtual uint32_t Read(const FoundNode& node, uint64_t offset, uint8_t* buffer, uint32_t length,
                          uint32_t& unreadable) = 0;
    virtual void ClosePart(uint64_t part) = 0;
};

// The results of a scan through the engine's view: what the program shows, with its node filter.
std::unique_ptr<ResultSource> ViewResults(IScanView& view);
// One volume opened and built on its own.
std::unique_ptr<ResultSource> VolumeResults(std::shared_ptr<VolumeTree> volume);

// Asked between nodes and files, and inside long files, by the writers below: false stops them, keeping
// what was written.
using KeepGoing = std::function<bool()>;

// One line per node: partition index, partition name, path ("\" separators), kind, size, modification
// time (UTC), data start LBA, and where its data lies ("-", or "beyond end"/"partly beyond end" of the
// device); tab-separated, UTF-8. Names are written as ListingName shows them. Returns the number of
// lines.
size_t WriteListing(ResultSource& results, std::ostream& out, const KeepGoing& keepGoing = {});

// A name as the listing shows it: the name as the volume holds it, in UTF-8, with control characters,
// "%" and "\" written as "%" and the character's code in two hexadecimal digits, and the names "." and
// ".." as "%2E" and "%2E%2E". Each name is so written one way, can neither split a record, nor drive a
// terminal, nor read as a step in a path, and reads back by undoing the "%XX".
std::string ListingName(const std::wstring& name);

struct ExportCount {
    size_t written = 0;
    size_t failed = 0;       // files that could not be written, or not read in full
    size_t keptPartial = 0;  // of the failed: left as "name.partial" with what was written
    size_t unreadable = 0;   // files written with zeros where their sectors could not be read
    size_t withoutData = 0;  // files that hold no data of their own to read (FoundNode::withoutData): not
                             // written, and not counted as failed, since there is nothing of them to write
    size_t reused = 0;       // deleted files whose clusters other files now use: what is left of them is kept
                             // as "name.partial" (or nothing), not counted as failed, as nothing failed
    size_t chainLost = 0;    // live files whose cluster chain could not be followed to their end (their
                             // allocation table could not be read, or is damaged): kept as "name.partial"
    bool stopped = false;    // keepGoing answered false
};

// Writes every file's data under the tree's folder, as <index>_<partition name>/<path> (the names the
// engine makes up, "本地磁盘", "已删除的分区1", in the program's English: EnglishWords.h), through the output
// tree (storage/OutputTree.h), opened by the caller and checked against the scanned devices: every folder
// and file is made new, and a name found taken, or met twice in a folder, is numbered ("name (1).ext"),
// live files and folders first so that they keep their names. Names are made safe for the host. Files
// keep their modification time when the volume knows it. A file that is not written whole is kept as
// "name.partial" when part of it was written, and removed otherwise. A file without data of its own is not
// written at all. The export makes its calls on the output on a thread of its own, watched from the
// caller's (storage/WatchedRun.h): when one does not answer within the time a file system has, or a stop
// finds one waiting, the export is given up there, and the file under way and every file not begun count
// as not exported (`stopped` is set for a stop). Errors go to err, and so does each written file that holds
// unreadable sectors (with how many bytes of it are zeros for that) and each file without data.
ExportCount ExportFiles(ResultSource& results, storage::OutputTree& tree, std::ostream& err,
                        const KeepGoing& keepGoing = {});

// What a scan or a volume could not read: the sectors of the device (each counted once), and per
// partition the file-system records that lay on them (what they held is missing from the results).
struct ReadLoss {
    uint64_t sectors = 0;
    struct Records {
        std::wstring partName;
        uint32_t count = 0;       // MFT records (NTFS)
        uint32_t dirSectors = 0;  // directory sectors (FAT, exFAT)
        uint32_t cutEntries = 0;  // files and folders whose entries they cut (PartBrief::cutEntries)
        uint32_t cutDirectories =
            0;  // folders the allocation table could not give whole (PartBrief::cutDirectories)
        std::vector<std::wstring> cutFolders;  // their paths (PartBrief::cutFolders)
        uint32_t cutFolderEntries = 0;         // their entries found where no chain reaches
    };
    std::vector<Records> records;
    bool Any() const { return sectors != 0 || !records.empty(); }
};
// The partitions' lost records, as the engine's view tells them.
std::vector<ReadLoss::Records> LostRecords(IScanView& view);
// Says on `err` what could not be read; nothing when everything was.
void WriteReadLoss(const ReadLoss& loss, std::ostream& err);
