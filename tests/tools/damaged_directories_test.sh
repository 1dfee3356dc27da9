#!/usr/bin/env bash
# belkor-scan on FAT32 and exFAT volumes whose directories lie partly on sectors that cannot be read (a loop
# device over a FUSE file whose reads answer EIO there, faulty_image):
#  - every sector of an exFAT root folder of 200 files, unreadable in turn (512 bytes, then 1 KiB): no
#    exported name joins two names, no file holds another file's data, and a name that was cut is marked;
#  - the first 4 KiB of the root folder unreadable: the two folders below it, whose own directories read
#    well, are found under the lost-path folder with their 600 files, exported identical;
#  - a scan that met those sectors, saved when it ends and when it is stopped (it tells them then too),
#    resumes to the same count of unreadable sectors and ends with 4;
#  - an exFAT allocation table whose first 4 KiB cannot be read: two fragmented files keep what their
#    chains still give, told as such; a deleted FAT32 file whose clusters a live file now uses is told so,
#    and the run ends with 0;
#  - NTFS with MFT records 0 to 3 unreadable: read from the mirror, nothing is lost; with the mirror
#    unreadable too, the volume is opened from its boot sector all the same, its files live;
#  - an NTFS folder's index record (INDX) of which one sector cannot be read, each in turn, where only the
#    index records still name the folder's pictures: every entry on the other sectors still names its
#    picture, no name is taken from two entries, and the entry that the sector cut is counted; that scan,
#    saved when it ends and when it is stopped, resumes to the same count of cut entries and ends with 4.
#   damaged_directories_test.sh PATH-TO-BELKOR-SCAN PATH-TO-FAULTY-IMAGE
# Skipped (exit 77) without root, /dev/fuse, a loop device or the tools that make the images.
set -uo pipefail
scan=$1
faulty=$2
source "$(dirname "$0")/faulty-serve.sh"
needs mkfs.fat mcopy mmd mdel mdir mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g python3 ffmpeg
# serve IMAGE OFFSET LENGTH: sets $device to a loop device over IMAGE whose LENGTH bytes at OFFSET cannot be
# read; `unserve` ends it.
serve() { serve_with "$1" --fail "$2:$3"; }
# export ARGS...: belkor-scan ARGS --export $work/ex ends with 4 (sectors could not be read); its standard
# error is in $work/err.txt.
export_damaged() {
  rm -rf "$work/ex"
  timeout -s KILL 300 "$scan" "$@" --export "$work/ex" >/dev/null 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq 4 ] || fail "belkor-scan $*: exit $got, not 4: $(cat "$work/err.txt")"
}

# The files of an export as (name, MD5) below its partition folder, the lost-path folder's own level left out.
cat >"$work/compare.py" <<'PY'
import glob, hashlib, os, sys

def files(top):
    out = {}
    for p in glob.glob(top + "/*/**", recursive=True):
        if os.path.isfile(p):
            out[os.path.relpath(p, top).split("/", 1)[1]] = hashlib.md5(open(p, "rb").read()).hexdigest()
    return out

mode, ref, ex = sys.argv[1:4]
R, E = files(ref), files(ex)
by_data = {}
for name, digest in R.items():
    by_data.setdefault(digest, []).append(os.path.basename(name))
if mode == "names":
    # Every exported file is one of the volume's files under its own name, or under its name cut and marked.
    for name, digest in E.items():
        base = os.path.basename(name)
        owners = by_data.get(digest, [])
        if base.endswith("\u2026"):
            if not any(o.startswith(base[:-1]) for o in owners):
                sys.exit(f"{name}: a cut name over data that is not its file's")
        elif base not in owners:
            sys.exit(f"{name}: exported with data that is not its own ({len(owners)} files hold it)")
else:
    # At least `mode` files exported identical, each under its own name.
    same = sum(1 for name, digest in E.items() if os.path.basename(name) in by_data.get(digest, []))
    if same < int(mode):
        sys.exit(f"{same} of {len(R)} files exported identical, not {mode}")
PY
compare() { python3 "$work/compare.py" "$@" || fail "$(cat "$work/err.txt")"; }

