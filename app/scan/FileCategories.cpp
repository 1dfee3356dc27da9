/*
 * Answers questions about the display categories by folding together the engine's per-file-type
 * numbers. ListPresentFileTypes takes a snapshot through the CollectCategoryCount callback, and
 * the check, toggle and search functions filter it by GetFileTypeCategory. Counts of the first six
 * categories go the other way, from the name table's ids to the engine. Nothing is cached, so each
 * call reflects the engine's state at that moment.
 */
#include "app/scan/FileCategories.h"

#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"

namespace {

uint64_t SumOfTableTypes(const ScanEngine& engine, FileCategory category) {
    uint64_t sum = 0;
    for (int32_t id : GetFileTypeNameTable().idsByCategory[category]) sum += engine.GetCategoryCount(id);
    return sum;
}

}  // namespace

FileCategory GetFileTypeCategory(int32_t typeId) {
    return FileCategory(GetFileTypeDisplayCategory(typeId));
}

CategoryCountList ListPresentFileTypes(const ScanEngine& engine) {
    CategoryCountList list;
    engine.EnumCategories(CollectCategoryCount, &list);
    return list;
}

// "Other" is what remains after the first six categories. With 10 files present, 6 of them in
// those categories and 1 under the table's own "other" ids, 6 + 1 < 10, so the answer is 10 - 6 =
// 4. The comparison also keeps the unsigned subtraction from wrapping when the present types add
// up to less than `known`.
uint64_t GetFileCategoryCount(const ScanEngine& engine, FileCategory category) {
    if (category != kCategoryOther) return SumOfTableTypes(engine, category);
    uint64_t all = 0;
    for (const auto& [type, count] : ListPresentFileTypes(engine)) all += count;
    uint64_t known = 0;
    for (FileCategory c = kCategoryImage; c < kCategoryOther; ++c) known += SumOfTableTypes(engine, c);
    const uint64_t listed = SumOfTableTypes(engine, kCategoryOther);
    return known + listed < all ? all - known : listed;
}

// One partly checked type settles the answer, as does a fully checked type beside an unchecked
// one.
CheckState GetFileCategoryCheckStatus(const ScanEngine& engine, FileCategory category) {
    bool anyAll = false, anyNone = false;
    for (const auto& [type, count] : ListPresentFileTypes(engine)) {
        if (GetFileTypeCategory(type) != category) continue;
        const CheckState state = CheckStateOf(engine.GetCategoryCheckStatus(type));
        if (state == CheckState::Some) return CheckState::Some;
        (state == CheckState::All ? anyAll : anyNone) = true;
        if (anyAll && anyNone) return CheckState::Some;
    }
    return anyAll ? CheckState::All : CheckState::None;
}

bool ToggleCategoryCheck(ScanEngine& engine, FileCategory category) {
    // A partly checked category becomes fully checked; only a fully checked one is cleared.
    const bool check = GetFileCategoryCheckStatus(engine, category) != CheckState::All;
    bool present = false;
    for (const auto& [type, count] : ListPresentFileTypes(engine)) {
        if (GetFileTypeCategory(type) != category) continue;
        engine.SetCategoryChecked(type, check);
        present = true;
    }
    return present;
}

bool FindFirstNonEmptyCategory(const ScanEngine& engine, FileCategory& category) {
    const CategoryCountList present = ListPresentFileTypes(engine);
    // The categories form the outer loop because the snapshot is in the engine's order, not in
    // category order. `category` is left as it was when nothing is found.
    for (FileCategory c = kCategoryImage; c <= kCategoryOther; ++c) {
        for (const auto& [type, count] : present) {
            if (count != 0 && GetFileTypeCategory(type) == c) {
                category = c;
                return true;
            }
        }
    }
    return false;
}

int CollectCategoryCount(int typeId, uint64_t count, void* user) {
    if (user) static_cast<CategoryCountList*>(user)->emplace_back(typeId, count);
    return 0;
}

int CollectCategoryNodeKey(unsigned partIndex, const RFileNode* node, void* user) {
    if (!user || !node) return 0;
    // The index is widened before the shift, since shifting a 32-bit value by 48 is undefined.
    // Partition 0, node 5 gives 0x0001000000000005.
    static_cast<std::vector<uint64_t>*>(user)->push_back((uint64_t(partIndex) + 1) << 48 | node->id);
    return 0;
}
