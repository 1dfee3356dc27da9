#include "app/recovery/RecoveredFileWriter.h"

#include <cerrno>
#include <memory>

#include "app/recovery/RecoveryNodeSource.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/RecoveryText.h"
#include "encoding/TextCodec.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"
#include "storage/CopiedFile.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;

bool IsReplaced(wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos;
}

}  // namespace

std::string RecoveryTargetRoot(const std::string& chosenFolder) {
    std::string root = chosenFolder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root != "/") root += '/';
    return root + EncodeUtf8(kRecoveryFolderName);
}

std::wstring SanitizeFileName(const std::wstring& name, const std::wstring& fallback) {
    const std::wstring shown = TranslateVolumeName(name);
    std::wstring clean = !shown.empty() ? shown : !name.empty() ? name : fallback;
    for (wchar_t& c : clean)
        if (IsReplaced(c)) c = L'_';
    return clean.empty() ? fallback : clean;
}

std::wstring PartitionFolderName(const RecoveryPartInfo& part, uint64_t index) {
    if (part.driveLetter != 0)
        return TranslatedPattern(L"%c盘", {std::wstring(1, wchar_t(part.driveLetter))});
    if (!part.label.empty()) return TranslateVolumeName(part.label);
    return TranslatedPattern(L"分区%u", {std::to_wstring(index + 1)});
}

std::wstring SourceUnreadableReason() {
    return TranslateText(L"无法读取源磁盘上的数据（磁盘已移除或无法读取）");
}

std::wstring PastTheEndReason() {
    return TranslateText(L"文件数据位于源磁盘末尾之后");
}

std::wstring GuessedTailReason() {
    return TranslateText(L"簇链无法追踪到末尾（分配表无法读取），其后的数据取自紧随其后的簇");
}

std::wstring ChainCutReason() {
    return TranslateText(L"簇链无法追踪到末尾（分配表无法读取或已损坏）");
}

std::wstring OverwrittenReason() {
    return TranslateText(L"文件的簇已被其他文件占用（已被覆盖）");
}

std::wstring FilledPastTheEndReason() {
    return TranslateText(L"已恢复，源磁盘末尾之后的数据以零填充");
}

std::wstring FilledUnreadableReason() {
    return TranslateText(L"已恢复，无法读取的扇区以零填充");
}

std::wstring TargetWriteReason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return TranslateText(L"目标磁盘空间不足");
        case EACCES:
        case EPERM:
        case EROFS:
            return TranslateText(L"没有写入目标文件夹的权限");
        default:
            return TranslateText(L"无法写入目标文件夹");
    }
}

void RecordRecoveryFailure(IRecoveryTaskContext& context, const std::wstring& reason,
                           const SourcePathFn& source, const RecoveryNodeInfo& info) {
    const std::wstring path = source ? source() : std::wstring();
    context.AddFailure({reason, !path.empty() ? path : info.name, info.size});
}

