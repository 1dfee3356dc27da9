#!/usr/bin/env bash
# The result views driven as a user would, on an Xvfb display of its own: the real program scans a FAT32
# image made here with twelve files of known sizes, all modified in June 2023 (UTC), half of them
# deleted (Media\Photos\2023, Media\Photos, Docs, Misc). Then: the folder tree's expand buttons with a
# folder shown, a custom size range of 100 KB to 0.4 MB, a sort by size with a file selected, a custom
# date range and its count, a search and back, a picture's preview and the first click after it, and a
# text left in the search box before the next scan. Screenshots (xvfb_views_result_*) go to the folder
# given (default: beside this script).
#   tests/app/scan/screens/result_views_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

export TZ=UTC MTOOLS_SKIP_CHECK=1
img="$work/views.img"
truncate -s 40M "$img"
mkfs.fat -F 32 -g 255/63 -s 1 -n VIEWS "$img" >/dev/null
mmd -i "$img" ::/Media ::/Media/Photos ::/Media/Photos/2023 ::/Docs ::/Misc
day=0
# put PATH BYTES, or put PATH WxH for a picture: modified on the next day of June 2023.
put() {
  local src="$work/$(basename "$1")"
  if [[ $2 == *x* ]]; then
    convert -size "$2" plasma:fractal -quality 85 "$src"
  else
    LC_ALL=C awk -v n="$2" -v s="$(basename "$1")" 'BEGIN { i = 1; while (n > 0) {
      l = s " line " i++ "\n"; if (length(l) > n) l = substr(l, 1, n); printf "%s", l; n -= length(l) } }' > "$src"
  fi
  day=$((day + 1))
  touch -d "2023-06-$(printf %02d $day) 10:00:00" "$src"
  mcopy -m -i "$img" "$src" "::$1"
}
put /Media/Photos/2023/sunset.jpg 320x240
put /Media/Photos/2023/beach.jpg 300x220
put /Media/Photos/city.jpg 280x200
put /Media/Photos/dog.jpg 260x200
put /Docs/report.txt 20000
put /Docs/notes.txt 5000
put /Docs/budget.txt 380000
put /Docs/letter.txt 150000
put /Docs/plan.txt 250000
put /Misc/archive.bin 800000
put /Misc/small.txt 2000
put /Misc/readme.txt 8000
mdel -i "$img" ::/Media/Photos/2023/beach.jpg ::/Media/Photos/dog.jpg ::/Docs/notes.txt ::/Docs/letter.txt \
  ::/Misc/archive.bin ::/Misc/readme.txt

start_program "$program" "$work" 123
sleep 12

# shot NAME: the screen, taken with the pointer off the window so that no row shows a hover.
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
typed() { xdotool type --delay 100 "$1"; sleep 0.5; }
scan() {
  scan_image "$img"; sleep 30          # twelve files: the scan ends well within this
  shot "$1"
  click 700 570 3                      # "Continue recovery"
}

scan xvfb_views_result_01_scanned
# The tree: the disk expanded, Media shown and expanded, then Photos' expand button: the list and the
# path bar keep showing Media.
click 104 289 2; click 192 320 2; click 118 320 2
click 133 352 2; shot xvfb_views_result_02_photos_expanded_media_shown

# Size: 100 KB to 0.4 MB (the minimum's unit is KB, the maximum's MB): the three files of Docs in range.
click 192 290 2                        # the disk's row
click 413 205 2; click 370 383 1; typed 100; click 500 383 1; typed 0.4
click 700 640 4; shot xvfb_views_result_03_size_100kb_to_0.4mb

# Sort: in Docs the deleted letter selected, then the size header: it stays selected at its new place
# and the details panel still shows it.
double 440 291 3; click 440 334 2
click 718 249 3; shot xvfb_views_result_04_sorted_selection_kept
click 467 205 3                        # the size filter's clear button

# Modified: a custom range of June 2023, committed by a click outside; the menu counts its twelve files.
click 289 205 2; click 272 347 2
click 286 383 1; xdotool key Left; typed 2023; xdotool key Right; typed 06; xdotool key Right; typed 01
click 410 383 1; xdotool key Left; typed 2023; xdotool key Right; typed 06; xdotool key Right; typed 30
click 700 640 4; click 300 205 2; shot xvfb_views_result_05_custom_dates_count
click 700 640 2

# Search and back: the box is empty again.
click 1150 157 1; typed report; xdotool key Return; sleep 4
shot xvfb_views_result_06_search
click 143 157 3; shot xvfb_views_result_07_back_box_empty

# Preview of a picture by double-click, closed by its close button; the next click opens Docs.
click 192 352 2; double 440 291 3; double 440 334 4
shot xvfb_views_result_08_preview
click 1108 142 2; click 192 320 2; shot xvfb_views_result_09_first_click_after_preview

# A text typed but never searched, then home and the next scan: the box starts empty.
click 1150 157 1; typed photo; click 700 640 1
click 153 157 3; click 607 570 3       # home, "Back to home"
scan xvfb_views_result_10_next_scan
shot xvfb_views_result_11_next_scan_box_empty
echo "screenshots in $out"
