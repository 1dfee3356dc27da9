#!/usr/bin/env bash
# Damages a volume image in place, the way users lose volumes:
#   damage-volume.sh IMAGE ntfs|fat16|fat32|exfat zeroed|wiped|reformatted
#     zeroed       the boot sector and its backup are zeroed
#     wiped        the tables are zeroed: both FATs; exFAT's FAT; NTFS's first 16 MFT records and the mirror
#     reformatted  a quick format with the same geometry over the old contents
set -euo pipefail
img=$1 fs=$2 how=$3
u8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u64() { od -An -tu8 -j "$2" -N8 "$1" | tr -d ' '; }
zero() { dd if=/dev/zero of="$img" bs=512 seek="$1" count="$2" conv=notrunc status=none; }

case "$fs:$how" in
  ntfs:zeroed) zero 0 1; zero $(($(stat -c %s "$img") / 512 - 1)) 1 ;;
  fat16:zeroed) zero 0 1 ;;
  fat32:zeroed) zero 0 1; zero 6 1 ;;
  exfat:zeroed) zero 0 1; zero 12 1 ;;
  ntfs:wiped)
    spc=$(u8 "$img" 13)
    zero $(($(u64 "$img" 48) * spc)) 32
    zero $(($(u64 "$img" 56) * spc)) 8 ;;
  fat16:wiped | fat32:wiped)
    reserved=$(u16 "$img" 14) fats=$(u8 "$img" 16) size=$(u16 "$img" 22)
    [ "$size" -ne 0 ] || size=$(u32 "$img" 36)
    zero "$reserved" $((fats * size)) ;;
  exfat:wiped) zero "$(u32 "$img" 80)" "$(u32 "$img" 84)" ;;
  ntfs:reformatted) mkntfs -Q -F -q -s 512 -c 4096 -L corvane "$img" >/dev/null 2>&1 ;;
  fat16:reformatted) mkfs.fat -F 16 -s 2 "$img" >/dev/null ;;
  fat32:reformatted) mkfs.fat -F 32 -s 1 "$img" >/dev/null ;;
  exfat:reformatted) mkfs.exfat -c 4K -L CORVANE "$img" >/dev/null ;;
  *) echo "damage-volume: unknown damage $fs $how" >&2; exit 2 ;;
esac
