#pragma once
// Unpacking and checking plug-in packages (zip archives), and the folder, path and text helpers that
// the download manager and the plug-in loader share. Paths are host (POSIX) paths held as wide text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An archive whose entries together unpack to more than this, or that holds more entries, is refused
// as a whole before anything is written.
inline constexpr uint64_t kMaxUnpackedBytes = 256ull << 20;
inline constexpr uint64_t kMaxArchiveEntries = 4096;

struct UnpackLimits {
    uint64_t maxBytes = kMaxUnpackedBytes;
    uint64_t maxEntries = kMaxArchiveEntries;
};

// Unpacks every entry into folder. Entry names that are absolute or climb out with ".." are refused
// (a warning, the result false) and nothing is written for them. False when the archive does not
// open, is empty or exceeds the limits, or when an entry fails.
bool ExtractAll(const std::wstring& archive, const std::wstring& folder, const UnpackLimits& limits = {});
// Compares the files in folder with the CRC-32 values of the archive; unpacks again, at most twice,
// when they differ. False when the archive does not open or the files never match.
bool ExtractAndVerify(const std::wstring& archive, const std::wstring& folder);

// Removes a folder with everything in it (symbolic links are removed, not followed), or a file.
bool DeleteDirectory(std::wstring path);
// Creates the folder and every missing parent; true when the path exists afterwards.
bool CreateDirectoryRecursive(const std::wstring& path);
// JoinPath (folder, name) of every entry of folder, not recursive; empty when it cannot be listed.
std::vector<std::wstring> ListDirectory(std::wstring folder);
// Whether path is a folder, or exists at all; a symbolic link is taken as itself, not followed.
bool IsDirectoryNoFollow(const std::wstring& path);
bool PathExistsNoFollow(const std::wstring& path);

// The text after the last "." of the last path component; empty when that component has no dot or
// ends with one (a dot in a folder name is no extension).
std::wstring GetExtension(const std::wstring& path);
std::string ToUtf8(const std::wstring& text);
// key=value pairs in key order joined with "&", values as they are.
std::string JoinKeyValues(const std::map<std::string, std::string>& values);
// Percent-encodes an address; with keepUrlSyntax the URL's own punctuation and "%XX" triples stay.
std::string EscapeUrl(const std::string& text, bool keepUrlSyntax);

// A name that may stand for a file of the plug-in folder: not empty, at most 255 bytes of UTF-8, no
// "/", "\" or control character, and not beginning with "." (so not "." or ".." either).
bool IsPlugFolderFileName(const std::wstring& name);
