#!/usr/bin/env bash
# Makes an NTFS image through ntfs-3g (needs root: a FUSE mount) shaped like a user's disk with many
# results: TOTAL files, most of them in docs/ (one folder of 20,000 entries, a chain of 20 folders,
# folders of 400 files), a third of them deleted last, so that no later file takes their records.
#
#   bench/make_ntfs_results_image.sh IMAGE [TOTAL]
set -euo pipefail
image=$1
total=${2:-100000}
[ "$(id -u)" -eq 0 ] || { echo "making $image needs root (ntfs-3g mount)" >&2; exit 1; }
mnt=$(mktemp -d /tmp/corvane-results-image-XXXXXX)
trap 'while grep -q " $mnt " /proc/mounts; do umount "$mnt" || break; done; rmdir "$mnt"' EXIT
rm -f "$image.tmp"
truncate -s 2G "$image.tmp"
mkntfs -F -Q -q "$image.tmp" >/dev/null 2>&1
ntfs-3g -o big_writes "$image.tmp" "$mnt"

# fill FOLDER COUNT PREFIX: COUNT small files of different sizes, written by one process.
fill() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
folder, count, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(folder, exist_ok=True)
for i in range(count):
    with open(f"{folder}/{prefix}-{i}.txt", "wb") as f:
        f.write(b"x" * ((i * 7919) % 20000 + 1))
PY
}
big=$((total / 5))
deleted=$((total / 3))
rest=$((total - big - deleted))
fill "$mnt/docs/big" "$big" big
chain="$mnt/docs"
for ((d = 0; d < 20; d++)); do chain="$chain/level-$d"; done
fill "$chain" 100 deep
made=100
for ((f = 0; made < rest; f++)); do
  n=$((rest - made < 400 ? rest - made : 400))
  fill "$mnt/docs/folder-$f" "$n" doc
  made=$((made + n))
done
# The deleted files: ntfs-3g gives a freed record to the next file made, so nothing is made after them.
fill "$mnt/old" "$deleted" old
rm -rf "$mnt/old"
umount "$mnt"
mv "$image.tmp" "$image"
