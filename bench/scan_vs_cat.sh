#!/usr/bin/env bash
# Scans a 4 GiB sparse image with belkor-scan (whatever analysers are registered) and reads it with
# `cat IMG > /dev/null` in the same run; prints both throughputs and the ratio scan/cat.
#
#   bench/scan_vs_cat.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-4g-sparse.img (made when missing: 4 GiB, all holes).
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-4g-sparse.img}
rounds=${2:-3}
size=$((4 * 1024 * 1024 * 1024))

if [ ! -f "$image" ]; then
  truncate -s "$size" "$image"
fi
size=$(stat -c %s "$image")

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null
scan=build/bench/tools/belkor-scan

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

cat "$image" > /dev/null
best_cat=
best_scan=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); cat "$image" > /dev/null; t1=$(now)
  "$scan" --mode 1 "$image" 2>/dev/null; t2=$(now)
  t_cat=$(elapsed "$t0" "$t1"); t_scan=$(elapsed "$t1" "$t2")
  printf 'round %d: cat %.3f s, belkor-scan %.3f s\n' "$r" "$t_cat" "$t_scan"
  best_cat=$(best "$t_cat" "$best_cat"); best_scan=$(best "$t_scan" "$best_scan")
done

mib=$((size / 1024 / 1024))
awk -v c="$best_cat" -v s="$best_scan" -v m="$mib" 'BEGIN {
  printf "cat          %8.0f MiB/s\n", m / c
  printf "belkor-scan  %8.0f MiB/s\n", m / s
  printf "ratio belkor-scan/cat: %.2f\n", c / s
}'
