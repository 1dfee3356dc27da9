#!/usr/bin/env bash
# Video scans saved before their end and resumed, driven as a user would under a window manager (openbox) on
# an Xvfb display of its own. The disk images (made here) hold one FAT32 volume of 100 notes in DCIM\100CAM
# and Notes, two JPEGs and two 8-second MP4 clips by ffmpeg (the second one fragmented): formatted across the whole
# disk ("whole"), behind an MBR that lists it at 1 MiB ("mbr"), and across the whole disk with the pieces of
# six deleted 30-second clips scattered out of order in its free space ("pieces"), whose rebuild runs for a
# while after every block has been read. Each case's image is served through a FUSE mount of hold_image of
# its own whose reads hold at an offset, so that the scan is still running there however fast the machine.
# The real program scans it from "Video recovery" for "mp4" or "mov"; "Save progress" is clicked at the hold
# (or, for "pieces", once the hold is let go and the rebuild runs), and the scan runs to its end. Then the
# same scan is started again and takes the offered save (of this image, and none before its first scan);
# it reads the rest and ends. The result of both
# runs (the finished dialog's count, the tree with the volume opened, the bottom bar's count) is shot and
# compared: the resumed one shows the same volume, folders and counts, and nothing added.
# The resumed results and the rebuild being saved are shot into the folder given (default: beside this
# script); the script ends with 1 when a resumed result differs from the saved scan's, or when a save is
# offered for an image not yet scanned.
#   tests/app/scan/screens/video_resume_xvfb.sh build/rel/app/shell/Corvane build/rel/tests/tools/hold_image [out-folder]
# RESUME_CASES, when set, chooses the cases: "IMAGE FORMAT HOLD-MiB" separated by commas.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
hold_image=$(realpath "$2")
out=$(realpath "${3:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

# image, format, hold (MiB): midway, at the last block, and at the last block before a save in the rebuild.
CASES=("whole mp4 150" "whole mov 296" "mbr mp4 150" "mbr mov 296" "pieces mp4 296")
[ -z "${RESUME_CASES:-}" ] || IFS=, read -r -a CASES <<<"$RESUME_CASES"

# The volume: 40 notes, two JPEGs and the clips in DCIM\100CAM, 60 notes in Notes.
content="$work/content"
mkdir -p "$content/DCIM/100CAM" "$content/Notes"
cp "$here/../../../fixtures/jpeg/baseline.jpg" "$content/DCIM/100CAM/IMG_0001.JPG"
cp "$here/../../../fixtures/jpeg/exif-le.jpg" "$content/DCIM/100CAM/IMG_0002.JPG"
for i in $(seq 1 40); do seq -f "photo note $i line %g" 1 $((i + 5)) >"$content/DCIM/100CAM/note$i.txt"; done
for i in $(seq 1 60); do seq -f "note $i line %g" 1 $((i + 5)) >"$content/Notes/note$i.txt"; done
clip() {  # clip NAME TONE WHEN [MOVFLAGS]
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=8 \
    -f lavfi -i "sine=frequency=$2:sample_rate=48000:duration=8" -c:v libx264 -preset veryfast -b:v 2M \
    -pix_fmt yuv420p -c:a aac -movflags "${4:-+faststart}" -metadata creation_time="$3" "$content/DCIM/100CAM/$1"
}
clip clip1.mp4 440 2024-06-15T13:45:30Z
clip clip2.mp4 660 2024-06-16T09:10:20Z frag_keyframe+empty_moov
truncate -s 300M "$work/whole.img"
mkfs.vfat -F 32 -n CORVANE "$work/whole.img" >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$work/whole.img" "$content/DCIM" "$content/Notes" ::/
truncate -s 301M "$work/mbr.img"
echo 'start=2048, type=c' | sfdisk -q "$work/mbr.img"
dd if="$work/whole.img" of="$work/mbr.img" bs=1M seek=1 conv=notrunc status=none
if [[ " ${CASES[*]} " == *" pieces "* ]]; then
  # Six 30-second 720p clips, each cut into seven pieces at 4 KiB boundaries, scattered out of order in the
  # volume's free space from 16 MiB on.
  make_clips "$work/deleted" 2024-07-1
  cp "$work/whole.img" "$work/pieces.img"
  scatter_clips "$work/pieces.img" $((16 << 20)) "$work"/deleted*.mp4
fi
md5_before=$(cat "$work"/*.img | md5sum)

# Each case's image served by a hold_image of its own, started before the program: its reads from the
# hold on wait until the case lets them go.
declare -A served held_pid
for n in "${!CASES[@]}"; do
  read -r image format hold <<<"${CASES[$n]}"
  "$hold_image" "$work/$image.img" $((hold << 20)) >"$work/held$n.txt" 2>"$work/held$n.err" &
  held_pid[$n]=$!
  drive_pids+=("$!")
done
for n in "${!CASES[@]}"; do
  for _ in $(seq 150); do [ -s "$work/held$n.txt" ] && break; sleep 0.2; done
  served[$n]=$(head -n 1 "$work/held$n.txt")
  [ -e "${served[$n]}" ] || { echo "hold_image serves nothing: $(cat "$work/held$n.err")"; exit 1; }
done

# wait_teal X Y SECONDS: until the pixel at X,Y is the program's teal (a dialog's default button, beside its
# white text).
wait_teal() {
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do
    [ "$(import -window root png:- | convert - -format "%[pixel:p{$1,$2}]" info:)" = 'srgb(19,206,176)' ] && return 0
    sleep 1
  done
  echo "no teal button at $1,$2 within $3 s"
  return 1
}
declare -A row=([mov]=499 [mp4]=528)
start_scan() {  # start_scan IMAGE FORMAT: from the home page, in "Video recovery"
  click 209 399                          # "Video recovery"
  click 500 371                          # "Disk image", first in the second row of places
  pick_image "$1"; sleep 4
  click 795 465 1                        # the format combo box: its list opens below it
  click 800 "${row[$2]}" 2               # the format
  click 846 514 3                        # OK: the scan starts, or the offer of a saved scan
}
crop() { convert "$1" -crop "$2" +repage "$3"; }
# The result: the scan-finished dialog's count, then the tree with its first node (the volume) opened and
# the bottom bar's count under it.
result() {  # result NAME: $work/NAME_finished.png and $work/NAME_tree.png
  wait_teal 625 570 600                  # the scan-finished dialog
  import -window root "$work/$1_finished.png"
  click 700 570 3                        # "Continue recovery"
  click 104 289 3                        # the first node of the path tree (the volume) opens
  click 118 320 3                        # and its first folder, DCIM
  import -window root "$work/$1_tree.png"
  click 153 157 3                        # "Home": the finished scan's dialog again
  click 607 570 3                        # "Back to home"
}

status=0
WINDOW_MANAGER=openbox start_program "$program" "$work" 194
sleep 12
click 700 600 1                          # an empty place: the window takes the first click itself
for n in "${!CASES[@]}"; do
  read -r image format hold <<<"${CASES[$n]}"
  name="xvfb_resume_${image}_$format"
  start_scan "${served[$n]}" "$format"
  if wait_teal 860 484 1 >/dev/null; then  # "Yes" of an offer: no save of this image was made yet
    echo "FAIL: $image $format: the save of another image is offered"; status=1
    click 630 484 2                      # "No": the scan starts afresh
  fi
  for _ in $(seq 300); do grep -qx held "$work/held$n.txt" && break; sleep 0.2; done
  grep -qx held "$work/held$n.txt" || { echo "$image $format: the scan did not reach the hold"; status=1; }
  if [ "$image" = pieces ]; then
    kill -USR1 "${held_pid[$n]}"         # the last block is read: the rebuild runs for a while
    sleep 3
    shot "${name}_rebuilding"
    click 959 749 2                      # "Save progress" while the rebuild runs
  else
    click 959 749 2                      # "Save progress": the save waits for the held read
    kill -USR1 "${held_pid[$n]}"         # the hold lets go: the scan pauses and is saved
  fi
  wait_teal 920 494 120                  # OK on the tip of the save
  click 984 494 2                        # the scan goes on to its end
  result "$name-1"
  start_scan "${served[$n]}" "$format"
  wait_teal 860 484 30                   # the offer of the saved scan: "Yes", beside its text
  click 801 484 2                        # "Yes"
  result "$name-2"
  # The finished dialog's count and size, the path tree, the bottom bar's count: alike in both runs.
  for part in "count finished 460x200+470+340" "tree tree 245x420+100+270" "bottom-bar tree 600x50+105+720"; do
    read -r what shot_of area <<<"$part"
    crop "$work/$name-1_$shot_of.png" "$area" "$work/a.png"
    crop "$work/$name-2_$shot_of.png" "$area" "$work/b.png"
    if [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" != 0 ]; then
      echo "FAIL: $image $format: the resumed $what differs from the saved scan's"; status=1
    fi
  done
  cp "$work/$name-2_tree.png" "$out/${name}_resumed.png"  # the saved scan's is alike
  echo "$image $format: compared"
done
md5_after=$(cat "$work"/*.img | md5sum)
echo "images md5 before: $md5_before"
echo "images md5 after:  $md5_after"
echo "screenshots in $out"
exit $status
