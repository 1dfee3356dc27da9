#!/usr/bin/env bash
# The target folder dialog and a labelled volume's names as a user meets them, on an Xvfb display of its
# own: a FAT32 card image labelled CORVLAB is scanned, and the details panel shows a file's path under the
# volume's label. Every file is checked and Recover opens the dialog while an exFAT stick (an image
# labelled STICK on a loop device, mounted through exfat-fuse) does not answer, its daemon stopped: its row
# says "Not responding" with its label, and a click on it tells why it cannot be chosen. The arrow keys
# frame the chosen row, Tab takes the frame on to OK; the files are recovered into a folder named after the
# volume's label. Needs root (loop device, FUSE); runs in a mount namespace of its own, so that no other
# process meets the stopped stick. Screenshots (xvfb_target_*) go to the folder given (default: beside this
# script).
#   tests/app/recovery/screens/target_dialog_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop device and FUSE"; exit 0; }
command -v mount.exfat-fuse >/dev/null || { echo "SKIP: no exfat-fuse"; exit 0; }
if [ -z "${TARGET_DIALOG_OWN_MOUNTS:-}" ]; then
  TARGET_DIALOG_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

stick_pid="" stick_loop=""
cleanup() {
  if [ -n "$stick_pid" ]; then
    kill -CONT "$stick_pid" 2>/dev/null || true
    umount "$work/stick" 2>/dev/null || umount -l "$work/stick" 2>/dev/null || true
    kill "$stick_pid" 2>/dev/null || true
    wait "$stick_pid" 2>/dev/null || true
  fi
  [ -n "$stick_loop" ] && losetup -d "$stick_loop" 2>/dev/null || true
  drive_cleanup
}
trap cleanup EXIT

export MTOOLS_SKIP_CHECK=1
truncate -s 40M "$work/card.img"
mkfs.fat -F 32 -n CORVLAB "$work/card.img" >/dev/null
printf 'a photo\n' >"$work/photo.txt" && printf 'a note\n' >"$work/note.txt"
mcopy -i "$work/card.img" "$work/photo.txt" ::photo.txt
mmd -i "$work/card.img" ::/dir000 && mcopy -i "$work/card.img" "$work/note.txt" ::/dir000/note.txt

truncate -s 16M "$work/stick.img"
mkfs.exfat -L STICK "$work/stick.img" >/dev/null
stick_loop=$(losetup -f --show "$work/stick.img")
mkdir -p "$work/stick"
mount.exfat-fuse -d "$stick_loop" "$work/stick" >"$work/exfat.log" 2>&1 &
stick_pid=$!
for _ in $(seq 100); do mountpoint -q "$work/stick" && break; sleep 0.1; done
mountpoint -q "$work/stick" || { echo "SKIP: exfat-fuse did not mount $stick_loop: $(cat "$work/exfat.log")"; exit 0; }
echo "the stick: $stick_loop on $work/stick (exfat-fuse $stick_pid)" >&2

start_program "$program" "$work" 197
trap cleanup EXIT
sleep 12
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
click 228 175 3                          # "Deleted file recovery", whose places scan_image knows
scan_image "$work/card.img"; sleep 20
click 700 570 3                          # "Continue recovery"
click 560 291 2                          # the first file's row: the details panel
import -window root "$out/xvfb_target_1_details_path.png"
click 373 249 2                          # the list's header check box: every file

kill -STOP "$stick_pid"                  # the stick stops answering
click 1222 742 4                         # "Recover": the target folder dialog
shot xvfb_target_2_not_responding
# The stick's row, by its letter: C: is "/", the other mounted block devices follow in the natural order of
# their paths, each row 32 pixels below the one before.
root_device=$(awk '$5 == "/" { split($0, f, " - "); split(f[2], g, " "); d = g[2] } END { print d }' /proc/self/mountinfo)
row=$(awk '{ split($0, f, " - "); split(f[2], g, " "); print g[2] }' /proc/self/mountinfo |
  while read -r device; do [ -b "$device" ] && [ "$device" != "$root_device" ] && echo "$device"; done |
  sort -uV | grep -nx "$stick_loop" | cut -d: -f1)
click 600 $((331 + 32 * ${row:-1})) 1    # a click on the stick's row: why it cannot be chosen
import -window root "$out/xvfb_target_3_why_not.png"
sleep 3
dialog=$(xdotool search --onlyvisible --name 'save location' | head -n 1)
[ -n "$dialog" ] && xdotool windowfocus --sync "$dialog"
xdotool key Down; sleep 1                # the keyboard on the rows: the chosen one framed
shot xvfb_target_4_row_focus
xdotool key Tab; sleep 0.5; xdotool key Tab; sleep 1   # on past "Choose folder" to OK
shot xvfb_target_5_ok_focus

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
click 536 671 4                          # "Choose folder": the folder picker
choose_folder "$target"
click 877 671 8                          # OK: the recovery
shot xvfb_target_6_result
status=0
folder=$(find "$target" -mindepth 2 -maxdepth 2 -type d -printf '%f\n')
[ "$folder" = CORVLAB ] || { echo "FAIL: the volume's folder is \"$folder\": $(find "$target")"; status=1; }
[ "$(cat "$target"/*/CORVLAB/dir000/note.txt 2>/dev/null)" = "a note" ] ||
  { echo "FAIL: the recovered files: $(find "$target")"; status=1; }
echo "screenshots in $out"
exit $status
