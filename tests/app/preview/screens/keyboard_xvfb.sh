#!/usr/bin/env bash
# The keyboard on the scan page and in the preview, driven as a user would under a window manager
# (openbox) on an Xvfb display of its own: the real program scans the preview disk (make-preview-disk.sh);
# Enter on the video's row opens the preview while it plays, Escape closes it; Enter on the song's row,
# Escape again; Space checks the song and Tab reaches Recover; the target dialog opened from the preview
# while the video plays shows whole, the video hidden below it until it closes. Screenshots go to the
# folder given (default: beside this script).
# It asserts nothing: its pictures are to be looked at. What it drives is held by tests: preview_x11_test
# (Escape on the keyboard closes the preview while a sound or a video plays; a dialog the preview opens
# stands above the video, which shows again once it has closed) and scan_result_views_test (Enter previews
# a file of the file list and of the search list and Escape closes it; the keyboard comes back to the
# previewed row with its focus ring; Space checks a row and Tab goes on to Recover).
#   [PREVIEW_DISPLAY=N] tests/app/preview/screens/keyboard_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
repo=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d)
source "$repo/tests/support/drive-program.sh"

"$here/make-preview-disk.sh" "$work/preview.img"
WINDOW_MANAGER=openbox start_program "$program" "$work" "${PREVIEW_DISPLAY:-176}"
sleep 15
scan_image "$work/preview.img"; sleep 30   # the scan runs to its end
xdotool key Return; sleep 3                # "Continue recovery": the root's five files
click 460 291 1                            # the first row (photo.jpg) takes the keyboard
xdotool key Down Down Down Down; sleep 1   # clip.mp4
xdotool key Return; sleep 1.5              # the preview plays the video
shot xvfb_keys_1_video_playing
xdotool key Escape; sleep 2
shot xvfb_keys_2_closed_while_playing
xdotool key Up Return; sleep 2             # song.mp3: the player shows the sound
xdotool key Escape; sleep 2
xdotool key space; sleep 1                 # song.mp3 checked
xdotool key Tab Tab Tab; sleep 1           # on to Recover
shot xvfb_keys_3_song_checked_recover_focused
double 460 463 2                           # the video again, and recovery from the preview
click 1040 750 2.5                         # the preview's Recover: the target dialog over the video
shot xvfb_keys_4_target_dialog_over_preview
xdotool key Escape; sleep 2                # the dialog closes, the video shows again
shot xvfb_keys_5_video_back
echo "screenshots in $out"
