#!/usr/bin/env bash
# Times the exFAT tree build (belkor-scan --volume: open the volume, build its tree of live and deleted
# files) against a recursive `find` over the volume mounted read-only through exfat-fuse (mount included) listing the same tree, in the same run; prints both times and the ratio.
#
#   bench/exfat_tree_build.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-exfat-100k.img, made when missing (root: loop device and the
# exFAT FUSE driver): a 1 GiB sparse exFAT volume with 4 KiB clusters holding 100000 small files in
# 300 folders.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-exfat-100k.img}
rounds=${2:-5}
folders=300
files=100000

if [ ! -f "$image" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "making $image needs root (loop device, exFAT FUSE mount)" >&2; exit 1; }
  echo "making $image ($files files in $folders folders)..." >&2
  mnt=$(mktemp -d /tmp/corvane-bench-exfat-XXXXXX)
  loop=
  cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
    rmdir "$mnt"
  }
  trap cleanup EXIT
  rm -f "$image.tmp"
  truncate -s 1G "$image.tmp"
  loop=$(losetup -f --show "$image.tmp")
  mkfs.exfat -c 4K "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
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
  losetup -d "$loop"
  loop=
  mv "$image.tmp" "$image"
fi

source bench/tree_listing.sh
compare_tree_listing "$image" "$rounds" exfat-fuse+find bench/mounted_find.sh mount.exfat-fuse "$image"
