#!/usr/bin/env bash
# The program in French at 150 % (Qt's font DPI of 144) on a 1400 x 900 screen under openbox, driven as a
# user would: the home page, the help panel, a scan of the NTFS fixture image, the scan page and a search.
# Screenshots go to the folder given (default: beside this script).
#   tests/app/shell/screens/small_screen_fr150_xvfb.sh build/rel/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

xz -dkc "$here/../../../fixtures/ntfs/tree-512.img.xz" > "$work/tree.img"
mkdir -p "$work/data/Corvane"
printf '[App]\r\nlang=French\r\n' | iconv -f utf-8 -t utf-16le | { printf '\xff\xfe'; cat; } > "$work/data/Corvane/config.ini"
export QT_FONT_DPI=144 WINDOW_MANAGER=openbox
start_program "$program" "$work"
sleep 8
shot xvfb_fr150_1_home
click 612 765 2                        # "Vous ne trouvez pas votre disque ?": the help panel
shot xvfb_fr150_2_help_panel
click 1159 784 1                       # "J'ai compris"
for _ in 1 2 3; do xdotool mousemove 800 500 click 5; sleep 0.3; done
click 1006 638 1                       # "Image disque", last of the places
click 1204 765 4                       # "Lancer l'analyse": the file picker
picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
xdotool windowfocus --sync "$picker"; sleep 1
xdotool key ctrl+l; sleep 1
xdotool type --delay 20 "$work/tree.img"; sleep 1
xdotool key Return; sleep 8
click 700 631 2                        # "Continuer la récupération"
shot xvfb_fr150_3_scan_page
click 1100 112 1                       # the search box
xdotool type --delay 30 notes; sleep 0.5; xdotool key Return; sleep 3
shot xvfb_fr150_4_search
