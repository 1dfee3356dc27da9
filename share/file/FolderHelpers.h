#pragma once
// Folder trees and path pieces: creating, emptying, removing, probing that a folder is writable.
// Paths are Windows-form texts (path/HostPath.h).

#include <string>

// 0 done (also when the folder exists), 22 a null path, -1 failure.
int CreateDirectoryTree(const wchar_t* path);
int CreateDirectoryTreeA(const char* path);
// True when the whole path is a folder afterwards.
bool CreateDirectoriesForPath(const std::wstring& path);
// 0 when the folder exists afterwards, else -1.
int CreateDirectoryShell(const std::wstring& path);
// 0 when the path exists or its folder exists afterwards, else -1.
int EnsureParentFolder(const wchar_t* path);

// The path without its last element, for paths of more than 3 characters.
std::wstring GetParentDir(const std::wstring& path);
// One trailing separator dropped; the text up to and including the last "/" (or, when there is none,
// the last "\"), or what follows it. False when there is no separator or the path is too short.
bool GetParentPath(const std::wstring& path, std::wstring& out);
bool GetFileNameOfPath(const std::wstring& path, std::wstring& out);
// Copies into a target of 260 characters: 0, 22 for a null argument, 34 when the source does not fit
// (the target is then emptied).
int CopyPath260(wchar_t* target, const wchar_t* source);

// Deletes what the folder holds (or what a pattern such as C:\d\*.log matches in its folder); with
// removeFolders the emptied subfolders go too. Links are deleted as links: nothing outside the folder
// is ever touched. 1 when everything was deleted, 0 when anything was left or the folder cannot be read.
int DeleteFolderContents(const wchar_t* path, bool removeFolders);
// DeleteFolderContents, then the folder itself: 1 when it is gone.
int DeleteFolderTree(const wchar_t* path, bool removeFolders);
// Creates and deletes a probe file in the folder.
bool IsFolderWritable(const std::wstring& path);
