#!/usr/bin/env bash
# Scans a 4 GiB image of random data with belkor-scan, the raw structure detector registered, in scan
# mode 1 (no partition listing, with the MOV/MP4 fragment scan) and in scan mode 0 (normal: partition
# listing first), and reads the same image with `cat IMG > /dev/null` in the same run; prints the
# throughputs and the ratios scan/cat.
#
#   bench/detector_scan_vs_cat.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-4g-random.img (made once when missing: 4 GiB from /dev/urandom).
# Random data is the detector's common case: every sector passes through its tests and almost none is
# taken, so the figure shows the cost of the per-sector tests themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-4g-random.img}
rounds=${2:-3}
size=$((4 * 1024 * 1024 * 1024))

if [ ! -f "$image" ]; then
  head -c "$size" /dev/urandom > "$image.part"
  mv "$image.part" "$image"
fi
size=$(stat -c %s "$image")

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null
scan=build/bench/tools/belkor-scan
if ! nm -C build/bench/engine/libBelkor.so | grep -c 'RawStructureDetector::ScanBlock' > /dev/null; then
  echo "the structure detector is not in build/bench/engine/libBelkor.so" >&2
  exit 1
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

cat "$image" > /dev/null
best_cat=
best_mode1=
best_mode0=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); cat "$image" > /dev/null; t1=$(now)
  "$scan" --mode 1 "$image" 2>/dev/null; t2=$(now)
  "$scan" --mode 0 "$image" 2>/dev/null; t3=$(now)
  t_cat=$(elapsed "$t0" "$t1"); t_mode1=$(elapsed "$t1" "$t2"); t_mode0=$(elapsed "$t2" "$t3")
  printf 'round %d: cat %.3f s, belkor-scan --mode 1 %.3f s, --mode 0 %.3f s\n' "$r" "$t_cat" "$t_mode1" "$t_mode0"
  best_cat=$(best "$t_cat" "$best_cat")
  best_mode1=$(best "$t_mode1" "$best_mode1")
  best_mode0=$(best "$t_mode0" "$best_mode0")
done

mib=$((size / 1024 / 1024))
awk -v c="$best_cat" -v s1="$best_mode1" -v s0="$best_mode0" -v m="$mib" 'BEGIN {
  printf "cat                    %8.0f MiB/s\n", m / c
  printf "belkor-scan --mode 1   %8.0f MiB/s\n", m / s1
  printf "belkor-scan --mode 0   %8.0f MiB/s\n", m / s0
  printf "ratio mode 1/cat: %.2f\n", c / s1
  printf "ratio mode 0/cat: %.2f\n", c / s0
}'
