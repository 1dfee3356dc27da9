#pragma once
// Where recovered files land and how one found file is copied out of the engine.
//
// Everything a run writes lies below its target root, the folder "Delvora Data Recovery" in the folder
// the user chose, and is made new there through one storage::OutputTree: folders and files created
// relative to the descriptor of the folder that holds them, never over anything that exists (a taken
// name gets the tree's numbered form), and never on the scanned device. Names read from the scan first
// take their display form and the replacements below, then the tree's host-name sanitiser.

#include <cstdint>
#include <functional>
#include <string>

#include "app/recovery/ScanNodeRef.h"
#include "storage/OutputTree.h"

class IRecoveryNodeSource;
class IRecoveryTaskContext;
struct RecoveryNodeInfo;
struct RecoveryPartInfo;

// The folder below the chosen one that every run writes into.
inline constexpr wchar_t kRecoveryFolderName[] = L"Delvora Data Recovery";

// The target root of a run for the folder the user chose (a host path).
std::string RecoveryTargetRoot(const std::string& chosenFolder);

// A name from the scan as a name component: its display form (TranslateVolumeName), else the name, else
// `fallback`; control characters and " * / : < > ? \ | become "_", so that a name reads as it did on the
// volume it came from.
std::wstring SanitizeFileName(const std::wstring& name, const std::wstring& fallback);

// The folder name of a partition before cleaning: "%c盘" with its drive letter, else its label, else
// "分区%u" with index + 1 (the patterns translated).
std::wstring PartitionFolderName(const RecoveryPartInfo& part, uint64_t index);

// A file's path on the scanned volume as the failure list names it, made only for a file listed there.
using SourcePathFn = std::function<std::wstring()>;

// Copies the node's data in 1 MiB chunks into a new file `name` in `folder`, testing for a cancel
// before every chunk and telling the bytes copied after each; the file keeps the node's modification
// time. A file written to its size counts its bytes and one file done; a failed one is removed and listed
// with its reason, its size and `source` (else the node's name); a cancelled one is removed and counted
// nowhere. Sectors that could not be read (past the end of the device, or failing) are written as the
// zeros the engine gives for them, and the file is listed as filled with how many bytes are zeros; a file
// of which nothing could be read is not written but fails, and so does one that the volume no longer
// holds to its end (a read stops short). A file its volume proves only in part (storage::CopiedFile.h:
// its cluster chain could not be followed, or a deleted file's clusters are other files' now) fails with
// that reason but is kept as name.partial, its own bytes first, and listed with how many they are. True
// when the file was written to its size and closed without error.
bool WriteRecoveredFile(IRecoveryNodeSource& nodes, storage::OutputTree& out,
                        storage::OutputTree::FolderId folder, const std::wstring& name,
                        const ScanNodeRef& ref, const RecoveryNodeInfo& info, const SourcePathFn& source,
                        IRecoveryTaskContext& context);

// The reasons a file fails, translated: its data could not be read from the scanned disk (it was
// removed, or its sectors are unreadable), its data lies past the end of the scanned disk, its clusters
// now belong to other files, its cluster chain could not be followed to its end (the rest of it guessed
// from the clusters that follow, or not), or the target refused it for the system's error number (a full
// disk, no right to write, anything else).
std::wstring SourceUnreadableReason();
std::wstring PastTheEndReason();
std::wstring OverwrittenReason();
std::wstring GuessedTailReason();
std::wstring ChainCutReason();
std::wstring TargetWriteReason(int error);
// Why a file recovered to its size holds zeros: its data lies past the end of the scanned disk, or
// some of its sectors could not be read.
std::wstring FilledPastTheEndReason();
std::wstring FilledUnreadableReason();

// A failed file in the failure list: the reason, its source path (else its name) and its size.
void RecordRecoveryFailure(IRecoveryTaskContext& context, const std::wstring& reason,
                           const SourcePathFn& source, const RecoveryNodeInfo& info);