# fill DIR: five files in DIR and two folders of 300 files each.
fill() {
  python3 - "$1" <<'PY'
import os, random, sys
random.seed(3)
top = sys.argv[1]
for i in range(5):
    open(f"{top}/root file {i:02d}.bin", "wb").write(random.randbytes(random.randint(100, 9000)))
for sub in ("photos folder", "documents folder"):
    os.mkdir(f"{top}/{sub}")
    for i in range(300):
        open(f"{top}/{sub}/item number {i:03d}.dat", "wb").write(random.randbytes(random.randint(100, 9000)))
PY
}
# The LBAs of the clusters of the chain from CLUSTER of the exFAT volume in IMAGE, one line per sector.
exfat_chain_sectors() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
fat, heap = struct.unpack_from("<II", data, 80)[0], struct.unpack_from("<I", data, 88)[0]
spc, c = 1 << data[109], int(sys.argv[2])
while 2 <= c < 0xFFFFFFF7:
    for s in range(spc):
        print(heap + (c - 2) * spc + s)
    c = struct.unpack_from("<I", data, fat * 512 + c * 4)[0]
PY
}

# --- an exFAT root folder of 200 files, each of its sectors unreadable in turn ----------------------------
truncate -s 32M "$work/names.img"
mkfs.exfat -c 4K "$work/names.img" >/dev/null || fail "mkfs.exfat"
mount_exfat "$work/names.img"
python3 - "$work/mnt" <<'PY'
import random, sys
random.seed(7)
chars = "abcdefghijklmnopqrstuvwxyz0123456789" * 2
for i in range(200):
    name = (f"f{i:03d}_" + chars)[: random.randint(10, 35)]
    open(f"{sys.argv[1]}/{name}", "wb").write(random.randbytes(random.randint(1000, 30000)))
