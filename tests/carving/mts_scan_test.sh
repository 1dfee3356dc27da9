#!/usr/bin/env bash
# MPEG-TS fragment scan end to end: the fixture stream, whole and cut into three pieces stored out of
# order (the later pieces beginning with packets at phases 128 and 64), comes back byte for byte as
# ".mts" files of the "视频文件" volume of belkor-scan --mode 3; an ordinary scan of the same image
# measures the whole stream as an MTS file of its exact length.
#   mts_scan_test.sh PATH-TO-BELKOR-SCAN
set -uo pipefail
scan=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

xz -dc "$source_dir/tests/fixtures/containers/stream.m2ts.xz" >"$work/stream.m2ts" || fail "cannot unpack the stream"
python3 - "$work/stream.m2ts" "$work/mts.img" <<'PY' || fail "cannot make the image"
import random, sys
stream = open(sys.argv[1], "rb").read()
image = bytearray(random.Random(3).randbytes(24 * 1024 * 1024))
def put(lba, data):
    image[lba * 512:lba * 512 + len(data)] = data
put(300, stream[0x200000:])
put(5000, stream[:0x100000])
put(14000, stream[0x100000:0x200000])
put(20000, stream)
open(sys.argv[2], "wb").write(image)
PY
"$scan" --mode 3 --list "$work/list.txt" --export "$work/out" "$work/mts.img" 2>"$work/err.txt" ||
  fail "scan exit $?: $(cat "$work/err.txt")"
volume=$(ls -d "$work/out/"*"_Video files" 2>/dev/null | head -n 1)
[ -n "$volume" ] || fail "no video volume (\"N_Video files\"): $(cat "$work/list.txt")"
size=$(stat -c %s "$work/stream.m2ts")
for name in 0x1388.mts 0x4E20.mts; do
  [ -f "$volume/MTS/$name" ] || fail "no $name: $(cat "$work/list.txt")"
  cmp -n "$size" "$work/stream.m2ts" "$volume/MTS/$name" || fail "$name differs from the stream"
done
[ "$(find "$volume/MTS" -type f | wc -l)" -eq 2 ] || fail "other files: $(cat "$work/list.txt")"

"$scan" --list "$work/plain.txt" "$work/mts.img" 2>/dev/null || fail "ordinary scan"
grep -qP '\\4e20\.mts\t\S+\t'"$size"'\t' "$work/plain.txt" || fail "ordinary scan: $(grep -i mts "$work/plain.txt")"
exit 0
