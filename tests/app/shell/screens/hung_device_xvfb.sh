#!/usr/bin/env bash
# A disk that does not answer, as a user meets it, on an Xvfb display of its own: a loop device over a file
# served through FUSE whose reads all wait (faulty_image --hold). The home page shows its places at once,
# the disk among them marked "Not responding"; a refresh answers as quickly, and once the disk answers
# again the page shows it as it is within a few seconds, without a refresh. With another such disk, a card
# image is scanned and Recover opens the target folder dialog as quickly, while also a mounted drive does not
# answer (an NTFS volume whose ntfs-3g daemon is stopped): the dialog shows that drive as not responding and
# the others as they are. Prints how long the page took to show its places after the start and after the
# refresh click, and the dialog after the Recover click. Needs root (loop devices, FUSE); runs in a mount
# namespace of its own, so that no other process meets the stopped drive. Screenshots (xvfb_hung_*) go to
# the folder given (default: beside this script).
#   tests/app/shell/screens/hung_device_xvfb.sh build/release/app/shell/Corvane \
#       build/release/tests/tools/faulty_image [out-folder]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop device and FUSE"; exit 0; }
if [ -z "${HUNG_DEVICE_OWN_MOUNTS:-}" ]; then
  HUNG_DEVICE_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
faulty=$(realpath "$2")
out=$(realpath "${3:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

served=()
stopped=""
cleanup() {
  if [ -n "$stopped" ]; then
    kill -CONT "$stopped" 2>/dev/null || true
    umount "$work/stopped" 2>/dev/null || umount -l "$work/stopped" 2>/dev/null || true
    kill "$stopped" 2>/dev/null || true
    wait "$stopped" 2>/dev/null || true
    losetup -d "$stopped_loop" 2>/dev/null || true
  fi
  for pid in "${served[@]}"; do
    kill -USR1 "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  drive_cleanup
}
trap cleanup EXIT
# A loop device over a copy of the NTFS image NAME whose reads all wait; prints the device.
hold() {
  truncate -s 64M "$work/$1.img"
  mkntfs -q -F -f -L "$1" "$work/$1.img" > /dev/null 2>&1
  "$faulty" --hold 0:67108864 "$work/$1.img" > "$work/$1.out" &
  served+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.out" ] && break; sleep 0.1; done
  local loop
  loop=$(head -n1 "$work/$1.out")
  [ -b "$loop" ] || { echo "SKIP: no loop device over the held file: $(cat "$work/$1.out")"; exit 0; }
  echo "the disk that does not answer: $loop" >&2
}
hold STALLED

trace="$work/trace.log"
export CORVANE_TRACE=$trace
ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits for the n-th line telling the home page's tiles, and prints how long after $1 ms it came.
tiles_after() {
  local since=$1 n=$2
  while [ "$(cat "$trace" 2>/dev/null | grep -c ' tiles ' || true)" -lt "$n" ]; do sleep 0.02; done
  echo $(($(ms) - since))
}
started=$(ms)
start_program "$program" "$work" 193
trap cleanup EXIT
echo "places shown $(tiles_after "$started" 1) ms after the start (program start-up included)"
sleep 8
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
click 700 600 1                          # the window takes the first click itself
click 208 343 2                          # "Deep recovery"
shot xvfb_hung_1_not_responding
shown=$(grep -c ' tiles ' "$trace")
clicked=$(ms)
xdotool mousemove 611 163 click 1        # the refresh button
echo "places shown $(tiles_after "$clicked" $((shown + 1))) ms after the refresh click"
sleep 1
shot xvfb_hung_2_refreshed
kill -USR1 "${served[0]}"                # the disk answers again; the page lists its places every 2 s meanwhile
sleep 6
shot xvfb_hung_3_answering

# The target folder dialog while another disk does not answer, and a mounted drive whose FUSE daemon is
# stopped: a card image is scanned, every file checked, and Recover opens the dialog.
hold HUNG2
truncate -s 16M "$work/stopped.img"
mkntfs -q -F -f -L STOPPED "$work/stopped.img" > /dev/null 2>&1
stopped_loop=$(losetup -f --show "$work/stopped.img")
mkdir -p "$work/stopped"
ntfs-3g -o no_detach "$stopped_loop" "$work/stopped" &
stopped=$!
for _ in $(seq 100); do mountpoint -q "$work/stopped" && break; sleep 0.1; done
echo "the drive that does not answer: $stopped_loop on $work/stopped (ntfs-3g $stopped)" >&2
truncate -s 40M "$work/card.img"
mkfs.fat -F 32 -n CARD "$work/card.img" > /dev/null
echo "a photo" > "$work/photo.txt"
mcopy -i "$work/card.img" "$work/photo.txt" ::photo.txt
click 228 175 3                          # "Deleted file recovery", whose places scan_image knows
scan_image "$work/card.img"; sleep 20
click 700 570 3                          # "Continue recovery"
click 373 249 2                          # the list's header check box: every file
shown_windows() { { xdotool search --onlyvisible --name . 2>/dev/null || true; } | wc -l; }
windows=$(shown_windows)
kill -STOP "$stopped"                    # the drive stops answering
asked=$(ms)
xdotool mousemove 1222 742 click 1       # "Recover": the target folder dialog
while [ "$(shown_windows)" -le "$windows" ]; do sleep 0.02; done
echo "target folder dialog shown $(($(ms) - asked)) ms after the Recover click"
sleep 1
shot xvfb_hung_4_target_dialog
# The stopped drive's row, by its letter: C: is "/", the other mounted block devices follow in the natural
# order of their paths, each row 32 pixels below the one before.
root_device=$(awk '$5 == "/" { split($0, f, " - "); split(f[2], g, " "); d = g[2] } END { print d }' /proc/self/mountinfo)
row=$(awk '{ split($0, f, " - "); split(f[2], g, " "); print g[2] }' /proc/self/mountinfo |
  while read -r device; do [ -b "$device" ] && [ "$device" != "$root_device" ] && echo "$device"; done |
  sort -uV | grep -nx "$stopped_loop" | cut -d: -f1)
xdotool mousemove 895 $((327 + 32 * ${row:-1})); sleep 0.5
xdotool mousemove 901 $((331 + 32 * ${row:-1})); sleep 2   # its warning: the tooltip tells why
import -window root "$out/xvfb_hung_5_target_dialog_not_responding.png"
echo "screenshots in $out"
