#pragma once
// Between a found node and a path of the scanned volume ("D:\Photos\2019\a.jpg", "\" between names):
// the full path of a node for the lists, the details panel and the recovery, and the folder chain of a
// path for going to a folder the user names. Both read the engine's view on their caller's thread.

#include <cstdint>
#include <string>
#include <vector>

class IScanView;

// The node's path: the partition's drive letter, ":" and "\" (for a partition without a letter, its
// display name and "\"), then the translated names of its folders below the partition's root and its
// own, "\" between them. Empty when the partition or the node cannot be read.
std::wstring GetNodeFullPath(const IScanView& view, uint64_t part, uint32_t node);
// The same path below the partition's root ("Photos\2019\a.jpg"), without the partition's part.
std::wstring GetNodePathInPartition(const IScanView& view, uint64_t part, uint32_t node);

// The folders from just below the partition's root down to the node's parent, outermost first. The walk
// up ends at the root, before a folder that cannot be read, is no folder or is its own parent, and where
// the parent links of a damaged volume loop back to a node already passed or run deeper than any path
// can name (16,384 folders), so that it always ends.
std::vector<uint32_t> GetAncestorFolders(const IScanView& view, uint64_t part, uint32_t node);

// Follows a path that starts with a drive letter and ":" from the root of the partition of that letter
// (its drive letter, or a device path ending in the letter and ":"), one visible sub-folder per
// component, names compared ignoring case. True when every component was found: part is the partition's
// index and nodes the folder of each component in order (the folders found so far on failure).
bool LocateNodeByPath(const IScanView& view, const std::wstring& path, uint64_t& part,
                      std::vector<uint32_t>& nodes);
