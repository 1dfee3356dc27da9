#!/usr/bin/env bash
# belkor-scan end to end: a scan that finishes, a scan stopped with Ctrl-C, a scan saved and resumed, bad input.
#   belkor_scan_test.sh PATH-TO-BELKOR-SCAN
set -uo pipefail
scan=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A small image scans to the end, writes its listing and export, and says so.
truncate -s 20M "$work/small.img"
"$scan" --list "$work/list.txt" --export "$work/out" "$work/small.img" 2>"$work/err.txt" || fail "small scan exit $?"
grep -q '^finished$' "$work/err.txt" || fail "no 'finished' line: $(cat "$work/err.txt")"
[ -f "$work/list.txt" ] || fail "no listing written"
[ -d "$work/out" ] || fail "no export folder"

# The sample disk: its partitions are listed with their files, the export matches the originals, and
# the node filter and the wanted path narrow what is shown.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
"$source_dir/scripts/make-sample-disk.sh" "$work/sample.img" || fail "cannot make the sample disk"
"$scan" --list "$work/sample.txt" --export "$work/sample-out" "$work/sample.img" 2>/dev/null || fail "sample scan"
grep -q $'\\\\Documents\\\\Reports\\\\Quarterly report one.txt\tfile\t42893\t' "$work/sample.txt" ||
  fail "sample listing: $(cat "$work/sample.txt")"
seq -f "line %g of report 1" 1 2000 | cmp -s - "$work/sample-out/0_本地磁盘/Documents/Reports/Quarterly report one.txt" ||
  fail "exported file differs from the original"
seq -f "line %g of report 3" 1 6000 | cmp -s - "$work/sample-out/0_本地磁盘/Documents/deleted-report.txt" ||
  fail "exported deleted file differs from the original"
"$scan" --filter deleted --list "$work/deleted.txt" "$work/sample.img" 2>/dev/null || fail "filtered scan"
[ "$(grep -c 'file' "$work/deleted.txt")" -eq 1 ] && grep -q 'deleted-report.txt' "$work/deleted.txt" ||
  fail "--filter deleted: $(cat "$work/deleted.txt")"
"$scan" --want 'X:\Pictures' --list "$work/want.txt" "$work/sample.img" 2>/dev/null || fail "wanted-path scan"
[ "$(wc -l < "$work/want.txt")" -eq 2 ] && grep -q 'Holiday photo.bin' "$work/want.txt" ||
  fail "--want: $(cat "$work/want.txt")"

# Ctrl-C stops a long scan: Stop, then the one Finished, exit 130.
truncate -s 256G "$work/big.img"
"$scan" "$work/big.img" 2>"$work/err.txt" &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "interrupted scan exit $status: $(cat "$work/err.txt")"
grep -q '^stopped$' "$work/err.txt" || fail "no 'stopped' line"

# --save and --resume: a scan saved when it ends resumes to the same listing, and a saved scan is
# refused for another device; with --save a first Ctrl-C pauses and saves, a second one stops.
"$scan" --save "$work/saves" --list "$work/saved.txt" "$work/sample.img" 2>"$work/err.txt" ||
  fail "scan with --save: $(cat "$work/err.txt")"
saved=$(ls "$work/saves"/Save_*.dat 2>/dev/null | head -n 1)
[ -n "$saved" ] && [ -f "$work/saves/ScanSave.idx" ] || fail "no progress files: $(cat "$work/err.txt")"
"$scan" --resume "$saved" --list "$work/resumed.txt" "$work/sample.img" 2>"$work/err.txt" ||
  fail "resume: $(cat "$work/err.txt")"
cmp -s "$work/sample.txt" "$work/resumed.txt" || fail "the resumed scan lists other nodes"
"$scan" --resume "$saved" "$work/small.img" 2>"$work/err.txt" && fail "a saved scan of another device was used"
grep -q 'another device' "$work/err.txt" || fail "refusal: $(cat "$work/err.txt")"
"$scan" --save "$work/big-saves" "$work/big.img" 2>"$work/err.txt" &
pid=$!
sleep 1
kill -INT "$pid"
for _ in $(seq 300); do grep -q '^paused' "$work/err.txt" && break; sleep 0.1; done
grep -q '^saved the scan to' "$work/err.txt" || fail "the first Ctrl-C did not save: $(cat "$work/err.txt")"
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "paused and stopped scan exit $status: $(cat "$work/err.txt")"
[ "$(ls "$work/big-saves"/Save_*.dat | wc -l)" -eq 1 ] || fail "the stopped scan was saved again"

# Bad input: a missing image and a bad option are refused with a message.
"$scan" "$work/missing.img" 2>/dev/null && fail "missing image accepted"
"$scan" --mode x "$work/small.img" 2>/dev/null && fail "bad option accepted"
echo "belkor-scan: all checks passed"
