/*
 * Composes the display names of partitions from fixed texts, a label, a letter or a number. The
 * deleted-partition prefix is shared by the builder and the test, so changing it changes both what
 * is produced and what is counted.
 */
#include "scan/enum/PartitionNames.h"
#include "core/EngineNames.h"

#include <cwctype>
#include <string_view>

namespace belkor {

namespace {

constexpr std::wstring_view kDeletedPrefix = L"已删除的分区";

}  // namespace

std::wstring MakeLocalDiskName(uint16_t letter, const std::wstring& label) {
    std::wstring name = label.empty() ? std::wstring(kLocalDiskName) : label;
    if (letter != 0) {
        name += L'(';
        name += static_cast<wchar_t>(std::towupper(letter));
        name += L":)";
    }
    return name;
}

std::wstring MakeDeletedPartitionName(uint32_t n) {
    return std::wstring(kDeletedPrefix) + std::to_wstring(n);
}

std::wstring MakeReconstructedFilesName() {
    return L"重构的文件";
}

bool HasDeletedPartitionPrefix(const std::wstring& name) {
    return name.size() > kDeletedPrefix.size() &&
           std::wstring_view(name).substr(0, kDeletedPrefix.size()) == kDeletedPrefix;
}

// Counts matching names and ignores the numbers in them: two such names give number 3. Null
// entries are passed over.
std::wstring MakeNextDeletedPartitionName(const ScanOutput::PartitionList& partitions) {
    uint32_t count = 0;
    for (const auto& part : partitions)
        if (part && HasDeletedPartitionPrefix(part->displayName)) ++count;
    return MakeDeletedPartitionName(count + 1);
}

}  // namespace belkor
