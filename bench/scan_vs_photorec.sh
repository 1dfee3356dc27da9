#!/usr/bin/env bash
# The scan driver against PhotoRec (Debian's testdisk package: every file type enabled, the whole space)
# and `cat` on the same generated images, in one run: in every round each tool runs once, in turn, with
# the page cache warm. For each image and tool it prints the best wall time of the rounds with the CPU
# time (user + system) and the peak memory of that run, throughputs with cat's beside them, and the
# ratios. The machine's load average is printed before and after each image: on a busy machine the wall
# times of every tool suffer, the CPU times less.
#
#   bench/scan_vs_photorec.sh [ROUNDS] [IMAGE-DIR]
#
# With BASE_REF set (a git ref such as main), the scan driver of that ref is built too
# (bench/build-ref.sh) and runs in every round beside the working tree's, so that old and new builds
# are measured interleaved on the same machine state.
#
# Images, made in IMAGE-DIR (default /tmp) when missing:
#   dense   256 MiB without a file system: every file of the JPEG, TIFF, media, office, document,
#           container and video fixtures laid into seeded noise (tests/fixtures/noise/make-noise-fixture.sh)
#           in four groups, one at the start of each 64 MiB. The scan with --export (mode 0) against
#           PhotoRec carving and writing the same image; the scan alone against cat.
#   video   the fragmented-video image of the tests (tests/fixtures/video/make-fragmented-image.py:
#           videos in pieces between noise, 24 MiB) repeated to SIZE_MIB (default 1024) MiB. The MOV/MP4 fragment scan with
#           --export (mode 1) against PhotoRec; the fragment scans (modes 1 and 3) alone against cat.
#   random  SIZE_MIB MiB of seeded noise: scan modes 0, 1 and 3 against cat.
#
# BUILD_DIR (default build/bench) is the optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
dir=${2:-/tmp}
build=${BUILD_DIR:-build/bench}
mib=${SIZE_MIB:-1024}
command -v photorec >/dev/null || { echo "photorec is missing: scripts/install-deps.sh --test" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scan=$(realpath "$build/tools/belkor-scan")
base=
[ -n "${BASE_REF:-}" ] && base=$(bench/build-ref.sh "$BASE_REF")

work=$(mktemp -d "$dir/corvane-bench-photorec.XXXXXX")
trap 'rm -rf "$work"' EXIT

noise() { head -c "$1" /dev/zero | openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv "$2"; }
grow() {  # TILE IMAGE BYTES: the tile doubled up to the size
  cp "$1" "$2.part"
  while [ "$(stat -c %s "$2.part")" -lt "$3" ]; do
    cat "$2.part" "$2.part" >"$2.next"
    mv "$2.next" "$2.part"
  done
  truncate -s "$3" "$2.part"
  mv "$2.part" "$2"
}

dense_image=$dir/corvane-bench-dense-256m.img
if [ ! -f "$dense_image" ]; then
  echo "making $dense_image" >&2
  files=()
  for f in tests/fixtures/{jpeg,tiff,media,office,docs,containers,video}/*; do
    case "$f" in *.sh | *.py | *.tsv | *.manifest | *.img.xz) continue ;; esac
    if [[ $f == *.xz ]]; then
      name=$(basename "$f" .xz)
      xz -dc "$f" >"$work/$name"
      files+=("$work/$name")
    else
      files+=("$f")
    fi
  done
  for group in 0 1 2 3; do
    part=()
    for i in "${!files[@]}"; do ((i % 4 == group)) && part+=("${files[$i]}"); done
    tests/fixtures/noise/make-noise-fixture.sh --seed $((20 + group)) --size $((64 * 1024 * 1024)) \
      "$work/group$group" "$work/group$group.tsv" "${part[@]}"
  done
  cat "$work"/group{0,1,2,3} >"$dense_image.part"
  mv "$dense_image.part" "$dense_image"
  echo "dense image: ${#files[@]} files" >&2
fi

video_image=$dir/corvane-bench-video-${mib}m.img
if [ ! -f "$video_image" ]; then
  echo "making $video_image" >&2
  python3 tests/fixtures/video/make-fragmented-image.py "$work/video-tile" "$work/video-tile.tsv"
  grow "$work/video-tile" "$video_image" $((mib * 1024 * 1024))
fi

random_image=$dir/corvane-bench-random-${mib}m.img
if [ ! -f "$random_image" ]; then
  echo "making $random_image" >&2
  noise $((mib * 1024 * 1024)) 00000000000000000000000000000000 >"$random_image.part"
  mv "$random_image.part" "$random_image"
fi

now() { date +%s.%N; }
log=$work/log

# run IMAGE-NAME TOOL-NAME COMMAND...: one timed run, its output thrown away; logs wall, user and system
# seconds and the peak memory in KiB.
run() {
  local image=$1 tool=$2
  shift 2
  rm -rf "$work/out"
  mkdir -p "$work/out"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  t1=$(now)
  echo "$image $tool $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(tail -1 "$work/time")" >>"$log"
}
photorec_run() {  # IMAGE-NAME IMAGE: carves the whole image, writing what it finds under $work/out
  run "$1" photorec env -C "$work/out" photorec /d "$work/out/recup" /cmd "$2" \
    partition_none,fileopt,everything,enable,wholespace,search
}
# scans IMAGE-NAME LABEL ARGS...: the working tree's scan driver, then the base's when there is one.
scans() {
  local image=$1 label=$2
  shift 2
  run "$image" "$label" "$scan" "$@"
  [ -z "$base" ] || run "$image" "$label(base)" "$base" "$@"
}

# summary IMAGE-NAME MIB REFERENCE: the best run of each tool, its throughput and its ratio of times to the
# reference tool's.
summary() {
  awk -v image="$1" -v mib="$2" -v ref="$3" '
    $1 == image && (!($2 in wall) || $3 < wall[$2]) { wall[$2] = $3; cpu[$2] = $4 + $5; rss[$2] = $6; if (!($2 in seen)) order[++n] = $2; seen[$2] = 1 }
    END {
      for (i = 1; i <= n; i++) {
        t = order[i]
        printf "  %-26s %7.3f s wall %7.3f s CPU %6d MiB peak %7.0f MiB/s", t, wall[t], cpu[t], rss[t] / 1024, mib / wall[t]
        if (t != ref && (ref in wall)) printf "   %s/%s %.2f", t, ref, wall[t] / wall[ref]
        if (t != "cat" && ("cat" in wall)) printf "   throughput/cat %.2f", wall["cat"] / wall[t]
        printf "\n"
      }
    }' "$log"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# measure NAME IMAGE MIB REFERENCE TITLE ROUND: ROUNDS rounds over the warm image, each cat and then the
# function ROUND (called with NAME and IMAGE), and the summary.
measure() {
  local name=$1 image=$2 mib=$3 reference=$4 title=$5 round=$6 l0
  l0=$(load)
  cat "$image" >/dev/null
  for ((r = 1; r <= rounds; r++)); do
    run "$name" cat cat "$image"
    "$round" "$name" "$image"
  done
  echo "$title (load average before $l0, after $(load)):"
  summary "$name" "$mib" "$reference"
}
dense_round() {
  photorec_run "$1" "$2"
  scans "$1" "scan+export" "$2" --export "$work/out/export"
  scans "$1" "scan" "$2"
}
video_round() {
  photorec_run "$1" "$2"
  scans "$1" "mode1+export" --mode 1 "$2" --export "$work/out/export"
  scans "$1" "mode1" --mode 1 "$2"
  scans "$1" "mode3" --mode 3 "$2"
}
random_round() {
  scans "$1" "mode0" "$2"
  scans "$1" "mode1" --mode 1 "$2"
  scans "$1" "mode3" --mode 3 "$2"
}

echo "$(nproc) processors; $rounds rounds; scan driver $scan${base:+, base $base ($BASE_REF)}"
measure dense "$dense_image" 256 photorec "dense image, 256 MiB of files in noise" dense_round
measure video "$video_image" "$mib" photorec "fragmented-video image, $mib MiB" video_round
measure random "$random_image" "$mib" cat "random data, $mib MiB" random_round
