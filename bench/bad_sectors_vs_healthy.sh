#!/usr/bin/env bash
# What bad sectors cost, and what their handling costs a healthy disk.
#
# 1. A 256 MiB FAT32 volume full of files, served as a block device (a loop device over a FUSE file,
#    faulty_image) with 64 scattered 4 KiB stretches that fail at once (EIO), against the same image
#    served without them: belkor-scan's scan and export of the device (--export), each round with the
#    device's page cache emptied first. The target: at most 2 x the healthy time.
# 2. With BASE_REF set (a git ref such as main), the scan modes 0, 1 and 3 of a healthy 1 GiB image of
#    random data (page cache warm) against that ref's driver (bench/build-ref.sh) in the same rounds, by
#    wall and processor time (user + system, which a busy machine disturbs less). The target: within 3 %.
#
#   bench/bad_sectors_vs_healthy.sh [ROUNDS] [IMAGE-DIR]
#
# Needs root and /dev/fuse. The images are made in IMAGE-DIR (default /tmp) when missing. BUILD_DIR
# (default build/bench) is the optimised build the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PATH:/usr/sbin:/sbin

rounds=${1:-5}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}
volume=$dir/corvane-bench-256m-fat32-files.img
noise=$dir/corvane-bench-1024m-noise.img

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan bench_faulty_image >/dev/null
scan=$(realpath "$build/tools/belkor-scan")
faulty=$(realpath "$build/bench/bench_faulty_image")

# The failing-disk scripts' work folder ($work, removed at exit with the servers started) and way of serving
# an image as a loop device (serve_with IMAGE ARGS...: $device); what cannot be served fails the run.
source tests/tools/faulty-serve.sh
skip_all() { fail "$@"; }

if [ ! -f "$noise" ]; then
  echo "making $noise" >&2
  head -c $((1024 << 20)) /dev/zero |
    openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$noise.part"
  mv "$noise.part" "$noise"
fi
if [ ! -f "$volume" ]; then
  echo "making $volume" >&2
  truncate -s 256M "$volume.part"
  mkfs.fat -F 32 -s 1 "$volume.part" >/dev/null 2>&1
  for i in $(seq 120); do
    dd if="$noise" of="$work/file$i.bin" bs=4096 skip="$i" count=512 status=none
    mcopy -i "$volume.part" "$work/file$i.bin" "::file$i.bin"
  done
  mv "$volume.part" "$volume"
fi

# 64 stretches of 4 KiB, spread over the volume's data (fixed, so every run fails the same ones).
fails=()
for i in $(seq 0 63); do fails+=(--fail "$(((8 << 20) + i * (3 << 20) + (i * 7919 % 256) * 4096)):4096"); done
serve_with "$volume"
healthy=$device
serve_with "$volume" "${fails[@]}"
bad=$device

: >"$work/figures"
# run NAME COMMAND...: appends "NAME wall cpu" (seconds) to the figures.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || true
  awk -v n="$name" '{ printf "%s %s %.2f\n", n, $1, $2 + $3 }' "$work/time" >>"$work/figures"
}
echo "load average $(cut -d' ' -f1-3 /proc/loadavg); best of $rounds rounds"
for ((r = 1; r <= rounds; r++)); do
  for which in healthy bad; do
    dev=${!which}
    blockdev --flushbufs "$dev"
    rm -rf "$work/out"
    run "export/$which" "$scan" --export "$work/out" "$dev"
  done
done
grep -E "could not be read" "$work/err" >"$work/said" || true
head -n 2 "$work/said"
awk '{ if (!($1 in best) || $2 < best[$1]) best[$1] = $2 }
  END { printf "scan and export of 256 MiB: healthy %.2f s, with 64 bad 4 KiB stretches %.2f s: %.2f x (target at most 2 x)\n",
    best["export/healthy"], best["export/bad"], best["export/bad"] / best["export/healthy"] }' "$work/figures"

if [ -n "${BASE_REF:-}" ]; then
  base=$(bench/build-ref.sh "$BASE_REF")
  : >"$work/figures"
  cat "$noise" >/dev/null
  for ((r = 1; r <= rounds; r++)); do
    for mode in 0 1 3; do
      run "mode$mode/new" "$scan" --mode "$mode" "$noise"
      run "mode$mode/base" "$base" --mode "$mode" "$noise"
    done
  done
  awk -v ref="$BASE_REF" '{ if (!($1 in best) || $2 < best[$1]) best[$1] = $2; if (!($1 in cpu) || $3 < cpu[$1]) cpu[$1] = $3 }
    END { for (m = 0; m <= 3; m++) if (("mode" m "/new") in best) {
      n = "mode" m "/new"; b = "mode" m "/base"
      printf "healthy 1 GiB, mode %d: %.2f s wall, %.2f s processor; %s %.2f s, %.2f s: %+.1f %% wall, %+.1f %% processor (target within 3 %%)\n",
        m, best[n], cpu[n], ref, best[b], cpu[b], 100 * (best[n] / best[b] - 1), 100 * (cpu[n] / cpu[b] - 1) } }' "$work/figures"
fi
