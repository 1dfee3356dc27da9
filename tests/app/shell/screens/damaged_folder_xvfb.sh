#!/usr/bin/env bash
# A scan of a disk with a bad sector as a user meets it, on an Xvfb display of its own: the FAT16 fixture on
# a loop device whose root folder's second sector cannot be read (faulty_image answers EIO there), scanned
# as a disk image in Chinese and in English. At its end the scan page says, above "Scan complete", how much
# could not be read and how many files and folders that sector cut (the long name at the end of the first
# sector lost its short entry with it). Needs root (FUSE and a loop device). Screenshots
# (xvfb_damaged_*) go to the folder given (default: beside this script).
#   tests/app/shell/screens/damaged_folder_xvfb.sh build/asan/app/shell/Corvane build/asan/tests/tools/faulty_image [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
faulty=$(realpath "$2")
out=$(realpath "${3:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"
[ "$(id -u)" = 0 ] && [ -e /dev/fuse ] || { echo "SKIP: needs root and /dev/fuse for the failing disk"; exit 0; }

xz -dc "$here/../../../fixtures/fat/fat16.img.xz" > "$work/fat16.img"
root=$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(512)
print(struct.unpack_from("<H", b, 14)[0] + b[16] * struct.unpack_from("<H", b, 22)[0])' "$work/fat16.img")
"$faulty" --fail "$(((root + 1) * 512)):512" "$work/fat16.img" > "$work/served.txt" 2> /dev/null &
server=$!
cleanup() {
  drive_cleanup
  kill "$server" 2> /dev/null && wait "$server" || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 600); do [ -s "$work/served.txt" ] && break; sleep 0.1; done
device=$(head -n 1 "$work/served.txt")
[ -n "$device" ] || { echo "SKIP: the failing disk could not be served"; exit 0; }

display=181
for lang in Simplified English; do
  mkdir -p "$work/$lang/data/Corvane"
  printf '[App]\r\nlang=%s\r\n' "$lang" | iconv -f utf-8 -t utf-16le | { printf '\xff\xfe'; cat; } \
    > "$work/$lang/data/Corvane/config.ini"
  start_program "$program" "$work/$lang" "$display"
  trap cleanup EXIT
  sleep 10
  scan_image "$device"
  sleep 20
  click 700 570 2                      # the scan-finished dialog's button
  xdotool mousemove 1300 880; sleep 1
  shot "xvfb_damaged_$lang"
  for pid in "${drive_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  drive_pids=()
  display=$((display + 1))
  sleep 2
done
echo "screenshots in $out"
