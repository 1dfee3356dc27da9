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
. "$here/xvfb_session.sh"
xz -dc "$repo/tests/fixtures/fat/fat16.img.xz" > "$work/fat16.img"
start_program 146 "$program"

shot() { import -window root "$out/$1.png"; }
# rclick X Y [seconds to wait after it]: a click with the right button.
rclick() { xdotool mousemove "$1" "$2" click 3; sleep "${3:-2}"; }

scan_image "$work/fat16.img" 45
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
