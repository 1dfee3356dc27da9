#pragma once
// File types as the engine names them, shared by the engine and the main program.
//
// A FileTypeId names the content of a found file (0: no type); a FileCategory is one of the seven display
// categories 0 to 6. The engine's file-type table (engine/core/FileTypeTable.h) ties the two together.

#include <cstddef>
#include <cstdint>
#include <type_traits>

typedef uint32_t FileTypeId;
typedef uint32_t FileCategory;

// The document metadata record a parser may attach to a carved file: four fixed UTF-16 texts, each
// zero-terminated within its array. The carved file's name is built from them (MakeCarvedFileName), and the
// progress data file stores and reloads the 280 bytes as they are, so the layout must not change.
struct _FILE_CREATE_INFO {
    char16_t Author[32];    // author or last editor of a document, camera maker, artist of a song
    char16_t Modifier[32];  // camera model or the software that wrote a picture
    char16_t Text[64];      // a title or an excerpt chosen by the parser
    char16_t Date[12];      // a date of at most 10 characters, such as 2021:03:04
};

static_assert(sizeof(_FILE_CREATE_INFO) == 280, "_FILE_CREATE_INFO is stored as 280 bytes");
static_assert(offsetof(_FILE_CREATE_INFO, Modifier) == 64 && offsetof(_FILE_CREATE_INFO, Text) == 128 &&
                  offsetof(_FILE_CREATE_INFO, Date) == 256,
              "_FILE_CREATE_INFO fields follow each other without padding");
static_assert(std::is_trivially_copyable_v<_FILE_CREATE_INFO> && std::is_standard_layout_v<_FILE_CREATE_INFO>,
              "_FILE_CREATE_INFO is copied as raw bytes");
