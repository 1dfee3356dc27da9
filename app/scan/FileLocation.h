#pragma once
// "打开文件所在路径" of the result lists' context menus: the place a found file used to have, as its full
// path names it ("D:\Photos\a.jpg"), opened in the desktop's file manager when that place exists on the
// running system. The path crosses to the host's file system through the drive-letter map.

#include <string>

// The full path names something that exists here (an empty path, or one on a partition without a
// drive letter, never does).
bool FileLocationExists(const std::wstring& fullPath);
// Opens the folder holding that path in the file manager (process/OpenUrl.h); false when the path does
// not exist here or xdg-open cannot be started.
bool OpenFileLocation(const std::wstring& fullPath);
