#!/usr/bin/env bash
# The path bar's navigation and the date and size filters driven as a user would, on an Xvfb display of
# its own: the real program scans a FAT32 image made here with files of known sizes, modified 1, 5, 20,
# 45 and 70 days ago (UTC), and a folder chain docs\nested\deeper. Screenshots (xvfb_nav_*, xvfb_filter_*)
# go to the folder given (default: beside this script).
#   tests/app/scan/screens/filter_nav_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

export TZ=UTC MTOOLS_SKIP_CHECK=1
img="$work/filters.img"
truncate -s 64M "$img"
mkfs.fat -F 32 -n FILTERS "$img" >/dev/null
# put NAME BYTES DAYS-AGO [FOLDER]: a file of random bytes modified at noon that many days ago.
put() {
  head -c "$2" /dev/urandom > "$work/$1"
  touch -d "@$(( $(date +%s) / 86400 * 86400 - $3 * 86400 + 43200 ))" "$work/$1"
  mcopy -m -i "$img" "$work/$1" "::/${4:-}"
}
put day1.txt 500 1
put day5.jpg 307200 5
put day20.doc 2097152 20
put day45.txt 5242880 45
put day70.png 819200 70
mmd -i "$img" ::/docs ::/docs/nested ::/docs/nested/deeper
put top.txt 2000 3 docs/
put note.txt 1000 3 docs/nested/deeper/

start_program "$program" "$work" 165
sleep 12

# shot NAME: the screen, taken with the pointer off the window so that no row shows a hover.
shot() { xdotool mousemove 1300 860; sleep 1; import -window root "$out/$1.png"; }
typed() { xdotool type --delay 100 "$1"; sleep 0.5; }

scan_image "$img"; sleep 60           # the scan runs to its end, the builds of others around it
click 700 570 3                        # "Continue recovery"

# Navigation: two levels down by the list, then the path bar, go-up, the tree, a search and back.
double 440 291 3; double 440 291 3         # docs, then nested
shot xvfb_nav_1_two_levels_deep
click 401 157 3; shot xvfb_nav_2_path_item_docs
click 235 157 3; shot xvfb_nav_3_go_up_to_disk
click 209 352 3; double 440 291 3        # nested in the tree, then deeper in the list
shot xvfb_nav_4_forward_by_tree_and_list
click 235 157 3; shot xvfb_nav_5_go_up_to_nested
click 1150 157 1; typed day; xdotool key Return; sleep 4
shot xvfb_nav_6_search
click 143 157 3; shot xvfb_nav_7_back_from_search
click 308 157 3                        # the disk's item of the path bar

# Date filter: the last 7 days, then a custom range entered end first (30 October back to 5 October).
click 289 205 2; click 286 283 3; click 700 640 3
shot xvfb_filter_1_last_7_days
click 300 205 2; click 272 347 2; click 286 283 2   # tick "Custom", untick the 7 days
click 286 383 1; typed 10; xdotool key Right; typed 30
click 406 383 1; xdotool key Left; typed 2026; xdotool key Right; typed 10; xdotool key Right; typed 05
shot xvfb_filter_2_custom_dates_reversed
click 700 640 3; shot xvfb_filter_3_custom_dates_applied
click 300 205 2; shot xvfb_filter_4_date_menu_counts
xdotool key Escape; sleep 1; click 700 640 2; click 373 205 3   # the date filter's clear button

# Size filter: the menu's counts, 100 KB to 1 MB, then the minimum alone.
click 413 205 2; shot xvfb_filter_5_size_menu_counts
click 584 383 2; shot xvfb_filter_8_max_unit_list
click 567 436 2                        # "MB" for the maximum
click 370 383 1; typed 100; click 500 383 1; typed 1
click 700 640 3; shot xvfb_filter_6_custom_size_applied
click 420 205 2; click 500 383 1; xdotool key ctrl+a BackSpace End BackSpace BackSpace; sleep 1
click 700 640 3; shot xvfb_filter_7_min_size_only
echo "screenshots in $out"
