#!/usr/bin/env bash
# Times the NTFS tree build (belkor-scan --volume: open the volume, walk the MFT, place the tree) against
# The Sleuth Kit's `fls -r` listing the same image, in the same run; prints both times and the ratio
# ours/fls.
#
#   bench/ntfs_tree_vs_fls.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-ntfs-100k.img, made when missing (root: ntfs-3g mount): a 512 MiB
# sparse NTFS volume holding 100000 small files in 300 folders.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-ntfs-100k.img}
rounds=${2:-5}
folders=300
files=100000

command -v fls >/dev/null || { echo "fls missing: run scripts/install-deps.sh (package sleuthkit)" >&2; exit 1; }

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

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
# Ours: the scan driver's --volume mode; while the driver cannot be built, the small program of
# bench/ntfs_tree_bench.cpp (the same Open and BuildTree, without the driver).
if cmake --build build/bench --target belkor-scan >/dev/null 2>&1; then
  ours=(build/bench/tools/belkor-scan --volume "$image")
  label="belkor-scan --volume"
else
  cmake --build build/bench --target ntfs_tree_bench >/dev/null
  ours=(build/bench/bench/ntfs_tree_bench "$image")
  label="ntfs_tree_bench"
fi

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
  printf 'round %d: fls -r %.3f s, %s %.3f s (%s)\n' "$r" "$t_fls" "$label" "$t_ours" "$report"
  best_fls=$(best "$t_fls" "$best_fls"); best_ours=$(best "$t_ours" "$best_ours")
done

awk -v f="$best_fls" -v o="$best_ours" -v l="$label" 'BEGIN {
  printf "fls -r    %.3f s\n", f
  printf "ours      %.3f s (%s)\n", o, l
  printf "ratio ours/fls: %.2f (target at most 1.0)\n", o / f
}'
