#include "app/recovery/RecoveredFileWriter.h"

#include <cerrno>
#include <memory>

#include "app/recovery/RecoveryNodeSource.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/RecoveryText.h"
#include "encoding/TextCodec.h"
#include "names/TranslateText.h"
#include "names/VolumeNames.h"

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
                           const std::wstring& source, const RecoveryNodeInfo& info) {
    context.AddFailure({reason, !source.empty() ? source : info.name, info.size});
}

bool WriteRecoveredFile(IRecoveryNodeSource& nodes, storage::OutputTree& out,
                        storage::OutputTree::FolderId folder, const std::wstring& name,
                        const ScanNodeRef& ref, const RecoveryNodeInfo& info, const std::wstring& source,
                        IRecoveryTaskContext& context) {
    std::string why;
    std::unique_ptr<storage::OutputFile> file = out.CreateFile(folder, name, why);
    if (!file) {
        RecordRecoveryFailure(context, TargetWriteReason(out.LastError()), source, info);
        return false;
    }
    file->RemoveWhenAbandoned();
    // One buffer per file, made once the output exists, so that a run holds 1 MiB however large its files.
    std::unique_ptr<uint8_t[]> buffer;
    std::wstring reason;
    for (uint64_t written = 0; written < info.size && reason.empty();) {
        if (context.IsCancelled()) break;
        if (!buffer) buffer = std::make_unique<uint8_t[]>(kChunk);
        const uint32_t n = uint32_t(std::min<uint64_t>(info.size - written, kChunk));
        uint32_t unreadable = 0;
        if (nodes.ReadNodeData(ref.part, ref.node, buffer.get(), written, n, unreadable) != n ||
            unreadable != 0)
            reason = SourceUnreadableReason();
        else if (!file->Write(buffer.get(), n, why))
            reason = TargetWriteReason(out.LastError());
        written += n;
    }
    // The close is checked too: a write the file system reports late fails the file. The file keeps the
    // time it had on the scanned volume.
    if (reason.empty() && !context.IsCancelled()) {
        if (file->Finish(info.modified, why)) {
            context.AddRecoveredBytes(info.size);
            context.AddFilesDone(1);
            return true;
        }
        reason = TargetWriteReason(out.LastError());
    }
    file->Abandon();
    if (!context.IsCancelled()) RecordRecoveryFailure(context, reason, source, info);
    return false;
}
