#!/usr/bin/env bash
# Times the FAT32 tree build (belkor-scan --volume: open the volume, load its FAT, walk its folders)
# against The Sleuth Kit's `fls -r` listing the same image, in the same run; prints both times and the
# ratio ours/fls.
#
#   bench/fat_tree_vs_fls.sh [IMAGE] [ROUNDS]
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

command -v fls >/dev/null || { echo "fls missing: run scripts/install-deps.sh (package sleuthkit)" >&2; exit 1; }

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

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null
ours=(build/bench/tools/belkor-scan --volume "$image")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

# Warm the page cache so that both read from memory.
cat "$image" > /dev/null
echo "fls lists $(fls -r "$image" | wc -l) entries" >&2
best_fls=
best_ours=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); fls -r "$image" > /dev/null; t1=$(now)
  report=$("${ours[@]}" 2>&1 >/dev/null); t2=$(now)
  t_fls=$(elapsed "$t0" "$t1"); t_ours=$(elapsed "$t1" "$t2")
  printf 'round %d: fls -r %.3f s, belkor-scan --volume %.3f s (%s)\n' "$r" "$t_fls" "$t_ours" "$report"
  best_fls=$(best "$t_fls" "$best_fls"); best_ours=$(best "$t_ours" "$best_ours")
done

awk -v f="$best_fls" -v o="$best_ours" 'BEGIN {
  printf "fls -r                %.3f s\n", f
  printf "belkor-scan --volume  %.3f s\n", o
  printf "ratio ours/fls: %.2f (target at most 1.0)\n", o / f
}'
