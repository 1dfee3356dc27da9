#!/usr/bin/env bash
# The video-fragment scans (belkor-scan --mode 1, MOV/MP4, and --mode 3, MPEG-TS) of random data against
# `cat` of the same image, timed in turn in every round with the page cache warm; the target is at least
# 0.3 of cat's throughput. Each scan is timed by its wall time and by its processor time (user + system,
# which a busy machine disturbs less). With BASE_REF set (a git ref such as main), the scan driver of that
# ref is timed in the same rounds (bench/build-ref.sh), so that old and new figures come from one run.
#
#   bench/fragment_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR] [SIZE-MIB]
#
# The image (SIZE-MIB of AES-CTR noise, default 1024) is made in IMAGE-DIR (default /tmp) when missing.
# BUILD_DIR (default build/bench) is the optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
dir=${2:-/tmp}
mib=${3:-1024}
build=${BUILD_DIR:-build/bench}
image=$dir/corvane-bench-${mib}m-noise.img

if [ ! -f "$image" ]; then
  echo "making $image" >&2
  head -c $((mib * 1024 * 1024)) /dev/zero |
    openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$image.part"
  mv "$image.part" "$image"
fi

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

echo "load average $(cut -d' ' -f1-3 /proc/loadavg); $mib MiB of random data, best of $rounds rounds"
cat "$image" >/dev/null  # into the page cache, as for every round after
for ((r = 1; r <= rounds; r++)); do
  run cat cat "$image"
  for mode in 1 3; do
    for i in "${!scans[@]}"; do run "mode$mode/${names[$i]}" "${scans[$i]}" --mode "$mode" "$image"; done
  done
done
awk -v mib="$mib" '
  !($1 in wall) { names[++n] = $1 }
  { if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2; if (!($1 in cpu) || $3 < cpu[$1]) cpu[$1] = $3 }
  END {
    printf "cat: %.3f s (%.0f MiB/s)\n", wall["cat"], mib / wall["cat"]
    for (i = 2; i <= n; i++)
      printf "%-16s %.3f s wall (%.2f of cat), %.2f s processor\n", names[i], wall[names[i]],
        wall["cat"] / wall[names[i]], cpu[names[i]]
  }' "$work/figures"
