#!/usr/bin/env bash
# belkor-scan on a partitioned disk whose first sector (its partition table) or whose volume's boot sector
# cannot be read, or both, each read of them failing after 2 s (a loop device over a FUSE file,
# faulty_image): a FAT32, an exFAT and an NTFS volume at LBA 2048, each keeping its copy of the boot sector
# (FAT32 at sector 6, in the failing sector's page, exFAT at 12, NTFS at its last sector). The scan finds
# the volume, from that copy where its boot sector fails, as the live volume it is: named by its label,
# every file listed live and exported by its name in the volume, identical, none of them listed again as
# found by signature, and the summary counts the sectors that failed, not the sectors beside them that were
# read.
#   unreadable_boot_sector_test.sh PATH-TO-BELKOR-SCAN PATH-TO-FAULTY-IMAGE
# Skipped (exit 77) without root, /dev/fuse, a loop device or the tools that make the images.
set -uo pipefail
scan=$1
faulty=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/faulty-serve.sh"
needs mkfs.fat mcopy mkfs.exfat mount.exfat-fuse mkntfs ntfscp sfdisk

mkdir "$work/files" "$work/mnt"
cp "$source_dir"/tests/fixtures/jpeg/*.jpg "$work/files/"
head -c 1048576 /dev/urandom >"$work/files/clip.bin"

# volume FS: makes $work/part.img, a volume of that file system holding every file of $work/files.
volume() {
  rm -f "$work/part.img"
  case $1 in
    fat32)
      truncate -s 40M "$work/part.img"
      mkfs.fat -F 32 -s 1 -n PHOTOS "$work/part.img" >/dev/null || fail "mkfs.fat"
      for f in "$work"/files/*; do mcopy -i "$work/part.img" "$f" "::$(basename "$f")" || fail "mcopy"; done
      ;;
    exfat)
      truncate -s 16M "$work/part.img"
      mkfs.exfat -L PHOTOS "$work/part.img" >/dev/null || fail "mkfs.exfat"
      mount_exfat "$work/part.img"
      cp "$work"/files/* "$work/mnt/" || fail "cp"
      umount_exfat
      ;;
    ntfs)
      truncate -s 16M "$work/part.img"
      mkntfs -q -F -f -L PHOTOS "$work/part.img" >/dev/null 2>&1 || fail "mkntfs"
      for f in "$work"/files/*; do ntfscp -f "$work/part.img" "$f" "$(basename "$f")" >/dev/null || fail "ntfscp"; done
      ;;
  esac
}

# Each case: the file system, the sectors that fail (the table's, the boot sector's, or both).
cases=(
  "fat32 table boot"
  "exfat table boot"
  "ntfs table boot"
  "fat32 table"
  "ntfs boot"
)
for case in "${cases[@]}"; do
  read -r fs failing <<<"$case"
  volume $fs
  # The disk: an MBR with one partition at LBA 2048 that the volume fills.
  rm -f "$work/disk.img"
  truncate -s $(($(stat -c %s "$work/part.img") + 1048576)) "$work/disk.img"
  echo 'start=2048, type=7' | sfdisk -q "$work/disk.img" >/dev/null || fail "sfdisk"
  dd if="$work/part.img" of="$work/disk.img" bs=1M seek=1 conv=notrunc status=none || fail "dd"
  faults=()
  [[ $failing == *table* ]] && faults+=(--slow-fail 0:512:2)
  [[ $failing == *boot* ]] && faults+=(--slow-fail 1048576:512:2)
  sectors=$((${#faults[@]} / 2))
  serve_with "$work/disk.img" "${faults[@]}"
  rm -rf "$work/ex"
  timeout -s KILL 300 "$scan" --list "$work/list.txt" --export "$work/ex" "$device" >/dev/null 2>"$work/err.txt"
  status=$?
  [ "$status" -eq 4 ] || fail "$case: exit $status, not 4: $(cat "$work/err.txt")"
  grep -q "^$sectors sectors ($((sectors * 512)) bytes) could not be read" "$work/err.txt" ||
    fail "$case: not the $sectors sectors that failed: $(cat "$work/err.txt")"
  for path in "$work"/files/*; do
    f=$(basename "$path")
    # Listed live at the root of the volume named by its label, under its own name.
    NAME="\\$f" awk -F '\t' '$3 == ENVIRON["NAME"] && $2 == "PHOTOS" && $4 == "file" { found = 1 } END { exit !found }' \
      "$work/list.txt" || fail "$case: $f is not listed live by its name in PHOTOS: $(cat "$work/list.txt")"
    got=$(find "$work/ex" -mindepth 2 -maxdepth 2 -name "$f")
    [ -n "$got" ] && cmp -s "$got" "$path" || fail "$case: $f was not exported whole by its name: $(cat "$work/err.txt")"
  done
  # No file is listed but the volume's own.
  awk -F '\t' '$2 != "PHOTOS" && $4 ~ /file/ { exit 1 }' "$work/list.txt" ||
    fail "$case: files listed outside the volume: $(cat "$work/list.txt")"
  unserve
done
echo "PASS"
