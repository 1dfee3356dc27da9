#!/usr/bin/env bash
# A scan of a disk whose first sector fails after 2 s, with the home page's listing of places beside it,
# as in the program: a loop device over a 64 MiB NTFS image served by a FUSE file (bench_faulty_image
# --slow-fail) is listed until it answers, then read whole in the scan's blocks, alone and with the
# listing made every 2 s beside the pass (bench/listing_beside_scan.cpp), each on a device served anew.
# Prints the pass's time and how many reads of the first sector the device answered meanwhile, for this
# build and for REF (a listing_beside_scan of an earlier build, bench/build-ref.sh REF listing_beside_scan)
# where given, in the same run. Other engineers' disks are listed too: a run is one sample, not a figure
# to quote alone.
#
#   [REF=PATH] bench/listing_beside_scan.sh [ROUNDS]    (a round with REF takes minutes)
#
# Needs root and /dev/fuse. BUILD_DIR (default build/bench) is the optimised build the harness comes from.
#
# Measured (8 cores shared with other builds, two runs of 2 rounds; reference 1b3c8034, whose listings
# read the disk each time: its listing before the pass never shows the disk answering, and its last reads
# overlap the pass):
#                       pass           reads of sector 0 in the run
#   this build alone    6.22-6.41 s    6
#   this build, beside  6.18-6.45 s    6
#   1b3c8034 alone      9.93-15.02 s   17-65
#   1b3c8034, beside    32.2-309.3 s   75-163
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PATH:/usr/sbin:/sbin

rounds=${1:-1}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target listing_beside_scan bench_faulty_image -j 4 >/dev/null
faulty=$(realpath "$build/bench/bench_faulty_image")
harness=$(realpath "$build/bench/listing_beside_scan")
ref=${REF:-}

[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || { echo "SKIP: needs root and /dev/fuse"; exit 0; }
command -v mkntfs >/dev/null || { echo "SKIP: mkntfs is missing"; exit 0; }
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 64M "$work/disk.img"
mkntfs -q -F -f -L BESIDE "$work/disk.img" >/dev/null 2>&1

# run NAME HARNESS [--relist]: one pass on a device served anew.
run() {
  local name=$1 program=$2
  shift 2
  rm -f "$work/out.txt" "$work/reads.log"
  "$faulty" --slow-fail 0:512:2 --log "$work/reads.log" "$work/disk.img" >"$work/out.txt" 2>"$work/err.txt" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/out.txt" ] && break; sleep 0.1; done
  local loop
  loop=$(head -n1 "$work/out.txt")
  [ -b "$loop" ] || { echo "SKIP: no loop device over the served file: $(cat "$work/err.txt")"; exit 0; }
  local before result
  before=$(awk '$2 < 512' "$work/reads.log" | wc -l)
  result=$("$program" "$loop" "$@")
  printf '%-24s %s, %s reads of sector 0 during the run\n' "$name" "$result" \
    $(($(awk '$2 < 512' "$work/reads.log" | wc -l) - before))
  kill "$server" && wait "$server" 2>/dev/null || true
  server=
}

for round in $(seq "$rounds"); do
  echo "round $round"
  run "alone" "$harness"
  run "listing beside" "$harness" --relist
  if [ -n "$ref" ]; then
    run "REF alone" "$ref"
    run "REF listing beside" "$ref" --relist
  fi
done
