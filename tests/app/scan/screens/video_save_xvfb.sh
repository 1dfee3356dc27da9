#!/usr/bin/env bash
# A video scan saved while it rebuilds its videos, driven as a user would under a window manager (openbox)
# on an Xvfb display of its own. The disk image (300 MiB, made here) holds six 30-second 720p MP4 clips
# made by ffmpeg, each cut into seven pieces at 4 KiB boundaries and scattered out of order among zeros,
# so that the rebuild of the fragmented videos runs for a while after every block has been read. The real
# program scans it for "mp4" from "Video recovery"; once the rebuild runs, "Save progress" is clicked: the
# save is made at once, while the rebuild goes on, and told; after the tip the scan runs to its end. Then
# the same scan is started again and takes the offered save: it reads no block again and rebuilds the
# videos it was saved in the middle of, to the same six.
# Screenshots go to the folder given (default: beside this script).
#   tests/app/scan/screens/video_save_xvfb.sh build/asan/app/shell/Corvane [out-folder] [seconds-to-rebuild]
# The third argument is how long after the start of the scan the rebuild is under way (default 10 s: a
# sanitised build reads the image in about 3 s and rebuilds for half a minute).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
rebuilding=${3:-10}
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

make_clips "$work/clip" 2024-06-1
truncate -s 300M "$work/video.img"
scatter_clips "$work/video.img" $((1 << 20)) "$work"/clip*.mp4
md5_before=$(md5sum < "$work/video.img")

WINDOW_MANAGER=openbox start_program "$program" "$work" 186
sleep 12
click 700 600 1                          # an empty place: the window takes the first click itself
click 209 399                            # "Video recovery"
click 500 371                            # "Disk image", first in the second row of places
pick_image "$work/video.img"; sleep 4
click 795 465 1                          # the format combo box
click 700 528 2                          # "mp4"
click 846 514 1                          # OK: the scan starts
sleep "$rebuilding"
shot xvfb_video_save_1_rebuilding
click 959 749 3                          # "Save progress"
shot xvfb_video_save_2_saved
ls -l "$XDG_DATA_HOME/Corvane/ScanSave"
sleep 3
shot xvfb_video_save_3_still_rebuilding
click 984 494 3                          # OK on the tip: the scan goes on to its end
shot xvfb_video_save_4_resumed
sleep 45                                 # the rebuild's end and the scan-finished dialog, alone
shot xvfb_video_save_5_finished
click 700 570 3                          # "Continue recovery"
click 153 157 3                          # "Home": the finished scan's dialog again
click 607 570 3                          # "Back to home"

# The same scan started again: the save is offered, taken, and loads finished without a rebuild.
click 209 399                            # "Video recovery"
click 500 371                            # "Disk image"
pick_image "$work/video.img"; sleep 4
click 795 465 1
click 700 528 2                          # "mp4"
click 846 514 3                          # OK: the offer of the saved scan
shot xvfb_video_save_6_offer
click 801 484 2                          # "Yes": every block was read when it was saved
shot xvfb_video_save_7_loaded
sleep 45
shot xvfb_video_save_8_loaded_finished
md5_after=$(md5sum < "$work/video.img")
echo "image md5 before: $md5_before"
echo "image md5 after:  $md5_after"
echo "screenshots in $out"
