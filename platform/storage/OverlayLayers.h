#pragma once
// What an overlay mount is made of, as the kernel tells it rather than as the text of its options.
//
// An overlay's options name its layers by the text given when it was mounted: a relative path was taken
// from the folder its mounter stood in, and an absolute one may lead elsewhere by now (a bind mount
// lazily unmounted and a new folder of the same name made in its place). What the kernel tells is the
// inode in a layer behind each file or folder of an overlay: the file handle it encodes for it holds the
// layer's file system (its uuid) and that file system's own handle of the inode. A layer is taken from
// the options only where the text leads to the very inode the overlay names; otherwise it is unknown, as
// it is where the kernel names none (before Linux 6.5, or a layer whose file system has no file handles).
//
// stat on a file of an overlay reports numbers of the overlay's own, while a loop device or a FUSE
// daemon that serves the layer's file sees that file: a file read through an overlay is also the files
// of its layers it is read from.

#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"
#include "storage/DeviceNames.h"
#include "storage/MountTable.h"

namespace storage {

// The upper layer of an overlay mount: the folder its writes go to, through its work folder, which the
// kernel demands on the same mount.
struct OverlayUpper {
    int fd = -1;          // the folder, opened (the caller's to close); -1 when the overlay has no upper
                          // layer (nothing is written through it) or when it cannot be told
    std::string path;     // as the options name it, for messages
    std::string unknown;  // why it cannot be told
};
// May wait for the file systems on the way to the layer: the caller bounds the wait.
OverlayUpper FindOverlayUpper(const MountEntry& overlay, const SystemPaths& paths = {});

// The files in the layers of an overlay behind a regular file opened as `fd`: those it is read from (the
// layer's inode the overlay names for it and, where it was copied up, its copy in the upper layer), or
// the one a write to it lands in (its copy in the upper layer: a file is copied up before it is written,
// and no file of a lower layer is ever written). Nothing for a file on another file system. The look at
// the layers is given the time a file system has to answer (BoundedWait.h).
enum class LayerUse { kReadFrom, kWrittenTo };
struct LayerFiles {
    std::vector<FileId> files;
    std::string unknown;  // why they cannot be told
};
LayerFiles FindLayerFiles(int fd, LayerUse use, const SystemPaths& paths = {});

}  // namespace storage
