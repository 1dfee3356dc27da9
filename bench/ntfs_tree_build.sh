#!/usr/bin/env bash
# Times the NTFS tree build (belkor-scan --volume: open the volume, build its tree of live and deleted
# files) against a recursive `find` over the volume mounted read-only through ntfs-3g (mount included),
# in the same run; prints both times and the ratio.
#
#   bench/ntfs_tree_build.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-ntfs-100k.img, made when missing (root: ntfs-3g mount): a 512 MiB
# sparse NTFS volume holding 100000 small files in 300 folders.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-ntfs-100k.img}
rounds=${2:-5}
folders=300
files=100000

if [ ! -f "$image" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "making $image needs root (ntfs-3g mount)" >&2; exit 1; }
  echo "making $image ($files files in $folders folders)..." >&2
  mnt=$(mktemp -d /tmp/corvane-bench-ntfs-XXXXXX)
  trap 'while grep -q " $mnt " /proc/mounts; do umount "$mnt" || break; done; rmdir "$mnt"' EXIT
  truncate -s 512M "$image.tmp"
  mkntfs -F -Q -q "$image.tmp" >/dev/null 2>&1
  ntfs-3g -o big_writes "$image.tmp" "$mnt"
  per=$(((files + folders - 1) / folders))
  made=0
  for ((d = 0; d < folders && made < files; d++)); do
    dir="$mnt/folder-$(printf %03d $d)"
    mkdir "$dir"
    for ((f = 0; f < per && made < files; f++, made++)); do
      printf 'file %d of folder %d\n' "$f" "$d" > "$dir/document-$(printf %04d $f).txt"
    done
  done
  umount "$mnt"
  mv "$image.tmp" "$image"
fi

source bench/tree_listing.sh
compare_tree_listing "$image" "$rounds" ntfs-3g+find bench/mounted_find.sh ntfs-3g "$image"
