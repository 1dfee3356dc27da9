#!/usr/bin/env bash
# The program's memory per found file against the scan driver's, in the same run: a whole scan of one
# image through the scan page of the main window (offscreen, scan_memory_bench, SCANS scans in one
# session, each left for the home page once settled) and through belkor-scan (its peak resident memory).
# Prints the memory per found file of both, their ratio, and what each scan left behind once left.
#
#   bench/scan_memory_vs_driver.sh [IMAGE] [SCANS]
#
# IMAGE defaults to /tmp/corvane-bench-ntfs-results-100k.img, made when missing (root: ntfs-3g mount) by
# bench/make_ntfs_results_image.sh: an NTFS volume of 100,000 files, a third of them deleted.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-ntfs-results-100k.img}
scans=${2:-3}
[ -f "$image" ] || bench/make_ntfs_results_image.sh "$image" 100000

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan scan_memory_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

cat "$image" > /dev/null
/usr/bin/time -f '%M' -o "$work/driver.kib" build/bench/tools/belkor-scan "$image" > "$work/driver.txt" 2>/dev/null
build/bench/bench/scan_memory_bench "$image" "$scans" > "$work/page.txt" 2>/dev/null
cat "$work/page.txt"

awk -v driver="$(cat "$work/driver.kib")" '
  $1 == "before_kib" { before = $2 }
  $1 == "scan" { n++; files[n] = $4; settled[n] = $6; left[n] = $8 }
  END {
    page = (settled[1] - before) * 1024 / files[1]
    drv = driver * 1024 / files[1]
    printf "belkor-scan peak          %.1f MiB, %.0f bytes per found file\n", driver / 1024, drv
    printf "scan page, first scan     %.1f MiB more than before it, %.0f bytes per found file\n", (settled[1] - before) / 1024, page
    printf "ratio page/driver per file: %.2f\n", page / drv
    for (i = 1; i <= n; i++)
      printf "scan %d: %d files, %.1f MiB settled, %.1f MiB after leaving (%.1f MiB before the first scan)\n", i, files[i], settled[i] / 1024, left[i] / 1024, before / 1024
  }' "$work/page.txt"
