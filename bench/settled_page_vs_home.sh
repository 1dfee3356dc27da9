#!/usr/bin/env bash
# What the main window's UI thread (and the whole process) spends over the same seconds while nothing
# moves on screen: on the home page, the reference, and on the scan page of a settled scan, with its
# "scan complete" dialog open and once it is closed; all in one run of the program on a virtual X
# display. Prints each figure and the ratios of the settled page to the home page.
#
#   bench/settled_page_vs_home.sh [IMAGE] [SECONDS]
#
# IMAGE defaults to the FAT32 fixture; SECONDS (each span) to 10.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${2:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-settled-XXXXXX")
image=${1:-}
if [ -z "$image" ]; then
  image=$work/fat32.img
  xz -dc tests/fixtures/fat/fat32.img.xz > "$image"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target settled_page_bench >/dev/null
bench=$PWD/build/bench/bench/settled_page_bench

display=:$((60 + RANDOM % 30))
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=:$((${display#:} + 1)); done
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

DISPLAY=$display QT_QPA_PLATFORM=xcb "$bench" "$image" "$seconds" > "$work/out.txt" 2>/dev/null
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/out.txt"; }
# A home page that spends next to nothing is taken as 1 ms, so that the ratio stays a number.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / (b < 1 ? 1 : b) }'; }
printf 'image %s (%s files), %s s each\n' "$image" "$(value files)" "$seconds"
printf '%-34s %9s %9s\n' "" "UI thread" "process"
printf '%-34s %6s ms %6s ms\n' "home page" "$(value home_ui_ms)" "$(value home_process_ms)"
printf '%-34s %6s ms %6s ms\n' "settled page, dialog open" "$(value dialog_ui_ms)" "$(value dialog_process_ms)"
printf '%-34s %6s ms %6s ms\n' "settled page" "$(value settled_ui_ms)" "$(value settled_process_ms)"
printf 'ratio settled page / home page (UI thread): %s with the dialog open, %s without\n' \
  "$(ratio "$(value dialog_ui_ms)" "$(value home_ui_ms)")" "$(ratio "$(value settled_ui_ms)" "$(value home_ui_ms)")"
