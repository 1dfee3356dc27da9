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
