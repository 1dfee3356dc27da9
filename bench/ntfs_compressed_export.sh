#!/usr/bin/env bash
# Times exporting a 256 MiB NTFS-compressed file with belkor-scan (--volume --export: open the volume,
# build its tree, decompress and write every file) against The Sleuth Kit's icat writing the same file,
# in the same run; checks that both give the same bytes, prints both times and the ratio.
#
#   bench/ntfs_compressed_export.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-ntfs-compressed.img, made when missing (root: ntfs-3g mount): a
# 512 MiB sparse NTFS volume whose compressed folder holds one 256 MiB file of text lines, most of whose
# units compress; every 16th unit holds random bytes and is stored as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-ntfs-compressed.img}
rounds=${2:-5}
out=${TMPDIR:-/tmp}/corvane-bench-compressed-out
command -v icat >/dev/null || { echo "icat is missing (scripts/install-deps.sh installs sleuthkit)" >&2; exit 1; }

if [ ! -f "$image" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "making $image needs root (ntfs-3g mount)" >&2; exit 1; }
  echo "making $image..." >&2
  mnt=$(mktemp -d /tmp/corvane-bench-ntfs-XXXXXX)
  trap 'while grep -q " $mnt " /proc/mounts; do umount "$mnt" || break; done; rmdir "$mnt"' EXIT
  truncate -s 512M "$image.tmp"
  mkntfs -F -Q -q "$image.tmp" >/dev/null 2>&1
  ntfs-3g -o compression,big_writes "$image.tmp" "$mnt"
  mkdir "$mnt/packed"
  setfattr -n system.ntfs_attrib_be -v 0x00000810 "$mnt/packed"
  for ((u = 0; u < 4096; u++)); do
    if ((u % 16 == 15)); then
      head -c 65536 /dev/urandom
    else
      awk -v u="$u" 'BEGIN { for (i = 0; i < 1100; i++) printf "unit %06d line %04d of the benchmark log\n", u, i }' |
        head -c 65536
    fi
  done > "$mnt/packed/big.log"
  umount "$mnt"
  mv "$image.tmp" "$image"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null

record=$(fls -rp "$image" | awk -F'\t' '$2 == "packed/big.log" { split($1, f, /[ -]/); print f[2]; exit }')
[ -n "$record" ] || { echo "no packed/big.log in $image" >&2; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

cat "$image" > /dev/null  # both read from the page cache
rm -rf "$out"
mkdir -p "$out"
best_ref= best_ours=
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$out/ours" "$out/icat.bin"
  t0=$(now); icat "$image" "$record" > "$out/icat.bin"; t1=$(now)
  build/bench/tools/belkor-scan --volume --export "$out/ours" "$image" 2>/dev/null; t2=$(now)
  cmp -s "$out/icat.bin" "$out/ours/0_Local Disk/packed/big.log" || { echo "the exports differ" >&2; exit 1; }
  t_ref=$(elapsed "$t0" "$t1"); t_ours=$(elapsed "$t1" "$t2")
  printf 'round %d: icat %.3f s, belkor-scan --volume --export %.3f s\n' "$r" "$t_ref" "$t_ours"
  best_ref=$(best "$t_ref" "$best_ref"); best_ours=$(best "$t_ours" "$best_ours")
done
rm -rf "$out"
awk -v f="$best_ref" -v o="$best_ours" -v mib=256 'BEGIN {
  printf "icat                           %.3f s (%.0f MiB/s)\n", f, mib / f
  printf "belkor-scan --volume --export  %.3f s (%.0f MiB/s)\n", o, mib / o
  printf "ratio ours/icat: %.2f (target at most 1.0)\n", o / f
}'
