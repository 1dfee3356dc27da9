#pragma once
// The file-type table of the engine: which extensions name which FileTypeId, the extension a file found by
// signature is named with, and the display category and type-folder name of every id in use.
//
// The tables are constant. They are built once, on the first call that needs them, by exactly one thread
// (the others wait), and are only read afterwards, so every function here may be called from any thread.

#include <belkor/FileTypes.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace belkor {

// The names of the seven display categories, indexed by FileCategory.
extern const wchar_t* const FileCategoryNames[7];

// The type of a file name by its last extension (lower-cased); 0 when there is none or it is unknown.
FileTypeId FileTypeFromName(std::wstring_view name);

// The extension (without the dot) that names a file of this type found by signature; empty when none.
std::wstring ExtensionOfType(FileTypeId id);

// The name of a file found by signature at sector firstLba: the sector in lower-case hexadecimal, ".", the
// type's extension; for document, picture and song types with a metadata record the record's non-empty
// texts go in front. Empty when such a file gets no name (executables, types without a carved extension).
std::wstring MakeCarvedFileName(FileTypeId id, uint64_t firstLba, const _FILE_CREATE_INFO* info);
// Whether a file of this type found by signature gets a name (and so is shown).
bool HasCarvedFileName(FileTypeId id);

// The display category of a type; 6 (other) for an id without a row.
FileCategory CategoryOfFileType(FileTypeId id);

// The name of the type's folder in the tree of files found by signature (zero-terminated, static); null
// for an id without a row.
const wchar_t* FileTypeDisplayName(FileTypeId id);

// The name of a display category (zero-terminated, static); an empty string above 6.
const wchar_t* FileCategoryName(FileCategory c);

// One row of FileTypeCategoryTable as held in its map.
struct FileTypeCategoryRow {
    FileCategory category;
    const wchar_t* folderName;
};

// The three tables as built on first use, read-only (for tests).
const std::unordered_map<std::wstring, FileTypeId>& ExtensionToTypeTable();
const std::unordered_map<FileTypeId, std::wstring>& TypeToExtensionTable();
const std::unordered_map<FileTypeId, FileTypeCategoryRow>& FileTypeCategoryTable();

}  // namespace belkor
