#!/usr/bin/env bash
# The MOV/MP4 video-fragment scan (belkor-scan --mode 1: carving, structure detection and the fragment
# scan of every block, then the rebuild) against `cat` of the same image in the same run, and its peak
# memory (/usr/bin/time -v) on a 1 GiB and a 4 GiB image of the same content: the 24 MiB fragmented-video
# image of the tests (tests/fixtures/video/make-fragmented-image.py: five videos in pieces between noise)
# repeated. Peak memory should stay flat as the image grows.
#
#   bench/video_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR]
#
# The images are made in IMAGE-DIR (default /tmp) when missing. BUILD_DIR (default build/bench) is the
# optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}

tile=$dir/corvane-bench-video-tile.img
if [ ! -f "$tile" ]; then
  python3 tests/fixtures/video/make-fragmented-image.py "$tile" "$tile.tsv"
fi
make_image() {  # NAME GIB
  local image=$dir/corvane-bench-video-$1.img size=$(($2 * 1024 * 1024 * 1024))
  if [ ! -f "$image" ]; then
    echo "making $image" >&2
    cp "$tile" "$image.part"
    while [ "$(stat -c %s "$image.part")" -lt "$size" ]; do
      cat "$image.part" "$image.part" >"$image.next"
      mv "$image.next" "$image.part"
    done
    truncate -s "$size" "$image.part"
    mv "$image.part" "$image"
  fi
  echo "$image"
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scan=$build/tools/belkor-scan

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

measure() {
  local name=$1 image=$2 best_cat= best_scan= peak=0
  cat "$image" >/dev/null  # into the page cache, as for every round after
  for ((r = 1; r <= rounds; r++)); do
    local t0 t1 t2
    t0=$(now); cat "$image" >/dev/null; t1=$(now)
    /usr/bin/time -v -o "$dir/corvane-bench-video.time" "$scan" --mode 1 --list "$dir/corvane-bench-video.list" \
      "$image" 2>/dev/null
    t2=$(now)
    local t_cat t_scan kib
    t_cat=$(elapsed "$t0" "$t1"); t_scan=$(elapsed "$t1" "$t2")
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/corvane-bench-video.time")
    ((kib > peak)) && peak=$kib
    printf '%s round %d: cat %.3f s, belkor-scan %.3f s, peak %d MiB\n' "$name" "$r" "$t_cat" "$t_scan" $((kib / 1024))
    best_cat=$(best "$t_cat" "$best_cat"); best_scan=$(best "$t_scan" "$best_scan")
  done
  local mib=$(($(stat -c %s "$image") / 1024 / 1024))
  local rebuilt
  rebuilt=$(grep -c $'\t视频文件\t.*\tfile\t' "$dir/corvane-bench-video.list" || true)
  awk -v n="$name" -v c="$best_cat" -v s="$best_scan" -v m="$mib" -v p="$peak" -v f="$rebuilt" 'BEGIN {
    printf "%-5s cat %6.0f MiB/s, belkor-scan %6.0f MiB/s, ratio belkor-scan/cat: %.2f, peak memory %d MiB, %d videos rebuilt\n",
      n, m / c, m / s, c / s, p / 1024, f
  }'
}

measure 1GiB "$(make_image 1g 1)"
measure 4GiB "$(make_image 4g 4)"
