#!/usr/bin/env bash
# Times the exFAT tree build (belkor-scan --volume: open the volume, load its FAT, walk its folders)
# against The Sleuth Kit's `fls -r` listing the same image, in the same run; prints both times and the
# ratio ours/fls.
#
#   bench/exfat_tree_vs_fls.sh [IMAGE] [ROUNDS]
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

command -v fls >/dev/null || { echo "fls missing: run scripts/install-deps.sh (package sleuthkit)" >&2; exit 1; }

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

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
# Ours: the scan driver's --volume mode (opens the volume through the file-system probe); while the
# driver cannot be built, the tree build alone through bench/exfat_tree_bench.
if cmake --build build/bench --target belkor-scan >/dev/null 2>&1; then
  ours=(build/bench/tools/belkor-scan --volume "$image")
  ours_name="belkor-scan --volume"
else
  cmake --build build/bench --target exfat_tree_bench >/dev/null
  ours=(build/bench/bench/exfat_tree_bench "$image")
  ours_name="exfat_tree_bench"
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
  printf 'round %d: fls -r %.3f s, %s %.3f s (%s)\n' "$r" "$t_fls" "$ours_name" "$t_ours" "$report"
  best_fls=$(best "$t_fls" "$best_fls"); best_ours=$(best "$t_ours" "$best_ours")
done

awk -v f="$best_fls" -v o="$best_ours" -v n="$ours_name" 'BEGIN {
  printf "fls -r                %.3f s\n", f
  printf "%-21s %.3f s\n", n, o
  printf "ratio ours/fls: %.2f (target at most 1.0)\n", o / f
}'
