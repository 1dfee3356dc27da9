#!/usr/bin/env bash
# The folder and type trees' keys, a filter that leaves the open folder no file, and a recovery of every
# file, driven as a user would on an Xvfb display of its own: the real program scans a FAT32 image made
# here (Photos, Docs and Music hold live files only, Old two deleted ones beside a live one). A row is
# clicked, then Down and Space: the highlight, the path bar and the list move to the next row, which
# Space checks. "Show lost files only" with Docs open shows the disk's root, and unticked it Docs again.
# Every file is recovered into a folder chosen here and compared with what was written to the image;
# the way home then shows the scan's figures without urging a recovery. Screenshots (xvfb_keys_*) go to
# the folder given (default: beside this script).
#   tests/app/scan/screens/tree_keys_xvfb.sh build/rel/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

export TZ=UTC MTOOLS_SKIP_CHECK=1
img="$work/keys.img"
truncate -s 40M "$img"
mkfs.fat -F 32 -n KEYS "$img" >/dev/null
mmd -i "$img" ::/Photos ::/Docs ::/Music ::/Old
mkdir "$work/files"
for f in Photos/a.jpg Photos/b.jpg Docs/report.txt Docs/plan.txt Music/song.mp3 Old/keep.txt Old/gone1.txt \
  Old/gone2.txt; do
  head -c $((RANDOM * 3 + 500)) /dev/urandom > "$work/files/$(basename "$f")"
  mcopy -i "$img" "$work/files/$(basename "$f")" "::/$f"
done
mdel -i "$img" ::/Old/gone1.txt ::/Old/gone2.txt
mkdir "$work/recovered"

start_program "$program" "$work" 171
sleep 12

# shot NAME: the screen, taken with the pointer off the window so that no row shows a hover.
shot() { xdotool mousemove 1390 890; sleep 1; import -window root "$out/$1.png"; }
key() { xdotool key "$1"; sleep 1.5; }
# pick_folder PATH: the folder picker that "Choose folder" opens, sent to PATH and accepted. It opens on
# its recent places, where a typed path is not opened: its "Home" place is taken first.
pick_folder() {
  local picker
  picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
  xdotool windowfocus --sync "$picker"; sleep 1
  xdotool mousemove --window "$picker" 57 59 click 1; sleep 1
  xdotool key ctrl+l; sleep 0.5; xdotool type --delay 20 "$1/"; sleep 0.5
  xdotool key Return; sleep 2        # the folder opened
  xdotool key Return; sleep 2        # and taken
}

scan_image "$img"; sleep 20
click 688 570 3                      # "Continue recovery"
click 104 289 2                      # the disk's expand button

# The folder tree: Photos clicked, then Down and Space.
click 194 320 2; key Down; key space
shot xvfb_keys_1_folder_tree_down_space
key space                            # Docs unchecked again

# The type tree: Pictures clicked, then Down and Space.
click 284 250 2; click 184 288 2; key Down; key space
shot xvfb_keys_2_type_tree_down_space
key space; click 160 250 2           # unchecked again; the folder tree

# Docs open, then "Show lost files only": none of its files is lost.
click 194 351 2; click 483 206 5
shot xvfb_keys_3_lost_only_docs_empty
click 483 206 5
shot xvfb_keys_4_lost_only_cleared_docs_back

# Every file: the disk's box, "Recover", "Choose folder", then OK.
click 122 288 2; click 1222 742 3
click 536 671 4; pick_folder "$work/recovered"
click 877 671 6
shot xvfb_keys_5_all_recovered
click 837 385 2                      # the result's close button
for f in a.jpg b.jpg report.txt plan.txt song.mp3 keep.txt gone1.txt gone2.txt; do
  name=$f
  [[ $f == gone* ]] && name=_${f:1}   # FAT keeps no first letter of a deleted name
  found=$(find "$work/recovered" -name "$name" | head -n 1)
  if [ -n "$found" ] && cmp -s "$found" "$work/files/$f"; then echo "recovered identical: $f"; else
    echo "NOT recovered identical: $f"; fi
done
click 143 157 3                      # "Home": the scan's figures, no advice to recover
shot xvfb_keys_6_home_after_everything_recovered
echo "screenshots in $out"
