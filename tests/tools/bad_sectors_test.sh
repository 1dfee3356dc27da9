#!/usr/bin/env bash
# belkor-scan on a disk with bad sectors: each image is served as a block device (a loop device over a
# FUSE file whose reads answer EIO on 4 KiB of it, faulty_image) and scanned, its volume opened and its
# files exported. Only the sectors that fail are lost: a file around them comes back but for them, the MFT
# records, directory entries and JPEGs beside them are found, the summary says how many sectors and records
# could not be read, and the run ends with 4.
#   bad_sectors_test.sh PATH-TO-BELKOR-SCAN PATH-TO-FAULTY-IMAGE
# Skipped (exit 77) without root, /dev/fuse, a loop device or the tools that make the images.
set -uo pipefail
scan=$1
faulty=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
servers=()
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  for s in "${servers[@]}"; do kill "$s" 2>/dev/null && wait "$s"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip_all() { echo "SKIP: $*"; exit 77; }
export PATH=$PATH:/usr/sbin:/sbin

[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || skip_all "a FUSE file under a loop device needs root and /dev/fuse"
for tool in mkfs.fat mcopy mkntfs ntfs-3g losetup; do
  command -v "$tool" >/dev/null || skip_all "$tool is missing"
done

# serve IMAGE OFFSET: sets $device to a loop device over IMAGE whose 4 KiB at OFFSET cannot be read.
serve() {
  rm -f "$work/served.txt"
  "$faulty" --fail "$2:4096" "$1" >"$work/served.txt" 2>"$work/served.err" &
  servers+=($!)
  for _ in $(seq 600); do
    { [ -s "$work/served.txt" ] || ! kill -0 "${servers[-1]}" 2>/dev/null; } && break
    sleep 0.1
  done
  device=$(head -n 1 "$work/served.txt")
  [ -n "$device" ] || { wait "${servers[-1]}"; [ $? -eq 77 ] && skip_all "$(cat "$work/served.err")"; fail "cannot serve $1: $(cat "$work/served.err")"; }
}
# run STATUS ARGS...: belkor-scan ARGS ends with STATUS; its standard error is in $work/err.txt.
run() {
  local status=$1
  shift
  timeout -s KILL 300 "$scan" "$@" >"$work/out.txt" 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq "$status" ] || fail "belkor-scan $*: exit $got, not $status: $(cat "$work/err.txt")"
}
said() { grep -qE -- "$1" "$work/err.txt" || fail "no '$1' in: $(cat "$work/err.txt")"; }
# The byte offset of the first 4 KiB of FILE in IMAGE.
offset_of() {
  python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(open(sys.argv[2], "rb").read(4096)))' "$1" "$2"
}
differing() { cmp -l "$1" "$2" | wc -l; }

# An 8 MiB file of a FAT32 volume with 4 KiB unreadable in its middle: the volume's export and the scan's
# both give it back but for those 4 KiB, and say so exactly.
truncate -s 64M "$work/fat.img"
mkfs.fat -F 32 -s 1 "$work/fat.img" >/dev/null 2>&1 || fail "mkfs.fat"
head -c 8388608 /dev/urandom >"$work/big.bin"
mcopy -i "$work/fat.img" "$work/big.bin" ::big.bin || fail "mcopy"
at=$(offset_of "$work/fat.img" "$work/big.bin")
serve "$work/fat.img" $((at + 4 * 1048576 + 12288))
for how in --volume ""; do
  rm -rf "$work/ex"
  run 4 $how --export "$work/ex" "$device"
  said "big.bin: 4096 of 8388608 bytes could not be read \(written as zeros\)"
  [ -z "$how" ] && said "^8 sectors \(4096 bytes\) could not be read"
  got=$(find "$work/ex" -name big.bin)
  [ "$(differing "$got" "$work/big.bin")" -le 4096 ] || fail "$how: more than the 4 KiB that failed differ"
done

