#!/usr/bin/env bash
# Damaged volumes scanned whole, as a user would: each fixture of tests/fixtures/rebuild with its boot
# sectors zeroed, its tables wiped, and quick-formatted again over its contents. Every file must come
# back by content (export and checksum), in a rebuilt volume where the boot sector is gone, with the
# folders that hold it named.
#   rebuild_volumes_test.sh PATH-TO-BELKOR-SCAN
set -uo pipefail
scan=$1
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/rebuild
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# run [--mode N] FS DAMAGE CHECK-OPTIONS...: damages a copy of the fixture, scans it (in scan mode N,
# default 0) and checks the export.
run() {
  local mode=0
  if [ "$1" = --mode ]; then mode=$2; shift 2; fi
  local fs=$1 damage=$2 image=$work/$1-$2.img
  shift 2
  xz -dc "$fixtures/$fs.img.xz" > "$image" || { echo "FAIL: cannot unpack $fs"; failed=1; return; }
  if [ "$damage" != none ]; then
    "$here/damage-volume.sh" "$image" "${fs%%-*}" "$damage" || { echo "FAIL: cannot damage $fs ($damage)"; failed=1; return; }
  fi
  "$scan" --mode "$mode" --list "$work/$fs-$damage.txt" --export "$work/$fs-$damage" "$image" 2>/dev/null >/dev/null ||
    { echo "FAIL: scan of $fs ($damage, mode $mode)"; failed=1; return; }
  local result
  result=$(python3 "$here/check-export.py" "$fixtures/$fs.manifest" "$work/$fs-$damage" "$@")
  local status=$?
  echo "$fs $damage, mode $mode: $result"
  [ $status -eq 0 ] || { echo "FAIL: $fs $damage (mode $mode)"; failed=1; }
  rm -rf "$image" "$work/$fs-$damage"
}

have_mkfs=1
for tool in mkntfs mkfs.fat mkfs.exfat; do command -v "$tool" >/dev/null || have_mkfs=0; done

for fs in ntfs fat16 fat32 exfat; do
  # Boot sector and backup gone: only the rebuild can find the volume.
  run "$fs" zeroed --rebuilt --full-paths
  # Tables gone, boot sector kept: the volume is opened as it is, or rebuilt.
  run "$fs" wiped --full-paths
  if [ $have_mkfs -eq 1 ]; then
    # A fresh, empty volume over the old one: the old one is rebuilt. FAT and exFAT keep their root
    # folder in the clusters a new format overwrites, so the top folders' names are gone with it.
    if [ "$fs" = ntfs ]; then
      run "$fs" reformatted --rebuilt --full-paths
      # The sector scan, which lists no partitions, finds the new volume where the old one was as the
      # live volume it is, and the old one rebuilt as before.
      run --mode 1 "$fs" reformatted --rebuilt --full-paths
    else
      run "$fs" reformatted --rebuilt --paths-below-top
    fi
  else
    echo "skipped: $fs reformatted (mkntfs, mkfs.fat or mkfs.exfat missing)"
  fi
done
# A folder deleted whole, its files' entries unmarked: they come back by content from the volume itself.
run fat16-deleted-folder none
exit $failed
