#!/usr/bin/env bash
# Signature carving over whole images: an ordinary belkor-scan (scan mode 0: every registered parser and
# the structure detector; mode 1 would add the MOV/MP4 fragment scan) against `cat` of the same image in
# the same run, on three 4 GiB images:
#   random  random data: every sector is tested against every registration and almost none matches
#           (the cost of carving itself; the target is at least 0.6 of cat's throughput);
#   jpeg    dense with JPEG files: the JPEG fixtures, repeated, laid into noise back to back and apart
#           (tests/fixtures/noise/make-noise-fixture.sh), in a tile of about 1 MiB repeated to 4 GiB,
#           so that files start at every distance from the 8 MiB block borders;
#   media   dense with the TIFF fixtures (tests/fixtures/tiff, over 2 MiB each, so that a TIFF job
#           waits on every block and every block goes through the look-back cache) and the MP3, BMP,
#           RAR, DWG and EPS fixtures (tests/fixtures/media), laid out the same way.
# Prints the best of ROUNDS runs of each and the ratio scan/cat.
#
#   bench/carving_scan_vs_cat.sh [ROUNDS] [IMAGE-DIR]
#
# The images are made in IMAGE-DIR (default /tmp) when missing. BUILD_DIR (default build/bench) is the
# optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}
size=$((4 * 1024 * 1024 * 1024))

random_image=$dir/corvane-bench-4g-random.img
jpeg_image=$dir/corvane-bench-4g-jpeg.img
media_image=$dir/corvane-bench-4g-media.img

if [ ! -f "$random_image" ]; then
  echo "making $random_image" >&2
  head -c "$size" /dev/zero |
    openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 \
      >"$random_image.part"
  mv "$random_image.part" "$random_image"
fi

if [ ! -f "$jpeg_image" ]; then
  echo "making $jpeg_image" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  files=()
  for pass in $(seq 12); do
    for f in tests/fixtures/jpeg/*.jpg; do files+=("$f=jpg"); done
  done
  # A tile whose length is no multiple of 8 MiB, so that the repeats shift the files against the block
  # borders; doubled up to 4 GiB.
  tests/fixtures/noise/make-noise-fixture.sh --seed 11 --size $((1024 * 1024 + 7 * 512)) \
    "$work/tile" "$work/tile.tsv" "${files[@]}"
  tile_bytes=$(stat -c %s "$work/tile")
  cp "$work/tile" "$work/grow"
  while [ "$(stat -c %s "$work/grow")" -lt "$size" ]; do
    cat "$work/grow" "$work/grow" >"$work/next"
    mv "$work/next" "$work/grow"
  done
  truncate -s "$size" "$work/grow"
  mv "$work/grow" "$jpeg_image"
  echo "jpeg tile: $(wc -l <"$work/tile.tsv") files in $tile_bytes bytes" >&2
fi

# grow TILE IMAGE: the tile doubled up to 4 GiB.
grow() {
  cp "$1" "$1.grow"
  while [ "$(stat -c %s "$1.grow")" -lt "$size" ]; do
    cat "$1.grow" "$1.grow" >"$1.next"
    mv "$1.next" "$1.grow"
  done
  truncate -s "$size" "$1.grow"
  mv "$1.grow" "$2"
}

if [ ! -f "$media_image" ]; then
  echo "making $media_image" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  files=()
  for tiff in tests/fixtures/tiff/*.tif.xz; do
    name=$(basename "$tiff" .xz)
    xz -dc "$tiff" >"$work/$name"
    files+=("$work/$name")
    for f in tests/fixtures/media/*.mp3 tests/fixtures/media/*.bmp tests/fixtures/media/*.rar \
      tests/fixtures/media/*.dwg tests/fixtures/media/*.eps; do files+=("$f"); done
  done
  tests/fixtures/noise/make-noise-fixture.sh --seed 12 "$work/tile" "$work/tile.tsv" "${files[@]}"
  echo "media tile: $(wc -l <"$work/tile.tsv") files in $(stat -c %s "$work/tile") bytes" >&2
  grow "$work/tile" "$media_image"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scan=$build/tools/belkor-scan

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

measure() {
  local name=$1 image=$2 best_cat= best_scan=
  cat "$image" >/dev/null  # into the page cache, as for every round after
  for ((r = 1; r <= rounds; r++)); do
    local t0 t1 t2
    t0=$(now); cat "$image" >/dev/null; t1=$(now)
    "$scan" --mode 0 "$image" 2>/dev/null; t2=$(now)
    local t_cat t_scan
    t_cat=$(elapsed "$t0" "$t1"); t_scan=$(elapsed "$t1" "$t2")
    printf '%s round %d: cat %.3f s, belkor-scan %.3f s\n' "$name" "$r" "$t_cat" "$t_scan"
    best_cat=$(best "$t_cat" "$best_cat"); best_scan=$(best "$t_scan" "$best_scan")
  done
  local mib=$(($(stat -c %s "$image") / 1024 / 1024))
  awk -v n="$name" -v c="$best_cat" -v s="$best_scan" -v m="$mib" 'BEGIN {
    printf "%-6s cat %6.0f MiB/s, belkor-scan %6.0f MiB/s, ratio belkor-scan/cat: %.2f\n", n, m / c, m / s, c / s
  }'
}

measure random "$random_image"
measure jpeg "$jpeg_image"
measure media "$media_image"
