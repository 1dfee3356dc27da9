#!/usr/bin/env bash
# Makes the sample disk image that ./run.sh scans when it is given nothing else: an MBR disk with a
# FAT32 and an NTFS partition holding a few folders and files, some of them deleted again.
# Needs only Debian's tools (sfdisk, mkfs.fat, mtools, mkntfs, ntfscp); no mount, no root.
#
#   scripts/make-sample-disk.sh OUTPUT.img
set -euo pipefail

out=${1:?usage: make-sample-disk.sh OUTPUT.img}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mib=$((1024 * 1024))
fat_start=2048 fat_sectors=$((64 * mib / 512))
ntfs_start=$((fat_start + fat_sectors)) ntfs_sectors=$((32 * mib / 512))
total=$(((ntfs_start + ntfs_sectors + 2048) * 512))

# Files with contents that tell where they came from.
mkdir -p "$work/files"
for i in 1 2 3; do
  seq -f "line %g of report $i" 1 $((2000 * i)) > "$work/files/report$i.txt"
done
head -c 300000 /dev/urandom > "$work/files/photo.bin"
printf 'a small note\n' > "$work/files/note.txt"

# FAT32: folders, long names, a file deleted again.
fat="$work/fat.img"
truncate -s $((fat_sectors * 512)) "$fat"
mkfs.fat -F 32 -n SAMPLE -s 1 "$fat" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$fat" ::/Documents ::/Documents/Reports ::/Pictures
mcopy -i "$fat" "$work/files/report1.txt" "::/Documents/Reports/Quarterly report one.txt"
mcopy -i "$fat" "$work/files/report2.txt" ::/Documents/Reports/report2.txt
mcopy -i "$fat" "$work/files/photo.bin" "::/Pictures/Holiday photo.bin"
mcopy -i "$fat" "$work/files/note.txt" ::/note.txt
mcopy -i "$fat" "$work/files/report3.txt" ::/Documents/deleted-report.txt
mdel -i "$fat" ::/Documents/deleted-report.txt

# NTFS: files at the root (ntfscp writes into an unmounted volume).
ntfs="$work/ntfs.img"
truncate -s $((ntfs_sectors * 512)) "$ntfs"
mkntfs -F -Q -q -s 512 -L SAMPLE2 -p "$ntfs_start" -H 255 -S 63 "$ntfs" >/dev/null 2>"$work/mkntfs.log" ||
  { cat "$work/mkntfs.log" >&2; exit 1; }
ntfscp -q "$ntfs" "$work/files/report3.txt" report3.txt
ntfscp -q "$ntfs" "$work/files/note.txt" note.txt

# The disk: an MBR with both partitions.
truncate -s "$total" "$out.tmp"
sfdisk -q "$out.tmp" <<TABLE
label: dos
start=$fat_start, size=$fat_sectors, type=c
start=$ntfs_start, size=$ntfs_sectors, type=7
TABLE
dd if="$fat" of="$out.tmp" bs=512 seek="$fat_start" conv=notrunc,sparse status=none
dd if="$ntfs" of="$out.tmp" bs=512 seek="$ntfs_start" conv=notrunc,sparse status=none
mv "$out.tmp" "$out"
