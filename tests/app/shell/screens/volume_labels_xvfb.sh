#!/usr/bin/env bash
# Volumes without a letter as a user meets them, on an Xvfb display of its own: two 64 MiB NTFS volumes
# formatted whole (no partition table), labelled RB1 and RB2 and nearly empty, on loop devices. Deep
# recovery shows each by its label with the space its own $Bitmap says it uses ("RB1 (*:NTFS)",
# "2.45 MB / 64.00 MB"), not "Local Disk (*:NTFS)" full. Then two volumes holding a Recycle Bin (the
# recycle fixture, labelled RB1 and RB2): the Recycle Bin's scan shows them as its roots by their labels.
# Needs root (loop devices). Screenshots (xvfb_labels_*) go to the folder given (default: beside this
# script).
#   tests/app/shell/screens/volume_labels_xvfb.sh build/release/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
fixtures=$(cd "$here/../../../fixtures" && pwd)
source "$here/../../../support/drive-program.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the loop devices"; exit 0; }

loops=()
cleanup() {
  drive_cleanup
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
}
trap cleanup EXIT
for n in 1 2; do
  truncate -s 64M "$work/rb$n.img"
  mkntfs -q -F -f -L "RB$n" "$work/rb$n.img" > /dev/null 2>&1
  loops+=("$(losetup -f --show "$work/rb$n.img")")
done

start_program "$program" "$work" 191
trap cleanup EXIT
sleep 12
shot() { xdotool mousemove 1300 880; sleep 1; import -window root "$out/$1.png"; }
click 700 600 1                          # the window takes the first click itself
click 208 343 4                          # "Deep recovery"
shot xvfb_labels_1_deep_recovery

for loop in "${loops[@]}"; do losetup -d "$loop"; done
loops=()
for n in 1 2; do
  xz -dc "$fixtures/recycle/recycle-ntfs.img.xz" > "$work/bin$n.img"
  ntfslabel -f "$work/bin$n.img" "RB$n" > /dev/null 2>&1
  loops+=("$(losetup -f --show "$work/bin$n.img")")
done
click 228 175 3                          # "Deleted file recovery": the places list again
click 765 418 1                          # "Recycle Bin"
click 1176 727 30                        # "Start scan"
shot xvfb_labels_2_recycle_bin_roots
echo "screenshots in $out"
