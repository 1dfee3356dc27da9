#include "app/scan/FileCategories.h"

#include <unordered_map>

#include "belkor/ScanEngine.h"
#include "filetype/FileTypeNames.h"

namespace {

uint64_t SumOfTableTypes(const ScanEngine& engine, FileCategory category) {
    uint64_t sum = 0;
    for (int32_t id : GetFileTypeNameTable().idsByCategory[category]) sum += engine.GetCategoryCount(id);
    return sum;
}

struct IconNames {
    std::wstring list, tile;
};

IconNames CategoryIcons(const wchar_t* stem) {
    return {std::wstring(L"page_scan_ic_scan_list_") + stem,
            std::wstring(L"page_scan_ic_scan_flatten_") + stem};
}

const IconNames& IconsOf(int32_t typeId) {
    static const IconNames byCategory[kFileCategoryCount] = {
        CategoryIcons(L"image"),   CategoryIcons(L"word"),       CategoryIcons(L"video"),
        CategoryIcons(L"audio"),   CategoryIcons(L"compressed"), CategoryIcons(L"email"),
        CategoryIcons(L"unknown"),
    };
    // Document types whose own icon is more telling than the category's.
    static const std::unordered_map<int32_t, IconNames> overrides = [] {
        std::unordered_map<int32_t, IconNames> map;
        map[40] = CategoryIcons(L"pdf");
        for (int32_t id : {173, 38, 87}) map[id] = CategoryIcons(L"excel");
        for (int32_t id : {175, 90, 89}) map[id] = CategoryIcons(L"ppt");
        for (int32_t id : {172, 36, 37}) map[id] = CategoryIcons(L"word");
        return map;
    }();
    const auto found = overrides.find(typeId);
    return found != overrides.end() ? found->second : byCategory[GetFileTypeCategory(typeId)];
}

}  // namespace

FileCategory GetFileTypeCategory(int32_t typeId) {
    const auto& byId = GetFileTypeNameTable().byId;
    const auto found = byId.find(typeId);
    if (found == byId.end() || found->second.first < 0 || found->second.first >= kFileCategoryCount)
        return kCategoryOther;
    return FileCategory(found->second.first);
}

CategoryCountList ListPresentFileTypes(const ScanEngine& engine) {
    CategoryCountList list;
    engine.EnumCategories(CollectCategoryCount, &list);
    return list;
}

uint64_t GetFileCategoryCount(const ScanEngine& engine, FileCategory category) {
    if (category != kCategoryOther) return SumOfTableTypes(engine, category);
    uint64_t all = 0;
    for (const auto& [type, count] : ListPresentFileTypes(engine)) all += count;
    uint64_t known = 0;
    for (FileCategory c = kCategoryImage; c < kCategoryOther; ++c) known += SumOfTableTypes(engine, c);
    const uint64_t listed = SumOfTableTypes(engine, kCategoryOther);
    return known + listed < all ? all - known : listed;
}

int GetFileCategoryCheckStatus(const ScanEngine& engine, FileCategory category) {
    bool anyAll = false, anyNone = false;
    for (const auto& [type, count] : ListPresentFileTypes(engine)) {
        if (GetFileTypeCategory(type) != category) continue;
        const int state = engine.GetCategoryCheckStatus(type);
        if (state == 2) return 2;
        (state == 1 ? anyAll : anyNone) = true;
        if (anyAll && anyNone) return 2;
    }
    return anyAll ? 1 : 0;
}

bool ToggleCategoryCheck(ScanEngine& engine, FileCategory category) {
    const bool check = GetFileCategoryCheckStatus(engine, category) != 1;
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

const std::wstring& GetListTypeIconName(int32_t typeId) {
    return IconsOf(typeId).list;
}

const std::wstring& GetTileTypeIconName(int32_t typeId) {
    return IconsOf(typeId).tile;
}

int CollectCategoryCount(int typeId, uint64_t count, void* user) {
    if (user) static_cast<CategoryCountList*>(user)->emplace_back(typeId, count);
    return 0;
}

int CollectCategoryNodeKey(unsigned partIndex, const RFileNode* node, void* user) {
    if (!user || !node) return 0;
    static_cast<std::vector<uint64_t>*>(user)->push_back((uint64_t(partIndex) + 1) << 48 | node->id);
    return 0;
}