bool WriteRecoveredFile(IRecoveryNodeSource& nodes, storage::OutputTree& out,
                        storage::OutputTree::FolderId folder, const std::wstring& name,
                        const ScanNodeRef& ref, const RecoveryNodeInfo& info, const SourcePathFn& source,
                        IRecoveryTaskContext& context) {
    std::string why;
    std::unique_ptr<storage::OutputFile> file = out.CreateFile(folder, name, why);
    if (!file) {
        RecordRecoveryFailure(context, TargetWriteReason(out.LastError()), source, info);
        return false;
    }
    // One buffer per file, made once the output exists and no larger than the file, so that a run holds
    // 1 MiB however large its files and a small file costs no more than its size; it is filled by the
    // reads, not cleared first. A second one of zeros only for a file with chunks that could not be read.
    const uint32_t chunk = uint32_t(std::min<uint64_t>(info.size, kChunk));
    std::unique_ptr<uint8_t[]> buffer, zeros;
    std::wstring reason;
    uint64_t unreadableBytes = 0;
    // Chunks of which nothing could be read are written only once something of the file was: a file that
    // gives nothing but zeros is not written at all.
    uint64_t zerosPending = 0;
    auto writeZeros = [&] {
        if (zerosPending != 0 && !zeros) zeros = std::make_unique<uint8_t[]>(chunk);  // value-initialised
        for (; zerosPending != 0 && reason.empty();) {
            const uint32_t n = uint32_t(std::min<uint64_t>(zerosPending, chunk));
            if (!file->Write(zeros.get(), n, why)) reason = TargetWriteReason(out.LastError());
            zerosPending -= n;
        }
    };
    uint64_t copied = 0;
    while (copied < info.size && reason.empty() && !context.IsCancelled()) {
        if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(chunk);
        const uint32_t n = uint32_t(std::min<uint64_t>(info.size - copied, chunk));
        uint32_t unreadable = 0;
        // Fewer bytes than asked: the volume holds the file no further (its own bytes end there, or the
        // disk is gone). What came is kept all the same, for a file kept in part.
        const uint32_t got =
            std::min(nodes.ReadNodeData(ref.part, ref.node, buffer.get(), copied, n, unreadable), n);
        unreadableBytes += std::min(unreadable, got);
        if (unreadable >= got) {
            zerosPending += got;
        } else {
            writeZeros();
            if (reason.empty() && !file->Write(buffer.get(), got, why))
                reason = TargetWriteReason(out.LastError());
        }
        copied += got;
        context.AddCopiedBytes(got);
        if (got != n) break;
    }
    if (context.IsCancelled()) {
        file->RemoveWhenAbandoned();
        file->Abandon();
        return false;
    }
    // What the file's reads came to, by the rule the driver's export follows: whole, or proven only in
    // part (kept as name.partial with its own bytes first), or cut short by the disk.
    const storage::CopiedFileVerdict verdict = storage::JudgeCopiedFile(
        info.size, copied, nodes.GetBytesWithoutSectors(ref.part, ref.node), !info.deleted);
    // A file kept in part holds every byte read of it, the zeros still pending for its last chunks that
    // could not be read too, so that its own bytes are all there; one that holds nothing is not kept.
    bool keep = reason.empty() && storage::KeptInPart(verdict.end) && file->BytesWritten() != 0;
    if (keep) {
        writeZeros();
        keep = reason.empty();
    }
    if (reason.empty()) {
        switch (verdict.end) {
            case storage::CopiedFileEnd::kWhole:
                break;
            case storage::CopiedFileEnd::kGuessedTail:
                reason = GuessedTailReason();
                break;
            case storage::CopiedFileEnd::kChainCut:
                reason = ChainCutReason();
                break;
            case storage::CopiedFileEnd::kClustersTaken:
                reason = OverwrittenReason();
                break;
            case storage::CopiedFileEnd::kReadStopped:
                reason = SourceUnreadableReason();
                break;
        }
    }
    if (reason.empty()) {
        const bool pastTheEnd = unreadableBytes != 0 && nodes.GetBytesBeyondEnd(ref.part, ref.node) != 0;
        if (info.size != 0 && unreadableBytes >= info.size)
            reason = pastTheEnd ? PastTheEndReason() : SourceUnreadableReason();
        else
            writeZeros();
        // The close is checked too: a write the file system reports late fails the file. The file keeps
        // the time it had on the scanned volume.
        if (reason.empty()) {
            if (file->Finish(info.modified, why)) {
                if (unreadableBytes != 0) {
                    const std::wstring path = source ? source() : std::wstring();
                    context.AddFilled({pastTheEnd ? FilledPastTheEndReason() : FilledUnreadableReason(),
                                       !path.empty() ? path : info.name, unreadableBytes});
                }
                context.AddRecoveredBytes(info.size);
                context.AddFilesDone(1);
                return true;
            }
            reason = TargetWriteReason(out.LastError());
        }
    }
    // Only what the volume proves of it in part is left, as name.partial; anything else that failed, or
    // holds nothing but zeros, leaves nothing.
    if (!keep) file->RemoveWhenAbandoned();
    const bool kept = !file->Abandon().empty() && keep;
    const std::wstring path = source ? source() : std::wstring();
    RecoveryFailure failure(reason, !path.empty() ? path : info.name, info.size);
    failure.keptPartial = kept;
    failure.ownBytes = kept ? verdict.ownBytes : 0;
    context.AddFailure(failure);
    return false;
}
