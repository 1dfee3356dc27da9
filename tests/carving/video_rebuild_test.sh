#!/usr/bin/env bash
# Fragmented videos end to end: the fixture videos cut into pieces on a raw image (out of order, between
# noise and each other's pieces) come back byte for byte as files of the "视频文件" volume of a MOV/MP4
# video-fragment scan, filed and named by their container (QuickTime under MOV as .mov, the MP4 family
# under MP4 as .mp4), and an ordinary scan of the same image makes no such volume.
#   video_rebuild_test.sh PATH-TO-BELKOR-SCAN
set -uo pipefail
scan=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

python3 "$source_dir/tests/fixtures/video/make-fragmented-image.py" "$work/frag.img" "$work/manifest.tsv" ||
  fail "cannot make the image"
"$scan" --mode 1 --list "$work/list.txt" --export "$work/out" "$work/frag.img" 2>"$work/err.txt" ||
  fail "scan exit $?: $(cat "$work/err.txt")"

volume=$(ls -d "$work/out/"*"_Video files" 2>/dev/null | head -n 1)
[ -n "$volume" ] || fail "no video volume (\"N_Video files\"): $(cat "$work/list.txt")"
for file in "$volume"/MOV/* "$volume"/MP4/*; do
  [ -f "$file" ] || continue
  brand=$(head -c 12 "$file" | tail -c 4)
  case "$file" in
    */MOV/*.mov) [ "$brand" = "qt  " ] || fail "$file of brand '$brand' is filed as a MOV" ;;
    */MP4/*.mp4) [ "$brand" != "qt  " ] || fail "$file, a QuickTime movie, is filed as an MP4" ;;
    *) fail "$file is named against its folder" ;;
  esac
done
rebuilt=$(find "$volume/MOV" "$volume/MP4" -type f -exec md5sum {} + 2>/dev/null | cut -c1-32 | sort)
while IFS=$'\t' read -r name kind size md5 pieces; do
  if [ "$kind" = fragmented ]; then
    grep -qx "$md5" <<<"$rebuilt" || fail "$name ($size bytes in pieces at $pieces) was not rebuilt byte for byte"
  else
    grep -qx "$md5" <<<"$rebuilt" && fail "$name, no video, was rebuilt"
  fi
done <"$work/manifest.tsv"
[ "$(wc -l <<<"$rebuilt")" -eq "$(grep -c fragmented "$work/manifest.tsv")" ] || fail "other files rebuilt: $rebuilt"
grep -qP '^\d+\t视频文件\t\\MP4\\\d{4}-\d\d-\d\d_\d{4}_[0-9A-F]+\.mp4\tfile\t' "$work/list.txt" ||
  fail "listing: $(cat "$work/list.txt")"

"$scan" --list "$work/plain.txt" "$work/frag.img" 2>/dev/null || fail "ordinary scan"
grep -q '视频文件' "$work/plain.txt" && fail "an ordinary scan rebuilt videos"

# A file cut inside a frame of one slice, where several 4 KiB boundaries lie between the frame's first
# bytes and the next frame: every one of them leaves the same NAL lengths, and only decoding the frame
# tells the one where the second piece begins (the first of them, not the last that was taken before).
python3 - "$source_dir/tests/fixtures/video" "$work/cut.img" <<'PY' || fail "cannot make the image of a cut frame"
import random, sys
sys.path.insert(0, sys.argv[1])
fragments = __import__("make-fragmented-image")
data = open(sys.argv[1] + "/h264_big_moov_end.mp4", "rb").read()
offsets = fragments.video_sample_offsets(data)
start, end = offsets[20], offsets[21]  # one sample per chunk, no audio: a frame ends where the next begins
cut = (start // 4096 + 1) * 4096
assert cut + 4096 < end, "the frame holds fewer than two boundaries"
image = bytearray(random.Random(5).randbytes(8 << 20))
image[1 << 20:(1 << 20) + len(data) - cut] = data[cut:]
image[5 << 20:(5 << 20) + cut] = data[:cut]
open(sys.argv[2], "wb").write(image)
PY
"$scan" --mode 1 --export "$work/cut-out" "$work/cut.img" >/dev/null 2>"$work/err.txt" ||
  fail "scan of the cut frame exit $?: $(cat "$work/err.txt")"
rebuilt=$(find "$work/cut-out" -path '*_Video files/MP4/*' -type f)
[ "$(wc -l <<<"$rebuilt")" -eq 1 ] && [[ "$rebuilt" != *_partial.mp4 ]] || fail "cut frame: rebuilt $rebuilt"
cmp -s "$rebuilt" "$source_dir/tests/fixtures/video/h264_big_moov_end.mp4" || fail "cut frame: $rebuilt differs"
exit 0
