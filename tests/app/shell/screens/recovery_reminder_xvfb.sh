#!/usr/bin/env bash
# The reminder to recover before closing, driven as a user would on an Xvfb display of its own: the real
# program scans a loop device of a FAT32 image holding a large file (first in the list) and three photos.
# Everything is checked and recovered while the program's reads of the loop device are slowed by a blkio
# cgroup, and the progress window is closed during the large file: "0 files recovered". Closing the
# program then still reminds (the user stays). With full speed again the photos are recovered, and
# closing still reminds: the large file is left. Once it is recovered too, in a second run, the advice
# under the list is gone and closing ends the program without asking. Needs root (loop device, cgroup).
# Screenshots (xvfb_remind_*) go to the folder given (default: beside this script); the script ends with
# 1 when the program does not behave as told.
#   tests/app/shell/screens/recovery_reminder_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop device and the cgroup"; exit 0; }
blkio=/sys/fs/cgroup/blkio
[ -w "$blkio/cgroup.procs" ] || { echo "SKIP: no blkio cgroup to slow the reads with"; exit 0; }

export MTOOLS_SKIP_CHECK=1
image="$work/remind.img"
truncate -s 192M "$image"
mkfs.fat -F 32 -n REMIND "$image" > /dev/null
head -c $((150 << 20)) /dev/urandom > "$work/big.mov"
mcopy -i "$image" "$work/big.mov" ::/
for i in 1 2 3; do
  head -c $((300 * 1024 + i)) /dev/urandom > "$work/photo$i.jpg"
  mcopy -i "$image" "$work/photo$i.jpg" ::/
done
rm -f "$work"/photo*.jpg "$work/big.mov"
loop=$(losetup -f --show "$image")
slow="$blkio/corvane-remind-$$"
cleanup() {
  drive_cleanup
  sleep 1
  [ -d "$slow" ] && rmdir "$slow" 2>/dev/null
  losetup -d "$loop" 2>/dev/null || true
}

start_program "$program" "$work" 190
trap cleanup EXIT
sleep 12
pid=${drive_pids[1]}
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
# The folder picker takes a typed folder at the second Return: the first one opens it.
choose_folder() {
  local picker
  for attempt in 1 2; do
    picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
    xdotool windowactivate --sync "$picker" 2>/dev/null || true
    xdotool windowfocus --sync "$picker"; sleep 1
    xdotool key ctrl+l; sleep 0.5
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "$1"; sleep 1
    xdotool key Return; sleep 3
    xdotool search --onlyvisible --class zenity >/dev/null || return 0
  done
}
running() { kill -0 "$pid" 2>/dev/null; }
status=0
# close_window: the window's close button; the reminder, when it comes, is answered with Cancel.
close_window() { click 1280 106 3; }

scan_image "$loop"; sleep 20
click 700 570 3                          # "Continue recovery"
click 373 249 2                          # the list's header check box: every file
mkdir -p "$slow"
echo "$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ') 2097152" > "$slow/blkio.throttle.read_bps_device"
echo "$pid" > "$slow/cgroup.procs"
blockdev --flushbufs "$loop"
target="$work/target"
mkdir -p "$target"
click 1222 742 3                         # "Recover": the save location
click 536 671 4                          # "Choose folder"
choose_folder "$target"
click 877 671 5                          # OK: big.mov comes first, slowly
shot xvfb_remind_1_progress
click 908 362 4                          # the progress window's close button: stopped
shot xvfb_remind_2_stopped_nothing_recovered
click 933 645 3                          # the result's OK
close_window
shot xvfb_remind_3_close_reminds
running || { echo "FAIL: the program closed without reminding after a run that recovered nothing"; status=1; }
click 802 495 2                          # Cancel: the user stays

echo "$pid" > "$blkio/cgroup.procs"      # full speed again
rmdir "$slow"
click 373 249 1                          # nothing checked
for y in 334 376 419; do click 373 $y 1; done   # the three photos
click 1222 742 3                         # "Recover": the folder chosen before
click 877 671 6
click 836 386 2                          # the result closes
close_window
shot xvfb_remind_4_close_reminds_one_file_left
running || { echo "FAIL: the program closed without reminding while big.mov was left"; status=1; }
click 802 495 2                          # Cancel

for y in 291 334 376 419; do click 373 $y 1; done   # big.mov alone
click 1222 742 3
click 877 671 20
click 836 386 2
shot xvfb_remind_5_everything_recovered
close_window
sleep 3
if running; then
  shot xvfb_remind_6_unexpected_question
  echo "FAIL: the program asked again although every file was recovered"; status=1
fi
[ "$(find "$target" -type f | wc -l)" = 4 ] || { echo "FAIL: recovered: $(find "$target" -type f)"; status=1; }
echo "screenshots in $out"
exit $status
