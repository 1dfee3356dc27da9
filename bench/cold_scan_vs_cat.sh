#!/usr/bin/env bash
# Cold-cache scans: a 4 GiB image of real data is dropped from the page cache before every run, then read
# by `cat IMG > /dev/null`, by `dd iflag=direct bs=8M` (unbuffered, one request at a time) and scanned by
# belkor-scan in scan mode 0 (the ordinary scan: partition listing, then every registered parser) and in
# scan mode 1 (the same plus the MOV/MP4 fragment scan, which costs processor time of its own) and in
# scan mode 3, in the same run. Prints each one's throughput, the ratios scan/cat and scan/dd (target for the ordinary scan:
# at least 0.9 of cat), and how much the page cache grew during each (target for the scans: under 256 MiB):
#   Cached   growth of "Cached" in /proc/meminfo (the whole machine: other programs add to it)
#   before   MiB of the image in the page cache when the run started (0: the run was cold)
#   image    MiB of the image in the page cache afterwards (the reader's own share)
#
#   bench/cold_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR]
#
# Measured (one run each, 4 GiB of random data dropped from the page cache before each, Linux 6.18, 8
# busy cores; the image's pages in the page cache afterwards by `fincore`):
#   cat 2.53 s, 3999 MiB left; scan modes 0 / 1 / 3: 8.09 s / 7.26 s / 7.02 s, 0 MiB left each;
#   525d65a: 6.76 s / 7.43 s / 7.06 s, 0 MiB left each.
# With a disk read past the page cache (images are read as before): cat 4.46 s, 4093 MiB left; scan modes
# 0 / 1 / 3: 7.53 s / 7.73 s / 7.71 s, at most 1 MiB left.
#
# The image (random data from openssl, seeded) is made in IMAGE-DIR (default /tmp) and deleted at the end.
# BUILD_DIR (default build/bench) is the optimised build the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}
size=$((4 * 1024 * 1024 * 1024))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan page_cache >/dev/null
scan=$build/tools/belkor-scan
cache=$build/bench/page_cache

work=$(mktemp -d "$dir/corvane-cold-XXXXXX")
trap 'rm -rf "$work"' EXIT
image=$work/image.img
echo "making $image (4 GiB of random data)" >&2
head -c "$size" /dev/zero |
  openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$image"
sync "$image"

now() { date +%s.%N; }
cached_mib() { awk '/^Cached:/ { print int($2 / 1024) }' /proc/meminfo; }

declare -A best growth resident
names=(cat dd scan-mode1 scan-mode0 scan-mode3)
run_one() {
  local name=$1
  shift
  "$cache" evict "$image"
  local c0 t0 t1 c1 r b
  b=$("$cache" resident "$image")
  c0=$(cached_mib)
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  c1=$(cached_mib)
  r=$("$cache" resident "$image")
  local t
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  printf '  %-11s %7.3f s  before %5d MiB  Cached %+6d MiB  image %5d MiB\n' "$name" "$t" "$b" $((c1 - c0)) "$r"
  best[$name]=$(awk -v t="$t" -v b="${best[$name]:-1e30}" 'BEGIN { print (t < b ? t : b) }')
  growth[$name]=$(((c1 - c0) > ${growth[$name]:--999999} ? c1 - c0 : ${growth[$name]:--999999}))
  resident[$name]=$((r > ${resident[$name]:-0} ? r : ${resident[$name]:-0}))
}

for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  run_one cat cat "$image"
  run_one dd dd if="$image" of=/dev/null iflag=direct bs=8M status=none
  run_one scan-mode1 "$scan" --mode 1 "$image"
  run_one scan-mode0 "$scan" --mode 0 "$image"
  run_one scan-mode3 "$scan" --mode 3 "$image"
done

mib=$((size / 1024 / 1024))
echo "best of $rounds rounds, each read cold (throughput; largest page-cache growth of any round):"
for name in "${names[@]}"; do
  awk -v n="$name" -v t="${best[$name]}" -v m="$mib" -v g="${growth[$name]}" -v r="${resident[$name]}" 'BEGIN {
    printf "%-11s %7.0f MiB/s  Cached %+6d MiB  image %5d MiB\n", n, m / t, g, r
  }'
done
for name in scan-mode1 scan-mode0 scan-mode3; do
  awk -v n="$name" -v s="${best[$name]}" -v c="${best[cat]}" -v d="${best[dd]}" 'BEGIN {
    printf "ratio %s/cat: %.2f  %s/dd-direct: %.2f\n", n, c / s, n, d / s
  }'
done
