#!/usr/bin/env bash
# belkor-scan on a disk with bad sectors: each image is served as a block device (a loop device over a
# FUSE file whose reads answer EIO on 4 KiB of it, or answer or fail only after a wait, faulty_image) and
# scanned, its volume opened and its files exported. Only the sectors that fail are lost: a file around
# them comes back but for them, the MFT records, directory entries and JPEGs beside them are found, the
# summary says how many sectors and records could not be read, and the run ends with 4. A sector that
# hangs costs its own bytes at most, a dead region a bounded number of reads, and a stop is a stop.
#   bad_sectors_test.sh PATH-TO-BELKOR-SCAN PATH-TO-FAULTY-IMAGE
# Skipped (exit 77) without root, /dev/fuse, a loop device or the tools that make the images.
set -uo pipefail
scan=$1
faulty=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/faulty-serve.sh"
needs mkfs.fat mcopy mkntfs ntfs-3g
# serve IMAGE OFFSET: sets $device to a loop device over IMAGE whose 4 KiB at OFFSET cannot be read.
serve() { serve_with "$1" --fail "$2:4096"; }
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
# One sector of the MFT that hangs 10 s on each read and then fails, past the time limit of the read that
# asks for it: the record on it is lost, and the records beside it in its page are read on their own.
unserve
bad=$((mft + 512 * 1024 + 1024))
serve_with "$work/ntfs.img" --slow-fail "$bad:512:10"
for how in --volume ""; do
  run 4 $how --list "$work/list.txt" "$device"
  said "^1 sectors \(512 bytes\) could not be read"
  said "1 MFT records lay on sectors that could not be read"
  listed=$(grep -cE 'd[0-9]\\f[0-9]+\.txt' "$work/list.txt")
  [ "$listed" -ge 999 ] || fail "$how, slow MFT sector: $listed of 1000 files listed"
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
# A FAT32 volume whose disk hangs 9 s on each read of two sectors (past the 8 s a read is given): one in
# the middle of a.bin, one at the start of c.bin, which lies right after b.bin. A hanging sector is a slow
# sector, not a dead disk: every file comes back whole, b.bin too (its recovery reads its own sectors
# only), a.bin and c.bin with their slow sector's late answer, and no sector is waited for over and over.
truncate -s 64M "$work/slow.img"
mkfs.fat -F 32 -s 1 "$work/slow.img" >/dev/null 2>&1 || fail "mkfs.fat"
mkdir "$work/slow"
head -c 4194304 /dev/urandom >"$work/slow/a.bin"
head -c 1048064 /dev/urandom >"$work/slow/b.bin"
head -c 204800 /dev/urandom >"$work/slow/c.bin"
for i in 1 2 3 4 5 6 7 8; do head -c $((30000 + i * 1000)) /dev/urandom >"$work/slow/p$i.jpg"; done
for f in a.bin b.bin c.bin p1.jpg p2.jpg p3.jpg p4.jpg p5.jpg p6.jpg p7.jpg p8.jpg; do
  mcopy -i "$work/slow.img" "$work/slow/$f" "::$f" || fail "mcopy"
done
in_a=$(($(offset_of "$work/slow.img" "$work/slow/a.bin") + 2097152 + 512 * 37))
in_c=$(offset_of "$work/slow.img" "$work/slow/c.bin")
serve_with "$work/slow.img" --slow "$in_a:512:9" --slow "$in_c:512:9"
rm -rf "$work/ex"
timeout -s KILL 300 "$scan" --list "$work/list.txt" --export "$work/ex" "$device" >"$work/out.txt" 2>"$work/err.txt"
status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 4 ] || fail "slow sectors: exit $status: $(cat "$work/err.txt")"
for f in a.bin b.bin c.bin p1.jpg p2.jpg p3.jpg p4.jpg p5.jpg p6.jpg p7.jpg p8.jpg; do
  got=$(find "$work/ex" -name "$f")
  [ -n "$got" ] || fail "slow sectors: $f was not exported: $(cat "$work/err.txt")"
  cmp -s "$got" "$work/slow/$f" ||
    fail "slow sectors: $f differs in $(differing "$got" "$work/slow/$f") bytes: $(cat "$work/err.txt")"
done
for at in "$in_a" "$in_c"; do
  asked=$(awk -v at="$at" '$2 <= at && at < $2 + $3' "$work/reads.log" | wc -l)
  # Once, on a quiet machine and with every core busy; a second ask (another reader's, where the late
  # answer is no longer in the page cache) is left room for.
  [ "$asked" -le 2 ] ||
    fail "slow sectors: the sector at $at was asked $asked times: $(awk -v at="$at" '$2 <= at && at < $2 + $3' "$work/reads.log")"
done

