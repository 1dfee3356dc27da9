#!/usr/bin/env bash
# How many fragmented videos the fragment scans rebuild when a file system cut them at cluster boundaries
# wherever their samples lay: camera-like videos made by ffmpeg (tests/fixtures/video/make-camera-videos.sh:
# H.264 MP4, MOV and 3GP with AAC or PCM audio, moov first and last; an AVCHD .mts and a broadcast .ts),
# each cut into 2 to 4 pieces at random cluster boundaries and scattered out of order over a 128 MiB image
# of noise (tests/fixtures/video/make-fragmented-image.py --cut cluster), for each seed and cluster size.
# The MOV/MP4 files come from belkor-scan --mode 1, the transport streams from --mode 3; every file of
# their video volumes is scored against the originals (tests/fixtures/video/score-rebuild.py):
#   exact    rebuilt byte for byte
#   partial  listed, but not byte for byte (named "_partial" when the rebuild says it is not sure)
#   wrong    listed as whole, not byte for byte
#   missing  nothing listed
#   false    a listed file that is none of the videos
#
#   bench/video_rebuild_table.sh [IMAGE-DIR] [SEEDS] [CLUSTERS]   (defaults: /tmp, "1 2 3", "4096 32768")
#
# The videos and images are made in IMAGE-DIR when missing. BUILD_DIR (default build/bench) is the
# optimised build that the scan driver comes from.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-/tmp}
seeds=${2:-1 2 3}
clusters=${3:-4096 32768}
build=${BUILD_DIR:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target belkor-scan >/dev/null
scan=$build/tools/belkor-scan
videos=$dir/corvane-camera-videos
tests/fixtures/video/make-camera-videos.sh "$videos"

printf '%-6s %-8s %11s %6s %8s %6s %8s %6s\n' seed cluster fragmented exact partial wrong missing false
total=(0 0 0 0 0 0)
for seed in $seeds; do
  for cluster in $clusters; do
    image=$dir/corvane-cut-$seed-$cluster.img
    if [ ! -f "$image" ]; then
      python3 tests/fixtures/video/make-fragmented-image.py --cut cluster --cluster "$cluster" --seed "$seed" \
        "$image.part" "$image.tsv" "$videos"
      mv "$image.part" "$image"
    fi
    out=$(mktemp -d)
    "$scan" --mode 1 --export "$out/mode1" "$image" >/dev/null 2>&1
    "$scan" --mode 3 --export "$out/mode3" "$image" >/dev/null 2>&1
    python3 tests/fixtures/video/score-rebuild.py "$image.tsv" "$videos" "$out/mode1" "$out/mode3" \
      >"$out/score.txt"
    read -r _ fragmented _ exact _ partial _ wrong _ missing _ false < <(tail -n 1 "$out/score.txt")
    printf '%-6s %-8s %11d %6d %8d %6d %8d %6d\n' "$seed" "$cluster" "$fragmented" "$exact" "$partial" "$wrong" \
      "$missing" "$false"
    values=("$fragmented" "$exact" "$partial" "$wrong" "$missing" "$false")
    for i in "${!values[@]}"; do total[i]=$((total[i] + values[i])); done
    rm -rf "$out"
  done
done
printf '%-15s %11d %6d %8d %6d %8d %6d\n' all "${total[@]}"
