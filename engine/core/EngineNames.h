#pragma once

namespace belkor {
// Names the engine gives to what it makes up itself, each defined once.

// The folder that holds the nodes of a volume whose own folder is lost.
inline constexpr wchar_t kLostPathFolderName[] = L"路径丢失的文件";
// The volume that holds the videos rebuilt from fragments.
inline constexpr wchar_t kVideoVolumeName[] = L"视频文件";
// The folder of a volume of rebuilt videos that holds the pieces no file took.
inline constexpr wchar_t kLostFilesFolderName[] = L"丢失的文件";
// A local disk's partition without a label and a drive letter; "本地磁盘(X:)" with a letter.
inline constexpr wchar_t kLocalDiskName[] = L"本地磁盘";

}  // namespace belkor
