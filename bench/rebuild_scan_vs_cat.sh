#!/usr/bin/env bash
# A whole scan of a quick-formatted NTFS volume, whose old tree only the rebuild brings back, against
# `cat IMG > /dev/null` in the same run; prints both throughputs, the ratio scan/cat and how many files
# the rebuilt volume lists.
#
#   bench/rebuild_scan_vs_cat.sh [ROUNDS]     (root: the image is filled through an ntfs-3g mount)
#
# The image is made at each run in /tmp: 1 GiB, 4 KiB clusters, 6000 files of 1 byte to 400 KiB (600 MiB
# or so) in 60 folders two levels deep, then `mkntfs -Q` with the same geometry over it.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}

if [ "$(id -u)" -ne 0 ]; then
  echo "rebuild_scan_vs_cat: needs root (ntfs-3g mount)" >&2
  exit 1
fi
work=$(mktemp -d /tmp/corvane-rebuild-bench-XXXXXX)
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
image=$work/reformatted-ntfs.img

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null
scan=build/bench/tools/belkor-scan

truncate -s 1G "$image"
mkntfs -F -Q -q -s 512 -c 4096 "$image" >/dev/null 2>&1
ntfs-3g "$image" "$mnt"
python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
block = os.urandom(1 << 20)
for d in range(60):
    folder = os.path.join(root, f'dept-{d // 10}', f'folder-{d}')
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        size = rng.choice([rng.randint(1, 900), rng.randint(1000, 40000), rng.randint(40000, 400000)])
        start = rng.randint(0, len(block) - size)
        with open(os.path.join(folder, f'file-{f}.bin'), 'wb') as out:
            out.write(block[start:start + size])
PY
umount "$mnt"
mkntfs -F -Q -q -s 512 -c 4096 "$image" >/dev/null 2>&1
size=$(stat -c %s "$image")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

cat "$image" > /dev/null
best_cat=
best_scan=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); cat "$image" > /dev/null; t1=$(now)
  "$scan" --list "$work/list.txt" "$image" 2>/dev/null; t2=$(now)
  t_cat=$(elapsed "$t0" "$t1"); t_scan=$(elapsed "$t1" "$t2")
  printf 'round %d: cat %.3f s, belkor-scan %.3f s\n' "$r" "$t_cat" "$t_scan"
  best_cat=$(best "$t_cat" "$best_cat"); best_scan=$(best "$t_scan" "$best_scan")
done

mib=$((size / 1024 / 1024))
rebuilt=$(grep -c $'\t已删除的分区[0-9]*\t.*file-[0-9]*\\.bin\t' "$work/list.txt" || true)
awk -v c="$best_cat" -v s="$best_scan" -v m="$mib" -v n="$rebuilt" 'BEGIN {
  printf "cat          %8.0f MiB/s\n", m / c
  printf "belkor-scan  %8.0f MiB/s  (rebuilt volume lists %d of the 6000 files)\n", m / s, n
  printf "ratio belkor-scan/cat: %.2f\n", c / s
}'
