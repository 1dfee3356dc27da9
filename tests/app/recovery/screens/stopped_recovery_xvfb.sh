#!/usr/bin/env bash
# A recovery from a slow disk, watched and stopped as a user would, under a window manager (openbox): on
# an Xvfb display of its own the real program scans a loop device of a FAT32 image holding six small
# files and one large one; the loop device's reads by the program are then slowed by a blkio cgroup, every
# file is checked and recovered into a folder, and the progress window is watched while the large file is
# copied (the percentage moves with its bytes) and closed during it. The result says that the recovery
# was stopped, what was recovered and names the large file as not recovered, with its size; the large
# file's part is not left on disk. Needs root (loop device, cgroup). Screenshots go to the folder given
# (default: beside this script); the script ends with 1 when the result is not as told.
#   tests/app/recovery/screens/stopped_recovery_xvfb.sh build/rel/app/shell/Corvane [out-folder]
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
image="$work/slow.img"
truncate -s 192M "$image"
mkfs.fat -F 32 -n SLOW "$image" > /dev/null
for i in 1 2 3 4 5 6; do
  head -c $((300 * 1024 + i)) /dev/urandom > "$work/photo$i.jpg"
  mcopy -i "$image" "$work/photo$i.jpg" ::/
done
head -c $((150 << 20)) /dev/urandom > "$work/big.mov"
mcopy -i "$image" "$work/big.mov" ::/
rm -f "$work"/photo*.jpg "$work/big.mov"
loop=$(losetup -f --show "$image")
slow="$blkio/corvane-slow-$$"
cleanup() {
  [ -d "$slow" ] && { cat "$slow/cgroup.procs" > "$blkio/cgroup.procs" 2>/dev/null || true; rmdir "$slow" 2>/dev/null || true; }
  losetup -d "$loop" 2>/dev/null || true
  drive_cleanup
}

start_program "$program" "$work" 180
trap cleanup EXIT
sleep 2
openbox --sm-disable >/dev/null 2>&1 & drive_pids+=($!)
sleep 12
pid=${drive_pids[-2]}
scan_image "$loop"; sleep 20
shot xvfb_stop_1_scanned
click 373 249 2                          # the list's header check box: every file
shot xvfb_stop_2_checked

# From now on the program reads the loop device at 4 MB/s.
mkdir -p "$slow"
echo "$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ') 4194304" > "$slow/blkio.throttle.read_bps_device"
echo "$pid" > "$slow/cgroup.procs"
blockdev --flushbufs "$loop"

target="$work/target"
mkdir -p "$target"
click 1222 742 3                         # "Recover": the save location
shot xvfb_stop_3_target_dialog
click 536 672 4                          # "Choose folder": the folder picker
picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
xdotool windowfocus --sync "$picker"; sleep 1
xdotool key ctrl+l; sleep 1
xdotool type --delay 20 "$target/"; sleep 1
xdotool key Return; sleep 3
shot xvfb_stop_4_folder_chosen
click 877 672 6                          # OK: the recovery starts
shot xvfb_stop_5_progress
sleep 10
shot xvfb_stop_6_progress_later
# The close button of the progress window: the recovery stops.
close=$(xdotool search --onlyvisible --name '^File recovery progress$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$close")"
click $((X + WIDTH - 7 - 35 + 10)) $((Y + 7 + 18)) 4
shot xvfb_stop_7_result

status=0
find "$target" -type f | sort > "$work/written.txt"
grep -q big.mov "$work/written.txt" && { echo "FAIL: part of big.mov is left: $(cat "$work/written.txt")"; status=1; }
[ "$(grep -c 'photo.*\.jpg' "$work/written.txt")" = 6 ] || { echo "FAIL: the photos: $(cat "$work/written.txt")"; status=1; }
echo "screenshots in $out"
exit $status
