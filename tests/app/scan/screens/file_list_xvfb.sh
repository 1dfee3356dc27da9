#!/usr/bin/env bash
# The file list driven as a user would, on an Xvfb display of its own: the real program scans the FAT16
# fixture image, then the list is sorted by size both ways, a file's context menu opened, a folder entered
# by double-click and the tiles shown. Screenshots go to the folder given (default: beside this script).
#   tests/app/scan/screens/file_list_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

xz -dc "$repo/tests/fixtures/fat/fat16.img.xz" > "$work/fat16.img"
display=146
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp & pids+=($!)
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sleep 1
"$program" > "$work/program.log" 2>&1 & pids+=($!)
sleep 12

shot() { import -window root "$out/$1.png"; }
# click X Y [seconds to wait after it]; rclick the same with the right button.
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }
rclick() { xdotool mousemove "$1" "$2" click 3; sleep "${3:-2}"; }

click 700 600 1                        # an empty place: the window takes the first click itself
click 1040 418 2                       # "Disk image", then "Start scan": the file picker
click 1176 727 5
# No window manager gives the picker the keyboard: it is given it here.
picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
xdotool windowfocus --sync "$picker"; sleep 1
xdotool key ctrl+l; sleep 1
xdotool type --delay 20 "$work/fat16.img"; sleep 1
xdotool key Return; sleep 45            # the scan runs to its end
shot xvfb_file_list_1_scan_finished
click 700 570 3                        # "Continue recovery": the list of the first partition's root
shot xvfb_file_list_2_root
click 718 249 4                        # the size header: descending
shot xvfb_file_list_3_size_descending
click 718 249 4                        # again: ascending
shot xvfb_file_list_4_size_ascending
click 718 249 4                        # descending again, folders first
rclick 520 330 2                       # a row's context menu
shot xvfb_file_list_5_context_menu
xdotool key Escape; sleep 1
xdotool mousemove 520 288 click --repeat 2 --delay 80 1; sleep 3   # double-click the largest folder
shot xvfb_file_list_6_folder_entered
click 1003 157 4                       # the tiles
shot xvfb_file_list_7_tiles
echo "screenshots in $out"
