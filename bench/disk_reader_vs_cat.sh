#!/usr/bin/env bash
# Reads a 1 GiB image with `cat IMG > /dev/null` and through DiskReader in blocks of 16384 sectors, in the
# same run, and prints both throughputs and the ratio DiskReader/cat (target: at least 0.9).
#
#   bench/disk_reader_vs_cat.sh [IMAGE] [ROUNDS]
#
# IMAGE defaults to /tmp/corvane-bench-1g.img and is made (random data) when it is missing or not 1 GiB.
# The page cache is warmed first; the rounds alternate cat and DiskReader and the best of each counts.
# DiskReader takes data that is in the page cache directly; the run also shows the figure for the timed
# worker path alone, which data that has to come from the device takes.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-1g.img}
rounds=${2:-5}
size=$((1024 * 1024 * 1024))

if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne "$size" ]; then
  echo "making $image (1 GiB of random data)"
  head -c "$size" /dev/urandom > "$image.tmp"
  mv "$image.tmp" "$image"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target disk_reader_bench >/dev/null
bench=build/bench/bench/disk_reader_bench

# Warm the page cache, so that both read memory and the figure is the reader's own cost.
cat "$image" > /dev/null
cat "$image" > /dev/null
"$bench" "$image" 1 >/dev/null 2>&1

now() { date +%s.%N; }
best_cat=
best_dr=
best_wk=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  cat "$image" > /dev/null
  t1=$(now)
  t_cat=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
  t_dr=$("$bench" "$image" 1 2>/dev/null)
  t_wk=$("$bench" "$image" 1 --worker-only 2>/dev/null)
  printf 'round %d: cat %.3f s, DiskReader %.3f s (worker path only: %.3f s)\n' "$r" "$t_cat" "$t_dr" "$t_wk"
  best_cat=$(awk -v t="$t_cat" -v b="${best_cat:-1e30}" 'BEGIN { print (t < b ? t : b) }')
  best_dr=$(awk -v t="$t_dr" -v b="${best_dr:-1e30}" 'BEGIN { print (t < b ? t : b) }')
  best_wk=$(awk -v t="$t_wk" -v b="${best_wk:-1e30}" 'BEGIN { print (t < b ? t : b) }')
done

mib=$((size / 1024 / 1024))
awk -v c="$best_cat" -v d="$best_dr" -v w="$best_wk" -v m="$mib" 'BEGIN {
  printf "cat                     %8.0f MiB/s\n", m / c
  printf "DiskReader              %8.0f MiB/s (16384-sector blocks)\n", m / d
  printf "DiskReader, worker only %8.0f MiB/s (as for data not yet in the page cache)\n", m / w
  printf "ratio DiskReader/cat: %.2f (worker only: %.2f)\n", c / d, c / w
}'
