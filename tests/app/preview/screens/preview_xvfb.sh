#!/usr/bin/env bash
# The preview driven as a user would, on an Xvfb display of its own: the real program scans a disk image
# holding a photo, a PDF, a Word document, a song and a video (make-preview-disk.sh); the photo is opened by
# double-click and the strip's arrow steps through the other files (the document is drawn through
# LibreOffice when it is installed); the video is paused, sought and played to its end; the dialog is
# closed, the video opened again by double-click and its volume panel opened; in that dialog the document
# is chosen in the strip twice (both times drawn by the LibreOffice kept since the first dialog: the program
# keeps its Office program for its life). Screenshots go to the folder given (default: beside this script).
#   [PREVIEW_DISPLAY=N] tests/app/preview/screens/preview_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
repo=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d)
source "$repo/tests/support/drive-program.sh"

"$here/make-preview-disk.sh" "$work/preview.img"
start_program "$program" "$work" "${PREVIEW_DISPLAY:-168}"
sleep 15

# Waits up to $1 seconds while the dialog's loading text shows (a document converts for a while), and
# says how long it showed.
loading_gone() {
  local start=$SECONDS
  for _ in $(seq "$1"); do
    import -window root -crop 200x30+580+398 "$work/loading.png"
    if [ "$(convert "$work/loading.png" -colorspace Gray -format '%[fx:minima<0.8]' info:)" != 1 ]; then
      echo "document drawn after about $((SECONDS - start)) s"
      return 0
    fi
    sleep 1
  done
}

scan_image "$work/preview.img"; sleep 30   # the scan runs to its end
click 700 570 3                        # "Continue recovery": the root's five files

# Rows of the list: photo.jpg, report.pdf, memo.docx, song.mp3, clip.mp4; the strip's next arrow.
rows=(291 334 377 420 463)
next=(1112 660)
double 460 "${rows[0]}" 5
shot xvfb_preview_1_photo
click "${next[@]}" 5
shot xvfb_preview_2_pdf
click "${next[@]}" 3
loading_gone 150
shot xvfb_preview_3_docx
click "${next[@]}" 6                   # the song plays to its end (3 s)
shot xvfb_preview_4_song
click "${next[@]}" 3
shot xvfb_preview_5_video_playing
click 311 549 1                        # pause
shot xvfb_preview_6_video_paused
click 898 549 1                        # seek to three quarters (paused: the picture there)
shot xvfb_preview_7_video_sought
click 311 549 3                        # play on to the end
shot xvfb_preview_8_video_ended
click 1108 143 3                       # close; the video again, by double-click
double 460 "${rows[4]}" 3
shot xvfb_preview_9_video_opened
click 1092 549 1                       # the volume panel
shot xvfb_preview_10_volume_panel
strip_photo=(363 643)
strip_docx=(599 643)
click "${strip_docx[@]}" 1             # the document in this dialog: drawn by the LibreOffice kept since the first dialog
loading_gone 150
shot xvfb_preview_11_docx_reopened
click "${strip_photo[@]}" 2            # away and back: drawn again by the same LibreOffice
click "${strip_docx[@]}" 1
loading_gone 150
shot xvfb_preview_12_docx_again
echo "screenshots in $out"
