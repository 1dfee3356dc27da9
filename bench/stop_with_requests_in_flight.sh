#!/usr/bin/env bash
# What a stop costs where a disk turns to failing sectors while the scan has many requests in flight: a
# loop device over a 64 MiB image served by a FUSE file (bench_faulty_image --concurrent, requests side by
# side) whose first 32 MiB and 4 KiB answer each request after DELAY, so that the scan's requests in
# flight grow, and whose reads from there on fail after FAIL seconds. SIGTERM as soon as the scan asks
# the first failing sector; prints for each run the seconds to "stopped" and to the process's end, and
# how many reads of the failing part reached the disk in all (the requests in flight when it turned) and
# after the signal.
#
#   bench/stop_with_requests_in_flight.sh [RUNS] [DELAY] [FAIL]   (defaults 4, 0.001, 1)
#
# Needs root and /dev/fuse. BUILD_DIR (default build/bench) is the optimised build the driver comes from.
#
# Measured (8 busy cores, Linux 6.18, optimised build, 3 runs each), FAIL 1 s: at DELAY 1 ms, 4-16 reads
# of the failing part (the requests in flight when it turned), 0-6 of them after the signal, "stopped"
# after 1.01-1.03 s, the end after 1.06-1.08 s; at 10 ms, 16-32 reads, "stopped" after 0.97-1.01 s, the
# end after 1.04-1.08 s; at 50 ms, 32 reads, 0-18 after the signal, "stopped" after 1.00-1.02 s, the end
# after 1.07-1.09 s. The requests in flight fail side by side: a stop costs one failing read, not one per
# request in flight, and stays within 3 s with the window at its largest.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PATH:/usr/sbin:/sbin

runs=${1:-4}
delay=${2:-0.001}
failafter=${3:-1}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan bench_faulty_image >/dev/null
scan=$(realpath "$build/tools/belkor-scan")
faulty=$(realpath "$build/bench/bench_faulty_image")

work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null && wait "$server"; }
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 64M "$work/disk.img"
turn=$(((32 << 20) + 4096))
# Reads of the failing part by the scan: whatever looks at a new disk (udev) reads its last 4 MiB too.
in_failing() {
  awk -v t="$1" -v op="$2" -v turn="$turn" \
    '(op == "after" ? $1 > t : $1 <= t) && $2 + $3 > turn && $2 < 60 * 1048576' "$work/reads.log" | wc -l
}

for _ in $(seq "$runs"); do
  rm -f "$work/reads.log" "$work/served.txt" "$work/err.txt"
  "$faulty" --concurrent --slow-fail "$turn:$(((64 << 20) - turn)):$failafter" --slow "0:$turn:$delay" \
    --log "$work/reads.log" "$work/disk.img" >"$work/served.txt" 2>"$work/served.err" &
  server=$!
  for _ in $(seq 600); do
    { [ -s "$work/served.txt" ] || ! kill -0 "$server" 2>/dev/null; } && break
    sleep 0.1
  done
  device=$(head -n 1 "$work/served.txt")
  [ -n "$device" ] || { cat "$work/served.err"; exit 1; }
  touch "$work/err.txt"
  "$scan" --list "$work/list.txt" "$device" >/dev/null 2>"$work/err.txt" &
  run=$!
  until [ "$(in_failing 1e30 before)" -gt 0 ]; do sleep 0.02; done
  signalled=$(date +%s.%N)
  kill -TERM "$run"
  stopped=
  while kill -0 "$run" 2>/dev/null; do
    [ -n "$stopped" ] || ! grep -q '^stopped$' "$work/err.txt" || stopped=$(date +%s.%N)
    sleep 0.01
  done
  ended=$(date +%s.%N)
  wait "$run" || true
  [ -n "$stopped" ] || stopped=$ended
  awk -v s="$signalled" -v a="$stopped" -v e="$ended" -v b="$(in_failing "$signalled" before)" \
    -v f="$(in_failing "$signalled" after)" \
    'BEGIN { printf "stopped after %.2f s, ended after %.2f s; failing reads %d, after the signal %d\n", a - s, e - s, b + f, f }'
  kill "$server" && wait "$server" || true
  server=
done
