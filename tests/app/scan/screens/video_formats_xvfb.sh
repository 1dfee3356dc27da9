#!/usr/bin/env bash
# The Video recovery dialog's format list driven with the mouse under a window manager (openbox), as a
# user would: on an Xvfb display of its own the real program goes to "Video recovery" and picks a disk
# image holding an MP4 cut in two (made here by ffmpeg); in the format dialog each format's row lights
# up under the pointer and a click on it chooses it while the dialog stays open. "mp4" is then scanned
# and the rebuilt video is shown under "MP4" as an .mp4 without a date (the clip holds no creation time). Screenshots go to the folder given (default: beside this
# script); the script ends with 1 when a click did not choose its format.
#   tests/app/scan/screens/video_formats_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

# An 8 MiB image of zeros with a 4-second MP4 (no creation time) cut at 64 KiB, its second piece first.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -fflags +bitexact "$work/clip.mp4"
python3 - "$work/clip.mp4" "$work/video.img" <<'PY'
import sys
clip = open(sys.argv[1], "rb").read()
image = bytearray(8 << 20)
cut = 64 << 10
image[1 << 20:(1 << 20) + len(clip) - cut] = clip[cut:]
image[5 << 20:(5 << 20) + cut] = clip[:cut]
open(sys.argv[2], "wb").write(image)
PY

start_program "$program" "$work" 178
sleep 2
openbox --sm-disable >/dev/null 2>&1 & drive_pids+=($!)
sleep 12
click 700 600 1                          # an empty place: the window takes the first click itself
click 209 399                            # "Video recovery"
click 500 371                            # "Disk image", first in the second row of places
pick_image "$work/video.img"; sleep 4
shot xvfb_video_1_format_dialog

crop() { convert "$1" -crop "$2" +repage "$3"; }
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != 0 ]; }
status=0
# The rows of the open list: mov, mp4, mts (screen y); the chosen text shows in the combo box.
declare -A row=([mov]=499 [mp4]=528 [mts]=558)
previous=""
for format in mp4 mts mov; do
  click 795 465 1                        # the format combo box: its list opens below it
  xdotool mousemove 700 "${row[$format]}"; sleep 1
  shot "xvfb_video_2_hover_$format"
  crop "$out/xvfb_video_2_hover_$format.png" 250x90+668+485 "$work/list_$format.png"
  click 700 "${row[$format]}" 2
  shot "xvfb_video_3_chosen_$format"
  if ! xdotool search --onlyvisible --name '^Notice$' >/dev/null; then
    echo "FAIL: the dialog closed on the click on $format"; status=1; break
  fi
  crop "$out/xvfb_video_3_chosen_$format.png" 200x30+668+450 "$work/combo_$format.png"
  if [ -n "$previous" ]; then
    differs "$work/list_$previous.png" "$work/list_$format.png" || { echo "FAIL: no row lit under the pointer at $format"; status=1; }
    differs "$work/combo_$previous.png" "$work/combo_$format.png" || { echo "FAIL: $format was not chosen"; status=1; }
  fi
  previous=$format
done

click 795 465 1
click 700 "${row[mp4]}" 2                # "mp4"
click 846 514 20                         # OK: the scan runs to its end
shot xvfb_video_4_scanned
click 700 570 3                          # "Continue recovery"
click 104 289 2                          # "Video files" opens: its folder "MP4"
click 200 318 3                          # "MP4": the rebuilt video, named by its first sector, no date
shot xvfb_video_5_mp4_folder
echo "screenshots in $out"
exit $status
