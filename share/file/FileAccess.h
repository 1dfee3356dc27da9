#pragma once
// Files and folders on disk: direct writing, existence and kind tests, open tests, copy, move and
// delete, the program's and the system's folders, and text-file readers. Paths are Windows-form texts
// (path/HostPath.h); folder results end with "\".

#include <cstdint>
#include <string>

// Creates or empties the file and writes all bytes (any count, 4 GiB and more included). False for an
// empty path, no bytes or a failing write.
bool WriteFileBytes(std::wstring path, const unsigned char* bytes, uint64_t count);

bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// An existing regular file (not a folder, device, pipe or socket).
bool IsRegularFile(const std::wstring& path);
// An existing file without any write permission bit.
bool IsReadOnlyFile(const std::wstring& path);
// The file opens for reading and writing (or for reading) and no other holder has an advisory lock
// on it; this system has no share modes, so a process that merely has the file open does not count.
bool CanOpenForWrite(const std::wstring& path);
bool CanOpenExclusive(const std::wstring& path);
// The size of an existing file; -1 for a null name, a missing file or one that cannot be opened.
int64_t GetFileSize64(const wchar_t* name);

// Moves, copies or deletes (for good) the items of source: one name, or several separated by NUL
// characters. An item moved or copied onto an existing folder goes into it; onto an existing file it
// replaces it, or, with rename on collision, takes a free name "name (2).ext". Links are moved, copied
// and deleted as links, never followed. True only when every item was handled.
bool MoveFiles(std::wstring source, std::wstring target, bool renameOnCollision);
bool CopyFiles(std::wstring source, std::wstring target);
bool DeleteFiles(std::wstring path);

// The program file, its folder, the system libraries' folder, the current folder, the user's
// application-data folder ($XDG_DATA_HOME) and the temporary folder ($TMPDIR or /tmp).
bool GetModuleFilePath(std::wstring& out);
bool GetModuleDir(std::wstring& out);
std::wstring GetModuleDir();
bool GetSystemDir(std::wstring& out);
bool GetCurrentDir(std::wstring& out);
std::wstring GetLocalAppDataDir();
std::wstring GetTempDir();

// A text file of the Simplified Chinese code page (CP936) as wide text.
bool ReadChsTextFile(std::wstring path, std::wstring& out);
// The same into a caller's buffer as UTF-16LE bytes (not NUL-terminated). False when the file is not
// smaller than size bytes or its text does not fit (the buffer is then left untouched).
bool ReadChsTextToBuffer(std::wstring path, void* buffer, uint64_t size);
// A UTF-16LE file as wide text, every character kept (a byte-order mark stays as U+FEFF, NUL
// characters stay); an odd last byte is dropped.
bool ReadUtf16File(std::wstring path, std::wstring& out);
