#!/usr/bin/env bash
# Times the FAT32 tree build (belkor-scan --volume: open the volume, build its tree of live and deleted
# files) against mtools' `mdir -/ -a` listing the same tree, in the same run; prints both times and the ratio.
#
#   bench/fat_tree_build.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-fat32-100k.img, made when missing with mkfs.fat and mtools (no
# root needed): a 1 GiB sparse FAT32 volume with 4 KiB clusters holding 100000 small files with long
# names in 300 folders.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-fat32-100k.img}
rounds=${2:-5}
folders=300
files=100000

if [ ! -f "$image" ]; then
  echo "making $image ($files files in $folders folders)..." >&2
  src=$(mktemp -d /tmp/corvane-bench-fat-XXXXXX)
  trap 'rm -rf "$src"' EXIT
  per=$(((files + folders - 1) / folders))
  made=0
  for ((d = 0; d < folders && made < files; d++)); do
    dir="$src/folder-$(printf %03d $d)"
    mkdir "$dir"
    for ((f = 0; f < per && made < files; f++, made++)); do
      printf 'file %d of folder %d\n' "$f" "$d" > "$dir/document-$(printf %04d $f).txt"
    done
  done
  rm -f "$image.tmp"
  truncate -s 1G "$image.tmp"
  mkfs.fat -F 32 -s 8 "$image.tmp" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image.tmp" "$src"/folder-* ::/
  mv "$image.tmp" "$image"
fi

source bench/tree_listing.sh
compare_tree_listing "$image" "$rounds" mdir env MTOOLS_SKIP_CHECK=1 mdir -/ -a -i "$image" ::
