#pragma once
// The seven display categories of found files, and the per-category answers the result views need,
// computed from the engine's per-file-type counts and check states. The engine counts and checks by
// file type (where its calls say "category" they mean the file type); the user interface groups the
// types by the file-type name table. UI thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/controls/CheckState.h"
#include "belkor/FileTypes.h"
#include "filetype/FileTypeNames.h"  // the type icons of the views

class ScanEngine;
struct RFileNode;

// FileCategory is the engine's category number.
constexpr FileCategory kCategoryImage = 0;
constexpr FileCategory kCategoryDocument = 1;
constexpr FileCategory kCategoryVideo = 2;
constexpr FileCategory kCategoryAudio = 3;
constexpr FileCategory kCategoryArchive = 4;
constexpr FileCategory kCategoryEmail = 5;
constexpr FileCategory kCategoryOther = 6;

// The category of a file type: the name table's, or "other" for a type the table does not know.
FileCategory GetFileTypeCategory(int32_t typeId);

// Found files of the category. "Other" also takes the files of every present type that the table does
// not place in the first six categories.
uint64_t GetFileCategoryCount(const ScanEngine& engine, FileCategory category);
// None when no type of the category is present.
CheckState GetFileCategoryCheckStatus(const ScanEngine& engine, FileCategory category);
// Checks every file of the category, or unchecks them all when all were checked. False when no type of
// the category is present.
bool ToggleCategoryCheck(ScanEngine& engine, FileCategory category);
// The first category, in category order, with a found file.
bool FindFirstNonEmptyCategory(const ScanEngine& engine, FileCategory& category);

// The (type id, count) pairs of every present file type, in the engine's order.
using CategoryCountList = std::vector<std::pair<int, uint64_t>>;
CategoryCountList ListPresentFileTypes(const ScanEngine& engine);

// Engine callbacks. The category collector appends (type id, count) to the CategoryCountList given as
// user value; the node collector appends the node's ScanNodeKey ((partition + 1) << 48 | node id) to
// the std::vector<uint64_t> given as user value. Both go on (answer 0).
int CollectCategoryCount(int typeId, uint64_t count, void* user);
int CollectCategoryNodeKey(unsigned partIndex, const RFileNode* node, void* user);
