#!/usr/bin/env bash
# Deep recovery driven by the keyboard alone, on an Xvfb display of its own: eight 8 MiB FAT volumes on
# loop devices (KEYS1 to KEYS8, each with pictures, some deleted) make more places than the page shows.
# Tab reaches the partitions' tiles and Down six times chooses one in their last row; in the disks' tiles
# Down six times scrolls the page to the last disk and Page Up back to the first; Tab into the specific
# locations brings them into view. A partition in the last row is chosen again and Enter scans it; on the
# scan page Tab reaches the Type filter, Space opens its menu and Tab and Space tick Pictures in it;
# Shift+Tab goes back to Home, and Space there and on "Back to home" go back to the home page. Needs root
# (loop devices).
# Screenshots (xvfb_places_keys_*) go to the folder given (default: beside this script).
#   tests/app/shell/screens/keyboard_places_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop devices"; exit 0; }

export TZ=UTC MTOOLS_SKIP_CHECK=1
loops=()
cleanup() {
  drive_cleanup
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
}
trap cleanup EXIT
mkdir "$work/files"
for colour in red green blue; do
  convert -size 160x120 "plasma:$colour-white" "$work/files/$colour.jpg"
  convert -size 160x120 "gradient:$colour-black" "$work/files/$colour.png"
done
for n in 1 2 3 4 5 6 7 8; do
  truncate -s 8M "$work/keys$n.img"
  mkfs.fat -n "KEYS$n" "$work/keys$n.img" > /dev/null
  mcopy -i "$work/keys$n.img" "$work"/files/* ::/
  mdel -i "$work/keys$n.img" ::/red.jpg ::/green.png
  loops+=("$(losetup -f --show "$work/keys$n.img")")
done

start_program "$program" "$work" 201
trap cleanup EXIT
sleep 12
# shot NAME: the screen, with the pointer off the window so that no tile shows a hover.
shot() { xdotool mousemove 1390 890; sleep 1; import -window root "$out/$1.png"; }
key() { xdotool key "$1"; sleep "${2:-0.5}"; }
keys() { local i; for ((i = 0; i < $2; ++i)); do key "$1"; done; sleep 1; }
click 480 163 1                          # the page's title: the window takes the first click itself
click 208 343 4                          # "Deep recovery" (the mouse's last use)

# Back from the end: the two links at the foot, Start scan, the help link, the specific locations, the
# disks and the partitions.
keys shift+Tab 7
keys Down 6
shot xvfb_places_keys_1_partitions_down_six
key Tab; keys Down 6
shot xvfb_places_keys_2_disks_down_six_scrolled
keys Prior 1
shot xvfb_places_keys_3_disks_page_up
key Tab 1
shot xvfb_places_keys_4_tab_to_named_places
keys shift+Tab 2
# Down six times and Enter at once: a loop device attached or detached by another program refreshes the
# places, which leaves none chosen.
xdotool key --delay 150 Down Down Down Down Down Down Return; sleep 2
shot xvfb_places_keys_5_partition_scanned
sleep 25                                 # to the scan's end
key Return 3                             # "Continue recovery"

# The caption's buttons, Home, the title row, the list mode and filter buttons and the search box come
# before the filters.
keys Tab 11
shot xvfb_places_keys_6_tab_to_type_filter
key space 2                              # the Type menu opens
key Tab; key space 4                     # Pictures, its first item, ticked: the list narrows
shot xvfb_places_keys_7_pictures_ticked
key shift+Tab; key space 4               # back on Type, which closes its menu
keys shift+Tab 6                         # back over the title row to Home
shot xvfb_places_keys_8_home_reached
key space 3                              # Home: nothing recovered yet, so the program asks first
shot xvfb_places_keys_9_home_asks
keys shift+Tab 2                         # back from "Continue recovery" to "Back to home"
key space 5
shot xvfb_places_keys_10_back_home
echo "screenshots in $out"
