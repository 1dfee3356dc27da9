#!/usr/bin/env bash
# What a disk with a few slow bad sectors costs belkor-scan, against GNU ddrescue on the same device.
#
# A 64 MiB FAT32 volume holds 8 photos (random data, 300 KiB each); 16 of their sectors fail after
# DELAY seconds (2 by default), two in each photo, served as a block device (a loop device over a FUSE
# file, faulty_image, that keeps a queue of requests as a disk does). LAYOUT says where they lie:
#   apart     100 KiB apart, each in a 64 KiB cluster of its own (ddrescue's default cluster at -b 512)
#   together  8 KiB apart, the two of a photo in one cluster (which ddrescue -n does not read between)
# Each round times, on a device whose page cache was emptied first, belkor-scan's scan and export of the
# device (`--export`, what a user recovering the photos runs) and `ddrescue -d -b 512 -n` of it, and counts
# how often each failing sector was asked for. Prints the best time of each, their ratio (target at most
# 1.5 x), the most asks of one failing sector (target at most 2) and whether the export lost exactly the
# failing sectors.
#
#   bench/failing_photos_vs_ddrescue.sh [ROUNDS] [LAYOUT] [DELAY]
#
# Needs root, /dev/fuse, mtools and dosfstools; installs gddrescue when missing. BUILD_DIR (default
# build/bench) is the optimised build the scan driver comes from.
#
# Measured (8 cores, Linux 6.18, best of 2 rounds, 2 s per failing read):
#   apart     scan and export 44.6 s, ddrescue -n 64.3 s: 0.69 x; most asks of a failing sector 2 (ddrescue 4)
#   together  scan and export 42.2 s, ddrescue -n 50.3 s: 0.84 x; most asks 2 (ddrescue 4)
# Each export lost exactly the two failing sectors of each photo.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PATH:/usr/sbin:/sbin

rounds=${1:-3}
layout=${2:-apart}
delay=${3:-2}
build=${BUILD_DIR:-build/bench}
case $layout in
  apart) second=$((100 << 10)) ;;
  together) second=$((8 << 10)) ;;
  *) echo "LAYOUT is apart or together" >&2; exit 2 ;;
esac

command -v ddrescue >/dev/null || apt-get install -y -qq gddrescue >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan bench_faulty_image >/dev/null
scan=$(realpath "$build/tools/belkor-scan")
faulty=$(realpath "$build/bench/bench_faulty_image")
source tests/tools/faulty-serve.sh
needs mcopy mkfs.fat

image=$work/photos.img
truncate -s 64M "$image"
mkfs.fat -F 32 -n PHOTOS "$image" >/dev/null
mkdir "$work/photos"
for i in $(seq 1 8); do
  head -c $((300 << 10)) /dev/urandom >"$work/photos/p$i.jpg"
  mcopy -i "$image" "$work/photos/p$i.jpg" "::p$i.jpg"
done
# The byte offset of each photo's data in the image (each is written in one run of clusters).
mapfile -t starts < <(python3 - "$image" "$work/photos" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(1, 9):
    head = open(f"{sys.argv[2]}/p{i}.jpg", "rb").read(4096)
    print(data.index(head))
PY
)
bad=()
faults=()
for s in "${starts[@]}"; do
  for at in $((s + (60 << 10))) $((s + (60 << 10) + second)); do
    bad+=("$at")
    faults+=(--slow-fail "$at:512:$delay")
  done
done
serve_with "$image" --concurrent "${faults[@]}"

: >"$work/figures"
for ((r = 1; r <= rounds; r++)); do
  blockdev --flushbufs "$device"
  rm -rf "$work/out"
  : >"$work/reads.log"
  /usr/bin/time -f "scan %e" -a -o "$work/figures" "$scan" --export "$work/out" "$device" >/dev/null 2>"$work/scan.err" || true
  cp "$work/reads.log" "$work/scan-reads.log"
  blockdev --flushbufs "$device"
  rm -f "$work/rescued.img" "$work/rescued.map"
  /usr/bin/time -f "ddrescue %e" -a -o "$work/figures" ddrescue -q -d -b 512 -n "$device" "$work/rescued.img" "$work/rescued.map" >/dev/null 2>&1 || true
  cp "$work/reads.log" "$work/ddrescue-reads.log"
done

# asks LOG: the most reads of one failing sector in LOG.
asks() {
  awk -v list="${bad[*]}" 'BEGIN { n = split(list, b, " ") }
    { for (i = 1; i <= n; i++) if ($2 <= b[i] && b[i] < $2 + $3) c[i]++ }
    END { m = 0; for (i = 1; i <= n; i++) if (c[i] > m) m = c[i]; print m }' "$1"
}
# How many sectors of each exported photo differ from the photo (target: its two failing ones).
lost=$(python3 - "$work/photos" "$work/out" <<'PY'
import pathlib, sys
out = []
for i in range(1, 9):
    found = sorted(pathlib.Path(sys.argv[2]).rglob(f"p{i}.jpg*"))
    if not found:
        out.append("missing")
        continue
    a, b = (pathlib.Path(sys.argv[1]) / f"p{i}.jpg").read_bytes(), found[0].read_bytes()
    out.append(str(sum(a[k:k + 512] != b[k:k + 512] for k in range(0, len(a), 512))))
print(" ".join(out))
PY
)
grep -m 1 "could not be read" "$work/scan.err" || true
awk -v layout="$layout" -v delay="$delay" -v rounds="$rounds" -v scanAsks="$(asks "$work/scan-reads.log")" \
  -v ddAsks="$(asks "$work/ddrescue-reads.log")" -v lost="$lost" '
  { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; all[$1] = all[$1] " " $2 }
  END {
    printf "16 sectors failing after %s s, %s, best of %d: scan and export %.1f s (%s), ddrescue -n %.1f s (%s): %.2f x (target at most 1.5 x)\n",
      delay, layout, rounds, best["scan"], substr(all["scan"], 2), best["ddrescue"], substr(all["ddrescue"], 2), best["scan"] / best["ddrescue"]
    printf "most asks of one failing sector: scan %d, ddrescue %d (target at most 2); sectors lost per photo: %s (target 2 each)\n",
      scanAsks, ddAsks, lost }' "$work/figures"
