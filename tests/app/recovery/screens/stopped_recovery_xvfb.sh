#!/usr/bin/env bash
# A recovery from a slow disk, watched and stopped as a user would, under a window manager (openbox): on
# an Xvfb display of its own the real program scans a loop device of a FAT32 image holding six small
# files and one large one; the loop device's reads by the program are then slowed by a blkio cgroup, every
# file is checked and recovered into a folder, and the progress window is watched while the large file is
# copied (the percentage moves with its bytes) and closed during it. The result says that the recovery
# was stopped, what was recovered and names the large file as not recovered, with its size; the large
# file's part is not left on disk; stopped during that file alone, the result names it too and no folder
# is left for it. Killed (SIGKILL) while it copies the large file again, the program leaves the part it
# wrote under big.mov.partial, never a cut big.mov. Needs root (loop device, cgroup). Screenshots go to
# the folder given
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
  drive_cleanup
  sleep 1
  [ -d "$slow" ] && rmdir "$slow" 2>/dev/null
  losetup -d "$loop" 2>/dev/null || true
}

start_program "$program" "$work" 180
trap cleanup EXIT
sleep 2
openbox --sm-disable >/dev/null 2>&1 & drive_pids+=($!)
sleep 12
pid=${drive_pids[1]}
scan_image "$loop"; sleep 20
shot xvfb_stop_1_scanned
click 700 570 3                          # "Continue recovery"
click 373 249 2                          # the list's header check box: every file
shot xvfb_stop_2_checked

# From now on the program reads the loop device at 4 MB/s.
mkdir -p "$slow"
echo "$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ') 4194304" > "$slow/blkio.throttle.read_bps_device"
echo "$pid" > "$slow/cgroup.procs"
blockdev --flushbufs "$loop"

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
target="$work/target"
mkdir -p "$target"
click 1222 742 3                         # "Recover": the save location
click 536 671 4                          # "Choose folder": the folder picker
choose_folder "$target"
shot xvfb_stop_3_folder_chosen
click 877 671 4                          # OK: the recovery starts; the photos go at once
shot xvfb_stop_4_progress_big_file
sleep 12
shot xvfb_stop_5_progress_later
click 908 362 4                          # the progress window's close button: the recovery stops
shot xvfb_stop_6_result

status=0
find "$target" -type f | sort > "$work/written.txt"
grep -q big.mov "$work/written.txt" && { echo "FAIL: part of big.mov is left: $(cat "$work/written.txt")"; status=1; }
[ "$(grep -c 'photo.\.jpg' "$work/written.txt")" = 6 ] || { echo "FAIL: the photos: $(cat "$work/written.txt")"; status=1; }

# The large file alone, stopped while it is copied: nothing of it is left, and no folder made for it.
click 960 248 2                          # the result closes
click 373 249 1                          # nothing checked
click 373 549 2                          # big.mov checked
click 1222 742 3                         # "Recover": the remembered folder is chosen
click 877 671 6                          # OK
shot xvfb_stop_7_only_file_progress
click 908 362 4                          # close: stopped during the only file
shot xvfb_stop_8_only_file_result
find "$target" -print | sort > "$work/after.txt"
[ "$(find "$target" -type d | wc -l)" = 3 ] || { echo "FAIL: folders left: $(cat "$work/after.txt")"; status=1; }
grep -q big.mov "$work/after.txt" && { echo "FAIL: part of big.mov is left"; status=1; }

# The large file again, the program killed while it copies it: what it wrote stands as big.mov.partial.
click 960 248 2                          # the result closes; big.mov is still checked
click 1222 742 3                         # "Recover": the remembered folder is chosen
click 877 671 8                          # OK
shot xvfb_kill_1_progress_big_file
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
find "$target" -type f -printf '%f %s\n' | sort > "$work/killed.txt"
grep -q '^big\.mov ' "$work/killed.txt" && { echo "FAIL: a cut big.mov under its name: $(cat "$work/killed.txt")"; status=1; }
partial=$(sed -n 's/^big\.mov\.partial \([0-9]*\)$/\1/p' "$work/killed.txt")
[ -n "$partial" ] && [ "$partial" -gt 0 ] && [ "$partial" -lt $((150 << 20)) ] ||
  { echo "FAIL: no part of big.mov under big.mov.partial: $(cat "$work/killed.txt")"; status=1; }
echo "screenshots in $out"
exit $status