# A sector of a.bin that hangs 9 s on each read and then fails: a.bin loses that sector alone, the sectors
# of its page are read on their own, and the read that finds it failing on its own tells every reader, so
# that neither the narrowing down nor the export asks it again. It is asked twice at most: in the request
# of the pass that holds it, which reads past the page cache, and on its own.
unserve
serve_with "$work/slow.img" --slow-fail "$in_a:512:9"
rm -rf "$work/ex"
run 4 --list "$work/list.txt" --export "$work/ex" "$device"
said "^1 sectors \(512 bytes\) could not be read"
[ "$(differing "$(find "$work/ex" -name a.bin)" "$work/slow/a.bin")" -le 512 ] ||
  fail "failing slow sector: a.bin lost more than its sector: $(cat "$work/err.txt")"
asked=$(awk -v at="$in_a" '$2 <= at && at < $2 + $3' "$work/reads.log" | wc -l)
[ "$asked" -le 2 ] ||
  fail "failing slow sector: asked $asked times: $(awk -v at="$in_a" '$2 <= at && at < $2 + $3' "$work/reads.log")"

# A disk whose last 16 MiB are dead, each read there failing after 0.3 s: the files before it are listed
# and exported whole, and the dead sectors are counted exactly, each once.
truncate -s 64M "$work/tail.img"
mkfs.fat -F 32 -s 1 "$work/tail.img" >/dev/null 2>&1 || fail "mkfs.fat"
mcopy -i "$work/tail.img" "$work/slow/b.bin" ::b.bin || fail "mcopy"
mcopy -i "$work/tail.img" "$work/slow/p1.jpg" ::p1.jpg || fail "mcopy"
unserve
serve_with "$work/tail.img" --slow-fail $((48 << 20)):$((16 << 20)):0.3
rm -rf "$work/ex"
run 4 --list "$work/list.txt" --export "$work/ex" "$device"
said "^32768 sectors \(16777216 bytes\) could not be read"
for f in b.bin p1.jpg; do
  cmp -s "$(find "$work/ex" -name "$f")" "$work/slow/$f" || fail "dead tail: $f differs: $(cat "$work/err.txt")"
done

# A disk that answers each read after 0.2 s, stopped by SIGTERM while it is scanned: the run ends as
# stopped, without reading on through the disk.
truncate -s 64M "$work/slowdisk.img"
unserve
serve_with "$work/slowdisk.img" --slow 0:$((64 << 20)):0.2
"$scan" --list "$work/list.txt" "$device" >"$work/out.txt" 2>"$work/err.txt" &
run_pid=$!
# Once the pass reads past 2 MiB (a look at the new device by udev reads its start and end only).
until awk '$2 >= 2097152 && $2 < 60 * 1048576 { found = 1 } END { exit !found }' "$work/reads.log"; do
  kill -0 $run_pid 2>/dev/null || fail "slow disk: the scan ended before it was stopped: $(cat "$work/err.txt")"
  sleep 0.1
done
kill -TERM $run_pid
wait $run_pid
status=$?
[ "$status" -eq 143 ] || fail "slow disk: exit $status after SIGTERM, not 143: $(cat "$work/err.txt")"
said "^stopped$"

# A disk whose sectors from 8 MiB and 4 KiB on fail each read after 1 s, stopped by SIGTERM as soon as the
# scan asks the first of them: what it asked ahead in the page cache cannot be taken back, but it is
# little (two reads of the failing sectors at most come after the signal; the page cache reads the good
# pages before them in a failed read again, at once), and the run ends as stopped.
truncate -s 64M "$work/dying.img"
unserve
serve_with "$work/dying.img" --slow-fail $(((8 << 20) + 4096)):$(((56 << 20) - 4096)):1
"$scan" --list "$work/list.txt" "$device" >"$work/out.txt" 2>"$work/err.txt" &
run_pid=$!
until awk '$2 + $3 > 8 * 1048576 + 4096 && $2 < 60 * 1048576 { found = 1 } END { exit !found }' "$work/reads.log"; do
  kill -0 $run_pid 2>/dev/null || fail "dying disk: the scan ended before it was stopped: $(cat "$work/err.txt")"
  sleep 0.05
done
signalled=$(date +%s.%N)
kill -TERM $run_pid
wait $run_pid
status=$?
[ "$status" -eq 143 ] || fail "dying disk: exit $status after SIGTERM, not 143: $(cat "$work/err.txt")"
said "^stopped$"
# Reads of its last 4 MiB are left out, as in the wait above: whatever looks at the machine's disks (udev,
# another program listing them) reads a new device's start and end, whenever it comes to it.
dying_after() { awk -v t="$signalled" '$1 > t && $2 + $3 > 8 * 1048576 + 4096 && $2 < 60 * 1048576' "$work/reads.log"; }
[ "$(dying_after | wc -l)" -le 2 ] || fail "dying disk: reads of it after the signal: $(dying_after)"
echo "PASS"
