#!/usr/bin/env bash
# A whole scan of one image through the scan page of the main window (offscreen, scan_page_bench) and
# through the engine's scan driver (belkor-scan, same scan: whole region, no video fragments), in the
# same run; prints both times, the ratio page/driver and the UI thread's time per refresh of the page.
#
#   bench/scan_page_vs_driver.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to the FAT32 fixture padded with holes to 4 GiB (made under TMPDIR, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-page-XXXXXX")
trap 'rm -rf "$work"' EXIT
image=${1:-}
if [ -z "$image" ]; then
  image=$work/fat32-4g.img
  xz -dc tests/fixtures/fat/fat32.img.xz > "$image"
  truncate -s 4G "$image"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan scan_page_bench >/dev/null
driver=build/bench/tools/belkor-scan
page=build/bench/bench/scan_page_bench

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

cat "$image" > /dev/null
best_driver= best_page=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); "$driver" "$image" > /dev/null 2>&1; t1=$(now)
  t_driver=$(elapsed "$t0" "$t1")
  "$page" "$image" > "$work/page.txt" 2>/dev/null
  t_page=$(awk '$1 == "page_seconds" { print $2 }' "$work/page.txt")
  printf 'round %d: belkor-scan %.3f s, scan page %.3f s (%s refreshes, mean %s ms, p95 %s ms, max %s ms)\n' \
    "$r" "$t_driver" "$t_page" "$(awk '$1 == "refreshes" { print $2 }' "$work/page.txt")" \
    "$(awk '$1 == "refresh_mean_ms" { print $2 }' "$work/page.txt")" \
    "$(awk '$1 == "refresh_p95_ms" { print $2 }' "$work/page.txt")" \
    "$(awk '$1 == "refresh_max_ms" { print $2 }' "$work/page.txt")"
  best_driver=$(best "$t_driver" "$best_driver"); best_page=$(best "$t_page" "$best_page")
done

awk -v d="$best_driver" -v p="$best_page" 'BEGIN {
  printf "belkor-scan  %.3f s\n", d
  printf "scan page    %.3f s\n", p
  printf "ratio page/driver: %.2f\n", p / d
}'
