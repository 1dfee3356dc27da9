#!/usr/bin/env bash
# Videos cut as file systems cut them, end to end: camera-like videos made by ffmpeg (MP4, MOV and 3GP
# with AAC or PCM, moov first and last; an AVCHD .mts and a broadcast .ts), each cut into pieces at random
# 4 KiB and 32 KiB cluster boundaries and scattered out of order among noise. belkor-scan --mode 1 and
# --mode 3 must list every fragmented video, each either byte for byte or named partial (never a whole
# file with wrong bytes, never a file that is no video); the transport streams come back byte for byte,
# and at 32 KiB clusters so do most MP4 files. The whole streams of an image are found by an ordinary
# scan at their exact sizes where a header test applies: the .mts, not the .ts (no test of 188-byte
# packets is registered).
#   video_cut_rebuild_test.sh PATH-TO-BELKOR-SCAN CACHE-DIR
set -uo pipefail
scan=$1
cache=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=$source_dir/tests/fixtures/video
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed (scripts/install-deps.sh --test)"; exit 0; }
"$fixtures/make-camera-videos.sh" "$cache/camera-videos" || fail "cannot make the videos"
videos=$cache/camera-videos

for cluster in 4096 32768; do
  image=$work/cut-$cluster.img
  python3 "$fixtures/make-fragmented-image.py" --cut cluster --cluster "$cluster" --seed 1 --size 48 \
    "$image" "$image.tsv" "$videos" || fail "cannot make the image"
  "$scan" --mode 1 --export "$work/mode1-$cluster" "$image" >/dev/null 2>"$work/err.txt" ||
    fail "mode 1 scan exit $?: $(cat "$work/err.txt")"
  "$scan" --mode 3 --export "$work/mode3-$cluster" "$image" >/dev/null 2>"$work/err.txt" ||
    fail "mode 3 scan exit $?: $(cat "$work/err.txt")"
  python3 "$fixtures/score-rebuild.py" "$image.tsv" "$videos" "$work/mode1-$cluster" "$work/mode3-$cluster" \
    >"$work/score.txt" || fail "cannot score"
  read -r _ fragmented _ exact _ partial _ wrong _ missing _ false < <(tail -n 1 "$work/score.txt")
  [ "$wrong" -eq 0 ] && [ "$missing" -eq 0 ] && [ "$false" -eq 0 ] ||
    fail "clusters of $cluster: $(cat "$work/score.txt")"
  for stream in avchd.mts broadcast.ts; do
    grep -q "^exact .* = $stream\$" "$work/score.txt" || fail "$stream at clusters of $cluster: $(cat "$work/score.txt")"
  done
  if [ "$cluster" -eq 32768 ] && [ "$exact" -lt $((fragmented - 2)) ]; then
    fail "clusters of $cluster: $(cat "$work/score.txt")"
  fi
done

python3 - "$videos" "$work/whole.img" <<'PY' || fail "cannot make the image of whole streams"
import random, sys
image = bytearray(random.Random(7).randbytes(24 << 20))
for name, at in (("avchd.mts", 1 << 20), ("broadcast.ts", 12 << 20)):
    data = open(sys.argv[1] + "/" + name, "rb").read()
    image[at:at + len(data)] = data
open(sys.argv[2], "wb").write(image)
PY
"$scan" --list "$work/plain.txt" "$work/whole.img" 2>/dev/null || fail "ordinary scan"
size=$(stat -c %s "$videos/avchd.mts")
grep -qP '\\800\.mts\t\S+\t'"$size"'\t' "$work/plain.txt" || fail "ordinary scan: $(grep -i mts "$work/plain.txt")"
exit 0
