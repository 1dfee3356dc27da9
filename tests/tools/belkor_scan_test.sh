#!/usr/bin/env bash
# belkor-scan end to end: a scan that finishes, a scan stopped with Ctrl-C, bad input.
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

# Bad input: a missing image and a bad option are refused with a message.
"$scan" "$work/missing.img" 2>/dev/null && fail "missing image accepted"
"$scan" --mode x "$work/small.img" 2>/dev/null && fail "bad option accepted"
echo "belkor-scan: all checks passed"
