#!/usr/bin/env bash
# Pause, resume, stop and save-and-resume driven as a user would, on an Xvfb display of its own. The disk
# is a 4 GiB image made here (about 4.5 GB free space needed beside the temporary folder): a FAT32 volume
# with a few known files at its start, then random data with a small picture every 16 KiB, so that the
# deep scan carves for a minute or more instead of seconds. The real program scans it from the home page;
# the scan is paused, resumed and stopped by leaving the page without saving; a second scan is left with
# "保存并返回", started again from the home page, resumed from the offered save and run to its end. The
# image's md5 is printed before and after. Screenshots go to the folder given (default: beside this script).
#   tests/app/scan/screens/pause_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

# The known files, on a 64 MiB FAT32 volume; one of them deleted.
convert -size 640x480 plasma:fractal -quality 90 "$work/photo1.jpg"
convert -size 800x600 gradient:blue-yellow -quality 85 "$work/photo2.jpg"
convert -size 320x240 gradient:green-white "$work/pic3.png"
printf 'notes\n' > "$work/notes.txt"
head -c 300000 /dev/urandom | base64 > "$work/big.txt"
truncate -s 64M "$work/volume.img"
mkfs.vfat -F 32 -n PAUSETEST "$work/volume.img" > /dev/null
mmd -i "$work/volume.img" ::/Photos ::/Docs
mcopy -i "$work/volume.img" "$work/photo1.jpg" "$work/photo2.jpg" ::/Photos/
mcopy -i "$work/volume.img" "$work/pic3.png" ::/
mcopy -i "$work/volume.img" "$work/notes.txt" "$work/big.txt" ::/Docs/
mdel -i "$work/volume.img" ::/Docs/big.txt
image="$work/slow.img"
python3 - "$image" "$work/photo2.jpg" "$work/pic3.png" <<'EOF'
import os, sys
out, jpg, png = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
step, block = 16384, 1 << 20
with open(out, 'wb') as f:
    for _ in range(4096):
        data = bytearray(os.urandom(block))
        for at in range(0, block, step):
            picture = jpg if (at // step) % 2 == 0 else png
            data[at:at + len(picture)] = picture
        f.write(data)
EOF
dd if="$work/volume.img" of="$image" conv=notrunc bs=1M status=none
md5_before=$(md5sum < "$image")

start_program "$program" "$work" 164
sleep 12
scan_image "$image"; sleep 15
shot xvfb_pause_1_scanning
click 833 748 3                        # pause
shot xvfb_pause_2_paused
sleep 8                                # nothing moves while paused
import -window root "$work/paused_later.png"
echo "pixels changed in 8 s of pause: $(compare -metric AE "$out/xvfb_pause_2_paused.png" "$work/paused_later.png" null: 2>&1 || true)"
click 833 748 5                        # resume
shot xvfb_pause_3_resumed
click 143 157 3                        # "Home": the question whether to save
shot xvfb_pause_4_leave_question
click 630 492 6                        # "不保存进度": the scan stops and the home page is shown
shot xvfb_pause_5_stopped_home

pick_image "$image"; sleep 15
click 143 157 3
click 801 492 10                       # "保存并返回": paused, saved, then told
shot xvfb_pause_6_saved
click 984 494 5                        # OK: the scan stops and the home page is shown
shot xvfb_pause_7_saved_home
ls -l "$XDG_DATA_HOME/Corvane/ScanSave"

pick_image "$image"; sleep 4
shot xvfb_pause_8_resume_offer
click 801 484 6                        # "是(Y)": the scan goes on from the save
shot xvfb_pause_9_resumed_from_save
sleep 150                              # to its end and the scan-finished dialog
shot xvfb_pause_10_finished

md5_after=$(md5sum < "$image")
echo "image md5 before: $md5_before"
echo "image md5 after:  $md5_after"
echo "screenshots in $out"
[ "$md5_before" = "$md5_after" ]
