#!/usr/bin/env bash
# The header's sort arrow over folders and search results, driven as a user would on an Xvfb display of
# its own: the real program scans a FAT32 image made here (Docs with four files of different sizes,
# Photos with two, one file at the root). Docs sorted by size shows the size arrow; a search for "o"
# shows its hits in the search's own order with no arrow; sorted by name there, the name arrow; Back
# shows Docs by size with the size arrow again; the search again and Docs opened from its results lists
# Docs' files by name, under the name arrow. Screenshots (xvfb_arrows_*) go to the folder given
# (default: beside this script).
#   tests/app/scan/screens/search_sort_arrows_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

export MTOOLS_SKIP_CHECK=1
img="$work/arrows.img"
truncate -s 40M "$img"
mkfs.fat -F 32 -s 1 -n ARROWS "$img" > /dev/null
mmd -i "$img" ::/Docs ::/Photos
for entry in Docs/notes.txt:5000 Docs/report.txt:20000 Docs/budget.txt:380000 Docs/plan.txt:1200 \
  Photos/dog.jpg:90000 Photos/city.jpg:40000 odds.txt:700; do
  head -c "${entry##*:}" /dev/urandom > "$work/file"
  mcopy -i "$img" "$work/file" "::/${entry%%:*}"
done

start_program "$program" "$work" 192
sleep 12
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
search() {
  click 1132 157 1                       # the search box
  xdotool key ctrl+a; xdotool type --delay 80 "$1"; xdotool key Return; sleep 4
}
scan_image "$img"; sleep 20
click 700 570 3                          # "Continue recovery"
double 434 291 3                         # Docs
click 692 249 3                          # the size column: largest first
shot xvfb_arrows_1_folder_by_size
search o
shot xvfb_arrows_2_search_in_its_own_order
click 513 249 3                          # the name column
shot xvfb_arrows_3_search_by_name
click 143 157 3                          # "Back"
shot xvfb_arrows_4_back_to_the_folder_by_size
search o
double 172 506 4                         # Docs, last by name
shot xvfb_arrows_5_folder_from_the_results_by_name
echo "screenshots in $out"
