#!/usr/bin/env bash
# The video-fragment scans (belkor-scan --mode 1, MOV/MP4, and --mode 3, MPEG-TS) and the normal scan
# (--mode 0) against `cat` of the same image, timed in turn in every round with the page cache warm, on
# random data (the target: at least 0.3 of cat's throughput) and on an image of zeros, the empty stretches
# of a disk, where there is nothing to analyse (the target: the normal scan's figure). Each scan is timed
# by its wall time and by its processor time (user + system, which a busy machine disturbs less). With
# BASE_REF set (a git ref such as main), the scan driver of that ref is timed in the same rounds
# (bench/build-ref.sh), so that old and new figures come from one run.
#
#   bench/fragment_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR] [SIZE-MIB] [ZEROS-MIB]
#
# The images (SIZE-MIB of AES-CTR noise, default 1024; ZEROS-MIB of zeros, default 4096, sparse) are made
# in IMAGE-DIR (default /tmp) when missing. BUILD_DIR (default build/bench) is the optimised build that the
# scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
dir=${2:-/tmp}
mib=${3:-1024}
zero_mib=${4:-4096}
build=${BUILD_DIR:-build/bench}
noise=$dir/corvane-bench-${mib}m-noise.img
zeros=$dir/corvane-bench-${zero_mib}m-zeros.img

if [ ! -f "$noise" ]; then
  echo "making $noise" >&2
  head -c $((mib * 1024 * 1024)) /dev/zero |
    openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$noise.part"
  mv "$noise.part" "$noise"
fi
[ -f "$zeros" ] || truncate -s $((zero_mib * 1024 * 1024)) "$zeros"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
names=(new)
scans=("$(realpath "$build/tools/belkor-scan")")
if [ -n "${BASE_REF:-}" ]; then
  names+=("$BASE_REF")
  scans+=("$(bench/build-ref.sh "$BASE_REF")")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: appends "NAME wall cpu" (seconds) to the round's figures.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk -v n="$name" '{ printf "%s %s %.2f\n", n, $1, $2 + $3 }' "$work/time" >>"$work/figures"
}

# measure IMAGE MIB WHAT: best of the rounds of cat and of every scan of the image.
measure() {
  local image=$1 size=$2 what=$3
  : >"$work/figures"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg); $size MiB of $what, best of $rounds rounds"
  cat "$image" >/dev/null  # into the page cache, as for every round after
  for ((r = 1; r <= rounds; r++)); do
    run cat cat "$image"
    for mode in 0 1 3; do
      for i in "${!scans[@]}"; do run "mode$mode/${names[$i]}" "${scans[$i]}" --mode "$mode" "$image"; done
    done
  done
  awk -v mib="$size" '
    !($1 in wall) { names[++n] = $1 }
    { if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2; if (!($1 in cpu) || $3 < cpu[$1]) cpu[$1] = $3 }
    END {
      printf "cat: %.3f s (%.0f MiB/s)\n", wall["cat"], mib / wall["cat"]
      for (i = 2; i <= n; i++)
        printf "%-16s %.3f s wall (%.2f of cat), %.2f s processor\n", names[i], wall[names[i]],
          wall["cat"] / wall[names[i]], cpu[names[i]]
    }' "$work/figures"
}

measure "$noise" "$mib" "random data"
measure "$zeros" "$zero_mib" "zeros"
