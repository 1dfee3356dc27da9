#!/usr/bin/env bash
# A disk that answers each request after a delay (a disk behind a USB hub, a card reader): a loop device
# over a 256 MiB image of random data served by a FUSE file whose reads each answer after DELAY (1 ms and
# 3 ms), taking requests side by side as a disk with a queue does (bench_faulty_image --concurrent).
# Each round reads the device, its page cache dropped first, with `cat`, and scans it with belkor-scan in
# modes 0, 1 and 3, and with REF_SCAN (a driver of an earlier build, bench/build-ref.sh) where given, in
# the same run. Prints each one's best time, and its ratio to cat and to the reference (target: within
# 1.1 x of both).
#
#   [REF_SCAN=PATH] bench/latency_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR]
#
# Needs root and /dev/fuse. BUILD_DIR (default build/bench) is the optimised build the driver comes from.
#
# Measured on a virtual machine of 8 cores, quiet, Linux 6.18, best of 10 rounds, reference 525d65a (which
# reads through the page cache with the kernel's read-ahead), the requests past the page cache asked by a
# helper process:
#   delay  cat      mode 0   mode 1   mode 3   | 525d65a mode 0 / 1 / 3
#   1 ms   0.122 s  0.165 s  0.182 s  0.164 s  | 0.169 s  0.176 s  0.152 s
#   3 ms   0.196 s  0.189 s  0.210 s  0.177 s  | 0.186 s  0.198 s  0.178 s
# 0.98-1.08 x 525d65a at 1 ms, 0.99-1.06 x at 3 ms (mode 0 at 3 ms, medians of 12 alternating runs: 208.5 ms
# against 211.9 ms); cat of this device varies from 0.1 s to 0.6 s from one run to the next, and where it
# reads faster than the scan analyses (about 1.5 GB/s here), no scan keeps up with it. Once under way the
# pass reads as fast as 525d65a; what it still pays before is the fork of the read helpers' maker (about
# 4 ms of the scan's own time, wherever it is made: the fork and the copies of pages it leaves behind), and
# the window's ramp: eight requests asked at once, then 64, the level of eight measured within the opening's
# round trip (the first 8 MiB take 5 ms longer at 1 ms and at 3 ms). The boot-sector copies cost two round
# trips, as for 525d65a: the first sector with the copies near the start, then those at the end. Mode 1
# keeps every block for its look-back, and each new block buffer's pages are made as it is first taken: on
# this machine up to 20 ms per 8 MiB in some runs (huge pages the host took back), which 525d65a pays as
# well; the pass's stage holds a window's answers more while the scan is busy so.
# The build that kept two requests in flight took 1.9-4.2 s: 3.7 x cat at 1 ms and 7.5-8 x at 3 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PATH:/usr/sbin:/sbin

rounds=${1:-3}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}
image=$dir/corvane-bench-256m-noise.img
size=$((256 * 1024 * 1024))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan bench_faulty_image page_cache >/dev/null
scan=$(realpath "$build/tools/belkor-scan")
faulty=$(realpath "$build/bench/bench_faulty_image")
cache=$(realpath "$build/bench/page_cache")
ref=${REF_SCAN:-}

if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne "$size" ]; then
  head -c "$size" /dev/urandom >"$image.tmp"
  mv "$image.tmp" "$image"
fi

work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null && wait "$server"; }
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
declare -A best
# timed NAME COMMAND...: runs it on $device, its page cache dropped first; keeps the best time of NAME. A
# run that fails ends the benchmark: its time would tell nothing.
timed() {
  local name=$1
  shift
  "$cache" evict "$device"
  local t0 t1 t
  t0=$(now)
  "$@" >/dev/null 2>"$work/timed.err" || { echo "$name failed: $(cat "$work/timed.err")" >&2; exit 1; }
  t1=$(now)
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  best[$name]=$(awk -v t="$t" -v b="${best[$name]:-1e30}" 'BEGIN { print (t < b ? t : b) }')
}

for delay in 0.001 0.003; do
  "$faulty" --concurrent --slow "0:$size:$delay" "$image" >"$work/served.txt" 2>"$work/served.err" &
  server=$!
  for _ in $(seq 600); do
    { [ -s "$work/served.txt" ] || ! kill -0 "$server" 2>/dev/null; } && break
    sleep 0.1
  done
  device=$(head -n 1 "$work/served.txt")
  [ -n "$device" ] || { cat "$work/served.err"; exit 1; }
  best=()
  for ((round = 1; round <= rounds; round++)); do
    timed cat cat "$device"
    for mode in 0 1 3; do
      timed "mode$mode" "$scan" --mode "$mode" "$device"
      [ -z "$ref" ] || timed "ref$mode" "$ref" --mode "$mode" "$device"
    done
  done
  kill "$server" && wait "$server" || true
  server=
  printf 'delay %s s per request, best of %d rounds:\n' "$delay" "$rounds"
  printf '  cat     %6.3f s\n' "${best[cat]}"
  for mode in 0 1 3; do
    line=$(awk -v m="$mode" -v s="${best[mode$mode]}" -v c="${best[cat]}" 'BEGIN { printf "  mode %s  %6.3f s  %.2f x cat", m, s, s / c }')
    [ -z "$ref" ] || line="$line$(awk -v s="${best[mode$mode]}" -v r="${best[ref$mode]}" 'BEGIN { printf "  reference %6.3f s  %.2f x reference", r, s / r }')"
    echo "$line"
  done
done
