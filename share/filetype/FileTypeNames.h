#pragma once
// The short names of the engine's file-type ids ("JPG", "DOCX") with the display category of each,
// and the type text of a row of the result lists. The table is built once, on first use, and only read
// afterwards, so every function may be called from any thread; GetTypeDisplayName translates and
// belongs to the UI thread.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One row of the list: a file-type id as the engine reports it, its display category (a FileCategory:
// 0 pictures, 1 documents, 2 video, 3 audio, 4 archives, 5 email, 6 other) and its short name; the
// four Chinese names are groups that the translator turns into the user's language.
struct FileTypeNameEntry {
    int32_t id;
    int32_t category;
    const wchar_t* name;
};

inline constexpr int32_t kFileCategoryCount = 7;

// The 134 rows, in display order within each category.
const std::vector<FileTypeNameEntry>& FileTypeNameList();

struct FileTypeNameTable {
    std::unordered_map<int32_t, std::pair<int32_t, const wchar_t*>> byId;  // id -> (category, name)
    std::vector<int32_t> idsByCategory[kFileCategoryCount];                // ids in list order
};

const FileTypeNameTable& GetFileTypeNameTable();

// The short name of an id, or null when the table does not know it.
const wchar_t* GetFileTypeName(int32_t id);
// The display category of an id; 6 (other) for an id the table does not know.
int32_t GetFileTypeDisplayCategory(int32_t id);

// Icon skin names of a file type in the result lists, in the tiles (the scan page's tile view, the
// preview's strip) and in the details panel's picture: its category's, or for a few document types
// their own.
const std::wstring& GetListTypeIconName(int32_t typeId);
const std::wstring& GetTileTypeIconName(int32_t typeId);
const std::wstring& GetPreviewTypeIconName(int32_t typeId);

// The type text of a list row: "文件夹" for a folder, else the id's name, else "未知", translated.
std::wstring GetTypeDisplayName(bool isFolder, int32_t id);
