#!/usr/bin/env bash
# Memory per carved file: the peak memory (/usr/bin/time -v) of belkor-scan --list over two images of
# JPEG files laid back to back, one with N files and one with 4N, and the growth per file between them,
# (peak(4N) - peak(N)) / 3N, which leaves out what a scan needs whatever it finds. The target is at most
# 0.5 KiB per file.
#
#   bench/carved_file_memory.sh [N] [IMAGE-DIR] [JPEG]
#
# N defaults to 131072 (the larger image then holds 524,288 files: 3.3 GiB with the default JPEG);
# JPEG defaults to tests/fixtures/jpeg/baseline.jpg (a picture without metadata; exif-le.jpg gives
# files with a metadata record). The images are made in IMAGE-DIR (default /tmp) when missing. With
# BASE_REF set (a git ref such as main), the scan driver of that ref is measured in the same run
# (bench/build-ref.sh). BUILD_DIR (default build/bench) is the optimised build the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${1:-131072}
dir=${2:-/tmp}
jpeg=${3:-tests/fixtures/jpeg/baseline.jpg}
build=${BUILD_DIR:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scans=("$(realpath "$build/tools/belkor-scan")")
[ -z "${BASE_REF:-}" ] || scans+=("$(bench/build-ref.sh "$BASE_REF")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# image FILES: an image of FILES copies of the JPEG, each padded to whole sectors.
image() {
  local path
  path=$dir/corvane-bench-jpegs-$1-$(basename "$jpeg" .jpg).img
  if [ ! -f "$path" ]; then
    echo "making $path" >&2
    cp "$jpeg" "$work/one"
    truncate -s $((($(stat -c %s "$jpeg") + 511) / 512 * 512)) "$work/one"
    for _ in $(seq 1024); do cat "$work/one"; done >"$work/tile"
    for _ in $(seq $(($1 / 1024))); do cat "$work/tile"; done >"$path.part"
    mv "$path.part" "$path"
  fi
  echo "$path"
}
small=$(image "$n")
large=$(image $((4 * n)))

peak() {  # SCAN IMAGE: peak memory in KiB
  /usr/bin/time -f '%M' -o "$work/time" "$1" "$2" --list "$work/list" >/dev/null 2>&1
  tail -1 "$work/time"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg); $(basename "$jpeg") x $n and x $((4 * n))"
for scan in "${scans[@]}"; do
  a=$(peak "$scan" "$small")
  b=$(peak "$scan" "$large")
  files=$(grep -c $'\tdeleted-file\t' "$work/list" || true)
  awk -v s="$scan" -v a="$a" -v b="$b" -v n="$n" -v f="$files" 'BEGIN {
    per = (b - a) * 1024 / (3 * n)
    printf "%s\n  peak %d MiB with %d files, %d MiB with %d files (%d listed): %.0f bytes (%.2f KiB) per carved file\n",
      s, a / 1024, n, b / 1024, 4 * n, f, per, per / 1024
  }'
done
