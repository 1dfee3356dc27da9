#!/usr/bin/env bash
# An ordinary scan (mode 0, every registered parser) of an image dense with MPEG transport streams
# against one of random data of the same size, in the same run; the target is a ratio of at least 0.8
# (the transport-stream image scanned at 0.8 of the noise image's speed or better). Each transport stream
# in the image starts a job of the MTS parser wherever a program association packet lies at a sector
# start; the jobs must end with their stream instead of walking all later data. The MPEG-TS fragment scan
# (mode 3) of the same image is timed as well.
#
#   bench/mts_scan_vs_noise.sh [ROUNDS] [IMAGE-DIR] [SIZE-MIB]
#
# The images are made in IMAGE-DIR (default /tmp) when missing: copies of the fixture stream
# (tests/fixtures/containers/stream.m2ts) with a few sectors of noise between them, and noise alone.
# BUILD_DIR (default build/bench) is the optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
dir=${2:-/tmp}
mib=${3:-2048}
build=${BUILD_DIR:-build/bench}
size=$((mib * 1024 * 1024))
noise_image=$dir/corvane-bench-${mib}m-noise.img
mts_image=$dir/corvane-bench-${mib}m-mts.img

noise() { head -c "$1" /dev/zero | openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv "$2"; }

if [ ! -f "$noise_image" ]; then
  echo "making $noise_image" >&2
  noise "$size" 00000000000000000000000000000000 >"$noise_image.part"
  mv "$noise_image.part" "$noise_image"
fi
if [ ! -f "$mts_image" ]; then
  echo "making $mts_image" >&2
  python3 - "$mts_image.part" "$size" <<'PY'
import lzma, random, sys
stream = lzma.open("tests/fixtures/containers/stream.m2ts.xz").read()
rng = random.Random(5)
size = int(sys.argv[2])
with open(sys.argv[1], "wb") as out:
    written = 0
    while written < size:
        gap = rng.randrange(1, 64) * 512 + rng.choice([0, 0, 64, 128])
        piece = rng.randbytes(gap) + stream
        piece = piece[: size - written]
        out.write(piece)
        written += len(piece)
PY
  mv "$mts_image.part" "$mts_image"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scan=$build/tools/belkor-scan

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

time_scan() {  # mode image -> best seconds
  local best_t= t0 t1
  for ((r = 1; r <= rounds; r++)); do
    t0=$(now); "$scan" --mode "$1" "$2" >/dev/null 2>&1; t1=$(now)
    best_t=$(best "$(elapsed "$t0" "$t1")" "$best_t")
  done
  echo "$best_t"
}

cat "$noise_image" "$mts_image" >/dev/null  # into the page cache
t_noise=$(time_scan 0 "$noise_image")
t_mts=$(time_scan 0 "$mts_image")
t_frag=$(time_scan 3 "$mts_image")
files=$("$scan" --mode 0 --list - "$mts_image" 2>/dev/null | grep -c '\.mts' || true)
awk -v n="$t_noise" -v m="$t_mts" -v f="$t_frag" -v s="$mib" -v k="$files" 'BEGIN {
  printf "noise  mode 0: %.3f s (%.0f MiB/s)\n", n, s / n
  printf "mts    mode 0: %.3f s (%.0f MiB/s), %d .mts files; ratio noise/mts time: %.2f (target >= 0.8)\n", m, s / m, k, n / m
  printf "mts    mode 3: %.3f s (%.0f MiB/s)\n", f, s / f
}'