PY
umount_exfat
"$scan" --volume --export "$work/ref" "$work/names.img" >/dev/null 2>&1 || fail "the healthy volume"
root=$(python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(512), 96)[0])' "$work/names.img")
mapfile -t sectors < <(exfat_chain_sectors "$work/names.img" "$root")
[ "${#sectors[@]}" -ge 56 ] || fail "the root folder holds ${#sectors[@]} sectors"
for length in 512 1024; do
  for ((k = 0; k < ${#sectors[@]}; k += length / 512)); do
    serve "$work/names.img" $((sectors[k] * 512)) "$length"
    export_damaged --volume "$device"
    unserve
    compare names "$work/ref" "$work/ex"
  done
done
# A cut name is told, with the count of what was cut.
serve "$work/names.img" $((sectors[1] * 512)) 512
export_damaged --volume "$device"
unserve
grep -q "files and folders had their directory entries cut" "$work/err.txt" || fail "no cut entries told: $(cat "$work/err.txt")"

# --- the root folder's first 4 KiB unreadable, FAT32 and exFAT -------------------------------------------
mkdir "$work/tree"
fill "$work/tree"
truncate -s 300M "$work/fat.img"
mkfs.fat -F 32 -s 8 "$work/fat.img" >/dev/null 2>&1 || fail "mkfs.fat"
mcopy -s -i "$work/fat.img" "$work/tree/"* ::/ || fail "mcopy"
fat_root=$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(512)
reserved, fats, size, root = struct.unpack_from("<H", b, 14)[0], b[16], struct.unpack_from("<I", b, 36)[0], struct.unpack_from("<I", b, 44)[0]
print(reserved + fats * size + (root - 2) * b[13])' "$work/fat.img")
truncate -s 32M "$work/exfat.img"
mkfs.exfat -c 4K "$work/exfat.img" >/dev/null || fail "mkfs.exfat"
mount_exfat "$work/exfat.img"
cp -r "$work/tree/." "$work/mnt/" || fail "copying to the exFAT volume"
umount_exfat
mapfile -t exfat_sectors < <(exfat_chain_sectors "$work/exfat.img" \
  "$(python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(512), 96)[0])' "$work/exfat.img")")
exfat_root=${exfat_sectors[0]}
for image in fat exfat; do
  rm -rf "$work/ref"
  "$scan" --volume --export "$work/ref" "$work/$image.img" >/dev/null 2>&1 || fail "the healthy $image volume"
  first=$([ "$image" = fat ] && echo "$fat_root" || echo "$exfat_root")
  serve "$work/$image.img" $((first * 512)) 4096
  for how in --volume ""; do
    export_damaged $how "$device"
    compare 600 "$work/ref" "$work/ex"
    ls "$work/ex"/*/"Files with lost paths"/Dir* >/dev/null 2>&1 || fail "$image $how: no lost folder found"
  done
  unserve
done
# --- saved at the end and at a stop, then resumed ----------------------------------------------------------
said() { grep -qE -- "$1" "$work/err.txt" || fail "no '$1' in: $(cat "$work/err.txt")"; }
resume_from() {
  timeout -s KILL 300 "$scan" --resume "$(ls "$1"/Save_*.dat)" --list /dev/null "$device" >/dev/null 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq 4 ] || fail "resumed from $1: exit $got, not 4: $(cat "$work/err.txt")"
  said "^8 sectors \(4096 bytes\) could not be read"
}
serve "$work/fat.img" $((fat_root * 512)) 4096
timeout -s KILL 300 "$scan" --save "$work/at-end" --list /dev/null "$device" >/dev/null 2>"$work/err.txt"
[ $? -eq 4 ] || fail "the scan saved at its end: $(cat "$work/err.txt")"
said "^8 sectors \(4096 bytes\) could not be read"
resume_from "$work/at-end"
unserve
# Stopped while a read 200 MiB in waits (faulty_image says "held"), long after the root folder was read.
rm -f "$work/served.txt"
"$faulty" --fail "$((fat_root * 512)):4096" --hold "$((200 * 1048576)):4096" "$work/fat.img" >"$work/served.txt" 2>/dev/null &
servers+=($!)
for _ in $(seq 600); do [ -s "$work/served.txt" ] && break; sleep 0.1; done
device=$(head -n 1 "$work/served.txt")
[ -n "$device" ] || fail "cannot serve the held image"
"$scan" --save "$work/at-stop" --list /dev/null "$device" >/dev/null 2>"$work/err.txt" &
scanning=$!
for _ in $(seq 3000); do grep -q '^held' "$work/served.txt" && break; sleep 0.1; done
grep -q '^held' "$work/served.txt" || fail "the scan never reached the held read"
kill -TERM "$scanning"
kill -USR1 "${servers[-1]}"
wait "$scanning"
[ $? -eq 143 ] || fail "the stopped scan: $(cat "$work/err.txt")"
said "^stopped"
said "^8 sectors \(4096 bytes\) could not be read"
resume_from "$work/at-stop"
unserve
# --- an exFAT table that cannot be read, a FAT32 file whose clusters were taken ------------------------------
truncate -s 64M "$work/chains.img"
mkfs.exfat -c 4K "$work/chains.img" >/dev/null || fail "mkfs.exfat"
mount_exfat "$work/chains.img"
python3 - "$work/mnt" <<'PY'
import os, random, sys
random.seed(1)
top = sys.argv[1]
for i in range(40):
    open(f"{top}/pad{i:02d}", "wb").write(random.randbytes(300 * 1024))
for i in range(0, 40, 2):  # holes, so that the files after them are fragmented
    os.remove(f"{top}/pad{i:02d}")
open(f"{top}/big2.bin", "wb").write(random.randbytes(2 << 20))
open(f"{top}/big16.bin", "wb").write(random.randbytes(16 << 20))
PY
umount_exfat
fat_lba=$(python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(512), 80)[0])' "$work/chains.img")
serve "$work/chains.img" $((fat_lba * 512)) 4096
export_damaged --volume "$device"
unserve
for name in big2.bin big16.bin; do
  said "/$name: its cluster chain could not be followed past [1-9][0-9]* of [0-9]* bytes .*; kept as .*/$name.partial"
done
said "^2 files could be exported only as far as their cluster chains could be followed"

truncate -s 40M "$work/taken.img"
mkfs.fat -F 32 -s 1 "$work/taken.img" >/dev/null 2>&1 || fail "mkfs.fat"
head -c 131072 /dev/urandom >"$work/old.bin"
mmd -i "$work/taken.img" ::d && mcopy -i "$work/taken.img" "$work/old.bin" ::d/old.bin &&
  mdel -i "$work/taken.img" ::d/old.bin || fail "mtools"
free=$(mdir -i "$work/taken.img" ::/ | grep 'bytes free' | tr -dc 0-9)
head -c $((free - 4096)) /dev/urandom >"$work/fill.bin"  # the free space, the deleted file's clusters too
mcopy -i "$work/taken.img" "$work/fill.bin" ::fill.bin || fail "mcopy"
for how in --volume ""; do
  rm -rf "$work/ex"
  timeout -s KILL 300 "$scan" $how --list /dev/null --export "$work/ex" "$work/taken.img" >/dev/null 2>"$work/err.txt"
  [ $? -eq 0 ] || fail "$how: the deleted file whose clusters were taken: $(cat "$work/err.txt")"
  said "/_ld.bin: its clusters are now used by other files \(0 of 131072 bytes are its own\); removed"
  said "^1 deleted files were not exported whole: their clusters are now used by other files"
done
# --- NTFS: MFT records 0 to 3 unreadable, and their mirror too ---------------------------------------------
truncate -s 64M "$work/ntfs.img"
mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs"
mkdir -p "$work/mnt"
ntfs-3g "$work/ntfs.img" "$work/mnt" || skip_all "ntfs-3g cannot mount here"
mkdir "$work/mnt/docs" && for i in $(seq 300); do echo "file $i" >"$work/mnt/docs/file$i.txt"; done
umount "$work/mnt"
"$scan" --volume --list "$work/healthy.tsv" "$work/ntfs.img" 2>/dev/null || fail "the healthy NTFS volume"
read -r mft mirror < <(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(512)
print(struct.unpack_from("<Q", b, 48)[0] * b[13], struct.unpack_from("<Q", b, 56)[0] * b[13])' "$work/ntfs.img")
for damage in "records" "records and mirror"; do
  rm -f "$work/served.txt"
  if [ "$damage" = records ]; then
    "$faulty" --fail "$((mft * 512)):4096" "$work/ntfs.img" >"$work/served.txt" 2>/dev/null &
  else
    "$faulty" --fail "$((mft * 512)):4096" --fail "$((mirror * 512)):4096" "$work/ntfs.img" >"$work/served.txt" 2>/dev/null &
  fi
  servers+=($!)
  for _ in $(seq 600); do [ -s "$work/served.txt" ] && break; sleep 0.1; done
  device=$(head -n 1 "$work/served.txt")
  [ -n "$device" ] || fail "cannot serve the NTFS image"
  for how in --volume ""; do
    timeout -s KILL 300 "$scan" $how --list "$work/list.tsv" "$device" >/dev/null 2>"$work/err.txt"
    [ $? -eq 4 ] || fail "NTFS, $damage $how: $(cat "$work/err.txt")"
    [ "$(awk -F'\t' '$3 ~ /^\\docs\\file[0-9]+\.txt$/ && $4 == "file"' "$work/list.tsv" | wc -l)" -eq 300 ] ||
      fail "NTFS, $damage $how: the 300 files are not listed live: $(head "$work/list.tsv")"
    if [ "$damage" = records ]; then
      ! grep -q "MFT records" "$work/err.txt" || fail "NTFS, records read from the mirror told as lost: $(cat "$work/err.txt")"
      [ -n "$how" ] && { cmp -s <(cut -f3- "$work/healthy.tsv") <(cut -f3- "$work/list.tsv") || fail "NTFS, records: another listing"; }
    else
      said ": 4 MFT records lay on sectors that could not be read"
    fi
    said "^$([ "$damage" = records ] && echo 8 || echo 16) sectors \(.*\) could not be read"
  done
  unserve
done
# --- NTFS: a folder's index record with a sector that cannot be read ---------------------------------------
# The boot sectors, the MFT and its mirror wiped: only the folder's INDX records still name its 40 pictures,
# which the scan carves and names after them ("INDX-" and the name).
truncate -s 48M "$work/pictures.img"
mkntfs -q -F -f "$work/pictures.img" >/dev/null 2>&1 || fail "mkntfs"
mkdir "$work/pictures"
for i in $(seq 40); do
  ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=$((160 + i * 4))x120" -frames:v 1 -q:v 3 \
    "$work/pictures/holiday picture number $(printf %02d "$i").jpg" || fail "ffmpeg"
done
mkdir -p "$work/mnt"
ntfs-3g "$work/pictures.img" "$work/mnt" || skip_all "ntfs-3g cannot mount here"
mkdir "$work/mnt/pictures" && cp "$work/pictures/"* "$work/mnt/pictures/" || fail "copying the pictures"
umount "$work/mnt"
# Wipes the volume's boot sectors, MFT and mirror; prints the LBA of the INDX record that names the first
# picture, then its live entries, one a line: first byte, end byte (in the record), name.
python3 - "$work/pictures.img" >"$work/indx.txt" <<'PY'
import struct, sys
f = open(sys.argv[1], "r+b")
b = f.read(512)
spc, total = b[13], struct.unpack_from("<Q", b, 40)[0]
for lba, length in ((0, 512), (total, 512), (struct.unpack_from("<Q", b, 48)[0] * spc, 128 * 1024),
                    (struct.unpack_from("<Q", b, 56)[0] * spc, 4096)):
    f.seek(lba * 512)
    f.write(bytes(length))
f.seek(0)
data = f.read()
lba = data.rfind(b"INDX", 0, data.find("holiday picture number 01".encode("utf-16-le"))) // 512
r = bytearray(data[lba * 512 : lba * 512 + 4096])
offset, count = struct.unpack_from("<HH", r, 4)
for i in range(1, count):
    r[i * 512 - 2 : i * 512] = r[offset + 2 * i : offset + 2 * i + 2]
print(lba)
at = 24 + struct.unpack_from("<I", r, 24)[0]
while not struct.unpack_from("<H", r, at + 12)[0] & 2:
    length = struct.unpack_from("<H", r, at + 8)[0]
    print(at, at + length, r[at + 82 : at + 82 + 2 * r[at + 80]].decode("utf-16-le"))
    at += length
PY
[ "$(wc -l <"$work/indx.txt")" -ge 8 ] || fail "no INDX record of the pictures: $(cat "$work/indx.txt")"
indx=$(head -n 1 "$work/indx.txt")
timeout -s KILL 300 "$scan" --list "$work/healthy.tsv" "$work/pictures.img" >/dev/null 2>"$work/err.txt" ||
  fail "the wiped NTFS volume: $(cat "$work/err.txt")"
[ "$(grep -c '\\INDX-holiday picture number' "$work/healthy.tsv")" -ge 35 ] ||
  fail "the pictures are not named after the INDX records: $(head "$work/healthy.tsv")"
# Each sector of the record after its header's, up to the last that holds a live entry, unreadable in turn:
# every entry wholly on the other sectors still names its picture, no name comes from two entries or twice,
# and the entry that the sector cut (its start read, its end not) is counted.
for ((sector = 1; sector < 8; sector++)); do
  [ "$(awk -v s="$sector" 'NR > 1 && $2 > s * 512' "$work/indx.txt" | wc -l)" -gt 0 ] || break
  serve "$work/pictures.img" $(((indx + sector) * 512)) 512
  timeout -s KILL 300 "$scan" --list "$work/list.tsv" "$device" >/dev/null 2>"$work/err.txt"
  got=$?
  unserve
  [ "$got" -eq 4 ] || fail "INDX sector $sector: exit $got, not 4: $(cat "$work/err.txt")"
  python3 - "$sector" "$work/indx.txt" "$work/healthy.tsv" "$work/list.tsv" "$work/err.txt" <<'PY' || exit 1
import re, sys
sector, layout, healthy, damaged, err = int(sys.argv[1]), *sys.argv[2:]
def named(listing):
    return [line.split("\t")[2].rsplit("\\INDX-", 1)[1] for line in open(listing, encoding="utf-8")
            if "\\INDX-" in line]
before, after = set(named(healthy)), named(damaged)
lost, cut = set(), 0
for line in open(layout, encoding="utf-8").read().splitlines()[1:]:
    first, end, name = line.split(" ", 2)
    first, end = int(first), int(end)
    if end > sector * 512 and first < (sector + 1) * 512:
        lost.add(name)
        cut += first < sector * 512
def fail(why):
    sys.exit(f"FAIL: INDX sector {sector}: {why}\n{open(err).read()}")
wrong = sorted(n for n in set(after) if after.count(n) > 1 or n not in before)
if wrong:
    fail(f"names that the healthy scan does not give once: {wrong}")
if before - lost - set(after):
    fail(f"entries on sectors that were read are missing: {sorted(before - lost - set(after))}")
told = re.search(r": (\d+) files and folders had their directory entries cut", open(err).read())
if (int(told.group(1)) if told else 0) != cut:
    fail(f"{cut} cut entries not told")
PY
done
# The record on a disk long enough for a stop far behind it to leave its block analysed in the save, with
# a sector that cuts an entry unreadable: saved at the end and at a stop, the resumed scans tell the same
# unreadable sectors and cut entries as the scan that ran through, and end with 4.
for ((sector = 1; sector < 8; sector++)); do
  [ "$(awk -v s="$sector" 'NR > 1 && $1 < s * 512 && $2 > s * 512' "$work/indx.txt" | wc -l)" -gt 0 ] && break
done
[ "$sector" -lt 8 ] || fail "no entry of the INDX record crosses a sector: $(cat "$work/indx.txt")"
held=$(((indx * 512 / 8388608 + 23) * 8388608))
cp --sparse=always "$work/pictures.img" "$work/indx-disk.img"
truncate -s $((held + 16 * 1048576)) "$work/indx-disk.img"
bad="$(((indx + sector) * 512)):512"
told() { grep -E "could not be read|directory entries cut" "$work/err.txt"; }
serve_with "$work/indx-disk.img" --fail "$bad"
timeout -s KILL 300 "$scan" --list /dev/null "$device" >/dev/null 2>"$work/err.txt"
[ $? -eq 4 ] || fail "the INDX disk: $(cat "$work/err.txt")"
told >"$work/told.txt"
grep -q "directory entries cut" "$work/told.txt" || fail "the INDX disk: no cut entry told: $(cat "$work/err.txt")"
resume_indx() {
  timeout -s KILL 300 "$scan" --resume "$(ls "$1"/Save_*.dat)" --list /dev/null "$device" >/dev/null 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq 4 ] || fail "INDX disk resumed from $1: exit $got, not 4: $(cat "$work/err.txt")"
  cmp -s <(told) "$work/told.txt" || fail "INDX disk resumed from $1: $(told), not $(cat "$work/told.txt")"
}
timeout -s KILL 300 "$scan" --save "$work/indx-end" --list /dev/null "$device" >/dev/null 2>"$work/err.txt"
[ $? -eq 4 ] || fail "the INDX disk saved at its end: $(cat "$work/err.txt")"
resume_indx "$work/indx-end"
unserve
serve_with "$work/indx-disk.img" --fail "$bad" --hold "$held:4096"
"$scan" --save "$work/indx-stop" --list /dev/null "$device" >/dev/null 2>"$work/err.txt" &
scanning=$!
for _ in $(seq 3000); do grep -q '^held' "$work/served.txt" && break; sleep 0.1; done
grep -q '^held' "$work/served.txt" || fail "the INDX disk's scan never reached the held read"
kill -TERM "$scanning"
kill -USR1 "${servers[-1]}"
wait "$scanning"
[ $? -eq 143 ] || fail "the stopped INDX disk scan: $(cat "$work/err.txt")"
resume_indx "$work/indx-stop"
unserve
echo "PASS"