# An NTFS volume of 1000 files with 4 KiB of its MFT unreadable: the 4 records there are lost, every other
# file is listed, and the summary names what was lost.
truncate -s 64M "$work/ntfs.img"
mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs"
mkdir "$work/mnt"
ntfs-3g "$work/ntfs.img" "$work/mnt" || skip_all "ntfs-3g cannot mount here"
mounts+=("$work/mnt")
for d in 0 1 2 3; do
  mkdir "$work/mnt/d$d"
  for i in $(seq 250); do echo "$d $i" >"$work/mnt/d$d/f$i.txt"; done
done
umount "$work/mnt" || fail "umount"
mft=$(python3 -c 'import struct, sys; b = open(sys.argv[1], "rb").read(512); print(struct.unpack_from("<Q", b, 48)[0] * b[13] * struct.unpack_from("<H", b, 11)[0])' "$work/ntfs.img")
serve "$work/ntfs.img" $((mft + 512 * 1024))
for how in --volume ""; do
  run 4 $how --list "$work/list.txt" "$device"
  said "4 MFT records lay on sectors that could not be read"
  listed=$(grep -cE 'd[0-9]\\f[0-9]+\.txt' "$work/list.txt")
  [ "$listed" -ge 996 ] || fail "$how: $listed of 1000 files listed"
done

# A FAT32 volume of four folders of 500 empty files, with 4 KiB in the middle of one folder's directory
# unreadable: the 8 directory sectors there are counted as lost in the summary, the entries after them in
# that directory are listed (at most 128 entries lay on them), and the other folders are listed whole.
truncate -s 64M "$work/dirs.img"
mkfs.fat -F 32 -s 1 "$work/dirs.img" >/dev/null 2>&1 || fail "mkfs.fat"
for d in a b c d; do
  mkdir "$work/$d"
  for i in $(seq 500); do : >"$work/$d/$d$i.txt"; done
  mcopy -s -i "$work/dirs.img" "$work/$d" ::/ || fail "mcopy"
done
# The directories start with their "." entries, in the order they were made, one after the other (the
# files have no clusters).
middle=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
starts = [i for i in range(0, len(data), 32) if data[i:i + 12] == b".          \x10"]
print((starts[1] + starts[2]) // 2 // 4096 * 4096)' "$work/dirs.img")
serve "$work/dirs.img" "$middle"
for how in --volume ""; do
  run 4 $how --list "$work/list.txt" "$device"
  said ": 8 directory sectors could not be read; the files and folders they listed are missing"
  for d in a b c d; do
    listed=$(grep -cE "\\\\$d\\\\$d[0-9]+\\.txt" "$work/list.txt")
    if [ $d = b ]; then
      [ "$listed" -ge 372 ] && [ "$listed" -lt 500 ] || fail "$how: $listed of the 500 files of b listed"
    else
      [ "$listed" -eq 500 ] || fail "$how: $listed of the 500 files of $d listed"
    fi
  done
done

# A raw disk of 64 MiB with five JPEGs, 4 KiB unreadable beside them in the same 8 MiB block: all five
# come back whole, and the summary counts the sectors.
python3 - "$source_dir/tests/fixtures/jpeg" "$work/raw.img" <<'PY'
import sys
image = bytearray(64 << 20)
for name, at in [("baseline", 1 << 20), ("exif-le", 2 << 20), ("exif-thumb", (3 << 20) + 12288),
                 ("restart", 5 << 20), ("exif-be", 40 << 20)]:
    data = open(f"{sys.argv[1]}/{name}.jpg", "rb").read()
    image[at:at + len(data)] = data
open(sys.argv[2], "wb").write(image)
PY
serve "$work/raw.img" $((5 << 19))
rm -rf "$work/ex"
run 4 --export "$work/ex" "$device"
said "^8 sectors \(4096 bytes\) could not be read"
for name in baseline exif-le exif-thumb restart exif-be; do
  found=0
  while IFS= read -r -d '' f; do cmp -s "$f" "$source_dir/tests/fixtures/jpeg/$name.jpg" && found=1; done < <(find "$work/ex" -type f -print0)
  [ "$found" -eq 1 ] || fail "$name.jpg was not found whole: $(cat "$work/err.txt")"
done
echo "PASS"
