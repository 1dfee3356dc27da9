#!/usr/bin/env bash
# Lists a volume image through its file-system driver: attaches it read-only to a loop device, mounts
# it read-only with the given mount helper, lists every path with find, unmounts. A reference for the
# tree-build benchmarks (needs root).
#   bench/mounted_find.sh MOUNT-HELPER IMAGE
set -euo pipefail
helper=$1 image=$2
mnt=$(mktemp -d /tmp/corvane-mounted-find-XXXXXX)
loop=$(losetup -f -r --show "$image")
trap 'umount "$mnt" 2>/dev/null || true; losetup -d "$loop"; rmdir "$mnt"' EXIT
"$helper" -o ro "$loop" "$mnt" >/dev/null 2>&1
find "$mnt"
