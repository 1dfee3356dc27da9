#!/usr/bin/env bash
# A disk that stops answering between two scans, as a user meets it, on an Xvfb display of its own: a loop
# device over a 64 MiB FAT32 image of six files served through FUSE (faulty_image), picked as a disk image.
# The first scan reads it whole; the same disk is scanned again, and as the place is taken (its open
# checked) every read of it starts to hang for an hour, as a disk that stopped answering does (once the
# home page's listing has met a read of it that hangs, picking it says at once that the disk does not
# answer). The page says that the disk does not answer and that the scan waits for it, until the scan's
# patience with it is spent (5 minutes), and then ends telling that the disk does not answer, with how much
# of it was read, never as a complete scan. Needs root (loop device, FUSE). Screenshots (xvfb_hung_disk_*)
# go to the folder given (default: beside this script).
#   tests/app/scan/screens/hung_disk_xvfb.sh build/asan/app/shell/Corvane build/asan/tests/tools/faulty_image \
#       [out-folder]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop device and FUSE"; exit 0; }
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
faulty=$(realpath "$2")
out=$(realpath "${3:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

served=""
cleanup() {
  if [ -n "$served" ]; then
    kill "$served" 2>/dev/null || true
    wait "$served" 2>/dev/null || true
  fi
  drive_cleanup
}
trap cleanup EXIT

# Six files on a FAT32 volume that fills the disk.
for i in 1 2 3; do convert -size 640x480 plasma:fractal -quality 90 "$work/photo$i.jpg"; done
convert -size 320x240 gradient:green-white "$work/pic.png"
printf 'notes\n' > "$work/notes.txt"
head -c 200000 /dev/urandom | base64 > "$work/big.txt"
truncate -s 64M "$work/disk.img"
mkfs.vfat -F 32 -n HANGING "$work/disk.img" > /dev/null
mmd -i "$work/disk.img" ::/Photos ::/Docs
mcopy -i "$work/disk.img" "$work/photo1.jpg" "$work/photo2.jpg" "$work/photo3.jpg" ::/Photos/
mcopy -i "$work/disk.img" "$work/pic.png" ::/
mcopy -i "$work/disk.img" "$work/notes.txt" "$work/big.txt" ::/Docs/
# Its reads hang from SIGUSR2 on.
"$faulty" --slow 0:67108864:3600 --slow-on-signal "$work/disk.img" > "$work/served.txt" 2> "$work/served.err" &
served=$!
for _ in $(seq 100); do [ -s "$work/served.txt" ] && break; sleep 0.1; done
loop=$(head -n 1 "$work/served.txt")
[ -b "$loop" ] || { echo "SKIP: no loop device over the served image: $(cat "$work/served.err")"; exit 0; }
echo "the disk: $loop" >&2

start_program "$program" "$work" 171
trap cleanup EXIT
sleep 12
scan_image "$loop"; sleep 20
shot xvfb_hung_disk_1_first_scan_complete
click 700 570 2                          # "Continue recovery"
click 143 157 2                          # "Home": the scan-finished dialog, as the user leaves the page
click 607 570 3                          # "Back to home"
scan_image "$loop"
kill -USR2 "$served"                     # from now on the disk does not answer
sleep 20
shot xvfb_hung_disk_2_second_scan_waits
sleep 330                                # the scan's patience with the disk (5 minutes) is spent
shot xvfb_hung_disk_3_second_scan_ended
click 700 570 2                          # the end dialog's button
shot xvfb_hung_disk_4_page
echo "screenshots in $out"
